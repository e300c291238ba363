/*
 * Reads a leading int by gathering its digits in 64 bits and applying the sign last.
 */
#include "catalogue/LeadingInt.h"

#include <limits>

namespace vorcenter
{
    int leadingInt (juce::String::CharPointerType p)
    {
        p = p.findEndOfWhitespace();
        const bool negative = *p == '-';

        if (negative || *p == '+')
            ++p;

        constexpr auto limit = (juce::int64) std::numeric_limits<int>::max() + 1;
        juce::int64 magnitude = 0;

        // Capping at 2147483648 keeps the next step within 64 bits, yet leaves room for
        // -2147483648.
        while (p.isDigit())
            magnitude = juce::jmin (magnitude * 10 + (p.getAndAdvance() - '0'), limit);

        if (negative)
            return (int) -magnitude;

        return (int) juce::jmin (magnitude, limit - 1);
    }
} // namespace vorcenter
