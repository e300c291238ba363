#include "catalogue/Catalogue.h"
#include "trust/Ed25519.h"
#include "trust/Root.h"

#include "TestSupport.h"

#include <gtest/gtest.h>
#include <juce_cryptography/juce_cryptography.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <tuple>
#include <vector>

namespace vorcenter
{
    using testing_support::isoUtc;

    namespace
    {
        using testing_support::contentsOf;
        using testing_support::fileMode;
        using testing_support::TempFolder;

        using ToolRun = testing_support::ProgramRun;

        ToolRun runTool (const juce::File& folder, const juce::StringArray& arguments)
        {
            return testing_support::runProgram (folder, VORLANE_CATALOGUE_TOOL, arguments);
        }

        void write (const juce::File& file, const juce::String& text)
        {
            // replaceWithData deletes the file when given no bytes.
            file.deleteFile();
            ASSERT_TRUE (text.isEmpty() ? file.create().wasOk()
                                        : file.replaceWithData (text.toRawUTF8(), text.getNumBytesAsUTF8()));
        }

        juce::String sha256Hex (const juce::String& content)
        {
            return juce::SHA256 (content.toRawUTF8(), content.getNumBytesAsUTF8()).toHexString();
        }

        const auto digest = juce::String::repeatedString ("0123456789abcdef", 4);

        // A product that draws no finding: https, a sound digest and size, and the product the built-in
        // uninstaller is for.
        const juce::String clean =
            R"({"id":"oxbel","name":"Oxbel","version":"1","pkgUrl":"https://x/Oxbel.pkg","pkgSha256":"HEX","pkgSize":1})";

        juce::String catalogueOf (const juce::String& products, const juce::String& more = {})
        {
            return (R"({"schema":1,"products":[)" + products + "]" + more + "}").replace ("HEX", digest);
        }

        // A UTC time as a catalogue's "expires" writes it.

        const auto inAMonth = isoUtc (juce::Time::getCurrentTime() + juce::RelativeTime::days (30));

        // What a keyed application takes: a serial, and an expiry ahead but within a year.
        juce::String signableOf (const juce::String& products)
        {
            return catalogueOf (products, R"(,"serial":12,"expires":")" + inAMonth + "\"");
        }
    } // namespace

    struct CheckCase
    {
        const char* what;
        juce::String json;
        int exitCode;
        const char* finding; // the one line on stderr, after "catalogue.json"; empty for none
    };

    TEST (CatalogueToolTest, CheckReportsEachProblemOnce)
    {
        const auto other = juce::String (clean).replace ("oxbel", "echo").replace ("Oxbel", "Echo");
        const auto withUninstaller = R"(,"uninstallUrl":"https://x/u.sh","uninstallSha256":"HEX","uninstallSize":1})";
        const auto echo = other.dropLastCharacters (1) + withUninstaller;

        const CheckCase cases[] = {
            { "a clean catalogue", catalogueOf (clean + "," + echo), 0, "" },
            { "a product without version", catalogueOf (clean + R"(,{"id":"plate"})"), 0,
              ": warning: product 1 (plate) is dropped: no version" },
            { "a product without id", catalogueOf (clean + R"(,{"version":"2"})"), 0,
              ": warning: product 1 is dropped: no id" },
            { "a product that is not an object", catalogueOf (clean + R"(,"plate")"), 0,
              ": warning: product 1 is dropped: not an object" },
            { "a package without digest", catalogueOf (clean.replace (R"(,"pkgSha256":"HEX")", "")), 0,
              ": warning: product 0 (oxbel): \"pkgUrl\" has no \"pkgSha256\": the download would fail its check" },
            { "a digest one digit short", catalogueOf (clean.replace ("HEX", digest.dropLastCharacters (1))), 0,
              ": warning: product 0 (oxbel): \"pkgSha256\" is not 64 hexadecimal digits: the download would fail its check" },
            { "a digest that is not hex", catalogueOf (clean.replace ("HEX", digest.replace ("f", "g"))), 0,
              ": warning: product 0 (oxbel): \"pkgSha256\" is not 64 hexadecimal digits: the download would fail its check" },
            { "a demo over http",
              catalogueOf (clean.replace ("}", R"(,"demoUrl":"http://x/Demo.pkg","demoSha256":"HEX","demoSize":1})")),
              0, ": warning: product 0 (oxbel): \"demoUrl\" is not an https address: http://x/Demo.pkg" },
            { "a demo without digest",
              catalogueOf (clean.replace ("}", R"(,"demoUrl":"https://x/Demo.pkg","demoSize":1})")), 0,
              ": warning: product 0 (oxbel): \"demoUrl\" has no \"demoSha256\": the download would fail its check" },
            { "an uninstaller over http", catalogueOf (echo.replace ("https://x/u.sh", "http://x/u.sh")), 0,
              ": warning: product 0 (echo): \"uninstallUrl\" is not an https address: http://x/u.sh" },
            { "an uninstaller without digest", catalogueOf (echo.replace (R"(,"uninstallSha256":"HEX")", "")), 0,
              ": warning: product 0 (echo): \"uninstallUrl\" has no \"uninstallSha256\": the download would fail its check" },
            { "a package without size", catalogueOf (clean.replace (R"(,"pkgSize":1)", "")), 0,
              ": warning: product 0 (oxbel): \"pkgUrl\" has no \"pkgSize\": the download's size is unknown (vorlane-catalogue digest fills it in)" },
            { "a size that is not a whole number", catalogueOf (clean.replace (R"("pkgSize":1)", R"("pkgSize":"1")")),
              0,
              ": warning: product 0 (oxbel): \"pkgSize\" is not a positive whole number: the download's size is unknown" },
            { "a demo without size",
              catalogueOf (clean.replace ("}", R"(,"demoUrl":"https://x/Demo.pkg","demoSha256":"HEX"})")), 0,
              ": warning: product 0 (oxbel): \"demoUrl\" has no \"demoSize\": the download's size is unknown (vorlane-catalogue digest fills it in)" },
            { "no uninstaller", catalogueOf (other), 0,
              ": warning: product 0 (echo): it has no uninstaller: give it an \"uninstallUrl\" (the built-in one is Oxbel's)" },
            { "the built-in uninstaller's product is named exactly",
              catalogueOf (clean.replace ("\"Oxbel\"", "\"oxbel\"")), 0,
              ": warning: product 0 (oxbel): it has no uninstaller: give it an \"uninstallUrl\" (the built-in one is Oxbel's)" },
            { "duplicate ids", catalogueOf (clean + "," + clean.replace ("Oxbel.pkg", "Oxbel2.pkg")), 0,
              ": warning: product 1 (oxbel): its id is also product 0's" },
            { "two packages to one file", catalogueOf (clean + "," + echo.replace ("Echo.pkg", "Oxbel.pkg")), 0,
              ": warning: product 1 (echo): \"pkgUrl\" downloads to \"Oxbel.pkg\", as product 0 (oxbel)'s \"pkgUrl\" does: one download would replace the other" },
            { "names that differ only in case", catalogueOf (clean + "," + echo.replace ("Echo.pkg", "OXBEL.pkg")), 0,
              ": warning: product 1 (echo): \"pkgUrl\" downloads to \"OXBEL.pkg\", as product 0 (oxbel)'s \"pkgUrl\" does: one download would replace the other" },
            { "a demo named like its package",
              catalogueOf (clean.replace ("}", R"(,"demoUrl":"https://y/Oxbel.pkg","demoSha256":"HEX","demoSize":1})")),
              0,
              ": warning: product 0 (oxbel): \"demoUrl\" downloads to \"Oxbel.pkg\", as product 0 (oxbel)'s \"pkgUrl\" does: one download would replace the other" },
            { "a refused file name", catalogueOf (clean.replace ("Oxbel.pkg", "~Oxbel.pkg")), 0,
              ": warning: product 0 (oxbel): the file name of \"pkgUrl\" would not lie in the work folder: the download would not start" },
            { "a note without version",
              catalogueOf (clean.replace ("}", R"(,"notes":[{"version":"1","text":"a"},{"text":"b"}]})")), 0,
              ": warning: product 0 (oxbel): note 1 has no version" },
            { "a serial that is not a whole number", catalogueOf (clean, R"(,"serial":2.5)"), 0,
              ": warning: \"serial\" is 2.5, not a whole number from 1 to 9223372036854775807 in digits alone: a keyed application refuses the catalogue" },
            { "an expiry that is not UTC", catalogueOf (clean, R"(,"expires":"2030-01-01T00:00:00+01:00")"), 0,
              ": warning: \"expires\" (2030-01-01T00:00:00+01:00) is not a UTC time such as 2026-12-23T10:00:00Z" },
            { "an expiry that has passed", catalogueOf (clean, R"(,"expires":"2001-01-01T00:00:00Z")"), 0,
              ": warning: \"expires\" (2001-01-01T00:00:00Z) has passed" },
            { "a sound serial and expiry", signableOf (clean), 0, "" },
            { "an expiry far ahead", catalogueOf (clean, R"(,"serial":12,"expires":"2999-01-01T00:00:00Z")"), 0,
              ": warning: \"expires\" (2999-01-01T00:00:00Z) lies more than a year ahead: until then, whoever answers for the site can hold clients on this catalogue" },

            // Errors: the application would show nothing.
            { "a syntax error", "{\n  \"products\": [\n    {\"id\": \"a\" \"version\": \"1\"}\n  ]\n}", 1,
              ":3:16: error: not valid JSON: Expected ',' or '}'" },
            { "an unfinished document", "{\"products\":[\n" + catalogueOf (clean).dropLastCharacters (2), 1, ":2:" },
            { "an empty file", "", 1, ": error: it is empty" },
            { "a top-level array", "[" + catalogueOf (clean) + "]", 1, ": error: the top level is not an object" },
            { "no products array", R"({"schema":1,"news":[]})", 1, ": error: there is no \"products\" array" },
            { "no products", R"({"products":[]})", 1,
              ": error: no product has both an id and a version: the application would show nothing" },
            { "too deep",
              catalogueOf (clean, ",\"x\":" + juce::String::repeatedString ("[", 300)
                                      + juce::String::repeatedString ("]", 300)),
              1, ": error: it nests arrays and objects deeper than 256 levels: the application refuses it" },
            { "just over the size cap", catalogueOf (clean).paddedRight (' ', (int) maxCatalogueBytes + 1), 1,
              ": error: it is 2097153 bytes, over the application's limit of 2097152: the application would refuse it whole" },
            { "at the size cap", catalogueOf (clean).paddedRight (' ', (int) maxCatalogueBytes), 0, "" },
        };

        TempFolder folder;
        const auto file = folder.get().getChildFile ("catalogue.json");

        for (const auto& c : cases)
        {
            write (file, c.json);
            const auto run = runTool (folder.get(), { "check", "catalogue.json" });
            const auto lines = run.errLines();

            EXPECT_EQ (run.exitCode, c.exitCode) << c.what;

            if (juce::String (c.finding).isEmpty())
            {
                EXPECT_EQ (lines.size(), 0) << c.what << ": " << run.err;
            }
            else
            {
                EXPECT_EQ (lines.size(), 1) << c.what << ": " << run.err;
                EXPECT_TRUE (lines[0].startsWith ("catalogue.json" + juce::String (c.finding)))
                    << c.what << ": " << run.err;
            }

            // Every case has at most one error, and the summary counts what stderr shows.
            const auto errors = c.exitCode == 0 ? 0 : 1;
            const auto warnings = lines.size() - errors;
            EXPECT_TRUE (run.out.endsWith (juce::String (errors) + (errors == 1 ? " error, " : " errors, ")
                                           + juce::String (warnings) + (warnings == 1 ? " warning\n" : " warnings\n")))
                << c.what << ": " << run.out;
        }
    }

    struct SyntaxCase
    {
        const char* what;
        std::string bytes; // the whole file; PRODUCT stands for the clean product
        const char* name; // the first product's name as the application reads it, or nullptr when it shows nothing
        const char* finding; // what check says first on stderr, after "c.json"; empty for nothing
    };

    // What the application forgives reads as the framework's reader reads it; check names where standard readers
    // (and the application's own reading of text) part ways with it.
    TEST (CatalogueToolTest, SyntaxTheApplicationForgivesAndCheckReports)
    {
        const std::string open =
            R"({"products":[{"id":"echo","version":"1","pkgUrl":"https://x/Echo.pkg","pkgSha256":")"
            + digest.toStdString() + R"(","uninstallUrl":"https://x/u.sh","uninstallSha256":")" + digest.toStdString()
            + R"(","pkgSize":1,"uninstallSize":1,"name":)";
        const auto product = [&] (const std::string& name, const std::string& close = "}]}")
        { return open + name + close; };

        const SyntaxCase cases[] = {
            { "standard", product (R"("Oxbel")"), "Oxbel", "" },
            { "trailing commas", product (R"("Oxbel",)", "},]}"), "Oxbel",
              ":1:312: error: not standard JSON, which other readers refuse: syntax error while parsing object key - unexpected '}'; expected string literal" },
            { "trailing content", product (R"("Oxbel")") + R"({"products":[]})", "Oxbel",
              ":1:314: error: not standard JSON, which other readers refuse: syntax error while parsing value - unexpected '{'; expected end of input" },
            { "leading zero", product ("007"), "7",
              ":1:305: error: not standard JSON, which other readers refuse: syntax error while parsing object - unexpected number literal; expected '}'" },
            { "single quotes", product ("'Oxbel'"), "Oxbel",
              ":1:304: error: not standard JSON, which other readers refuse: syntax error while parsing value - invalid literal; last read: '\"name\":''" },
            { "control character", product ("\"Ox\tbel\""), "Ox\tbel",
              ":1:307: error: not standard JSON, which other readers refuse: syntax error while parsing value - invalid string: control character U+0009 (HT) must be escaped to \\u0009 or \\t; last read: '\"Ox<U+0009>'" },
            { "invalid escape", product (R"("Ox\qbel")"), "Oxqbel",
              ":1:308: error: not standard JSON, which other readers refuse: syntax error while parsing value - invalid string: forbidden character after backslash; last read: '\"Ox\\q'" },
            { "lone surrogate", product (R"("Ox\uD834bel")"),
              "Ox\xef\xbf\xbd"
              "bel",
              ":1:313: error: not standard JSON, which other readers refuse: syntax error while parsing value - invalid string: surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF; last read: '\"Ox\\uD834b'" },
            { "paired surrogates", product (R"("Ox\uD834\uDD1Ebel")"),
              "Ox\xf0\x9d\x84\x9e"
              "bel",
              "" },
            { "invalid UTF-8, with good UTF-8 elsewhere",
              product ("\"Ox\xff"
                       "bel\"",
                       R"(,"tagline":"caf\u00e9 caf)"
                       "\xc3\xa9\"}]}"),
              "Ox\xef\xbf\xbd"
              "bel",
              ":1:307: error: invalid UTF-8 (byte 0xFF): the application shows U+FFFD in its place" },
            { "byte-order mark only", "\xef\xbb\xbf", nullptr, ": error: it is empty" },
            { "byte-order mark and object", "\xef\xbb\xbf" + product (R"("Oxbel")"), "Oxbel",
              ": warning: it starts with a byte-order mark, which other readers may refuse" },
            { "duplicate keys", product (R"("Oxbel","name":"Oxbel 2")"), "Oxbel 2",
              ":1:312: error: duplicate key products[0].name: readers differ on which value counts; the application takes the last" },
            { "integer beyond 64 bits", product ("99999999999999999999"), "99999999999999999999", "" },
            { "huge exponent", product ("1e99999"), "inf",
              ":1:304: error: not standard JSON, which other readers refuse: number overflow parsing '1e99999'" },
            { "tiny exponent", product ("1e-99999"), "0.0", "" },
            { "a zero character", product (R"("Ox\u0000bel")"), nullptr,
              ":1:307: error: a string holds \\u0000, which the application refuses" },
            { "exponent beyond 32 bits", product ("1e99999999999999999999"), "inf",
              ":1:304: error: not standard JSON, which other readers refuse: number overflow parsing '1e99999999999999999999'" },
        };

        TempFolder folder;
        const auto file = folder.get().getChildFile ("c.json");

        for (const auto& c : cases)
        {
            ASSERT_TRUE (file.replaceWithData (c.bytes.data(), c.bytes.size())) << c.what;

            const auto catalogue = parseCatalogue (c.bytes.data(), c.bytes.size());

            if (c.name == nullptr)
            {
                EXPECT_FALSE (catalogue.ok) << c.what;
            }
            else
            {
                ASSERT_TRUE (catalogue.ok) << c.what;
                EXPECT_EQ (catalogue.products[0].name, juce::String::fromUTF8 (c.name)) << c.what;
            }

            const auto run = runTool (folder.get(), { "check", "c.json" });
            const auto lines = run.errLines();
            const auto expectsError = juce::String (c.finding).contains (": error: ");

            EXPECT_EQ (run.exitCode, expectsError ? 1 : 0) << c.what << ": " << run.err;

            if (juce::String (c.finding).isEmpty())
                EXPECT_EQ (lines.size(), 0) << c.what << ": " << run.err;
            else
                EXPECT_EQ (lines[0], "c.json" + juce::String::fromUTF8 (c.finding)) << c.what;
        }
    }

    TEST (CatalogueToolTest, InvalidUtf8ChangesOnlyTheStringThatHoldsIt)
    {
        // Once, one stray byte made the whole document read as Windows-1252.
        const std::string bytes = "{\"products\":[{\"id\":\"a\",\"version\":\"1\",\"name\":\"caf\xc3\xa9\"},"
                                  "{\"id\":\"b\",\"version\":\"2\",\"name\":\"x\xff\xfey\xe2\x82z\"}],"
                                  "\"news\":[{\"title\":\"\xe2\x9c\x93 \xf0\x9f\x8e\xb9\"}]}";
        const auto catalogue = parseCatalogue (bytes.data(), bytes.size());
        ASSERT_EQ (catalogue.products.size(), 2u);
        EXPECT_EQ (catalogue.products[0].name, juce::String::fromUTF8 ("caf\xc3\xa9"));
        EXPECT_EQ (catalogue.products[1].name, juce::String::fromUTF8 ("x\xef\xbf\xbd\xef\xbf\xbdy\xef\xbf\xbdz"));
        ASSERT_EQ (catalogue.news.size(), 1u);
        EXPECT_EQ (catalogue.news[0].title, juce::String::fromUTF8 ("\xe2\x9c\x93 \xf0\x9f\x8e\xb9"));

        // check names each sequence where it lies.
        TempFolder folder;
        const auto file = folder.get().getChildFile ("c.json");
        ASSERT_TRUE (file.replaceWithData (bytes.data(), bytes.size()));
        const auto run = runTool (folder.get(), { "check", "c.json" });
        EXPECT_EQ (run.exitCode, 1);
        const auto lines = run.errLines();
        ASSERT_GE (lines.size(), 3);
        EXPECT_TRUE (lines[0].startsWith ("c.json:1:86: error: invalid UTF-8 (byte 0xFF)")) << lines[0];
        EXPECT_TRUE (lines[1].startsWith ("c.json:1:87: error: invalid UTF-8 (byte 0xFE)")) << lines[1];
        EXPECT_TRUE (lines[2].startsWith ("c.json:1:89: error: invalid UTF-8 (byte 0xE2)")) << lines[2];
    }

    TEST (CatalogueToolTest, CheckListsProductsAsTheReaderKeepsThem)
    {
        TempFolder folder;
        const auto json =
            catalogueOf (clean + R"(,{"id":"plate"},7,{"version":"3"},{"id":true,"version":2},{},)" + clean);
        write (folder.get().getChildFile ("c.json"), json);

        const auto run = runTool (folder.get(), { "check", "c.json" });
        EXPECT_EQ (run.exitCode, 0);

        juce::StringArray lines;
        lines.addLines (run.out);
        lines.removeEmptyStrings();

        const juce::StringArray expected { "  0  shown    oxbel 1",
                                           "  1  dropped  plate (no version)",
                                           "  2  dropped  - (not an object)",
                                           "  3  dropped  - 3 (no id)",
                                           "  4  shown    1 2",
                                           "  5  dropped  - (no id and no version)",
                                           "  6  shown    oxbel 1",
                                           "c.json: serial none, expires none",
                                           "c.json: 7 products, 3 shown; 0 errors, 7 warnings" };
        EXPECT_EQ (lines.joinIntoString ("\n"), expected.joinIntoString ("\n"));

        // The shown ones are exactly the application's products, in order.
        const auto catalogue = parseCatalogue (json);
        ASSERT_EQ (catalogue.products.size(), 3u);
        EXPECT_EQ (catalogue.products[1].id, "1");
    }

    TEST (CatalogueToolTest, CheckAsJson)
    {
        TempFolder folder;
        // An id with quotes, a backslash, a control character and more than ASCII must survive the trip.
        const auto strange = juce::String::fromUTF8 ("a\\\"b\\\\c\\u0001d \xc3\xa9\xe2\x9c\x93");
        write (folder.get().getChildFile ("c.json"),
               catalogueOf (clean + R"(,{"id":"plate"},{"id":")" + strange + R"(","version":"2","name":"S"})",
                            R"(,"serial":-1)"));

        const auto run = runTool (folder.get(), { "check", "--json", "c.json" });
        EXPECT_EQ (run.exitCode, 0);
        EXPECT_TRUE (run.err.isEmpty()) << run.err;

        juce::var report;
        ASSERT_TRUE (juce::JSON::parse (run.out, report).wasOk()) << run.out;
        EXPECT_TRUE (nlohmann::json::accept (run.out.toStdString())) << run.out;
        EXPECT_EQ (report["file"].toString(), "c.json");

        const auto* products = report["products"].getArray();
        ASSERT_NE (products, nullptr);
        ASSERT_EQ (products->size(), 3);
        EXPECT_EQ ((*products)[0]["id"].toString(), "oxbel");
        EXPECT_TRUE ((bool) (*products)[0]["shown"]);
        EXPECT_EQ ((*products)[0]["reason"].toString(), "");
        EXPECT_EQ ((int) (*products)[1]["index"], 1);
        EXPECT_FALSE ((bool) (*products)[1]["shown"]);
        EXPECT_EQ ((*products)[1]["reason"].toString(), "no version");
        EXPECT_EQ ((*products)[2]["id"].toString(), juce::String::fromUTF8 ("a\"b\\c\x01"
                                                                            "d \xc3\xa9\xe2\x9c\x93"));

        // The serial (the whole catalogue), the dropped product, and the odd product without uninstaller.
        const auto* findings = report["findings"].getArray();
        ASSERT_NE (findings, nullptr);
        int errors = 0, warnings = 0;
        juce::StringArray productsNamed;

        for (const auto& f : *findings)
        {
            (f["level"] == "error" ? errors : warnings)++;
            productsNamed.add (f["product"].isVoid() ? "null" : f["product"].toString());
        }

        EXPECT_EQ (productsNamed.joinIntoString (","), "null,1,2");
        EXPECT_EQ ((int) report["errors"], errors);
        EXPECT_EQ ((int) report["warnings"], warnings);
        EXPECT_EQ (errors, 0);
        EXPECT_EQ (warnings, 3);

        // A syntax error carries its position; the exit status tells of the error.
        write (folder.get().getChildFile ("bad.json"), "{\n \"products\": [1,,2]}");
        const auto bad = runTool (folder.get(), { "check", "bad.json", "--json" });
        EXPECT_EQ (bad.exitCode, 1);
        ASSERT_TRUE (juce::JSON::parse (bad.out, report).wasOk()) << bad.out;
        EXPECT_EQ ((int) report["errors"], 1);
        ASSERT_EQ (report["findings"].size(), 1);
        EXPECT_EQ (report["findings"][0]["level"].toString(), "error");
        EXPECT_EQ ((int) report["findings"][0]["line"], 2);
        EXPECT_EQ ((int) report["findings"][0]["column"], 17);

        // So does a file that isn't there.
        const auto missing = runTool (folder.get(), { "check", "--json", "missing.json" });
        EXPECT_EQ (missing.exitCode, 1);
        ASSERT_TRUE (juce::JSON::parse (missing.out, report).wasOk()) << missing.out;
        EXPECT_TRUE (report["findings"][0]["message"].toString().contains ("can't open it")) << missing.out;
    }

    // A strict reader takes the report whole, whatever bytes the catalogue and its name hold.
    TEST (CatalogueToolTest, CheckAsJsonIsStandardJson)
    {
        TempFolder folder;
        const std::string catalogue = "{\"products\":[{\"id\":\"a\\\"b\\u0001 \xff\xfe\",\"version\":\"1\","
                                      "\"name\":\"caf\xc3\xa9\"}],\"expires\":\"\xe2\x82\"}";
        const auto withInvalidName = folder.get().getChildFile ("c.json");
        ASSERT_TRUE (withInvalidName.replaceWithData (catalogue.data(), catalogue.size()));
        ASSERT_EQ (::rename (withInvalidName.getFullPathName().toRawUTF8(),
                             (folder.get().getFullPathName() + "/").toStdString().append ("c\xff.json").c_str()),
                   0);
        ASSERT_TRUE (folder.get().getChildFile ("plain.json").replaceWithData (catalogue.data(), catalogue.size()));

        const struct
        {
            const char* name; // as printf writes it in the shell
            int errors; // the invalid sequences; 1 for a file that isn't there
            int products;
        } cases[] = { { "plain.json", 3, 1 }, { "c\\377.json", 3, 1 }, { "gone\\376.json", 1, 0 } };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.name);
            const auto out = folder.get().getSiblingFile (folder.get().getFileName() + ".out");
            juce::ChildProcess process;
            ASSERT_TRUE (process.start (juce::StringArray {
                "/bin/sh", "-c", "cd \"$1\" && exec \"$2\" check --json \"$(printf \"$3\")\" >\"$4\"", "sh",
                folder.get().getFullPathName(), VORLANE_CATALOGUE_TOOL, c.name, out.getFullPathName() }));
            ASSERT_TRUE (process.waitForProcessToFinish (30000));
            EXPECT_EQ (process.getExitCode(), 1u);

            const auto bytes = contentsOf (out);
            out.deleteFile();
            const auto report =
                nlohmann::json::parse (static_cast<const char*> (bytes.getData()),
                                       static_cast<const char*> (bytes.getData()) + bytes.getSize(), nullptr, false);
            ASSERT_FALSE (report.is_discarded()) << bytes.toString();

            EXPECT_TRUE (report["file"].get<std::string>().find (".json") != std::string::npos);
            EXPECT_EQ (report["errors"], c.errors);
            EXPECT_EQ (report["findings"].size(), (size_t) report["errors"] + (size_t) report["warnings"]);
            ASSERT_EQ (report["products"].size(), (size_t) c.products);

            if (c.products > 0)
            {
                EXPECT_EQ (report["products"][0]["id"], "a\"b\x01 \xef\xbf\xbd\xef\xbf\xbd");
                EXPECT_EQ (report["expires"], "\xef\xbf\xbd");
            }
        }
    }

    TEST (CatalogueToolTest, DigestFillsInPlaceAndKeepsEverythingElse)
    {
        TempFolder folder;
        const auto packages = folder.get().getChildFile ("packages");
        packages.createDirectory();

        const juce::String echoPkg = "echo package bytes", echoDemo = "echo demo", uninstaller = "#!/bin/sh\n",
                           platePkg = juce::String::repeatedString ("plate", 100000);
        write (packages.getChildFile ("Echo-1.4.pkg"), echoPkg);
        write (packages.getChildFile ("Echo Demo.pkg"), echoDemo);
        write (packages.getChildFile ("uninstall-echo.sh"), uninstaller);
        write (packages.getChildFile ("Plate.pkg"), platePkg);

        // Unknown keys before, between and after; a stale digest, a correct one, one whose file is missing,
        // and an address that tries to leave the folder. Single quotes and odd spacing as the reader allows.
        const juce::String before = juce::String::fromUTF8 (
            "{\n"
            "  \"x-first\": {\"keep\": [1, 2.50, -3, - 4, 1e3, true, false, null, 'x\\'\"']},\n"
            "  \"products\" : [\n"
            "    {\n"
            "      \"id\": \"echo\",\n"
            "      \"zz-unknown\": \"\xc3\xa9\\u00e9\",\n"
            "      \"version\": \"1.4\",\n"
            "      \"pkgUrl\"  :  \"https://cdn.example/dl/Echo-1.4.pkg\",\n"
            "      \"aa-unknown\": null,\n"
            "      \"demoUrl\": 'https://cdn.example/dl/Echo Demo.pkg',\n"
            "      \"demoSha256\": \"STALE\",\n"
            "      \"uninstallUrl\": \"https://cdn.example/uninstall-echo.sh\"\n"
            "    },\n"
            "    {\"id\": \"plate\", \"version\": \"2\", \"pkgUrl\": \"https://cdn.example/Plate.pkg\", \"pkgSha256\": \"PLATE\"},\n"
            "    {\"id\": \"gone\", \"version\": \"1\", \"pkgUrl\": \"https://cdn.example/Gone.pkg\"},\n"
            "    {\"id\": \"up\", \"version\": \"1\", \"pkgUrl\": \"https://cdn.example/..\"},\n"
            "    \"not a product\",\n"
            "  ],\n"
            "  \"z-last\": true\n"
            "}\n");

        const auto catalogue = folder.get().getChildFile ("catalogue.json");
        write (catalogue,
               before.replace ("STALE", sha256Hex ("old demo")).replace ("PLATE", sha256Hex (platePkg).toUpperCase()));
        ::chmod (catalogue.getFullPathName().toRawUTF8(), 0640);

        const auto run = runTool (folder.get(), { "digest", "catalogue.json", "packages" });
        EXPECT_EQ (run.exitCode, 0) << run.err;

        // The stale demo digest is replaced, the two missing ones added after their addresses, laid out like
        // them, and every size after its digest.
        const auto after =
            before.replace ("STALE", sha256Hex (echoDemo))
                .replace ("\"pkgSha256\": \"PLATE\"", "\"pkgSha256\": \"PLATE\", \"pkgSize\": 500000")
                .replace ("PLATE", sha256Hex (platePkg).toUpperCase())
                .replace ("\"pkgUrl\"  :  \"https://cdn.example/dl/Echo-1.4.pkg\",",
                          "\"pkgUrl\"  :  \"https://cdn.example/dl/Echo-1.4.pkg\",\n      \"pkgSha256\"  :  \""
                              + sha256Hex (echoPkg) + "\",\n      \"pkgSize\"  :  18,")
                .replace ("\"demoSha256\": \"" + sha256Hex (echoDemo) + "\",",
                          "\"demoSha256\": \"" + sha256Hex (echoDemo) + "\",\n      \"demoSize\": 9,")
                .replace ("\"uninstallUrl\": \"https://cdn.example/uninstall-echo.sh\"",
                          "\"uninstallUrl\": \"https://cdn.example/uninstall-echo.sh\",\n      \"uninstallSha256\": \""
                              + sha256Hex (uninstaller) + "\",\n      \"uninstallSize\": 10");
        EXPECT_EQ (catalogue.loadFileAsString(), after);

        EXPECT_EQ (run.out, "product 0 (echo): pkgSha256 " + sha256Hex (echoPkg) + " Echo-1.4.pkg\n"
                                + "product 0 (echo): pkgSize 18 Echo-1.4.pkg\n" + "product 0 (echo): demoSha256 "
                                + sha256Hex (echoDemo) + " Echo Demo.pkg\n"
                                + "product 0 (echo): demoSize 9 Echo Demo.pkg\n" + "product 0 (echo): uninstallSha256 "
                                + sha256Hex (uninstaller) + " uninstall-echo.sh\n"
                                + "product 0 (echo): uninstallSize 10 uninstall-echo.sh\n"
                                + "product 1 (plate): pkgSize 500000 Plate.pkg\n");
        EXPECT_EQ (
            run.err,
            "catalogue.json: warning: product 2 (gone): pkgUrl \"https://cdn.example/Gone.pkg\": no file \"Gone.pkg\" in the folder\n"
            "catalogue.json: warning: product 3 (up): pkgUrl \"https://cdn.example/..\": no file \"..\" in the folder\n");

        // The application reads the new digests; the file kept its rights and nothing else lies beside it.
        const auto read = parseCatalogue (catalogue.loadFileAsString());
        ASSERT_EQ (read.products.size(), 4u);
        EXPECT_EQ (read.products[0].downloads.package.sha256, sha256Hex (echoPkg));
        EXPECT_EQ (read.products[0].downloads.demo.sha256, sha256Hex (echoDemo));
        EXPECT_EQ (read.products[0].downloads.uninstaller.sha256, sha256Hex (uninstaller));
        EXPECT_EQ (read.products[0].downloads.package.size, 18);
        EXPECT_EQ (read.products[0].downloads.demo.size, 9);
        EXPECT_EQ (read.products[0].downloads.uninstaller.size, 10);
        EXPECT_EQ (read.products[1].downloads.package.size, 500000);
        EXPECT_EQ (fileMode (catalogue), 0640);
        EXPECT_EQ (folder.get()
                       .findChildFiles (juce::File::findFilesAndDirectories, false, "*", juce::File::FollowSymlinks::no)
                       .size(),
                   2);

        // A second run finds nothing to do and leaves the bytes alone.
        const auto again = runTool (folder.get(), { "digest", "catalogue.json", "packages" });
        EXPECT_EQ (again.exitCode, 0);
        EXPECT_TRUE (again.out.isEmpty()) << again.out;
        EXPECT_EQ (catalogue.loadFileAsString(), after);
    }

    TEST (CatalogueToolTest, DigestKeepsWindowsLineEndsAndByteOrderMark)
    {
        TempFolder folder;
        write (folder.get().getChildFile ("A.pkg"), "a");

        const juce::String before =
            "{\r\n\t\"products\": [{\r\n\t\t\"id\": \"a\",\r\n\t\t\"version\": \"1\",\r\n\t\t\"pkgUrl\": \"https://x/A.pkg\"\r\n\t}]\r\n}\r\n";
        const auto after = before.replace ("\"https://x/A.pkg\"", "\"https://x/A.pkg\",\r\n\t\t\"pkgSha256\": \""
                                                                      + sha256Hex ("a") + "\",\r\n\t\t\"pkgSize\": 1");

        const auto catalogue = folder.get().getChildFile ("c.json");
        juce::MemoryBlock bytes ("\xef\xbb\xbf", 3);
        bytes.append (before.toRawUTF8(), before.getNumBytesAsUTF8());
        ASSERT_TRUE (catalogue.replaceWithData (bytes.getData(), bytes.getSize()));

        const auto run = runTool (folder.get(), { "digest", "c.json", "." });
        EXPECT_EQ (run.exitCode, 0) << run.err;

        juce::MemoryBlock expected ("\xef\xbb\xbf", 3);
        expected.append (after.toRawUTF8(), after.getNumBytesAsUTF8());
        EXPECT_TRUE (contentsOf (catalogue) == expected) << contentsOf (catalogue).toString();
    }

    // digest edits the members the application reads: the last of a name, however the name is written.
    TEST (CatalogueToolTest, DigestEditsWhatTheReaderReads)
    {
        TempFolder folder;
        write (folder.get().getChildFile ("A.pkg"), "a");
        const auto head = juce::String (R"({"products":[{"id":"a","version":"1",)");

        const struct
        {
            const char* what;
            juce::String before, after; // the product's members after "version"; SHA stands for A.pkg's digest
        } cases[] = {
            { "a repeated address", R"("pkgUrl":"https://x/B.pkg","pkgUrl":"https://x/A.pkg"})",
              R"("pkgUrl":"https://x/B.pkg","pkgUrl":"https://x/A.pkg","pkgSha256":"SHA","pkgSize":1})" },
            { "an escaped name", R"( "pkg\u0055rl" : "https://x/A.pkg"})",
              R"( "pkg\u0055rl" : "https://x/A.pkg", "pkgSha256" : "SHA", "pkgSize" : 1})" },
            { "a repeated digest, the last stale",
              R"("pkgUrl":"https://x/A.pkg","pkgSha256":"SHA","pkgSha256":"00","pkgSize":1})",
              R"("pkgUrl":"https://x/A.pkg","pkgSha256":"SHA","pkgSha256":"SHA","pkgSize":1})" },
            { "a repeated size, the first wrong",
              R"("pkgUrl":"https://x/A.pkg","pkgSize":7,"pkgSha256":"SHA","pkgSize":1})",
              R"("pkgUrl":"https://x/A.pkg","pkgSize":7,"pkgSha256":"SHA","pkgSize":1})" },
            { "trailing commas", R"("pkgUrl":'https://x/A.pkg',},)",
              R"("pkgUrl":'https://x/A.pkg',"pkgSha256":"SHA","pkgSize":1,},)" },
            { "a name inside a string", R"("note":"\"pkgUrl\":\"https://x/Z.pkg\"","pkgUrl":"https://x/A.pkg"})",
              R"("note":"\"pkgUrl\":\"https://x/Z.pkg\"","pkgUrl":"https://x/A.pkg","pkgSha256":"SHA","pkgSize":1})" },
        };

        const auto catalogue = folder.get().getChildFile ("c.json");

        for (const auto& c : cases)
        {
            const auto before = head + c.before.replace ("SHA", sha256Hex ("a")) + "]}";
            write (catalogue, before);

            const auto run = runTool (folder.get(), { "digest", "c.json", "." });
            EXPECT_EQ (run.exitCode, 0) << c.what << ": " << run.err;
            EXPECT_EQ (catalogue.loadFileAsString(), head + c.after.replace ("SHA", sha256Hex ("a")) + "]}") << c.what;

            const auto read = parseCatalogue (catalogue.loadFileAsString());
            ASSERT_EQ (read.products.size(), 1u) << c.what;
            EXPECT_EQ (read.products[0].downloads.package.sha256, sha256Hex ("a")) << c.what;
            EXPECT_EQ (read.products[0].downloads.package.size, 1) << c.what;
        }
    }

    TEST (CatalogueToolTest, DigestRefusesWhatItCannotRead)
    {
        TempFolder folder;
        write (folder.get().getChildFile ("A.pkg"), "a");

        const std::pair<const char*, const char*> cases[] = {
            { "{\"products\": [{\"id\": \"a\", \"pkgUrl\": \"https://x/A.pkg\"}", "not valid JSON" },
            { "[{\"products\": [{\"id\": \"a\", \"pkgUrl\": \"https://x/A.pkg\"}]}]",
              "the top level is not an object" },
            { "{\"products\": {\"id\": \"a\", \"pkgUrl\": \"https://x/A.pkg\"}}", "it has no \"products\" array" },
        };

        for (const auto& [json, message] : cases)
        {
            const auto catalogue = folder.get().getChildFile ("c.json");
            write (catalogue, json);

            const auto run = runTool (folder.get(), { "digest", "c.json", "." });
            EXPECT_EQ (run.exitCode, 1) << json;
            EXPECT_TRUE (run.err.startsWith ("c.json: error: " + juce::String (message))) << run.err;
            EXPECT_EQ (catalogue.loadFileAsString(), json);
        }

        const auto notAFolder = runTool (folder.get(), { "digest", "c.json", "A.pkg" });
        EXPECT_EQ (notAFolder.exitCode, 1);
        EXPECT_EQ (notAFolder.err, "A.pkg: error: not a folder\n");
    }

    TEST (CatalogueToolTest, KeygenAndSignRoundTrip)
    {
        TempFolder folder;
        const auto key = folder.get().getChildFile ("signing.pem");

        const auto made = runTool (folder.get(), { "keygen", "signing.pem" });
        ASSERT_EQ (made.exitCode, 0) << made.err;
        EXPECT_EQ (fileMode (key), 0600);
        EXPECT_TRUE (key.loadFileAsString().startsWith ("-----BEGIN PRIVATE KEY-----"));

        const auto publicKey = made.out.trim();
        EXPECT_EQ (made.out, publicKey + "\n");

        // Never over an existing key.
        const auto keyBytes = contentsOf (key);
        const auto twice = runTool (folder.get(), { "keygen", "signing.pem" });
        EXPECT_EQ (twice.exitCode, 1);
        EXPECT_EQ (twice.err, "signing.pem: error: already exists; it is not replaced\n");
        EXPECT_EQ (contentsOf (key), keyBytes);

        const auto catalogue = folder.get().getChildFile ("manifest.json");
        write (catalogue, signableOf (clean) + "\n");

        const auto signedRun = runTool (folder.get(), { "sign", "manifest.json", "signing.pem" });
        ASSERT_EQ (signedRun.exitCode, 0) << signedRun.err;
        EXPECT_EQ (signedRun.out, "manifest.json.sig\n");

        const auto signature = folder.get().getChildFile ("manifest.json.sig").loadFileAsString();
        EXPECT_EQ (signature.indexOfChar ('\n'), signature.length() - 1) << "one line";

        auto bytes = contentsOf (catalogue);
        EXPECT_TRUE (Ed25519::verify (bytes.getData(), bytes.getSize(), signature.trim(), publicKey));

        // Over the exact bytes: one more byte, or another key, and it no longer holds.
        bytes.append (" ", 1);
        EXPECT_FALSE (Ed25519::verify (bytes.getData(), bytes.getSize(), signature.trim(), publicKey));
        EXPECT_FALSE (Ed25519::verify (bytes.getData(), bytes.getSize() - 1, signature.trim(),
                                       Ed25519::generate().publicKeyBase64));
    }

    // check --signed finds what a keyed application refuses, and sign refuses to sign it.
    TEST (CatalogueToolTest, SerialAndExpiryForSigning)
    {
        const auto expires = R"(,"expires":")" + inAMonth + "\"";
        const auto serial = [&] (const char* value) { return R"(,"serial":)" + juce::String (value) + expires; };
        const auto refused = [] (const char* written)
        {
            return ": error: \"serial\" is " + juce::String (written)
                   + ", not a whole number from 1 to 9223372036854775807 in digits alone: a keyed application refuses the catalogue";
        };

        const std::vector<std::tuple<const char*, juce::String, juce::String, juce::String>> cases = {
            { "sound", serial ("12"), "", "serial 12, expires " + inAMonth },
            { "the largest serial, 2^63 - 1", serial ("9223372036854775807"), "",
              "serial 9223372036854775807, expires " + inAMonth },
            { "no serial", expires, ": error: there is no \"serial\": a keyed application refuses the catalogue",
              "serial none, expires " + inAMonth },
            { "zero", serial ("0"), refused ("0"), "serial none, expires " + inAMonth },
            { "negative", serial ("-3"), refused ("-3"), "serial none, expires " + inAMonth },
            { "fractional", serial ("2.5"), refused ("2.5"), "serial none, expires " + inAMonth },
            { "whole but with a fraction", serial ("5.0"), refused ("5.0"), "serial none, expires " + inAMonth },
            { "an exponent", serial ("1e1"), refused ("1e1"), "serial none, expires " + inAMonth },
            { "text", serial ("\"7\""), refused ("\"7\""), "serial none, expires " + inAMonth },
            { "2^63", serial ("9223372036854775808"), refused ("9223372036854775808"),
              "serial none, expires " + inAMonth },
            { "20 digits", serial ("18446744073709551621"), refused ("18446744073709551621"),
              "serial none, expires " + inAMonth },
            { "no expiry", R"(,"serial":12)",
              ": error: there is no \"expires\": a keyed application refuses the catalogue",
              "serial 12, expires none" },
            { "a malformed expiry", R"(,"serial":12,"expires":"next week")",
              ": error: \"expires\" (next week) is not a UTC time such as 2026-12-23T10:00:00Z: a keyed application refuses the catalogue",
              "serial 12, expires next week" },
            { "a local time", R"(,"serial":12,"expires":"2030-01-01T00:00:00")",
              ": error: \"expires\" (2030-01-01T00:00:00) is not a UTC time such as 2026-12-23T10:00:00Z: a keyed application refuses the catalogue",
              "serial 12, expires 2030-01-01T00:00:00" },
            { "a past expiry", R"(,"serial":12,"expires":"2001-01-01T00:00:00Z")",
              ": error: \"expires\" (2001-01-01T00:00:00Z) has passed: a keyed application refuses the catalogue",
              "serial 12, expires 2001-01-01T00:00:00Z" },
            // The application's clock skew, the same here: just past is still taken, well past is not.
            { "expired two minutes ago",
              R"(,"serial":12,"expires":")" + isoUtc (juce::Time::getCurrentTime() - juce::RelativeTime::minutes (2))
                  + "\"",
              ": warning: \"expires\" (", "serial 12, expires " },
            { "expired six minutes ago",
              R"(,"serial":12,"expires":")" + isoUtc (juce::Time::getCurrentTime() - juce::RelativeTime::minutes (6))
                  + "\"",
              ": error: \"expires\" (", "serial 12, expires " },
            { "an expiry two years ahead",
              R"(,"serial":12,"expires":")" + isoUtc (juce::Time::getCurrentTime() + juce::RelativeTime::days (730))
                  + "\"",
              ": warning: \"expires\" (", "serial 12, expires " },
        };

        TempFolder folder;
        ASSERT_EQ (runTool (folder.get(), { "keygen", "k.pem" }).exitCode, 0);
        const auto sig = folder.get().getChildFile ("c.json.sig");

        for (const auto& [what, members, finding, serialAndExpiry] : cases)
        {
            write (folder.get().getChildFile ("c.json"), catalogueOf (clean, members));
            const auto refusedBySigning = finding.contains (": error: ");

            const auto checked = runTool (folder.get(), { "check", "--signed", "c.json" });
            EXPECT_EQ (checked.exitCode, refusedBySigning ? 1 : 0) << what << ": " << checked.err;
            EXPECT_TRUE (checked.out.contains ("c.json: " + serialAndExpiry)) << what << ": " << checked.out;

            if (finding.isEmpty())
                EXPECT_EQ (checked.errLines().size(), 0) << what << ": " << checked.err;
            else
                EXPECT_TRUE (checked.errLines()[0].startsWith ("c.json" + finding)) << what << ": " << checked.err;

            // Without --signed, the same is a warning at most: an unsigned catalogue has no use for either.
            const auto plain = runTool (folder.get(), { "check", "c.json" });
            EXPECT_EQ (plain.exitCode, 0) << what << ": " << plain.err;

            sig.deleteFile();
            const auto signedRun = runTool (folder.get(), { "sign", "c.json", "k.pem" });
            EXPECT_EQ (signedRun.exitCode, refusedBySigning ? 1 : 0) << what << ": " << signedRun.err;
            EXPECT_EQ (sig.existsAsFile(), ! refusedBySigning) << what;

            if (refusedBySigning)
            {
                EXPECT_TRUE (signedRun.err.startsWith (checked.errLines()[0])) << what << ": " << signedRun.err;
                EXPECT_TRUE (signedRun.errLines()[signedRun.errLines().size() - 1].startsWith ("c.json: not signed: "))
                    << signedRun.err;
            }
        }
    }

    // check reads what the maker names, through links, and never opens what could block or isn't a file.
    TEST (CatalogueToolTest, CheckReadsOnlyRegularFiles)
    {
        TempFolder folder;
        const auto& root = folder.get();
        write (root.getChildFile ("real.json"), catalogueOf (clean));
        ASSERT_EQ (::symlink ("real.json", root.getChildFile ("link.json").getFullPathName().toRawUTF8()), 0);
        ASSERT_EQ (::symlink ("nowhere.json", root.getChildFile ("dangling.json").getFullPathName().toRawUTF8()), 0);
        ASSERT_TRUE (root.getChildFile ("folder.json").createDirectory());
        ASSERT_EQ (::mkfifo (root.getChildFile ("fifo.json").getFullPathName().toRawUTF8(), 0600), 0);

        const struct
        {
            const char* name;
            int exitCode;
            const char* finding; // the first line on stderr after the name; empty for none
        } cases[] = {
            { "link.json", 0, "" },
            { "missing.json", 1, ": error: can't open it: No such file or directory" },
            { "dangling.json", 1, ": error: can't open it: No such file or directory" },
            { "folder.json", 1, ": error: not a regular file" },
            { "fifo.json", 1, ": error: not a regular file" },
        };

        for (const auto& c : cases)
        {
            const auto run = runTool (root, { "check", c.name });
            EXPECT_EQ (run.exitCode, c.exitCode) << c.name << ": " << run.err;

            if (juce::String (c.finding).isEmpty())
                EXPECT_TRUE (run.err.isEmpty()) << c.name << ": " << run.err;
            else
                EXPECT_EQ (run.errLines()[0], c.name + juce::String (c.finding)) << c.name;
        }
    }

    namespace
    {
        // The tool inherits the umask of the tests that run it.
        struct ScopedUmask
        {
            explicit ScopedUmask (mode_t mask) : old (::umask (mask)) {}
            ~ScopedUmask() { ::umask (old); }
            const mode_t old;
        };

        bool isLink (const juce::File& file)
        {
            struct stat info
            {};
            return ::lstat (file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISLNK (info.st_mode);
        }
    } // namespace

    // A written file is replaced whole where a link leads, with the rights it had or, new, those the umask allows.
    TEST (CatalogueToolTest, WritesKeepLinksAndRights)
    {
        const ScopedUmask umask (027);
        TempFolder folder;
        const auto& root = folder.get();
        const auto path = [&root] (const char* name) { return root.getChildFile (name).getFullPathName(); };

        ASSERT_EQ (runTool (root, { "keygen", "k.pem" }).exitCode, 0);
        write (root.getChildFile ("m.json"), signableOf (clean));
        const auto sig = root.getChildFile ("m.json.sig");

        ASSERT_EQ (runTool (root, { "sign", "m.json", "k.pem" }).exitCode, 0);
        EXPECT_EQ (fileMode (sig), 0640);

        ASSERT_EQ (::chmod (path ("m.json.sig").toRawUTF8(), 0604), 0);
        ASSERT_EQ (runTool (root, { "sign", "m.json", "k.pem" }).exitCode, 0);
        EXPECT_EQ (fileMode (sig), 0604);

        // The signature's name links elsewhere: the file it names is replaced and the link stays.
        const auto kept = root.getChildFile ("kept.sig");
        write (kept, "old\n");
        ASSERT_EQ (::chmod (path ("kept.sig").toRawUTF8(), 0600), 0);
        ASSERT_TRUE (sig.deleteFile());
        ASSERT_EQ (::symlink ("kept.sig", path ("m.json.sig").toRawUTF8()), 0);
        ASSERT_EQ (runTool (root, { "sign", "m.json", "k.pem" }).exitCode, 0);
        EXPECT_TRUE (isLink (sig));
        EXPECT_NE (kept.loadFileAsString(), "old\n");
        EXPECT_EQ (fileMode (kept), 0600);

        // So is a catalogue that digest fills in.
        write (root.getChildFile ("A.pkg"), "a");
        const auto data = root.getChildFile ("data");
        ASSERT_TRUE (data.createDirectory());
        write (data.getChildFile ("real.json"),
               R"({"products":[{"id":"a","version":"1","pkgUrl":"https://x/A.pkg"}]})");
        ASSERT_EQ (::symlink ("data/real.json", path ("c.json").toRawUTF8()), 0);
        const auto digested = runTool (root, { "digest", "c.json", "." });
        EXPECT_EQ (digested.exitCode, 0) << digested.err;
        EXPECT_TRUE (isLink (root.getChildFile ("c.json")));
        EXPECT_TRUE (data.getChildFile ("real.json").loadFileAsString().contains (sha256Hex ("a")));
        EXPECT_EQ (data.findChildFiles (juce::File::findFilesAndDirectories, false).size(), 1);

        // A key is never written through a link, not even one that leads nowhere yet.
        ASSERT_EQ (::symlink ("data/stolen.pem", path ("new.pem").toRawUTF8()), 0);
        const auto refused = runTool (root, { "keygen", "new.pem" });
        EXPECT_EQ (refused.exitCode, 1);
        EXPECT_EQ (refused.err, "new.pem: error: already exists; it is not replaced\n");
        EXPECT_FALSE (data.getChildFile ("stolen.pem").exists());
    }

    TEST (CatalogueToolTest, SignRefusesAKeyOthersCanRead)
    {
        TempFolder folder;
        ASSERT_EQ (runTool (folder.get(), { "keygen", "k.pem" }).exitCode, 0);
        write (folder.get().getChildFile ("m.json"), signableOf (clean));
        const auto key = folder.get().getChildFile ("k.pem");
        const auto sig = folder.get().getChildFile ("m.json.sig");

        const std::pair<int, bool> modes[] = { { 0644, false }, { 0640, false }, { 0604, false },
                                               { 0610, false }, { 0400, true },  { 0600, true } };

        for (const auto& [mode, accepted] : modes)
        {
            sig.deleteFile();
            ASSERT_EQ (::chmod (key.getFullPathName().toRawUTF8(), (mode_t) mode), 0);

            const auto run = runTool (folder.get(), { "sign", "m.json", "k.pem" });
            EXPECT_EQ (run.exitCode, accepted ? 0 : 1) << std::oct << mode;
            EXPECT_EQ (sig.existsAsFile(), accepted) << std::oct << mode;

            if (! accepted)
            {
                EXPECT_EQ (run.err, "k.pem: error: its permissions are " + juce::String::formatted ("%04o", mode)
                                        + "; a key file must be readable by its owner alone (chmod 600)\n");
            }
        }

        // A file that is no key at all.
        write (folder.get().getChildFile ("notakey.pem"), "hello");
        ::chmod (folder.get().getChildFile ("notakey.pem").getFullPathName().toRawUTF8(), 0600);
        const auto run = runTool (folder.get(), { "sign", "m.json", "notakey.pem" });
        EXPECT_EQ (run.exitCode, 1);
        EXPECT_EQ (run.err, "notakey.pem: error: not an Ed25519 private key in PEM form\n");
    }

    TEST (CatalogueToolTest, UsageErrorsExitWithTwo)
    {
        TempFolder folder;
        const juce::StringArray cases[] = {
            {},
            { "frobnicate" },
            { "check" },
            { "check", "a.json", "b.json" },
            { "check", "a.json", "--yaml" },
            { "digest", "a.json" },
            { "keygen" },
            { "sign", "a.json" },
            { "sign", "a.json", "k.pem", "--json" },
        };

        for (const auto& arguments : cases)
        {
            const auto run = runTool (folder.get(), arguments);
            EXPECT_EQ (run.exitCode, 2) << arguments.joinIntoString (" ");
            EXPECT_TRUE (run.err.startsWith ("vorlane-catalogue: ")) << run.err;
            EXPECT_TRUE (
                run.err.contains ("; usage: vorlane-catalogue check FILE [--json] [--signed] | digest FILE FOLDER"))
                << run.err;
            EXPECT_EQ (run.errLines().size(), 1) << run.err;
            EXPECT_TRUE (run.out.isEmpty());
        }

        EXPECT_EQ (runTool (folder.get(), { "--help" }).exitCode, 0);
    }

    // The maker's side of a rotation: root writes the next root, each signer adds a line, and check
    // counts each threshold as the application does, each key once.
    TEST (CatalogueToolTest, RootSignAndCheckCountEachThreshold)
    {
        TempFolder folder;
        const auto keyOf = [&] (const char* name)
        {
            const auto made = runTool (folder.get(), { "keygen", name });
            EXPECT_EQ (made.exitCode, 0) << made.err;
            return made.out.trim();
        };

        const auto old = keyOf ("old.pem"), r1 = keyOf ("r1.pem"), r2 = keyOf ("r2.pem");
        const auto c1 = keyOf ("c1.pem"), c2 = keyOf ("c2.pem");

        const auto made =
            runTool (folder.get(), { "root", "2.json", "--after-key", old, "--root-key", r1, "--root-key", r2,
                                     "--root-threshold", "2", "--catalogue-key", c1, "--catalogue-key", c2,
                                     "--catalogue-threshold", "2", "--expires", "2099-01-01T00:00:00Z" });
        ASSERT_EQ (made.exitCode, 0) << made.err;
        EXPECT_TRUE (made.out.contains ("2.json: sign it with 1 of root 1's root keys")) << made.out;

        // The file is a root as the application reads it.
        const auto text = folder.get().getChildFile ("2.json").loadFileAsString();
        const auto document = nlohmann::json::parse (text.toStdString());
        EXPECT_EQ (document["version"], 2);
        EXPECT_EQ (document["root"]["threshold"], 2);
        EXPECT_EQ (document["keys"].size(), 4u);

        const struct
        {
            const char* signer; // nullptr: only check
            const char* byOld;
            const char* byOwn;
            int exitCode;
        } steps[] = {
            { nullptr, "0 of 1 needed, not met", "0 of 2 needed, not met", 1 },
            { "old.pem", "1 of 1 needed, met", "0 of 2 needed, not met", 1 },
            { "r1.pem", "1 of 1 needed, met", "1 of 2 needed, not met", 1 },
            { "r1.pem", "1 of 1 needed, met", "1 of 2 needed, not met", 1 }, // its line again: counts once
            { "r2.pem", "1 of 1 needed, met", "2 of 2 needed, met", 0 },
        };

        for (const auto& step : steps)
        {
            SCOPED_TRACE (step.signer != nullptr ? step.signer : "unsigned");

            if (step.signer != nullptr)
            {
                ASSERT_EQ (runTool (folder.get(), { "sign", "2.json", step.signer }).exitCode, 0);
            }

            const auto checked = runTool (folder.get(), { "check", "2.json", "--against-key", old });
            EXPECT_EQ (checked.exitCode, step.exitCode) << checked.err;
            EXPECT_TRUE (checked.out.contains ("2.json.sig: root 1's root keys: " + juce::String (step.byOld)))
                << checked.out;
            EXPECT_TRUE (checked.out.contains ("2.json.sig: its own root keys: " + juce::String (step.byOwn)))
                << checked.out;
        }

        EXPECT_EQ (
            juce::StringArray::fromLines (folder.get().getChildFile ("2.json.sig").loadFileAsString().trim()).size(),
            3);

        // Against the wrong root, or as the wrong version, it is refused.
        EXPECT_EQ (runTool (folder.get(), { "check", "2.json", "--against-key", c1 }).exitCode, 1);
        EXPECT_EQ (runTool (folder.get(), { "check", "2.json", "--against", "2.json" }).exitCode, 1);

        // A catalogue under root 2 needs both catalogue keys. Signed with --keyed from the first line,
        // or the signature alone first and keyed lines after it.
        write (folder.get().getChildFile ("m.json"), signableOf (clean));
        write (folder.get().getChildFile ("n.json"), signableOf (clean));
        const struct
        {
            juce::StringArray sign;
            const char* tally;
            int exitCode;
        } catalogueSteps[] = {
            { { "m.json", "c1.pem", "--keyed" }, "1 of 2 needed, not met", 1 },
            { { "m.json", "c1.pem", "--keyed" }, "1 of 2 needed, not met", 1 },
            { { "m.json", "old.pem" }, "1 of 2 needed, not met", 1 },
            { { "m.json", "c2.pem" }, "2 of 2 needed, met", 0 },
            { { "n.json", "c1.pem" }, "1 of 2 needed, not met", 1 },
            { { "n.json", "c2.pem", "--keyed" }, "2 of 2 needed, met", 0 },
        };

        for (const auto& step : catalogueSteps)
        {
            SCOPED_TRACE (step.sign.joinIntoString (" "));
            auto arguments = step.sign;
            arguments.insert (0, "sign");
            ASSERT_EQ (runTool (folder.get(), arguments).exitCode, 0);
            const auto checked = runTool (folder.get(), { "check", step.sign[0], "--against", "2.json" });
            EXPECT_EQ (checked.exitCode, step.exitCode) << checked.err;
            EXPECT_TRUE (checked.out.contains (step.sign[0] + ".sig: root 2's catalogue keys: " + step.tally))
                << checked.out;
        }

        const auto linesOf = [&] (const char* name)
        { return juce::StringArray::fromLines (folder.get().getChildFile (name).loadFileAsString().trim()); };
        EXPECT_EQ (linesOf ("m.json.sig").size(), 3);
        const auto lines = linesOf ("n.json.sig");
        ASSERT_EQ (lines.size(), 2);
        EXPECT_FALSE (lines[0].containsChar (' '));
        EXPECT_TRUE (lines[1].startsWith (Root::keyIdOf (c2) + " "));
    }

    // root writes nothing that no application would take, and never over a root already written.
    TEST (CatalogueToolTest, RootRefusesWhatNoApplicationWouldTake)
    {
        TempFolder folder;
        const auto key = runTool (folder.get(), { "keygen", "k.pem" }).out.trim();
        const auto other = runTool (folder.get(), { "keygen", "o.pem" }).out.trim();
        write (folder.get().getChildFile ("taken.json"), "{}");

        const auto rootWith = [&] (const juce::StringArray& changes)
        {
            juce::StringArray arguments { "root",       "next.json", "--after-key",
                                          key,          "--expires", "2099-01-01T00:00:00Z",
                                          "--root-key", key,         "--catalogue-key",
                                          other };
            arguments.addArray (changes);
            return arguments;
        };

        const struct
        {
            const char* what;
            juce::StringArray arguments;
            int exitCode;
            const char* says;
        } cases[] = {
            { "a threshold above its keys", rootWith ({ "--root-threshold", "2" }), 1, "--root-threshold must be" },
            { "a threshold of zero", rootWith ({ "--catalogue-threshold", "0" }), 1, "--catalogue-threshold must be" },
            { "no key at all",
              { "root", "next.json", "--after-key", key, "--expires", "2099-01-01T00:00:00Z" },
              1,
              "--root-threshold must be" },
            { "a key that is none", rootWith ({ "--root-key", "abc=" }), 1, "abc=: not a base64 Ed25519 public key" },
            { "a key twice", rootWith ({ "--root-key", key }), 1, "is given twice" },
            { "a local expiry",
              { "root", "next.json", "--after-key", key, "--expires", "2099-01-01T00:00:00", "--root-key", key,
                "--catalogue-key", key },
              1,
              "--expires must be" },
            { "an expiry past",
              { "root", "next.json", "--after-key", key, "--expires", "2001-01-01T00:00:00Z", "--root-key", key,
                "--catalogue-key", key },
              1,
              "has passed" },
            { "over a file",
              { "root", "taken.json", "--after-key", key, "--expires", "2099-01-01T00:00:00Z", "--root-key", key,
                "--catalogue-key", key },
              1,
              "already exists" },
            { "after a file that is no root",
              { "root", "next.json", "--after", "taken.json", "--expires", "2099-01-01T00:00:00Z", "--root-key", key,
                "--catalogue-key", key },
              1,
              "taken.json: not a root" },
            { "after nothing", { "root", "next.json", "--expires", "2099-01-01T00:00:00Z" }, 2, "needs --after" },
            { "after two roots", rootWith ({ "--after", "taken.json" }), 2, "give one of them" },
        };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.what);
            const auto run = runTool (folder.get(), c.arguments);
            EXPECT_EQ (run.exitCode, c.exitCode);
            EXPECT_TRUE (run.err.contains (c.says)) << run.err;
            EXPECT_FALSE (folder.get().getChildFile ("next.json").exists());
        }

        // Root 3 follows root 2, and tells that the serials start again when the catalogue keys all change.
        ASSERT_EQ (runTool (folder.get(), rootWith ({})).exitCode, 0);
        const auto third =
            runTool (folder.get(), { "root", "3.json", "--after", "next.json", "--expires", "2099-01-01T00:00:00Z",
                                     "--root-key", key, "--catalogue-key", key });
        EXPECT_EQ (third.exitCode, 0) << third.err;
        EXPECT_TRUE (third.out.contains ("3.json: root 3, ")) << third.out;
        EXPECT_TRUE (third.out.contains ("count catalogue serials afresh")) << third.out;

        // Root 4 adds a catalogue key and keeps root 3's: the serials go on.
        const auto fourth =
            runTool (folder.get(), { "root", "4.json", "--after", "3.json", "--expires", "2099-01-01T00:00:00Z",
                                     "--root-key", key, "--catalogue-key", key, "--catalogue-key", other });
        EXPECT_EQ (fourth.exitCode, 0) << fourth.err;
        EXPECT_TRUE (fourth.out.contains ("go on from the highest catalogue serial")) << fourth.out;
        EXPECT_FALSE (fourth.out.contains ("afresh")) << fourth.out;
    }
} // namespace vorcenter
