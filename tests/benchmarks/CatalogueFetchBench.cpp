// The catalogue's worst cases: how long the reader takes on 2 MiB built to be slow, and the
// message thread's longest pause while the screen fetches, checks, parses and applies it.
// Usage: CatalogueFetchBench SITE_URL SITE_ROOT WORKDIR
// SITE_URL must serve SITE_ROOT; the catalogue and its signature are written there.

#include "BenchSupport.h"

#include "screen/MainComponent.h"
#include "trust/Ed25519.h"

#include <cstdio>
#include <cstdlib>

namespace
{
    // Just under the cap, so that the whole answer is read.
    constexpr size_t catalogueSize = vorcenter::maxCatalogueBytes - 64;

    // Parses are repeated while they are quick; the best time counts.
    constexpr int parseRounds = 3;
    constexpr double parseBudgetSeconds = 20.0;

    // One usable product first, so that every shape is applied, then filler of one shape up to the size.
    juce::String catalogueOf (const std::function<void (juce::MemoryOutputStream&, int)>& addItem,
                              const char* open,
                              const char* close)
    {
        juce::MemoryOutputStream text;
        text << "{\"schema\":1,\"serial\":SERIAL,\"expires\":\"2999-01-01T00:00:00Z\","
             << "\"products\":[{\"id\":\"a\",\"name\":\"A\",\"version\":\"1\"}],\"filler\":" << open;

        for (int i = 0;; ++i)
        {
            juce::MemoryOutputStream item;
            addItem (item, i);

            if (text.getDataSize() + item.getDataSize() + 1 + std::strlen (close) + 1 > catalogueSize)
                break;

            if (i > 0)
                text << ",";
            text << item.toString();
        }

        text << close << "}";
        return text.toString();
    }

    juce::String manyProducts (int count)
    {
        juce::MemoryOutputStream text;
        text << "{\"schema\":1,\"serial\":SERIAL,\"expires\":\"2999-01-01T00:00:00Z\",\"products\":[";

        for (int i = 0; i < count; ++i)
            text << (i > 0 ? "," : "") << "{\"id\":\"p" << i << "\",\"version\":\"1\"}";

        text << "]}";
        return text.toString();
    }

    struct Shape
    {
        const char* name;
        juce::String text;
    };

    // Keys carry the tag: the framework pools every key it reads for the whole process, so a
    // text read a second time costs far less than the first, and each measurement needs keys of its own.
    std::vector<Shape> worstShapes (const juce::String& tag)
    {
        const auto depth = vorcenter::maxNesting - 4;
        const auto deep = juce::String::repeatedString ("[", depth) + "1" + juce::String::repeatedString ("]", depth);
        const auto longText = juce::String::repeatedString ("caf\\u00e9 \\\"x\\\"\\n\\ud834\\udd1e ", 2000);

        return {
            { "distinct keys in one object",
              catalogueOf ([&] (juce::MemoryOutputStream& s, int i) { s << "\"" << tag << i << "\":" << i; }, "{",
                           "}") },
            { "long strings with escapes",
              catalogueOf ([&] (juce::MemoryOutputStream& s, int) { s << "\"" << longText << "\""; }, "[", "]") },
            { "numbers", catalogueOf ([] (juce::MemoryOutputStream& s, int i)
                                      { s << "-12345678901234567" << i << ".25e-30" << (i % 9) << ",1e308,0.1," << i; },
                                      "[", "]") },
            { "arrays nested to the cap",
              catalogueOf ([&] (juce::MemoryOutputStream& s, int) { s << deep; }, "[", "]") },
            { "objects of distinct keys",
              catalogueOf ([&] (juce::MemoryOutputStream& s, int i)
                           { s << "{\"a" << tag << i << "\":\"" << i << "\",\"b" << tag << i << "\":[" << i << "]}"; },
                           "[", "]") },
            // Not 2 MiB: every product becomes a card, built on the message thread.
            { "2,000 products (64 KiB)", manyProducts (2000) },
        };
    }

    double bestParseSeconds (const std::function<juce::String()>& freshText, bool& usable)
    {
        double best = 0.0, spent = 0.0;

        for (int round = 0; round < parseRounds && spent < parseBudgetSeconds; ++round)
        {
            const auto text = freshText();
            const auto seconds = bench::secondsFor ([&] { usable = vorcenter::parseCatalogue (text).ok; });
            best = round == 0 ? seconds : juce::jmin (best, seconds);
            spent += seconds;
        }

        return best;
    }

    // Fetches once with a new screen: the longest time one turn of the message loop took, and the
    // whole time until the catalogue was applied.
    struct FetchFigures
    {
        double longestPauseMs = 0.0, seconds = 0.0;
        juce::String status;
    };

    FetchFigures fetchWithScreen (const juce::String& site, const juce::String& publicKey)
    {
        FetchFigures figures;
        auto* messages = juce::MessageManager::getInstance();
        const auto start = juce::Time::getMillisecondCounterHiRes();
        vorcenter::MainComponent screen (site, publicKey);

        while (screen.getStatus() == "checking...")
        {
            const auto turn = juce::Time::getMillisecondCounterHiRes();
            messages->runDispatchLoopUntil (1);
            figures.longestPauseMs =
                juce::jmax (figures.longestPauseMs, juce::Time::getMillisecondCounterHiRes() - turn);
        }

        figures.seconds = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
        figures.status = screen.getStatus();
        return figures;
    }

    // The same loop with nothing to do: how much of a pause the machine's other work accounts for.
    double idleLongestPauseMs (double seconds)
    {
        auto* messages = juce::MessageManager::getInstance();
        const auto end = juce::Time::getMillisecondCounterHiRes() + seconds * 1000.0;
        double longest = 0.0;

        while (juce::Time::getMillisecondCounterHiRes() < end)
        {
            const auto turn = juce::Time::getMillisecondCounterHiRes();
            messages->runDispatchLoopUntil (1);
            longest = juce::jmax (longest, juce::Time::getMillisecondCounterHiRes() - turn);
        }

        return longest;
    }

    void publish (const juce::File& root, const juce::String& text, const juce::String& privateKey)
    {
        const auto catalogue = root.getChildFile ("center/manifest.json");
        catalogue.getParentDirectory().createDirectory();
        catalogue.replaceWithText (text, false, false, "\n");

        const auto signature = vorcenter::Ed25519::sign (text.toRawUTF8(), text.getNumBytesAsUTF8(), privateKey);
        catalogue.getSiblingFile ("manifest.json.sig").replaceWithText (signature + "\n", false, false, "\n");
    }
} // namespace

int main (int argc, char** argv)
{
    if (argc != 4)
    {
        std::fprintf (stderr, "usage: %s SITE_URL SITE_ROOT WORKDIR\n", argv[0]);
        return 2;
    }

    const juce::String site (argv[1]);
    const auto root = juce::File::getCurrentWorkingDirectory().getChildFile (argv[2]);
    const auto work = juce::File::getCurrentWorkingDirectory().getChildFile (argv[3]);
    work.deleteRecursively();
    work.createDirectory();

    // The screen reads installed versions under HOME and keeps its serial under XDG_CONFIG_HOME.
    ::setenv ("HOME", work.getFullPathName().toRawUTF8(), 1);
    ::unsetenv ("XDG_CACHE_HOME");
    ::setenv ("XDG_CONFIG_HOME", work.getChildFile ("config").getFullPathName().toRawUTF8(), 1);

    juce::ScopedJuceInitialiser_GUI framework;
    const auto key = vorcenter::Ed25519::generate();
    int failures = 0;
    juce::int64 serial = 0;

    std::printf ("Catalogues of %.2f MiB unless said, in their worst shapes:\n",
                 (double) catalogueSize / (1024.0 * 1024.0));
    std::printf ("  %-30s %12s %22s %22s\n", "", "parse", "longest pause unsigned", "longest pause signed");

    const auto shapes = worstShapes ({});
    int tags = 0;

    for (size_t index = 0; index < shapes.size(); ++index)
    {
        // New keys and a higher serial each time: every text is read afresh, and every signed one is taken.
        auto freshText = [&] {
            return worstShapes ("t" + juce::String (++tags) + "_")[index].text.replace ("SERIAL",
                                                                                        juce::String (++serial));
        };

        bool usable = false;
        const auto parse = bestParseSeconds (freshText, usable);

        publish (root, freshText(), key.privateKeyPem);
        const auto unsignedFetch = fetchWithScreen (site, {});
        publish (root, freshText(), key.privateKeyPem);
        const auto signedFetch = fetchWithScreen (site, key.publicKeyBase64);

        const auto* name = shapes[index].name;
        std::printf ("  %-30s %10.3f s %19.1f ms %19.1f ms   (fetch and apply %.2f s)\n", name, parse,
                     unsignedFetch.longestPauseMs, signedFetch.longestPauseMs, signedFetch.seconds);

        for (auto* fetch : { &unsignedFetch, &signedFetch })
        {
            if (! usable || ! fetch->status.startsWith ("up to date with vorlane"))
            {
                std::fprintf (stderr, "  %s: the screen said \"%s\"\n", name, fetch->status.toRawUTF8());
                ++failures;
            }
        }
    }

    std::printf ("  %-30s %12s %19.1f ms   (the message loop alone for 2 s)\n", "nothing to do", "",
                 idleLongestPauseMs (2.0));
    std::printf ("Goals: parse under 0.2 s; longest pause under 50 ms.\n");
    return failures == 0 ? 0 : 1;
}
