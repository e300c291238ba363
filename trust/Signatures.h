#pragma once

#include "trust/Root.h"

#include <juce_core/juce_core.h>

#include <vector>

namespace vorcenter
{
    // The .sig file beside a root or a catalogue: one line per signature, "<keyid> <base64>". A
    // catalogue's may also hold one line of base64 alone, the form builds with a single key read:
    // it is tried against each catalogue key.
    class Signatures
    {
    public:
        struct Line
        {
            juce::String keyId; // empty for a line of base64 alone
            juce::String signature;
        };

        // How far a file's signatures go towards one role's threshold.
        struct Tally
        {
            juce::StringArray signers; // keyids whose signature holds, each once
            int threshold = 0;

            bool met() const { return threshold > 0 && signers.size() >= threshold; }
        };

        // Far beyond the lines of every key a root can list.
        static constexpr size_t maxBytes = 16 * 1024;

        // The lines of a .sig file; nothing when it is not text, or is larger than maxBytes.
        // Blank lines are skipped; a line of another shape is kept as a line of base64 alone, which
        // then holds for no key.
        static std::vector<Line> parse (const juce::MemoryBlock& text);
        static std::vector<Line> parse (const juce::String& text);

        // The keys of the role whose signatures over exactly these bytes hold. Each key counts once,
        // however many lines it signs. A line of base64 alone counts only where unkeyedAllowed, and
        // only when it is the file's one such line.
        static Tally tally (const juce::MemoryBlock& bytes,
                            const std::vector<Line>& lines,
                            const Root& keysFrom,
                            const Root::Role& role,
                            bool unkeyedAllowed);

        // A .sig file's text with line as the signature of its key: the line that key signed before
        // is replaced, the others stay.
        static juce::String withLine (const juce::String& existing, const Line& line);

    private:
        Signatures() = delete;
    };
} // namespace vorcenter
