#include "catalogue/PrintableText.h"

namespace vorcenter
{
    juce::String printableText (const juce::String& text)
    {
        juce::String kept;
        kept.preallocateBytes (text.getNumBytesAsUTF8());

        for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
            if (const auto c = *p; c >= 0x20 && c != 0x7f && ! (c >= 0x80 && c < 0xa0))
                kept << juce::String::charToString (c);

        return kept;
    }
} // namespace vorcenter
