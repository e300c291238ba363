// Throughput of a vorcenter::Transfer into a partial file with its SHA-256, against curl from the same server.
// Usage: TransferBench URL SHA256 WORKDIR

#include "BenchSupport.h"

#include "files/PrivateFolder.h"
#include "net/Transfer.h"
#include "products/PartialFile.h"

#include <cstdio>
#include <sys/resource.h>

namespace
{
    // Alternating runs, the best time of each counts: the machine is shared, and the first write
    // of a large file into the page cache costs more than later ones.
    constexpr int rounds = 5;

    // Processor time (user and system) of this process, or of its finished children.
    double cpuSeconds (int who)
    {
        rusage usage {};
        ::getrusage (who, &usage);
        return (double) (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
               + (double) (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1.0e6;
    }

    // The best wall-clock time, and the least processor time: a figure that the machine's other
    // work disturbs less.
    struct Best
    {
        double seconds = 0.0, cpu = 0.0;

        void add (double s, double c)
        {
            seconds = seconds > 0.0 ? juce::jmin (seconds, s) : s;
            cpu = cpu > 0.0 ? juce::jmin (cpu, c) : c;
        }
    };

    bool fetchWithTransfer (const juce::String& url, const juce::File& target, const juce::String& sha, Best& best)
    {
        const auto folder = std::make_shared<const vorcenter::PrivateFolder> (target.getParentDirectory());
        vorcenter::Transfer::Options options;
        options.hash = true;
        juce::String digest;
        vorcenter::Transfer::Outcome outcome {};

        const auto cpuBefore = cpuSeconds (RUSAGE_SELF);
        const auto seconds = bench::secondsFor (
            [&]
            {
                juce::WaitableEvent ended;
                vorcenter::PartialFile partial (folder, target.getFileName(), {});
                vorcenter::Transfer transfer (url, options, partial, [&] { ended.signal(); });
                ended.wait (-1);
                outcome = transfer.getOutcome();
                digest = transfer.getSha256();
                partial.settleAfter (outcome);
            });
        best.add (seconds, cpuSeconds (RUSAGE_SELF) - cpuBefore);

        target.deleteFile();
        return outcome == vorcenter::Transfer::Outcome::answered && digest == sha;
    }

    bool fetchWithCurl (const juce::String& url, const juce::File& target, juce::int64 size, Best& best)
    {
        const auto cpuBefore = cpuSeconds (RUSAGE_CHILDREN);
        const auto run = bench::runTool ({ "curl", "-s", "-f", "-o", target.getFullPathName(), url });
        best.add (run.seconds, cpuSeconds (RUSAGE_CHILDREN) - cpuBefore);
        const auto complete = target.getSize() == size;
        target.deleteFile();
        return run.ok && complete;
    }
} // namespace

int main (int argc, char** argv)
{
    bench::DownloadArguments arguments;
    if (! bench::readDownloadArguments (argc, argv, arguments))
        return 2;

    const auto& url = arguments.url;
    const auto& sha = arguments.sha;
    const auto& work = arguments.work;

    // The size, from a first transfer that also warms the server's page cache.
    juce::int64 size = 0;
    {
        const auto probe = work.getChildFile ("probe.pkg");
        const auto run = bench::runTool ({ "curl", "-s", "-f", "-o", probe.getFullPathName(), url });
        size = probe.getSize();
        probe.deleteFile();

        if (! run.ok || size <= 0)
        {
            std::fprintf (stderr, "curl could not fetch %s\n", url.toRawUTF8());
            return 1;
        }
    }

    Best ours, curl;

    for (int round = 0; round < rounds; ++round)
    {
        if (! fetchWithTransfer (url, work.getChildFile ("transfer.pkg"), sha, ours))
        {
            std::fprintf (stderr, "vorcenter::Transfer failed or its digest differs\n");
            return 1;
        }

        if (! fetchWithCurl (url, work.getChildFile ("curl.pkg"), size, curl))
        {
            std::fprintf (stderr, "curl failed\n");
            return 1;
        }
    }

    const auto curlRate = bench::megabytesPerSecond (size, curl.seconds);
    const auto ourRate = bench::megabytesPerSecond (size, ours.seconds);

    std::printf ("Transfer of %.0f MiB from %s, best of %d, 1 MB = 10^6 bytes\n", (double) size / 1048576.0,
                 url.toRawUTF8(), rounds);
    std::printf ("  %-40s %7.2f s %8.1f MB/s   processor %5.2f s\n", "curl -o", curl.seconds, curlRate, curl.cpu);
    std::printf ("  %-40s %7.2f s %8.1f MB/s   processor %5.2f s\n", "vorcenter::Transfer to a file, with SHA-256",
                 ours.seconds, ourRate, ours.cpu);
    std::printf ("  vorcenter::Transfer against curl: %.2f (goal at least 0.80: %s)\n", ourRate / curlRate,
                 ourRate / curlRate >= 0.8 ? "met" : "not met");

    work.deleteRecursively();
    return 0;
}
