// SHA-256 throughput of the digest the application uses, against sha256sum and openssl on the
// same file, with the framework's own SHA-256 for comparison.
// Usage: VerifyBench FILE

#include "BenchSupport.h"

#include "net/Sha256.h"

#include <juce_cryptography/juce_cryptography.h>

#include <cstdio>

namespace
{
    // Every method runs this often and its best time counts: the machine is shared.
    constexpr int rounds = 2;

    // Holds one method's outcome over its rounds: the best time, the latest digest, and whether
    // the runs all succeeded.
    struct Result
    {
        double seconds = 0.0;
        juce::String digest;
        bool ok = true;

        void add (double s, const juce::String& d, bool succeeded)
        {
            // Zero seconds means that no time is held yet. Without that test, jmin would keep the
            // initial 0.0 for good; with it, runs of 1.4 s and 1.2 s give 1.4 and then 1.2.
            seconds = seconds > 0.0 ? juce::jmin (seconds, s) : s;
            digest = d;
            // One failed run marks the whole method as failed, whatever later runs do.
            ok = ok && succeeded;
        }
    };

    // The first word of a tool's output: "HEX  FILE" from sha256sum, "HEX *FILE" from openssl -r.
    Result runDigestTool (const juce::StringArray& command)
    {
        Result result;

        for (int i = 0; i < rounds; ++i)
        {
            const auto run = bench::runTool (command);
            result.add (run.seconds, run.output.upToFirstOccurrenceOf (" ", false, false).trim(), run.ok);
        }

        return result;
    }

    // Times only the call to hash. An empty digest counts as a failed run, since a hash that can't
    // read its file answers with empty text.
    Result runInProcess (const std::function<juce::String()> hash)
    {
        Result result;

        for (int i = 0; i < rounds; ++i)
        {
            juce::String digest;
            const auto seconds = bench::secondsFor ([&] { digest = hash(); });
            result.add (seconds, digest, digest.isNotEmpty());
        }

        return result;
    }

    juce::String juceBuffered (const juce::File& file)
    {
        juce::FileInputStream in (file);

        if (! in.openedOk())
            return {};

        juce::BufferedInputStream buffered (in, 1 << 20);
        // The digests are compared as text with the tools' output, so the case of the hex digits
        // has to agree.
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

    // A missing file has size 0 too, so this one test covers both cases and keeps a zero size out
    // of the rates and ratios below.
    if (size <= 0)
    {
        std::fprintf (stderr, "no such file, or empty: %s\n", file.getFullPathName().toRawUTF8());
        return 2;
    }

    warmUp (file);

    const auto path = file.getFullPathName();
    const auto openssl = runDigestTool ({ "openssl", "dgst", "-sha256", "-r", path });
    const auto sha256sum = runDigestTool ({ "sha256sum", path });

    // The digest of openssl is the reference for the table, so it must first be confirmed by a
    // second tool.
    if (! openssl.ok || ! sha256sum.ok || openssl.digest != sha256sum.digest)
    {
        std::fprintf (stderr, "openssl and sha256sum failed or disagree\n");
        return 1;
    }

    const auto ours = runInProcess ([&] { return vorcenter::Sha256::ofFile (file); });
    const auto framework = runInProcess ([&] { return juceBuffered (file); });
    const auto opensslRate = bench::megabytesPerSecond (size, openssl.seconds);

    std::printf ("SHA-256 of %s (%.0f MiB), best of %d, 1 MB = 10^6 bytes\n", file.getFileName().toRawUTF8(),
                 (double) size / 1048576.0, rounds);

    // The rows refer to the results above instead of copying them, so those must outlive the
    // table.
    const struct
    {
        const char* name;
        const Result& result;
    } rows[] = {
        { "openssl dgst -sha256", openssl },
        { "sha256sum", sha256sum },
        { "vorcenter::Sha256::ofFile", ours },
        { "juce::SHA256 over 1 MiB BufferedInputStream", framework },
    };

    bool allMatch = true;

    for (auto& row : rows)
    {
        // The size cancels out of the ratio: with openssl at 2.0 s, a method that takes 2.5 s gets
        // 0.80.
        const auto rate = bench::megabytesPerSecond (size, row.result.seconds);
        const auto matches = row.result.digest == openssl.digest;
        allMatch = allMatch && matches;
        std::printf ("  %-46s %8.2f s %8.1f MB/s   ratio to openssl %.2f%s\n", row.name, row.result.seconds, rate,
                     rate / opensslRate, matches ? "" : "   DIGEST DIFFERS");
    }

    const auto ratio = bench::megabytesPerSecond (size, ours.seconds) / opensslRate;
    std::printf ("  vorcenter::Sha256::ofFile against openssl: %.2f (goal at least 0.90: %s)\n", ratio,
                 ratio >= 0.9 ? "met" : "not met");

    // Only differing digests fail the run here; a missed speed goal is just printed.
    return allMatch ? 0 : 1;
}
