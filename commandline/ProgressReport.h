#pragma once

#include <juce_core/juce_core.h>

#include <cstdio>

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

        // A download has this much of this many bytes (total below 0: not known yet).
        void transfer (const juce::String& label, juce::int64 received, juce::int64 total);

        // The download's line goes; what comes next starts on a clean line.
        void endTransfer();

        bool isTerminal() const { return terminal; }

        // "12.3 MB", "512 B": sizes as the progress line writes them.
        static juce::String bytesText (juce::int64 bytes);

        // "0:07", "1:02:03".
        static juce::String durationText (double seconds);

    private:
        std::FILE* const stream;
        const bool terminal;
        bool lineOpen = false;
        juce::String label;
        double startedAt = 0.0;
        juce::int64 firstReceived = -1;

        void write (const juce::String& text);
    };
} // namespace vorcenter
