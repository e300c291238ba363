#pragma once

#include <juce_core/juce_core.h>

#include <cstdio>
#include <vector>

namespace vorcenter
{

    // What the command line says on standard error while it works. On a terminal a download shows
    // as one line kept up to date: bytes, speed and time left. Elsewhere (a log, a pipe, a
    // configuration-management run) each step is one line of its own, and a download's progress
    // is left out.
    class ProgressReport
    {
    public:
        explicit ProgressReport (std::FILE* stream = stderr);

        // A step begins or ends: one line.
        void step (const juce::String& text);

        // One download as its line shows it.
        struct Line
        {
            juce::String label;
            juce::int64 received = 0, total = -1; // total below 0: not known yet
            double bytesPerSecond = 0.0; // 0: not known yet
        };

        // The downloads under way, one line each, kept up to date in place.
        void transfers (const std::vector<Line>& lines);

        // The downloads' lines go; what comes next starts on a clean line.
        void endTransfer();

        // One download's line: "oxb: 1.2 MB of 4.0 MB (30 %), 512.0 kB/s, 0:06 left".
        static juce::String lineFor (const Line&);

        bool isTerminal() const { return terminal; }

        // "12.3 MB", "512 B": sizes as the progress line writes them.
        static juce::String bytesText (juce::int64 bytes);

        // "0:07", "1:02:03".
        static juce::String durationText (double seconds);

    private:
        std::FILE* const stream;
        const bool terminal;
        int linesOpen = 0;

        void write (const juce::String& text);
    };
} // namespace vorcenter
