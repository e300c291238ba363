#include "products/Versions.h"

#include <limits>

namespace vorcenter
{
    namespace
    {
        // atoi's reading of a part (white space, sign, digits), but saturating at the int range
        // where atoi itself is undefined. Stops at the first character that is not a digit.
        int partValue (juce::String::CharPointerType p)
        {
            p = p.findEndOfWhitespace();
            const bool negative = *p == '-';

            if (negative || *p == '+')
                ++p;

            constexpr auto limit = (juce::int64) std::numeric_limits<int>::max() + 1;
            juce::int64 magnitude = 0;

            while (p.isDigit())
                magnitude = juce::jmin (magnitude * 10 + (p.getAndAdvance() - '0'), limit);

            if (negative)
                return (int) -magnitude;

            return (int) juce::jmin (magnitude, limit - 1);
        }

        // Moves p behind the next dot; false when there is none, that is when p was in the last part.
        bool skipPastDot (juce::String::CharPointerType& p)
        {
            for (;;)
            {
                const auto c = p.getAndAdvance();

                if (c == '.')
                    return true;

                if (c == 0)
                    return false;
            }
        }
    } // namespace

    juce::String installedVersion (const juce::String& bundle)
    {
        return installedVersionIn (
            bundle, juce::File ("/Library"),
            juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("Library"));
    }

    juce::String
        installedVersionIn (const juce::String& bundle, const juce::File& systemLibrary, const juce::File& userLibrary)
    {
        // An empty path would name the Library folder itself.
        if (bundle.isEmpty())
            return {};

        for (const auto* library : { &systemLibrary, &userLibrary })
        {
            const auto plist = library->getChildFile (bundle).getChildFile ("Contents").getChildFile ("Info.plist");

            if (plist.existsAsFile())
            {
                auto version = versionFromPlist (plist.loadFileAsString());

                if (version.isNotEmpty())
                    return version;
            }
        }

        return {};
    }

    juce::String versionFromPlist (const juce::String& plistText)
    {
        const auto key = plistText.indexOf ("<key>CFBundleShortVersionString</key>");

        if (key < 0)
            return {};

        const auto start = plistText.indexOf (key, "<string>");

        if (start < 0)
            return {};

        const auto end = plistText.indexOf (start, "</string>");

        if (end < 0)
            return {};

        return plistText.substring (start + 8, end).trim();
    }

    int versionCompare (const juce::String& a, const juce::String& b)
    {
        const auto trimmedA = a.trim();
        const auto trimmedB = b.trim();

        auto pa = trimmedA.getCharPointer();
        auto pb = trimmedB.getCharPointer();

        // A version that has run out of parts counts 0 in every further position.
        bool moreA = trimmedA.isNotEmpty();
        bool moreB = trimmedB.isNotEmpty();

        while (moreA || moreB)
        {
            const auto valueA = moreA ? partValue (pa) : 0;
            const auto valueB = moreB ? partValue (pb) : 0;

            if (valueA != valueB)
                return valueA < valueB ? -1 : 1;

            moreA = moreA && skipPastDot (pa);
            moreB = moreB && skipPastDot (pb);
        }

        return 0;
    }
} // namespace vorcenter
