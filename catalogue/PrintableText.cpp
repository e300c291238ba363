/*
 * Filters a string one code point at a time, dropping each one that either of two range tests
 * matches.
 */
#include "catalogue/PrintableText.h"

namespace vorcenter
{
    namespace
    {
        bool isControl (juce::juce_wchar c)
        {
            // Tab and newline lie below 0x20 and go too, so a caller adds its own line end after
            // filtering.
            return c < 0x20 || c == 0x7f || (c >= 0x80 && c < 0xa0);
        }

        bool turnsDirection (juce::juce_wchar c)
        {
            return c == 0x061c || c == 0x200e || c == 0x200f || (c >= 0x202a && c <= 0x202e)
                   || (c >= 0x2066 && c <= 0x2069);
        }
    } // namespace

    juce::String printableText (const juce::String& text)
    {
        juce::String kept;
        kept.preallocateBytes (text.getNumBytesAsUTF8());

        for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
            if (const auto c = *p; ! isControl (c) && ! turnsDirection (c))
                kept << juce::String::charToString (c);

        return kept;
    }
} // namespace vorcenter
