#include "catalogue/Manifest.h"

#include <cmath>
#include <limits>

namespace vorcenter
{
    namespace
    {
        // juce::JSON::parse recurses once per level and overflows the stack somewhere above
        // 1,500 levels on a 512 KiB thread; a real catalogue nests about 4 deep.
        constexpr int maxNesting = 256;

        // A linear pass over the text that follows the parser's own reading of strings and
        // minus signs, so that it sees the same brackets the parser would descend into.
        bool isShallowEnough (const juce::String& text)
        {
            auto p = text.getCharPointer();
            int depth = 0;
            juce::juce_wchar quote = 0;

            for (;;)
            {
                const auto c = p.getAndAdvance();

                // An unfinished document never parses; refusing it also keeps the parser from
                // reading past the end after a trailing minus.
                if (c == 0)
                    return depth == 0;

                if (quote != 0)
                {
                    if (c == '\\')
                    {
                        if (p.getAndAdvance() == 0)
                            return false;
                    }
                    else if (c == quote)
                    {
                        quote = 0;
                    }

                    continue;
                }

                switch (c)
                {
                    case '"':
                    case '\'':
                        quote = c;
                        break;

                    case '[':
                    case '{':
                        if (++depth > maxNesting)
                            return false;
                        break;

                    case ']':
                    case '}':
                        // The parser ignores whatever follows the top-level value.
                        if (--depth <= 0)
                            return true;
                        break;

                    case '-':
                        // The parser takes the character behind a minus (and white space) as a digit
                        // without looking at it, so a quote there opens no string.
                        p = p.findEndOfWhitespace();

                        if (p.isEmpty())
                            return false;

                        ++p;
                        break;

                    default:
                        break;
                }
            }
        }

        int saturated (double value)
        {
            if (std::isnan (value))
                return 0;

            if (value >= (double) std::numeric_limits<int>::max())
                return std::numeric_limits<int>::max();

            if (value <= (double) std::numeric_limits<int>::min())
                return std::numeric_limits<int>::min();

            return (int) value;
        }

        // Reads text as juce::String::getIntValue does, but saturates where that one overflows.
        int saturatedIntValue (const juce::String& text)
        {
            auto p = text.getCharPointer().findEndOfWhitespace();
            const bool negative = *p == '-';

            if (negative)
                ++p;

            juce::int64 magnitude = 0;

            while (p.isDigit())
            {
                magnitude = juce::jmin (magnitude * 10 + (p.getAndAdvance() - '0'),
                                        (juce::int64) std::numeric_limits<int>::max() + 1);
            }

            const auto value = negative ? -magnitude : magnitude;
            return (int) juce::jlimit ((juce::int64) std::numeric_limits<int>::min(),
                                       (juce::int64) std::numeric_limits<int>::max(), value);
        }

        // Only numbers and numeric texts count; var's own conversion of a double out of range is undefined.
        int schemaValue (const juce::var& value)
        {
            if (value.isInt())
                return (int) value;

            if (value.isInt64() || value.isDouble())
                return saturated ((double) value);

            if (value.isString())
                return saturatedIntValue (value.toString());

            return 0;
        }

        juce::String text (const juce::var& object, const char* key)
        {
            return object.getProperty (juce::Identifier (key), {}).toString();
        }

        const juce::Array<juce::var>* arrayOf (const juce::var& object, const char* key)
        {
            return object.getProperty (juce::Identifier (key), {}).getArray();
        }
    } // namespace

    Manifest parseManifest (const juce::String& text)
    {
        Manifest manifest;

        if (! isShallowEnough (text))
            return manifest;

        const auto root = juce::JSON::parse (text);

        // An array is an object to juce::var as well.
        if (! root.isObject() || root.isArray())
            return manifest;

        manifest.schema = schemaValue (root.getProperty ("schema", 0));

        if (const auto* products = arrayOf (root, "products"))
        {
            for (const auto& element : *products)
            {
                Product product;
                product.id = vorcenter::text (element, "id");
                product.name = vorcenter::text (element, "name");
                product.tagline = vorcenter::text (element, "tagline");
                product.version = vorcenter::text (element, "version");
                product.pkgUrl = vorcenter::text (element, "pkgUrl");
                product.pkgSha256 = vorcenter::text (element, "pkgSha256").toLowerCase();
                product.demoUrl = vorcenter::text (element, "demoUrl");
                product.demoSha256 = vorcenter::text (element, "demoSha256").toLowerCase();
                product.manualUrl = vorcenter::text (element, "manualUrl");
                product.bundle = vorcenter::text (element, "bundle");

                if (const auto* notes = arrayOf (element, "notes"))
                    for (const auto& note : *notes)
                        product.notes.push_back ({ vorcenter::text (note, "version"), vorcenter::text (note, "text") });

                if (product.id.isNotEmpty() && product.version.isNotEmpty())
                    manifest.products.push_back (std::move (product));
            }
        }

        if (const auto* news = arrayOf (root, "news"))
            for (const auto& item : *news)
                manifest.news.push_back ({ vorcenter::text (item, "date"), vorcenter::text (item, "title"),
                                           vorcenter::text (item, "body") });

        manifest.ok = ! manifest.products.empty();
        return manifest;
    }
} // namespace vorcenter
