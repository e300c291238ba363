/*
 * Turns the bytes of a catalogue into plain records. The parseCatalogue overloads all lead to the
 * one that takes raw bytes; it lets JsonReader build a tree of values, which catalogueFrom walks,
 * copying the keys it knows and passing over the rest. A number of the wrong kind becomes 0
 * instead of stopping the walk, and a product without id or version is left out. parseIsoUtc
 * stands apart: it reads the expiry text, which catalogueFrom only copies.
 */
#include "catalogue/Catalogue.h"

#include "catalogue/JsonReader.h"
#include "catalogue/LeadingInt.h"

#include <cmath>
#include <limits>

namespace vorcenter
{
    namespace
    {
        // Casting a double outside the range of int is undefined behaviour, so the ends are cut
        // off first: 3e9 gives 2147483647. NaN compares false with everything and needs its own
        // test.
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

        // Only numbers and numeric texts count.
        int schemaValue (const JsonValue& value)
        {
            // Clamped, since a plain cast from 64 bits to int could turn a large number into a
            // small one.
            if (value.getType() == JsonValue::Type::integer)
                return (int) juce::jlimit ((juce::int64) std::numeric_limits<int>::min(),
                                           (juce::int64) std::numeric_limits<int>::max(), value.integerValue());

            if (value.getType() == JsonValue::Type::real)
                return saturated (value.realValue());

            if (value.isString())
                return leadingInt (value.text().getCharPointer());

            return 0;
        }

        // Exact or nothing: digits alone, from 1 up to what 64 bits hold.
        juce::int64 serialValue (const JsonValue& value)
        {
            // A quoted 7, 7.0, -7 and a number beyond 64 bits all give 0, since JsonReader marks
            // only an unsigned run of digits that fits as plain.
            return value.isPlainDigits() && value.integerValue() > 0 ? value.integerValue() : 0;
        }

        // Larger doubles no longer hold every whole number, so two lengths could read as one.
        constexpr double largestExactWhole = 9007199254740992.0;

        // A download's length: a positive whole number (written without a fraction), else 0.
        juce::int64 sizeValue (const JsonValue& object, const char* key)
        {
            const auto& value = object[key];

            if (value.getType() == JsonValue::Type::integer)
                return juce::jmax ((juce::int64) 0, value.integerValue());

            if (value.getType() == JsonValue::Type::real)
            {
                const auto d = value.realValue();

                // NaN fails the first comparison and infinity the second, so the cast stays in
                // range. 1e6 gives 1000000, while 1.5 gives 0.
                if (d > 0 && d <= largestExactWhole && std::floor (d) == d)
                    return (juce::int64) d;
            }

            return 0;
        }

        juce::String text (const JsonValue& object, const char* key)
        {
            return object[key].text();
        }

        template <size_t count>
        Downloads downloadsOf (const JsonValue& object, const std::array<Download::Kind, count>& kinds)
        {
            // A kind that isn't in kinds keeps its default, so a product's own downloads never
            // hold a file list.
            Downloads downloads;

            for (const auto kind : kinds)
            {
                const auto keys = Download::keysOf (kind);
                auto& download = downloads[kind];
                download.url = text (object, keys.url);
                // Hex digits may come in either case; settling on one lets operator== compare the
                // texts directly.
                download.sha256 = text (object, keys.sha256).toLowerCase();
                download.size = sizeValue (object, keys.size);
            }

            return downloads;
        }

        std::optional<JsonValue::Children> arrayOf (const JsonValue& object, const char* key)
        {
            const auto& value = object[key];
            return value.isArray() ? std::optional<JsonValue::Children> (value.children()) : std::nullopt;
        }
    } // namespace

    Catalogue parseCatalogue (const void* data, size_t size)
    {
        const auto read = JsonReader::read (data, size);
        // A text that can't be read gives a default Catalogue, whose ok is false.
        return read.ok ? catalogueFrom (read.root) : Catalogue();
    }

    Catalogue parseCatalogue (const juce::MemoryBlock& bytes)
    {
        return parseCatalogue (bytes.getData(), bytes.getSize());
    }

    Catalogue parseCatalogue (const juce::String& text)
    {
        return parseCatalogue (text.toRawUTF8(), text.getNumBytesAsUTF8());
    }

    Catalogue catalogueFrom (const JsonValue& root)
    {
        Catalogue catalogue;

        if (! root.isObject())
            return catalogue;

        catalogue.schema = schemaValue (root["schema"]);
        catalogue.serial = serialValue (root["serial"]);
        catalogue.expires = text (root, "expires");

        if (const auto products = arrayOf (root, "products"))
        {
            for (const auto& element : *products)
            {
                Product product;
                product.id = text (element, "id");
                product.name = text (element, "name");
                product.tagline = text (element, "tagline");
                product.version = text (element, "version");
                product.downloads = downloadsOf (element, Download::kinds);
                product.manualUrl = text (element, "manualUrl");
                product.bundle = text (element, "bundle");

                if (const auto& forLinux = element["linux"]; forLinux.isObject())
                {
                    // Any object counts, even an empty one: the product then has a Linux release.
                    auto& release = product.linuxRelease.emplace();
                    release.downloads = downloadsOf (forLinux, Download::linuxKinds);

                    if (const auto bundles = arrayOf (forLinux, "bundles"))
                        for (const auto& bundle : *bundles)
                            release.bundles.add (bundle.text());
                }

                if (const auto notes = arrayOf (element, "notes"))
                    for (const auto& note : *notes)
                        product.notes.push_back ({ text (note, "version"), text (note, "text") });

                if (product.id.isNotEmpty() && product.version.isNotEmpty())
                    catalogue.products.push_back (std::move (product));
            }
        }

        if (const auto news = arrayOf (root, "news"))
            for (const auto& item : *news)
                catalogue.news.push_back ({ text (item, "date"), text (item, "title"), text (item, "body") });

        // One usable product is enough. A missing serial or expiry doesn't clear ok;
        // CatalogueVerifier::accept is what refuses such a catalogue.
        catalogue.ok = ! catalogue.products.empty();
        return catalogue;
    }

    std::optional<juce::Time> parseIsoUtc (const juce::String& text)
    {
        // The fixed part, with a digit wherever the pattern has a 0.
        const juce::String pattern ("0000-00-00T00:00:00");

        if (text.length() < pattern.length())
            return std::nullopt;

        // Each position is checked here, so the substrings turned into numbers below hold digits
        // only.
        for (int i = 0; i < pattern.length(); ++i)
        {
            const auto c = text[i];

            if (pattern[i] == '0' ? (c < '0' || c > '9') : c != pattern[i])
                return std::nullopt;
        }

        const auto number = [&text] (int start, int length)
        { return text.substring (start, start + length).getIntValue(); };
        const auto year = number (0, 4), month = number (5, 2), day = number (8, 2);
        const auto hour = number (11, 2), minute = number (14, 2), second = number (17, 2);

        auto zone = text.substring (pattern.length());
        int millis = 0;

        if (zone.startsWithChar ('.'))
        {
            // Finer fractions are read and dropped.
            const auto fraction = zone.substring (1).initialSectionContainingOnly ("0123456789");

            if (fraction.isEmpty())
                return std::nullopt;

            // The zeros make a short fraction count as thousandths: .5 becomes 500, .05 becomes
            // 050 and so 50, and .1239 is cut to 123.
            millis = (fraction + "00").substring (0, 3).getIntValue();
            zone = zone.substring (1 + fraction.length());
        }

        if (zone != "Z" && zone != "+00:00")
            return std::nullopt;

        // By this rule 1900 is no leap year and 2000 is one.
        const auto leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
        const int monthLengths[] = { 31, leap ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31 };

        // The month is tested before it indexes monthLengths, so the order of these tests matters.
        // A leap second, written as 60, is refused.
        if (year < 1 || month < 1 || month > 12 || day < 1 || day > monthLengths[month - 1] || hour > 23 || minute > 59
            || second > 59)
            return std::nullopt;

        // JUCE counts months from 0, and the last argument, false, says that the fields are UTC
        // and not local time.
        return juce::Time (year, month - 1, day, hour, minute, second, millis, false);
    }
} // namespace vorcenter
