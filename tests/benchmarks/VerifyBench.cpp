// SHA-256 throughput of the ways the card could read a package back, against sha256sum.
// Usage: VerifyBench FILE

#include "BenchSupport.h"

#include <juce_cryptography/juce_cryptography.h>

#include <cstdio>
#include <memory>

namespace
{
    struct Method
    {
        const char* name;
        int bufferSize; // 0: the file stream alone
    };

    juce::String hashOf (const juce::File& file, int bufferSize)
    {
        juce::FileInputStream in (file);

        if (! in.openedOk())
            return {};

        if (bufferSize == 0)
            return juce::SHA256 (in).toHexString().toLowerCase();

        juce::BufferedInputStream buffered (in, bufferSize);
        return juce::SHA256 (buffered).toHexString().toLowerCase();
    }

    // Reads the whole file once so that every method below reads from the page cache.
    void warmUp (const juce::File& file)
    {
        juce::FileInputStream in (file);
        juce::HeapBlock<char> block (1 << 20);

        while (in.read (block.get(), 1 << 20) > 0)
        {}
    }
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: %s FILE\n", argv[0]);
        return 2;
    }

    const juce::File file (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    const auto size = file.getSize();

    if (size <= 0)
    {
        std::fprintf (stderr, "no such file, or empty: %s\n", file.getFullPathName().toRawUTF8());
        return 2;
    }

    warmUp (file);

    // The best of two runs for each, so that a stray hiccup on the machine counts less.
    bench::ToolRun reference;

    for (int i = 0; i < 2; ++i)
    {
        const auto run = bench::runTool ({ "sha256sum", file.getFullPathName() });

        if (! run.ok)
        {
            std::fprintf (stderr, "sha256sum failed\n");
            return 1;
        }

        if (i == 0 || run.seconds < reference.seconds)
            reference = run;
    }

    const auto expected = reference.output.upToFirstOccurrenceOf (" ", false, false).trim();
    const auto referenceRate = bench::megabytesPerSecond (size, reference.seconds);

    std::printf ("SHA-256 of %s (%.0f MiB), 1 MB = 10^6 bytes\n", file.getFileName().toRawUTF8(),
                 (double) size / 1048576.0);
    std::printf ("  %-46s %8.2f s %8.1f MB/s   ratio 1.00\n", "sha256sum", reference.seconds, referenceRate);

    const Method methods[] = {
        { "juce::SHA256 over FileInputStream", 0 },
        { "juce::SHA256 over 64 KiB BufferedInputStream", 64 * 1024 },
        { "juce::SHA256 over 1 MiB BufferedInputStream", 1024 * 1024 },
    };

    double cardRatio = 0.0;
    bool allMatch = true;

    for (auto& method : methods)
    {
        // The unbuffered stream makes one system call per 64 bytes: once is slow enough.
        const auto runs = method.bufferSize == 0 ? 1 : 2;
        double best = 0.0;
        juce::String digest;

        for (int i = 0; i < runs; ++i)
        {
            const auto seconds = bench::secondsFor ([&] { digest = hashOf (file, method.bufferSize); });
            best = i == 0 ? seconds : juce::jmin (best, seconds);
        }

        const auto rate = bench::megabytesPerSecond (size, best);
        const auto ratio = rate / referenceRate;
        const auto matches = digest == expected;
        allMatch = allMatch && matches;

        if (method.bufferSize == 1024 * 1024)
            cardRatio = ratio;

        std::printf ("  %-46s %8.2f s %8.1f MB/s   ratio %.2f%s\n", method.name, best, rate, ratio,
                     matches ? "" : "   DIGEST DIFFERS");
    }

    std::printf ("  the card's path (1 MiB buffer) against sha256sum: %.2f (goal at least 0.55: %s)\n", cardRatio,
                 cardRatio >= 0.55 ? "met" : "not met");

    return allMatch ? 0 : 1;
}
