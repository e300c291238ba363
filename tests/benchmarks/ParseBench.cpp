// The catalogue reader against the most expensive catalogues of the largest size the application
// takes: distinct keys, long strings, many numbers, deep arrays within the nesting limit. Prints the
// time of each and the worst, with the framework's reader on a smaller one of distinct keys for scale.
// Usage: ParseBench

#include "BenchSupport.h"

#include "catalogue/Catalogue.h"
#include "catalogue/JsonReader.h"

#include <cstdio>
#include <ctime>
#include <functional>
#include <string>

namespace
{
    // The machine is shared: every case runs this often and its best time counts.
    constexpr int rounds = 3;

    // Spliced in as text, so it must stay a complete JSON object. Most cases below carry it once,
    // so that the catalogue has a product beside the costly part.
    const std::string product = R"({"id":"a","version":"1","name":"A"})";

    // A catalogue of one product and then piece(i) for i = 0, 1, ... for as long as it stays within size.
    std::string filled (size_t size,
                        const std::string& head,
                        const std::function<std::string (size_t)>& piece,
                        const std::string& tail)
    {
        // Grows to just under size; the caller's head and tail must close each other's brackets.
        // With size 20, head "[", piece "{}" and tail "]", six pieces fit: 3 * 6 + 1 = 19 bytes,
        // and a seventh would make 22.
        std::string text = head;
        std::string next;

        // No condition here: from the second piece on, the comma alone makes the text grow, so the
        // size check ends the loop even for empty pieces.
        for (size_t i = 0;; ++i)
        {
            next = (i == 0 ? "" : ",") + piece (i);

            // The tail is counted before the piece goes in, so closing the text can't push it past
            // the limit.
            if (text.size() + next.size() + tail.size() > size)
                break;

            text += next;
        }

        return text + tail;
    }

    struct Case
    {
        const char* name;
        std::string text;
    };

    // The order matters in one place: main takes the first case for the framework's reader, so the
    // distinct keys must stay in front.
    std::vector<Case> worstCases (size_t size)
    {
        const auto key = [] (size_t i) { return "\"k" + std::to_string (i) + "\":0"; };
        // The outer object and the array "x" around each piece add two levels, which makes
        // maxNesting - 1 in all.
        const auto deep = std::string (vorcenter::maxNesting - 3, '[') + std::string (vorcenter::maxNesting - 3, ']');
        const std::string escaped = R"(\u00e9\uD834\uDD1E\n\"x)";

        std::vector<Case> cases;
        cases.push_back (
            { "distinct keys beside the products", filled (size, "{\"products\":[" + product + "],", key, "}") });
        cases.push_back ({ "distinct keys in a product",
                           filled (size, "{\"products\":[{\"id\":\"a\",\"version\":\"1\",", key, "}]}") });
        cases.push_back ({ "duplicate keys in a product",
                           filled (
                               size, "{\"products\":[{",
                               [] (size_t) { return std::string ("\"id\":\"a\",\"version\":\"1\""); }, "}]}") });
        cases.push_back ({ "many products", filled (
                                                size, "{\"products\":[", [&] (size_t) { return product; }, "]}") });
        cases.push_back (
            { "many notes", filled (
                                size, "{\"products\":[{\"id\":\"a\",\"version\":\"1\",\"notes\":[",
                                [] (size_t) { return std::string (R"({"version":"1","text":"t"})"); }, "]}]}") });
        // Here filled builds only the inside of the string, where its commas are plain text. The
        // head and tail around it take 49 bytes, which the 64 held back cover.
        cases.push_back ({ "one long escaped string", "{\"products\":[{\"id\":\"a\",\"version\":\"1\",\"name\":\""
                                                          + filled (
                                                              size - 64, "", [&] (size_t) { return escaped; }, "")
                                                          + "\"}]}" });
        cases.push_back ({ "short strings", filled (
                                                size, "{\"products\":[" + product + "],\"x\":[",
                                                [] (size_t) { return std::string ("\"a\""); }, "]}") });
        cases.push_back ({ "whole numbers beyond 64 bits",
                           filled (
                               size, "{\"products\":[" + product + "],\"x\":[",
                               [] (size_t) { return std::string ("99999999999999999999999"); }, "]}") });
        // Far beyond the range of a double, which ends near 1.8e308.
        cases.push_back (
            { "numbers with huge exponents", filled (
                                                 size, "{\"products\":[" + product + "],\"x\":[",
                                                 [] (size_t) { return std::string ("1.5e999999999"); }, "]}") });
        // Two bytes an element with its comma, the most values per byte of these arrays.
        cases.push_back ({ "small numbers", filled (
                                                size, "{\"products\":[" + product + "],\"x\":[",
                                                [] (size_t) { return std::string ("1"); }, "]}") });
        cases.push_back ({ "empty objects", filled (
                                                size, "{\"products\":[" + product + "],\"x\":[",
                                                [] (size_t) { return std::string ("{}"); }, "]}") });
        cases.push_back ({ "deep arrays",
                           filled (
                               size, "{\"products\":[" + product + "],\"x\":[", [&] (size_t) { return deep; }, "]}") });
        return cases;
    }

    // The processor time of this thread: on a shared machine, wall time also counts the others' work.
    double cpuSeconds()
    {
        timespec now {};
        // Counts the calling thread alone, so the work measured has to run on it.
        clock_gettime (CLOCK_THREAD_CPUTIME_ID, &now);
        return (double) now.tv_sec + (double) now.tv_nsec / 1.0e9;
    }

    struct Timing
    {
        double wall = 0.0, cpu = 0.0;
    };

    // The two minimums are taken apart and may come from different rounds: processor times 5, 4, 6
    // with wall times 7, 9, 8 give 4 and 7.
    Timing bestOf (const std::function<void()>& work)
    {
        Timing best;

        for (int i = 0; i < rounds; ++i)
        {
            const auto cpuStart = cpuSeconds();
            const auto wall = bench::secondsFor (work);
            const auto cpu = cpuSeconds() - cpuStart;
            // The first round sets the value, since the initial 0.0 would win every minimum.
            best.wall = i == 0 ? wall : juce::jmin (best.wall, wall);
            best.cpu = i == 0 ? cpu : juce::jmin (best.cpu, cpu);
        }

        return best;
    }
} // namespace

int main()
{
    const auto size = vorcenter::maxCatalogueBytes;
    std::printf ("catalogue reader, %d KiB catalogues, best of %d (processor time; wall time beside it)\n",
                 (int) (size / 1024), rounds);

    const char* worstName = "";
    Timing worst;

    // All twelve texts are built before the first is timed and stay in memory until the loop ends.
    for (const auto& c : worstCases (size))
    {
        bool ok = false;
        const auto timing = bestOf (
            [&]
            {
                // The catalogue is destroyed inside the timed call, so freeing it counts too.
                const auto catalogue = vorcenter::parseCatalogue (c.text.data(), c.text.size());
                ok = catalogue.ok;
            });

        std::printf ("  %-34s %7.1f ms  (%.1f ms)%s\n", c.name, timing.cpu * 1000.0, timing.wall * 1000.0,
                     ok ? "" : "  (not read!)");

        // Ranked by processor time alone; the wall time is just carried along.
        if (timing.cpu > worst.cpu)
        {
            worst = timing;
            // Points to a string literal, so it stays valid after the cases are gone.
            worstName = c.name;
        }
    }

    std::printf ("worst case: %.1f ms (%.1f ms), %s\n", worst.cpu * 1000.0, worst.wall * 1000.0, worstName);
    // The high-water mark of the whole process, with the twelve texts in it. Read before the
    // framework's reader runs, so that its memory stays out.
    std::printf ("peak resident memory: %d MiB\n", (int) (bench::statusKiB ("VmHWM") / 1024));

    // For scale: the framework's reader, whose cost grows with the square of the keys in an object.
    const auto smaller = worstCases (size / 8).front();
    // One run in wall time, conversion to juce::String included. At an eighth of the size,
    // quadratic cost means about 64 times as long for a full catalogue.
    const auto framework = bench::secondsFor (
        [&] { juce::JSON::parse (juce::String::fromUTF8 (smaller.text.data(), (int) smaller.text.size())); });
    std::printf ("framework reader, %s, %d KiB: %.1f ms\n", smaller.name, (int) (size / 8 / 1024), framework * 1000.0);
    return 0;
}
