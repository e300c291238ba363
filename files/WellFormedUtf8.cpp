/*
 * Walks the bytes one character at a time: the lead byte sets how many bytes follow and which
 * range the first of them may have, and the first misfit ends the check with false.
 */
#include "files/WellFormedUtf8.h"

namespace vorcenter
{

    bool isWellFormedUtf8 (const char* text, size_t bytes)
    {
        const auto* s = reinterpret_cast<const unsigned char*> (text);

        for (size_t i = 0; i < bytes;)
        {
            const auto lead = s[i];

            if (lead < 0x80)
            {
                ++i;
                continue;
            }

            size_t following = 0;
            unsigned char low = 0x80, high = 0xbf; // the range of the byte after the lead

            if (lead >= 0xc2 && lead <= 0xdf)
                following = 1;
            else if (lead >= 0xe0 && lead <= 0xef)
            {
                following = 2;
                low = lead == 0xe0 ? 0xa0 : 0x80;
                // The narrowed ranges shut out single blocks: ED A0 80 would be the surrogate
                // U+D800, and fails as A0 is above 9F.
                high = lead == 0xed ? 0x9f : 0xbf;
            }
            else if (lead >= 0xf0 && lead <= 0xf4)
            {
                following = 3;
                low = lead == 0xf0 ? 0x90 : 0x80;
                high = lead == 0xf4 ? 0x8f : 0xbf;
            }
            else
                return false;

            // Tested before s[i + 1] is read: with E2 82 at the very end, 2 bytes are left and 2
            // must follow the lead, so it fails.
            if (bytes - i <= following || s[i + 1] < low || s[i + 1] > high)
                return false;

            for (size_t k = 2; k <= following; ++k)
                if (s[i + k] < 0x80 || s[i + k] > 0xbf)
                    return false;

            i += following + 1;
        }

        return true;
    }
} // namespace vorcenter
