/*
 * Checks the catalogue parser, the JSON reader below it, the UTC time parser and the filter for
 * terminal text, largely through tables of inputs and expected results. Parsed catalogues are
 * flattened by describe into one line, so a table row can spell out a whole result and an
 * unexpected field shows up as a difference. The JSON reader is also held against juce::JSON, on a
 * fixed list and on generated documents: both results are dumped into one text form and compared,
 * and texts that the framework's reader can't be trusted with are skipped. The nesting tests count
 * from one limit, which a static_assert ties to the reader's own.
 */
#include "catalogue/Catalogue.h"
#include "catalogue/JsonReader.h"
#include "catalogue/PrintableText.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <vector>

namespace vorcenter
{

    namespace
    {
        // Every non-empty field of the result, in a form a table can spell out.
        std::string describe (const Catalogue& catalogue)
        {
            // Parts come in a fixed order: ok and schema in every result, then serial, expires,
            // products and news. Empty texts and zero numbers are left out, so a product with id a
            // and version 1 alone gives product{id=a version=1}, and a field that turns up
            // uninvited breaks the comparison.
            juce::StringArray parts;
            parts.add (juce::String (catalogue.ok ? "ok" : "not ok") + " schema=" + juce::String (catalogue.schema));

            if (catalogue.serial != 0)
                parts.add ("serial=" + juce::String (catalogue.serial));

            if (catalogue.expires.isNotEmpty())
                parts.add ("expires=" + catalogue.expires);

            for (const auto& p : catalogue.products)
            {
                juce::StringArray fields;
                // The order of this table is the order in the output, whatever the order of the
                // keys in the JSON. The expected lines below depend on it: the row "every field"
                // writes its keys in another order and still expects id first and uninstallSha256
                // last.
                const std::pair<const char*, juce::String> named[] = { { "id", p.id },
                                                                       { "name", p.name },
                                                                       { "tagline", p.tagline },
                                                                       { "version", p.version },
                                                                       { "pkgUrl", p.downloads.package.url },
                                                                       { "pkgSha256", p.downloads.package.sha256 },
                                                                       { "manualUrl", p.manualUrl },
                                                                       { "demoUrl", p.downloads.demo.url },
                                                                       { "demoSha256", p.downloads.demo.sha256 },
                                                                       { "bundle", p.bundle },
                                                                       { "uninstallUrl", p.downloads.uninstaller.url },
                                                                       { "uninstallSha256",
                                                                         p.downloads.uninstaller.sha256 } };

                for (const auto& [key, value] : named)
                    if (value.isNotEmpty())
                        fields.add (juce::String (key) + "=" + value);

                // Zero stands for no size, so a missing size and a refused one look the same here.
                // That is what the size rows rely on: 2.5, "7" and -5 are expected to leave no
                // trace.
                const std::pair<const char*, juce::int64> sizes[] = { { "pkgSize", p.downloads.package.size },
                                                                      { "demoSize", p.downloads.demo.size },
                                                                      { "uninstallSize",
                                                                        p.downloads.uninstaller.size } };

                for (const auto& [key, value] : sizes)
                    if (value != 0)
                        fields.add (juce::String (key) + "=" + juce::String (value));

                // Notes are written even when they hold nothing, unlike the fields above. An array
                // element that is not an object therefore shows as note(:), and the rows can tell
                // a note that was kept empty from one that was dropped.
                for (const auto& note : p.notes)
                    fields.add ("note(" + note.version + ":" + note.text + ")");

                parts.add ("product{" + fields.joinIntoString (" ") + "}");
            }

            // Empty news items stay visible too, as news(||), for the same reason.
            for (const auto& item : catalogue.news)
                parts.add ("news(" + item.date + "|" + item.title + "|" + item.body + ")");

            return parts.joinIntoString (" ").toStdString();
        }

        juce::String repeated (const juce::String& piece, int times)
        {
            return juce::String::repeatedString (piece, times);
        }

        // A usable catalogue whose one product carries `value` under an unknown key.
        juce::String catalogueCarrying (const juce::String& value)
        {
            // The value goes in as raw JSON, so a caller that wants a string must bring its own
            // quotes. Around it lie three levels: the top-level object, the products array and the
            // product object.
            return R"({"products":[{"id":"a","version":"1","extra":)" + value + "}]}";
        }

        juce::String nestedArrays (int depth)
        {
            // The 1 in the middle adds no level: depth 2 gives [[1]].
            return repeated ("[", depth) + "1" + repeated ("]", depth);
        }
        juce::String nestedObjects (int depth)
        {
            // Depth 2 gives {"k":{"k":1}}, two levels as with the arrays, so both helpers can be
            // used with the same count.
            return repeated ("{\"k\":", depth) + "1" + repeated ("}", depth);
        }

        // The deepest nesting the reader takes; the catalogue itself adds 3 levels around the value.
        constexpr int nestingLimit = 256;
        // If the reader's limit changes, the build stops here until the number above follows. The
        // tests need the exact value, as they go right up to the limit and one beyond it.
        static_assert (maxNesting == nestingLimit);
    } // namespace

    // The product plate has no version and is dropped, so drive moves up to index 1. The version
    // of drive is the number 2 and arrives as the text "2", and the unknown top-level key changes
    // nothing.
    TEST (CatalogueTest, WorkedExample)
    {
        const auto m = parseCatalogue (R"json({
        "schema": 3,
        "products": [
            { "id": "echo", "name": "Echo", "tagline": "tape delay", "version": "1.4.0",
              "bundle": "Audio/Plug-Ins/VST3/Echo.vst3",
              "notes": [ { "version": "1.4.0", "text": "ping-pong mode" },
                         { "version": "1.3.2", "text": "faster loading" } ] },
            { "id": "plate", "name": "Plate", "tagline": "coming soon" },
            { "id": "drive", "name": "Drive", "version": 2 }
        ],
        "news": [ { "date": "12 May", "title": "Echo 1.4", "body": "Out now." } ],
        "somethingElse": true
    })json");

        EXPECT_TRUE (m.ok);
        EXPECT_EQ (m.schema, 3);
        // An ASSERT rather than an EXPECT, because the indexing below would read past the end of a
        // shorter list.
        ASSERT_EQ (m.products.size(), 2u);

        const auto& echo = m.products[0];
        EXPECT_EQ (echo.id, "echo");
        EXPECT_EQ (echo.name, "Echo");
        EXPECT_EQ (echo.tagline, "tape delay");
        EXPECT_EQ (echo.version, "1.4.0");
        EXPECT_EQ (echo.bundle, "Audio/Plug-Ins/VST3/Echo.vst3");
        EXPECT_TRUE (echo.downloads.package.url.isEmpty());
        EXPECT_TRUE (echo.downloads.package.sha256.isEmpty());
        EXPECT_TRUE (echo.downloads.demo.url.isEmpty());
        EXPECT_TRUE (echo.downloads.demo.sha256.isEmpty());
        EXPECT_TRUE (echo.manualUrl.isEmpty());
        ASSERT_EQ (echo.notes.size(), 2u);
        EXPECT_EQ (echo.notes[0].version, "1.4.0");
        EXPECT_EQ (echo.notes[0].text, "ping-pong mode");
        EXPECT_EQ (echo.notes[1].version, "1.3.2");
        EXPECT_EQ (echo.notes[1].text, "faster loading");

        const auto& drive = m.products[1];
        EXPECT_EQ (drive.id, "drive");
        EXPECT_EQ (drive.name, "Drive");
        EXPECT_EQ (drive.version, "2");
        EXPECT_TRUE (drive.tagline.isEmpty());
        EXPECT_TRUE (drive.bundle.isEmpty());
        EXPECT_TRUE (drive.notes.empty());

        ASSERT_EQ (m.news.size(), 1u);
        EXPECT_EQ (m.news[0].date, "12 May");
        EXPECT_EQ (m.news[0].title, "Echo 1.4");
        EXPECT_EQ (m.news[0].body, "Out now.");

        // Says the same as the checks above in describe's form, which ties that form to known
        // fields before the tables rely on it. It also catches what the checks above don't name,
        // such as a serial or a size that should not be there.
        EXPECT_EQ (describe (m),
                   "ok schema=3"
                   " product{id=echo name=Echo tagline=tape delay version=1.4.0 bundle=Audio/Plug-Ins/VST3/Echo.vst3"
                   " note(1.4.0:ping-pong mode) note(1.3.2:faster loading)}"
                   " product{id=drive name=Drive version=2}"
                   " news(12 May|Echo 1.4|Out now.)");
    }

    // One row of the table: a label for the failure message, the JSON as UTF-8, and the line that
    // describe must give.
    struct ReaderCase
    {
        const char* what;
        const char* json;
        const char* expected;
    };

    // Two rules run through the rows. A product is kept when both its id and its version are
    // non-empty text, and a catalogue is ok when at least one product is kept. In "dropped around
    // kept", b lacks a version, c has an empty one, the fourth lacks an id and the fifth has an
    // empty one, so a and f remain, in their order.
    TEST (CatalogueTest, ReaderEdgeCases)
    {
        // A malformed text gives schema 0 even where a schema was written before the fault, so
        // nothing half read gets out. Values that are not strings turn into text: false is the
        // version 0 and keeps its product, while null is empty and loses it. Schema is read more
        // loosely than a size: 2.9 is cut to 2 and 1e300 is held at 2147483647, where a size of
        // 2.5 or 1e300 counts as none.
        const ReaderCase cases[] = {
            // Not a usable document at all.
            { "empty text", "", "not ok schema=0" },
            { "malformed", R"({"schema":3,"products":[{"id":"a","version":"1"})", "not ok schema=0" },
            { "top-level array", R"([{"schema":3,"products":[{"id":"a","version":"1"}]}])", "not ok schema=0" },
            { "top-level string", R"("products")", "not ok schema=0" },
            { "top-level number", "42", "not ok schema=0" },
            { "top-level null", "null", "not ok schema=0" },

            // No products, but schema and news are still read.
            { "no products key", R"({"schema":2,"news":[{"title":"t"}]})", "not ok schema=2 news(|t|)" },
            { "products an object", R"({"schema":1,"products":{"id":"a","version":"1"}})", "not ok schema=1" },
            { "products a string", R"({"products":"a","news":[{"date":"d"}]})", "not ok schema=0 news(d||)" },
            { "no usable product", R"({"products":[{"id":"a"},{"version":"1"}]})", "not ok schema=0" },

            // Which products are kept, in order.
            { "dropped around kept",
              R"({"products":[{"id":"a","version":"1"},{"id":"b"},{"id":"c","version":""},{"version":"4"},{"id":"","version":"5"},{"id":"f","version":"6"}]})",
              "ok schema=0 product{id=a version=1} product{id=f version=6}" },
            { "elements that are not objects", R"({"products":["a",7,null,[],{"id":"x","version":"1"}]})",
              "ok schema=0 product{id=x version=1}" },
            { "no name kept", R"({"products":[{"id":"a","name":"","version":"1"},{"id":"b","version":"2"}]})",
              "ok schema=0 product{id=a version=1} product{id=b version=2}" },
            { "blank id kept untrimmed", R"({"products":[{"id":"  ","version":" 1 "}]})",
              "ok schema=0 product{id=   version= 1 }" },
            { "duplicates kept", R"({"products":[{"id":"a","version":"1"},{"id":"a","version":"2"}]})",
              "ok schema=0 product{id=a version=1} product{id=a version=2}" },
            { "keys are case-sensitive",
              R"({"products":[{"ID":"a","version":"1"},{"id":"b","Version":"2"},{"id":"c","version":"3","Name":"C"}]})",
              "ok schema=0 product{id=c version=3}" },
            { "top-level keys are case-sensitive", R"({"Products":[{"id":"a","version":"1"}],"Schema":4})",
              "not ok schema=0" },

            // Values that are not strings.
            { "number and bool", R"({"products":[{"id":true,"version":2},{"id":12,"version":1.5,"name":false}]})",
              "ok schema=0 product{id=1 version=2} product{id=12 name=0 version=1.5}" },
            { "false is a version", R"({"products":[{"id":"a","version":false}]})",
              "ok schema=0 product{id=a version=0}" },
            { "null is empty", R"({"products":[{"id":"a","version":null},{"id":"b","version":"2","tagline":null}]})",
              "ok schema=0 product{id=b version=2}" },
            { "array as text", R"({"products":[{"id":"a","version":"1","tagline":[1,2]}]})",
              "ok schema=0 product{id=a tagline=[Array] version=1}" },
            { "single-quoted text", R"({"products":[{"id":'a',"version":'1'}]})",
              "ok schema=0 product{id=a version=1}" },
            { "object as text", R"({"products":[{"id":"a","version":"1","tagline":{"x":1}}]})",
              "ok schema=0 product{id=a tagline=[Object] version=1}" },
            { "numbers as text",
              R"({"products":[{"id":1.50,"version":99999999999999999999,"name":-0,"tagline":1e400,"bundle":-007}]})",
              "ok schema=0 product{id=1.5 name=0 tagline=inf version=99999999999999999999 bundle=-7}" },
            { "the last of two keys", R"({"products":[{"id":"a","version":"1","id":"b"}]})",
              "ok schema=0 product{id=b version=1}" },
            // Only the digests change case.
            { "digests lower-cased",
              R"({"products":[{"id":"A","name":"NAME","version":"1","pkgUrl":"HTTP://X/P.PKG","pkgSha256":"ABCDEF0123","demoSha256":"DeAdBeEf","uninstallUrl":"HTTPS://X/U.SH","uninstallSha256":"C0FFEE"}]})",
              "ok schema=0 product{id=A name=NAME version=1 pkgUrl=HTTP://X/P.PKG pkgSha256=abcdef0123 demoSha256=deadbeef uninstallUrl=HTTPS://X/U.SH uninstallSha256=c0ffee}" },
            { "every field",
              R"({"products":[{"uninstallSha256":"US","uninstallUrl":"U","bundle":"B","manualUrl":"M","demoSha256":"DS","demoUrl":"D","pkgSha256":"PS","pkgUrl":"P","version":"V","tagline":"T","name":"N","id":"I"}]})",
              "ok schema=0 product{id=I name=N tagline=T version=V pkgUrl=P pkgSha256=ps manualUrl=M demoUrl=D demoSha256=ds bundle=B uninstallUrl=U uninstallSha256=us}" },
            { "uninstaller keys are case-sensitive",
              R"({"products":[{"id":"a","version":"1","uninstallURL":"U","UninstallSha256":"S"}]})",
              "ok schema=0 product{id=a version=1}" },
            { "uninstaller values that are not strings",
              R"({"products":[{"id":"a","version":"1","uninstallUrl":null,"uninstallSha256":12}]})",
              "ok schema=0 product{id=a version=1 uninstallSha256=12}" },

            // Sizes are positive whole numbers; anything else reads as none.
            { "sizes",
              R"({"products":[{"id":"a","version":"1","pkgSize":1048576,"demoSize":5000000000,"uninstallSize":1.0}]})",
              "ok schema=0 product{id=a version=1 pkgSize=1048576 demoSize=5000000000 uninstallSize=1}" },
            { "sizes that are not positive whole numbers",
              R"({"products":[{"id":"a","version":"1","pkgSize":-5,"demoSize":2.5,"uninstallSize":"7"},{"id":"b","version":"1","pkgSize":0,"demoSize":true,"uninstallSize":1e300}]})",
              "ok schema=0 product{id=a version=1} product{id=b version=1}" },

            // Notes and news are not filtered.
            { "notes that are not objects",
              R"({"products":[{"id":"a","version":"1","notes":["x",3,{"version":"1","text":"t"},null]}]})",
              "ok schema=0 product{id=a version=1 note(:) note(:) note(1:t) note(:)}" },
            { "notes not an array",
              R"({"products":[{"id":"a","version":"1","notes":{"version":"1","text":"t"}},{"id":"b","version":"2","notes":"t"}]})",
              "ok schema=0 product{id=a version=1} product{id=b version=2}" },
            { "notes of a dropped product", R"({"products":[{"id":"a","notes":[{"text":"t"}]}],"news":[]})",
              "not ok schema=0" },
            { "news that are not objects",
              R"({"news":["x",5,{"date":"d","title":"t","body":"b"},{"date":1}],"products":[{"id":"a","version":"1"}]})",
              "ok schema=0 product{id=a version=1} news(||) news(||) news(d|t|b) news(1||)" },
            { "news not an array", R"({"news":{"date":"d"},"products":[{"id":"a","version":"1"}]})",
              "ok schema=0 product{id=a version=1}" },

            // Any schema is accepted.
            { "negative schema", R"({"schema":-5})", "not ok schema=-5" },
            { "fractional schema", R"({"schema":2.9})", "not ok schema=2" },
            { "negative fractional schema", R"({"schema":-2.9})", "not ok schema=-2" },
            { "numeric text schema", R"({"schema":" 7th"})", "not ok schema=7" },
            { "text schema", R"({"schema":"three"})", "not ok schema=0" },
            { "bool schema", R"({"schema":true})", "not ok schema=0" },
            { "object schema", R"({"schema":{"v":3}})", "not ok schema=0" },
            { "schema beyond int", R"({"schema":1e300})", "not ok schema=2147483647" },
            { "schema below int", R"({"schema":-4294967296})", "not ok schema=-2147483648" },
            { "text schema beyond int", R"({"schema":"99999999999999999999999"})", "not ok schema=2147483647" },

            // The parser stops at the end of the top-level object.
            { "trailing text", R"({"products":[{"id":"a","version":"1"}]} and more)",
              "ok schema=0 product{id=a version=1}" },
            { "unfinished after a minus", R"({"products":[{"id":"a","version":"1"}],"schema":-)", "not ok schema=0" },
            { "unfinished string", R"({"products":[{"id":"a","version":"1"}],"x":"\)", "not ok schema=0" },
        };

        // These rows go through the overload that takes a juce::String; BytesAsTheyCome covers the
        // one that takes bytes and a length.
        for (const auto& c : cases)
            EXPECT_EQ (describe (parseCatalogue (juce::String::fromUTF8 (c.json))), c.expected) << c.what;
    }

    // The same catalogue arrives in several encodings and must give the same name: UTF-8 with and
    // without a byte-order mark, and UTF-16 in both byte orders. Zero bytes and cuts at each
    // length show where the reader takes the text to end.
    TEST (CatalogueTest, BytesAsTheyCome)
    {
        // The text is plain ASCII, as its special characters are written as escapes. The last two
        // escapes are a surrogate pair that must join into one character: 0x10000 + (0x34 << 10) +
        // 0x11E is 0x1D11E, the four bytes f0 9d 84 9e in the expected name.
        const std::string catalogue = R"({"products":[{"id":"a","version":"1","name":"caf\u00e9 \uD834\uDD1E"}]})";
        const auto name = juce::String::fromUTF8 ("caf\xc3\xa9 \xf0\x9d\x84\x9e");

        const auto nameIn = [] (const std::string& bytes)
        {
            // Exactly these bytes, with nothing behind them that a read past the end could find.
            juce::HeapBlock<char> exact (bytes.size());
            std::copy (bytes.begin(), bytes.end(), exact.get());
            const auto m = parseCatalogue (exact.get(), bytes.size());
            // An ok catalogue has at least one kept product, so index 0 exists. Otherwise a fixed
            // text takes the name's place, which lets success and refusal be compared in the same
            // way.
            return m.ok ? m.products[0].name : juce::String ("not ok");
        };

        const auto utf16 = [&] (bool bigEndian)
        {
            // The byte-order mark comes first, FE FF for big-endian and FF FE for little-endian,
            // since the parser is given nothing else to tell the two apart.
            std::string bytes = bigEndian ? "\xfe\xff" : "\xff\xfe";
            const auto text = juce::String::fromUTF8 (catalogue.c_str());

            // Units are split by value and not copied from memory, so the bytes come out the same
            // on a machine of either byte order. The brace 0x7B becomes 00 7B in big-endian and 7B
            // 00 in little-endian. Half of the bytes are zero here, which must not end the text as
            // a zero byte does in UTF-8.
            for (auto* unit = text.toUTF16().getAddress(); *unit != 0; ++unit)
            {
                const char high = (char) (*unit >> 8), low = (char) (*unit & 0xff);
                bytes += bigEndian ? std::string { high, low } : std::string { low, high };
            }

            return bytes;
        };

        EXPECT_EQ (nameIn (catalogue), name);
        EXPECT_EQ (nameIn ("\xef\xbb\xbf" + catalogue), name);
        // A mark with nothing behind it, half a mark and no bytes at all hold no product, so all
        // three are refused.
        EXPECT_EQ (nameIn ("\xef\xbb\xbf"), "not ok");
        EXPECT_EQ (nameIn ("\xef\xbb"), "not ok");
        EXPECT_EQ (nameIn (""), "not ok");
        // The length 16 has to be given, because a string made from the bare literal would stop at
        // its leading zero byte. It is made up of that zero, the brace, 10 characters for the
        // quoted name and 4 for the colon, the brackets and the closing brace.
        EXPECT_EQ (nameIn (catalogue + std::string ("\0{\"products\":[]}", 16)), name); // a zero byte ends the text
        // The first 20 bytes end just behind the opening quote of the id's value. With the zero
        // byte there the text is an unfinished string, and the rest of the catalogue behind it
        // must not be picked up.
        EXPECT_EQ (nameIn (catalogue.substr (0, 20) + std::string (1, '\0') + catalogue.substr (20)), "not ok");
        EXPECT_EQ (nameIn (utf16 (false)), name);
        EXPECT_EQ (nameIn (utf16 (true)), name);

        // Cut anywhere, it never reads on past its end.
        for (size_t length = 0; length < catalogue.size(); ++length)
            EXPECT_EQ (nameIn (catalogue.substr (0, length)), "not ok") << length;
    }

    // The deepest value that still fits: 253 levels inside the 3 of the catalogue make 256. Arrays
    // and objects are tried separately, so a reader that counted just one kind would be found out
    // by the test that follows.
    TEST (CatalogueTest, NestingUpToTheLimitIsRead)
    {
        const auto inside = nestingLimit - 3;

        for (const auto& deep : { nestedArrays (inside), nestedObjects (inside) })
            EXPECT_TRUE (parseCatalogue (catalogueCarrying (deep)).ok);
    }

    // One level more than the test above: 3 + 254 is 257.
    TEST (CatalogueTest, NestingBeyondTheLimitIsRefused)
    {
        const auto inside = nestingLimit - 2;

        for (const auto& deep : { nestedArrays (inside), nestedObjects (inside) })
        {
            const auto m = parseCatalogue (catalogueCarrying (deep));
            EXPECT_FALSE (m.ok);
            // The id and version stand before the deep value, so the product could already have
            // been built when the limit is hit. Refusal must leave no such product behind.
            EXPECT_TRUE (m.products.empty());
        }
    }

    // The last two texts are never closed, so the refusal can't wait for the matching ends. The
    // checks look at ok alone; whether depth or a missing end is named as the cause belongs to
    // ReaderTellsTooDeepFromUnfinished.
    TEST (CatalogueTest, NestingFarBeyondWhatTheParserSurvivesIsRefused)
    {
        // 100,000 levels would overflow a recursive reader's stack.
        for (const auto& deep :
             { nestedArrays (100000), nestedObjects (100000), repeated ("[", 1000000), repeated ("{\"a\":", 1000000) })
            EXPECT_FALSE (parseCatalogue (catalogueCarrying (deep)).ok);
    }

    // Counting brackets in the raw text would be wrong in both directions, so each accepted text
    // here has brackets that are no nesting or a quote that could mislead the count. The refused
    // ones show that the count goes on behind such a quote.
    TEST (CatalogueTest, NestingCountsOnlyWhatTheParserDescendsInto)
    {
        const auto beyond = nestingLimit + 10;

        // Brackets inside strings, escaped quotes included, and after the top-level object are no nesting.
        EXPECT_TRUE (parseCatalogue (catalogueCarrying ("\"" + repeated ("[{", beyond) + "\"")).ok);
        // The value starts with an escaped quote, which must not end the string; otherwise the 266
        // brackets behind it would count as levels.
        EXPECT_TRUE (parseCatalogue (catalogueCarrying ("\"\\\"" + repeated ("[", beyond) + "\"")).ok);
        // Now a single-quoted string with a double quote in it. Just the kind of quote that opened
        // a string closes it.
        EXPECT_TRUE (parseCatalogue (catalogueCarrying ("'\"" + repeated ("[", beyond) + "'")).ok);
        // An apostrophe inside double quotes must not open a string of its own. The outer array is
        // the fourth level, so the 252 arrays inside it end exactly at 256.
        EXPECT_TRUE (parseCatalogue (catalogueCarrying ("[\"'\"," + nestedArrays (nestingLimit - 4) + "]")).ok);
        // Reading ends with the top-level object, so the 200000 brackets behind it are not looked
        // at.
        EXPECT_TRUE (parseCatalogue (R"({"products":[{"id":"a","version":"1"}]})" + repeated ("[", 200000)).ok);

        // The parser takes the quote behind a minus as a digit, so the brackets behind it do nest.
        EXPECT_TRUE (parseCatalogue (catalogueCarrying ("[-\"," + nestedArrays (nestingLimit - 4) + "]")).ok);
        // One array more than in the line above: 3 + 1 + 253 is 257. Had the quote behind the
        // minus opened a string, the brackets would have been its text and not levels.
        EXPECT_FALSE (parseCatalogue (catalogueCarrying ("[-\"," + nestedArrays (nestingLimit - 3) + "]")).ok);
        // White space may stand between the minus and the character it takes, and a single quote
        // is taken in the same way as a double one.
        EXPECT_FALSE (parseCatalogue (catalogueCarrying ("[- \n'," + nestedArrays (nestingLimit - 3) + "]")).ok);
    }

    // The parse runs on a thread with a stack of 512 KiB, once at the limit and once far beyond
    // it. A change that makes the reader use more stack for each level shows up here before it
    // does in an application's worker thread.
    TEST (CatalogueTest, NestingAtTheLimitIsSafeOnASmallThreadStack)
    {
        // Secondary threads get 512 KiB of stack on macOS; the limit must hold there too.
        struct ParseThread : juce::Thread
        {
            explicit ParseThread (juce::String textToParse)
                : juce::Thread ("catalogue parse", 512 * 1024), text (std::move (textToParse))
            {}

            void run() override { ok = parseCatalogue (text).ok; }

            juce::String text;
            // Written on the parse thread and read by the test once that thread has ended. It
            // starts as false, so the case at the limit passes only if the parse ran to its end
            // and succeeded.
            std::atomic<bool> ok { false };
        };

        // 253 nested objects and the catalogue's own 3 levels, the deepest text that is accepted.
        ParseThread atLimit (catalogueCarrying (nestedObjects (nestingLimit - 3)));
        ASSERT_TRUE (atLimit.startThread());
        // The thread must have ended within 10 seconds before ok is read, or an unfinished parse
        // would be judged.
        ASSERT_TRUE (atLimit.waitForThreadToExit (10000));
        EXPECT_TRUE (atLimit.ok);

        ParseThread farBeyond (catalogueCarrying (nestedObjects (100000)));
        ASSERT_TRUE (farBeyond.startThread());
        ASSERT_TRUE (farBeyond.waitForThreadToExit (10000));
        EXPECT_FALSE (farBeyond.ok);
    }

    // None of the first rows has a product, so they are not ok, yet serial and expires are still
    // read. A refused serial becomes 0, which describe leaves out, so refusal looks the same as a
    // missing key.
    TEST (CatalogueTest, SerialAndExpires)
    {
        // 9007199254740993 is 2^53 + 1. A double would round it to 9007199254740992, so this row
        // fails if the digits ever pass through one. Leading zeros are accepted, as 007 shows, but
        // a sign, a point or an exponent is not, even where the value would be whole, as in 12.0
        // or 1e1.
        const std::pair<const char*, const char*> cases[] = {
            { R"({"serial":7})", "not ok schema=0 serial=7" },
            { R"({"serial":1})", "not ok schema=0 serial=1" },
            { R"({"serial":9007199254740993})",
              "not ok schema=0 serial=9007199254740993" }, // beyond a double's whole numbers
            { R"({"serial":2147483648})", "not ok schema=0 serial=2147483648" },
            { R"({"serial":9223372036854775807})", "not ok schema=0 serial=9223372036854775807" }, // 2^63 - 1
            { R"({"serial":007})", "not ok schema=0 serial=7" },

            // Anything but digits alone, from 1 to 2^63 - 1, is refused rather than read as another number.
            { R"({"serial":9223372036854775808})", "not ok schema=0" }, // 2^63
            { R"({"serial":18446744073709551621})", "not ok schema=0" }, // 2^64 + 5, once read as 5
            { R"({"serial":99999999999999999999})", "not ok schema=0" },
            { R"({"serial":12.0})", "not ok schema=0" },
            { R"({"serial":5.0})", "not ok schema=0" },
            { R"({"serial":1e1})", "not ok schema=0" },
            { R"({"serial":1e300})", "not ok schema=0" },
            { R"({"serial":- 3})", "not ok schema=0" },
            { R"({"serial":-0})", "not ok schema=0" },
            { R"({"serial":0})", "not ok schema=0" },
            { R"({"serial":-3})", "not ok schema=0" },
            { R"({"serial":-0.0})", "not ok schema=0" },
            { R"({"serial":2.5})", "not ok schema=0" },
            { R"({"serial":"7"})", "not ok schema=0" },
            { R"({"serial":true})", "not ok schema=0" },
            { R"({"serial":null})", "not ok schema=0" },
            { R"({"serial":[7]})", "not ok schema=0" },
            { R"({"Serial":7})", "not ok schema=0" },

            // "expires" is kept as written, whatever it holds; only parseIsoUtc judges it.
            { R"({"expires":"2026-12-23T10:00:00Z"})", "not ok schema=0 expires=2026-12-23T10:00:00Z" },
            { R"({"expires":"next week"})", "not ok schema=0 expires=next week" },
            { R"({"expires":20261223})", "not ok schema=0 expires=20261223" },
            { R"({"expires":null})", "not ok schema=0" },

            // Read beside the products, and not from inside one.
            { R"({"products":[{"id":"a","version":"1","serial":4,"expires":"x"}],"serial":5,"expires":"y"})",
              "ok schema=0 serial=5 expires=y product{id=a version=1}" },
            { R"({"products":[{"id":"a","version":"1","serial":4,"expires":"x"}]})",
              "ok schema=0 product{id=a version=1}" },
        };

        // The JSON is its own label here, so a failure names the row without a further column.
        for (const auto& [json, expected] : cases)
            EXPECT_EQ (describe (parseCatalogue (json)), expected) << json;
    }

    TEST (CatalogueTest, IsoUtcTimes)
    {
        // juce::Time counts months from 0, hence month - 1. The last argument, false, makes it
        // read the fields as UTC and not as local time, so the expected values don't depend on the
        // time zone of the machine that runs the tests.
        const auto utc = [] (int year, int month, int day, int hours, int minutes, int seconds, int millis = 0)
        { return juce::Time (year, month - 1, day, hours, minutes, seconds, millis, false).toMilliseconds(); };

        // Fractions come down to milliseconds: .5 is 500, and .123456789 is cut to 123. 29
        // February 2000 is valid because 2000 can be divided by 400; 1900 can't, and its 29
        // February is among the refused texts below.
        const std::pair<const char*, juce::int64> valid[] = {
            { "2026-12-23T10:00:00Z", utc (2026, 12, 23, 10, 0, 0) },
            { "2026-12-23T10:00:00+00:00", utc (2026, 12, 23, 10, 0, 0) },
            { "1970-01-01T00:00:00Z", 0 },
            { "2000-02-29T23:59:59Z", utc (2000, 2, 29, 23, 59, 59) },
            { "2024-02-29T12:00:00Z", utc (2024, 2, 29, 12, 0, 0) },
            { "2026-12-23T10:00:00.5Z", utc (2026, 12, 23, 10, 0, 0, 500) },
            { "2026-12-23T10:00:00.123456789Z", utc (2026, 12, 23, 10, 0, 0, 123) },
            { "9999-12-31T23:59:59Z", utc (9999, 12, 31, 23, 59, 59) },
        };

        for (const auto& [text, millis] : valid)
        {
            const auto parsed = parseIsoUtc (text);
            // Stops before the dereference below, which needs a value.
            ASSERT_TRUE (parsed.has_value()) << text;
            EXPECT_EQ (parsed->toMilliseconds(), millis) << text;
        }

        // The framework's own reading of a UTC time agrees.
        EXPECT_EQ (parseIsoUtc ("2026-12-23T10:00:00Z")->toMilliseconds(),
                   juce::Time::fromISO8601 ("2026-12-23T10:00:00Z").toMilliseconds());

        // The format is strict: capital T, a zone written as Z or +00:00, seconds present, two
        // digits for month and day, and nothing before or behind. Each text differs from a valid
        // one in little, so that a loosened check shows up in its own row. Values out of range,
        // such as hour 24 or second 60, are refused and not carried over into the next day or
        // minute.
        const char* invalid[] = {
            "",
            "2026-12-23",
            "2026-12-23T10:00:00", // local time
            "2026-12-23T10:00Z", // no seconds
            "2026-12-23T10:00:00+01:00", // another zone
            "2026-12-23T10:00:00-00:00",
            "2026-12-23T10:00:00+0000",
            "2026-12-23T10:00:00z",
            "2026-12-23t10:00:00Z",
            "2026-12-23 10:00:00Z",
            "2026-12-23T10:00:00Z ",
            " 2026-12-23T10:00:00Z",
            "2026-12-23T10:00:00ZZ",
            "2026-12-23T10:00:00.Z",
            "26-12-23T10:00:00Z",
            "20261223T100000Z",
            "2026-13-01T00:00:00Z",
            "2026-00-01T00:00:00Z",
            "2026-02-29T00:00:00Z", // not a leap year
            "1900-02-29T00:00:00Z", // nor this
            "2026-04-31T00:00:00Z",
            "2026-12-00T00:00:00Z",
            "2026-12-23T24:00:00Z",
            "2026-12-23T10:60:00Z",
            "2026-12-23T10:00:60Z",
            "0000-01-01T00:00:00Z",
            "2026-1-23T10:00:00Z",
            "+2026-12-23T10:00:00Z",
            "2026-12-23T10:00:00Z\n",
        };

        // The quotes in the message make a space or newline at either end of the text visible.
        for (const auto* text : invalid)
            EXPECT_FALSE (parseIsoUtc (text).has_value()) << juce::String (text).quoted();
    }

    // Both flags matter: a text that is not ok is either too deep or wrong in another way, and
    // tooDeep tells which. The texts go straight to JsonReader, so the limit is the full 256 with
    // no catalogue levels to take off.
    TEST (CatalogueTest, ReaderTellsTooDeepFromUnfinished)
    {
        struct Case
        {
            juce::String text;
            bool ok, tooDeep;
        };

        // An empty text is ok for the reader, though parseCatalogue refuses it for want of
        // products. A bare 42 is not, because the top level must be an object or an array. 256
        // open brackets are unfinished, while 257 are too deep: the limit is met on the way down,
        // before the end of the text.
        const Case cases[] = {
            { R"({"products":[]})", true, false },
            { "", true, false },
            { "42", false, false },
            { nestedArrays (nestingLimit), true, false },
            { nestedArrays (nestingLimit + 1), false, true },
            { nestedObjects (nestingLimit + 1), false, true },
            { repeated ("[", nestingLimit + 1), false, true }, // too deep before it is unfinished
            { repeated ("[", nestingLimit), false, false },
            { R"({"products":[{"id":"a")", false, false },
            { R"({"a":"\)", false, false },
            { R"({"a":-)", false, false },
            { R"({"a":- )", false, false },
            { R"({"a":1} trailing [[[)", true, false },
        };

        for (const auto& c : cases)
        {
            // The byte count leaves out the terminating zero, so the reader sees the text and
            // nothing behind it.
            const auto read = JsonReader::read (c.text.toRawUTF8(), c.text.getNumBytesAsUTF8());
            // The label is cut to 40 characters, as some of these texts run to hundreds of
            // brackets.
            EXPECT_EQ (read.ok, c.ok) << c.text.substring (0, 40);
            EXPECT_EQ (read.tooDeep, c.tooDeep) << c.text.substring (0, 40);
            // The error text is tied to ok: empty on success, and present on failure whatever the
            // cause.
            EXPECT_EQ (read.error.isEmpty(), c.ok) << c.text.substring (0, 40);
        }
    }

    namespace
    {
        // A value as the framework's reader gave it, and as ours does, in one form: objects by the
        // position a name first takes and the value it takes last, as juce::NamedValueSet keeps them.
        juce::String dump (const juce::var& v)
        {
            // Objects and arrays are taken first, as toString would flatten them to a fixed word
            // and lose what they hold.
            if (auto* object = v.getDynamicObject())
            {
                juce::String out ("{");

                for (const auto& property : object->getProperties())
                    out << property.name.toString() << "=" << dump (property.value) << ";";

                return out + "}";
            }

            if (const auto* array = v.getArray())
            {
                juce::String out ("[");

                for (const auto& element : *array)
                    out << dump (element) << ";";

                return out + "]";
            }

            // The framework's parser gives a void var for null, and the other dump writes the same
            // word for it.
            if (v.isVoid())
                return "null";

            // The prefix keeps kinds apart that share a text: true, the number 1 and the string
            // "1" all read as 1, and come out as b:1, n:1 and s:1.
            return (v.isString() ? "s:" : v.isBool() ? "b:" : "n:") + v.toString();
        }

        juce::String dump (const JsonValue& v)
        {
            using Type = JsonValue::Type;

            switch (v.getType())
            {
                case Type::object:
                {
                    // Our reader keeps repeated members, so the names are gathered once in the
                    // order they first appear, and member then gives the last value of each. For
                    // {"a":1,"b":2,"a":3} this gives {a=n:3;b=n:2;}, the form described above the
                    // first dump.
                    juce::StringArray names;

                    for (const auto& member : v.children())
                        names.addIfNotAlreadyThere (member.key());

                    juce::String out ("{");

                    for (const auto& name : names)
                        out << name << "=" << dump (v.member (name)) << ";";

                    return out + "}";
                }
                case Type::array:
                {
                    juce::String out ("[");

                    for (const auto& element : v.children())
                        out << dump (element) << ";";

                    return out + "]";
                }
                case Type::none:
                case Type::null:
                    return "null";
                case Type::string:
                    return "s:" + v.text();
                case Type::boolean:
                    return "b:" + v.text();
                // Whole and fractional numbers share the prefix n:, since the framework's side
                // does not tell them apart either. Their text decides whether they agree.
                case Type::integer:
                case Type::real:
                    break;
            }

            return "n:" + v.text();
        }

        // Where the framework's reader itself goes wrong: past the end after a trailing minus, and
        // into overflow on long digit runs. Those texts don't count.
        bool frameworkCanRead (const juce::String& text)
        {
            // White space is trimmed first, because the framework's reader skips it behind a minus
            // and would run past the end all the same.
            if (text.trimEnd().endsWithChar ('-'))
                return false;

            // Its whole numbers overflow beyond 18 digits, its exponents beyond 9.
            int digits = 0;
            // The scan knows nothing of strings, so a long run of digits inside one rules out the
            // text as well. That loses a few comparisons but can't let a bad number through.
            bool inExponent = false;

            for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
            {
                if (p.isDigit())
                {
                    // A whole number of 18 digits passes and one of 19 does not; in an exponent, 9
                    // pass and 10 do not. The count starts anew at each character that is not a
                    // digit, so the digits before and behind a point are counted apart.
                    if (++digits > (inExponent ? 9 : 18))
                        return false;

                    continue;
                }

                const auto c = *p;
                // This must come before digits is set back, because it asks whether a digit has
                // been seen since the e. In 1e+10 the plus follows the e directly and the exponent
                // goes on; in 1e5-3 the minus follows a digit and ends it.
                inExponent = c == 'e' || c == 'E' || (inExponent && digits == 0 && (c == '-' || c == '+'));
                digits = 0;
            }

            return true;
        }

        // True when both took the text.
        bool expectReadAsTheFrameworkReads (const juce::String& text)
        {
            // A skipped text returns false without a failure, so a caller that counts the results
            // does not take it for a document that was compared.
            if (! frameworkCanRead (text))
                return false;

            juce::var framework;
            const auto frameworkResult = juce::JSON::parse (text, framework);

            // It refused names that are empty, which standard JSON allows; ours takes them.
            if (frameworkResult.getErrorMessage().contains ("Invalid property name"))
                return false;

            const auto ours = JsonReader::read (text.toRawUTF8(), text.getNumBytesAsUTF8());

            // Errors have to agree as well as successes, but only in that both refuse: the two
            // messages are shown and not compared.
            EXPECT_EQ (ours.ok, frameworkResult.wasOk()) << text << "\n"
                                                         << frameworkResult.getErrorMessage() << "\n"
                                                         << ours.error;

            if (ours.ok)
            {
                // Values are compared when our reader took the text. Had the framework refused it,
                // the check above would already have failed.
                EXPECT_EQ (dump (ours.root), dump (framework)) << text;
            }

            return ours.ok && frameworkResult.wasOk();
        }
    } // namespace

    // No expected results are written down, because the framework's reader supplies them. A change
    // in our reader that makes it stricter or more lenient than juce::JSON on one of these texts
    // fails here.
    TEST (CatalogueTest, WhatTheFrameworkReadsReadsTheSame)
    {
        // The first texts bend the standard: trailing commas, leading zeros, single-quoted values,
        // raw control characters in strings, unknown escapes, repeated names, and a minus followed
        // by something other than a digit. Further down come texts that are broken or cut short.
        // One raw string runs over two lines on purpose, to put a newline behind a minus, so
        // joining its lines would lose the case.
        const char* texts[] = {
            R"({"a":1,})",
            R"({"a":[1,2,],"b":{},})",
            R"([1,2,3,])",
            R"({"a":007,"b":-007,"c":00.5,"d":0e0})",
            R"({"a":'x',"b":'it''s',"c":'say "hi"',"d":'\''})",
            "{\"a\":\"tab\there\",\"b\":\"new\nline\",\"c\":\"\x01\x1f\"}",
            R"({"a":"\q\w\e\/\'\"\\","b":"\a\b\f\n\r\t","c":"\u00e9\u00E9\u20ac"})",
            R"({"a":1}{"b":2})",
            R"({"a":1} trailing words, [ and brackets {)",
            R"({"a":- 5,"b":-
            7,"c":-1.5,"d":- 1e2,"e":-0,"f":-0.0})",
            R"({"a":1.5,"b":1.50,"c":1e3,"d":1E-3,"e":1e+3,"f":2.5e1,"g":1.,"h":1.e2,"i":123456.789})",
            R"({"a":0.1,"b":0.000001,"c":1234567.5,"d":1e21,"e":3.14159265358979323846})",
            R"({"a":2147483647,"b":2147483648,"c":-2147483648,"d":-2147483649,"e":999999999})",
            R"({"a":true,"b":false,"c":null,"d":[true,false,null]})",
            R"({"a":1,"a":2,"b":1,"a":3})",
            R"({"a":{"x":1},"a":[1]})",
            " \t\r\n\v\f{ \"a\" \t:\n 1 \r, \"b\" : [ ] } ",
            R"([{"a":[[[[]]]]}])",
            "{\"a\":-x,\"b\":-',\"c\":-\",\"d\":-.5,\"e\":-e5}",
            "",
            "   ",
            R"("text")",
            "42",
            R"({"a" 1})",
            R"({"a":1 "b":2})",
            R"({'a':1})",
            R"({"a":[1,,2]})",
            R"({"a":.5})",
            R"({"a":+5})",
            R"({"a":1.5.5})",
            R"({"a":1e})",
            R"({"a":1x})",
            R"({"a":tru})",
            R"({"a":nul})",
            R"({"a":"\u12"})",
            R"({"a":"\uZZZZ"})",
            R"({"a":"unterminated)",
            R"({"a":[1,2)",
            R"({"a":1,)",
            R"({,})",
            R"([,])",
        };

        for (const auto* text : texts)
            expectReadAsTheFrameworkReads (juce::String::fromUTF8 (text));
    }

    namespace
    {
        // Documents the framework's reader forgives, most of them whole, some cut or with a piece
        // dropped or doubled somewhere.
        class LenientDocuments
        {
        public:
            // The seed fixes the sequence of draws, so a failing run can be repeated with the same
            // build. Adding or reordering draws changes the documents that follow.
            explicit LenientDocuments (juce::int64 seed) : random (seed) {}

            juce::String next()
            {
                // The top level is an object or an array, as the reader takes nothing else. Depth
                // counts from 0 here and is what ends the recursion in value.
                auto text = space() + (random.nextBool() ? object (0) : array (0)) + space();

                // Three of the six draws may damage the text, by cutting it, dropping a character
                // or doubling one. The other three leave it whole.
                switch (random.nextInt (6))
                {
                    case 0:
                        // The + 1 lets the cut fall behind the last character too: for a length of
                        // 10 the draw is 0 to 10, so the result may be empty or the whole text.
                        return text.substring (0, random.nextInt (text.length() + 1));
                    case 1:
                    {
                        const auto at = random.nextInt (text.length() + 1);
                        // Drops the character at the drawn place: abc with 1 becomes ac. A draw
                        // equal to the length leaves the text as it is.
                        return text.substring (0, at) + text.substring (at + 1);
                    }
                    case 2:
                    {
                        const auto at = random.nextInt (text.length() + 1);
                        // The two parts overlap by one character, which doubles it: abc with 1 is
                        // ab and bc, so abbc. At the very end nothing is doubled.
                        return text.substring (0, at + 1) + text.substring (at);
                    }
                    default:
                        // One whole document in four gets a second object behind it, which both
                        // readers must leave alone.
                        return text + (random.nextInt (4) == 0 ? juce::String ("{\"after\":1}") : juce::String());
                }
            }

        private:
            juce::Random random;

            template <size_t n>
            const char* pick (const char* const (&choices)[n])
            {
                // The choice is even over the entries, so an entry that is listed more than once
                // in a table comes up more often. space() is empty in three draws out of eight
                // that way.
                return choices[random.nextInt ((int) n)];
            }

            juce::String space()
            {
                const char* const choices[] = { "", "", "", " ", "\n", "\t ", "\r\n  ", "\v\f" };
                return pick (choices);
            }

            // Used behind a last member or element, where one draw in five leaves a trailing
            // comma.
            juce::String comma() { return random.nextInt (5) == 0 ? space() + "," : juce::String(); }

            juce::String stringBody()
            {
                // A piece such as \\n is an escape in the document, while \t is a raw tab in it.
                // Quotes come just in escaped form and backslashes in whole escapes, so a body can
                // stand between either kind of quotes without ending the string early. Keep that
                // so when adding a piece, or undamaged documents would break.
                const char* const pieces[] = {
                    "a",   "B",   " ",       "\\n",     "\\\"", "\\'",      "\\\\",
                    "\\/", "\\q", "\\u00e9", "\\u20AC", "\t",   "\xc3\xa9", "\\b\\f\\r\\t\\a",
                    "{",   "]",   ",",       ":"
                };
                juce::String body;

                for (int i = random.nextInt (5); --i >= 0;)
                    body << juce::String::fromUTF8 (pick (pieces));

                return body;
            }

            juce::String number()
            {
                // A part has at most 10 digits before the point, 6 behind it and 3 in the
                // exponent, well below the bounds in frameworkCanRead, so a number by itself does
                // not get its document skipped. The exponents e400 and e-400 go beyond a double at
                // both ends.
                const char* const signs[] = { "", "", "-", "- ", "-\n" };
                const char* const wholes[] = { "0", "7", "00", "007", "12", "2147483648", "123456789", "0" };
                const char* const fractions[] = { "", "", "", ".", ".5", ".250", ".000001" };
                const char* const exponents[] = { "", "", "", "e3", "E-2", "e+10", "e0", "e400", "e-400" };
                return juce::String (pick (signs)) + pick (wholes) + pick (fractions) + pick (exponents);
            }

            juce::String value (int depth)
            {
                // Beyond depth 3 the draw is 0 to 3, which leaves strings, numbers and words, so
                // nesting ends by itself and stays far below the reader's limit. Strings have two
                // of the cases and so come up twice as often as numbers.
                switch (random.nextInt (depth > 3 ? 4 : 6))
                {
                    case 0:
                        return (random.nextInt (3) == 0 ? "'" + stringBody() + "'" : "\"" + stringBody() + "\"");
                    case 1:
                        return number();
                    case 2:
                    {
                        const char* const words[] = { "true", "false", "null" };
                        return pick (words);
                    }
                    case 3:
                        return "\"" + stringBody() + "\"";
                    case 4:
                        return object (depth + 1);
                    default:
                        return array (depth + 1);
                }
            }

            juce::String object (int depth)
            {
                // Each name once: of two members of one name, the framework's reader keeps the first
                // when the values compare equal its way (0.0 equals "x" there); ours takes the last.
                juce::StringArray names { "a", "b", "id", "version", "products", "x y", "\\u00e9" };
                juce::String text ("{");

                // At most three members are drawn from seven names, so the list can't run empty
                // although each drawn name is removed. While i is above 0 another member follows
                // and a comma is needed; behind the last one, comma() decides.
                for (int i = random.nextInt (4); --i >= 0;)
                {
                    const auto name = names[random.nextInt (names.size())];
                    // Taking the name out of the list is what keeps it from being drawn twice in
                    // this object. A nested object starts with a full list of its own.
                    names.removeString (name);
                    text << space() << "\"" << name << "\"" << space() << ":" << space() << value (depth) << space()
                         << (i > 0 ? "," : comma());
                }

                return text + space() + "}";
            }

            juce::String array (int depth)
            {
                juce::String text ("[");

                // The same comma rule as in object: a required one between elements, and now and
                // then one behind the last.
                for (int i = random.nextInt (4); --i >= 0;)
                    text << space() << value (depth) << space() << (i > 0 ? "," : comma());

                return text + space() + "]";
            }
        };
    } // namespace

    TEST (CatalogueTest, GeneratedTextsReadAsTheFrameworkReadsThem)
    {
        // Keep the seed constant, or a failure can't be met again on the next run.
        LenientDocuments documents (20261216);
        int readByBoth = 0;

        for (int i = 0; i < 20000; ++i)
        {
            if (expectReadAsTheFrameworkReads (documents.next()))
                ++readByBoth;

            // Stops at the first document that differs; 20000 documents could otherwise bury it
            // under their messages.
            if (HasFailure())
                return;
        }

        // Enough of them are documents, not just errors, for the values to be compared.
        EXPECT_GT (readByBoth, 5000);
    }

    TEST (CatalogueTest, ReaderTellsWhereEachNameStarts)
    {
        // Names with escaped quotes and backslashes, white space around the colon, a name repeated.
        const std::string text = R"({ "a\"b" : 1, "c\\" :"x",
  "\\\"" :
   [ {"d":{"a":2}} ], "a\"b":3 })";
        const auto read = JsonReader::read (text.data(), text.size());
        ASSERT_TRUE (read.ok);

        juce::StringArray found;

        // A std::function and not auto, because the lambda calls itself by this name.
        std::function<void (const JsonValue&)> visit = [&] (const JsonValue& value)
        {
            for (const auto& child : value.children())
            {
                // Array elements have no name and are not listed, but they are still visited for
                // the objects inside them, which is how d and the inner a are found.
                if (value.isObject())
                {
                    const auto at = read.keyPositionOf (child);
                    const auto position = read.positionOf (at);
                    // Adds the two source characters at the byte offset, which shows that it
                    // points to the opening quote itself. For the name \" they are the quote and
                    // the backslash of its first escape.
                    found.add (child.key() + "@" + juce::String (position.line) + ":" + juce::String (position.column)
                               + "=" + juce::String (text.substr (at, 2)));
                }

                visit (child);
            }
        };

        visit (read.root);
        // Parents come before their children, in the order of the text. The name a"b is listed at
        // 1:3 and again at 3:23, so children() keeps both members where a lookup by name would
        // give the last.
        EXPECT_EQ (found.joinIntoString (" "),
                   "a\"b@1:3=\"a c\\@1:15=\"c \\\"@2:3=\"\\ d@3:7=\"d a@3:12=\"a a\"b@3:23=\"a");
    }

    // What digest builds on: from a member's name to its value, exactly where the bytes lie.
    TEST (CatalogueTest, ReaderTellsWhereEachNameLies)
    {
        // The member runs from the name's opening quote to the end of its value, so it takes in
        // the white space around the colon but not a comma behind the value. Paths use decoded
        // names, while key and member hold the bytes as written, escapes and all.
        const struct
        {
            const char* what;
            std::string text;
            std::vector<const char*> path; // members from the top
            const char* key; // the name as written, quotes included
            const char* member; // from the name's opening quote to the end of its value
        } cases[] = {
            { "plain", R"({"a":1})", { "a" }, R"("a")", R"("a":1)" },
            { "white space around the colon", "{ \"a\" \t:\n  [1, 2] }", { "a" }, R"("a")", "\"a\" \t:\n  [1, 2]" },
            { "an escaped quote", R"({"a\"b" : "x"})", { "a\"b" }, R"("a\"b")", R"("a\"b" : "x")" },
            { "an escaped backslash last", R"({"c\\":'y'})", { "c\\" }, R"("c\\")", R"("c\\":'y')" },
            { "an escaped backslash, then a quote", R"({"\\\"":2})", { "\\\"" }, R"("\\\"")", R"("\\\"":2)" },
            { "two escaped backslashes", R"({"x\\\\":1})", { "x\\\\" }, R"("x\\\\")", R"("x\\\\":1)" },
            { "unicode escapes",
              R"({"\u00e9t\u00E9":3})",
              { "\xc3\xa9t\xc3\xa9" },
              R"("\u00e9t\u00E9")",
              R"("\u00e9t\u00E9":3)" },
            { "UTF-8",
              "{\"\xc3\xa9t\xc3\xa9\": 4}",
              { "\xc3\xa9t\xc3\xa9" },
              "\"\xc3\xa9t\xc3\xa9\"",
              "\"\xc3\xa9t\xc3\xa9\": 4" },
            { "a colon and quotes inside",
              R"({"a : \"b\"": null})",
              { "a : \"b\"" },
              R"("a : \"b\"")",
              R"("a : \"b\"": null)" },
            { "an empty name", R"({"":0})", { "" }, R"("")", R"("":0)" },
            { "a duplicate: the last counts", R"({"a":1,"b":2,"a" :{"n":3}})", { "a" }, R"("a")", R"("a" :{"n":3})" },
            { "trailing commas", R"({"a":[1,2,],"b":true,})", { "b" }, R"("b")", R"("b":true)" },
            { "nested, with trailing commas",
              R"({"linux":{"x":0, "pkgUrl" :'https://x',},})",
              { "linux", "pkgUrl" },
              R"("pkgUrl")",
              R"("pkgUrl" :'https://x')" },
            { "a byte-order mark, which the text leaves out",
              "\xef\xbb\xbf{\"a\":\"\\\"\"}",
              { "a" },
              R"("a")",
              R"("a":"\"")" },
            { "a single-quoted value that looks like a name", R"({"a":'"b":1',"c":2})", { "c" }, R"("c")", R"("c":2)" },
        };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.what);
            const auto read = JsonReader::read (c.text.data(), c.text.size());
            ASSERT_TRUE (read.ok) << read.error;

            // The walk points into the tree that read holds, one step for each name in the path. A
            // repeated name leads to its last member, which the duplicate row depends on.
            const auto* value = &read.root;

            for (const auto* name : c.path)
                value = &value->member (juce::String::fromUTF8 (name));

            // A name that was not found must stop the row here, before positions are asked of a
            // value that has none.
            ASSERT_FALSE (value->isNone());
            // Offsets count in read.text and not in c.text. With a byte-order mark the two are
            // three bytes apart, as the reader's text leaves the mark out.
            const auto* text = static_cast<const char*> (read.text.getData());
            // The end lies one behind the closing quote. In {"a":1} begin is 1 and end is 4, and
            // the value runs from 5 to 6, so the name is 3 bytes long and the whole member 5.
            const auto begin = read.keyPositionOf (*value), end = read.keyEndPositionOf (*value);
            // The order is checked before the differences below are used as lengths, where a
            // negative one would turn into a huge count.
            ASSERT_LE (begin, end);
            ASSERT_LE (end, value->beginPosition());
            EXPECT_EQ (std::string (text + begin, end - begin), c.key);
            EXPECT_EQ (std::string (text + begin, value->endPosition() - begin), c.member);
        }

        // Names take double quotes only, as the framework's reader had it.
        for (const std::string refused : { R"({'a':1})", R"({"b":1,'a':2})", R"({a:1})" })
        {
            const auto read = JsonReader::read (refused.data(), refused.size());
            EXPECT_FALSE (read.ok) << refused;
            // The message is compared word for word, so rewording it in the reader means changing
            // it here too.
            EXPECT_EQ (read.error, "Expected a property name in double-quotes") << refused;
        }
    }

    // What reaches a terminal: every character of the text but those that would speak to the
    // terminal or turn the direction in which the line reads.
    TEST (PrintableText, DropsControlsAndDirectionTurnsAndKeepsTheRest)
    {
        // Builds the text from code points, so that characters which can't be seen, or which would
        // turn the source line itself, stand in the table as plain numbers.
        const auto text = [] (std::initializer_list<juce::juce_wchar> chars)
        {
            juce::String s;

            for (const auto c : chars)
                s << juce::String::charToString (c);

            return s;
        };

        // Characters are dropped one by one, and sequences are not understood: of an escape
        // sequence just the 0x1b goes, and its [2J stays as harmless text. The neighbours row
        // holds the edges of the ranges: 0x202f stands right behind the overrides, 0x2065 and
        // 0x206a on both sides of the isolates, and 0x200d right before the marks, so a range that
        // is one too wide fails. In the last row, 0x202e would make a terminal show fdp.exe as
        // exe.pdf; without it the real ending can be seen.
        const struct
        {
            const char* what;
            juce::String text, expected;
        } cases[] = {
            { "plain text", "Oxbel 2.0", "Oxbel 2.0" },
            { "letters beyond ASCII, right-to-left ones too",
              text ({ 'O', 0xfc, 0x3a9, 0x5d0, 0x627, 0x4e2d, 0x1f3b5 }),
              text ({ 'O', 0xfc, 0x3a9, 0x5d0, 0x627, 0x4e2d, 0x1f3b5 }) },
            { "an escape sequence and a bell", text ({ 'a', 0x1b, '[', '2', 'J', 0x07, 'b' }), "a[2Jb" },
            { "tab, newline, carriage return, DEL", text ({ 'a', '\t', '\n', '\r', 0x7f, 'b' }), "ab" },
            { "C1 controls", text ({ 'a', 0x80, 0x9b, 0x9f, 0xa0, 'b' }), text ({ 'a', 0xa0, 'b' }) },
            { "embeddings and overrides", text ({ 'a', 0x202a, 0x202b, 0x202c, 0x202d, 0x202e, 'b' }), "ab" },
            { "isolates", text ({ 'a', 0x2066, 0x2067, 0x2068, 0x2069, 'b' }), "ab" },
            { "marks", text ({ 'a', 0x200e, 0x200f, 0x061c, 'b' }), "ab" },
            { "their neighbours stay", text ({ 0x2029, 0x202f, 0x2065, 0x206a, 0x200d, 0x061b }),
              text ({ 0x2029, 0x202f, 0x2065, 0x206a, 0x200d, 0x061b }) },
            { "a name that reads backwards", text ({ 'e', 'v', 'i', 'l', 0x202e, 'f', 'd', 'p', '.', 'e', 'x', 'e' }),
              "evilfdp.exe" },
        };

        for (const auto& c : cases)
        {
            // Puts the row's label into the failure message, as the texts themselves may hold
            // characters that don't show.
            SCOPED_TRACE (c.what);
            EXPECT_EQ (printableText (c.text), c.expected);
        }
    }
} // namespace vorcenter
