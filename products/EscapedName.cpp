/*
 * Encodes a text's UTF-8 bytes one at a time into a file name, and swaps a result longer than 160
 * characters for a prefix and the text's digest.
 */
#include "products/EscapedName.h"

#include "net/Sha256.h"

#include <cstring>

namespace vorcenter
{
    juce::String escapedName (const juce::String& text, const char* kept, char escape, const char* longPrefix)
    {
        juce::String name;

        for (auto* p = text.toRawUTF8(); *p != 0; ++p)
        {
            const auto c = (unsigned char) *p;

            // The escape byte is encoded even when kept lists it: with '%' as escape, "%" becomes
            // "%25" and never looks like another byte's code.
            if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
                || (c != (unsigned char) escape && std::strchr (kept, c) != nullptr))
                name << (char) c;
            else
                name << escape << juce::String::toHexString ((int) c).paddedLeft ('0', 2).toUpperCase();
        }

        // File names stop at 255 bytes.
        if (name.length() > 160)
        {
            Sha256 digest;
            digest.update (text.toRawUTF8(), text.getNumBytesAsUTF8());
            name = longPrefix + digest.finishHex();
        }

        return name;
    }
} // namespace vorcenter
