// How closely three transfers under one bandwidth cap hold it together: the rate over every 10 s
// window of a run (sliding by 100 ms), its highest and lowest against the cap.
// Usage: CapBench URL RATE SECONDS   (URL: a file large enough to outlast the run; RATE as curl writes it)

#include "net/BandwidthCap.h"
#include "net/Transfer.h"
#include "net/TransferSink.h"

#include <cstdio>
#include <thread>
#include <vector>

namespace
{
    constexpr int transfers = 3;
    constexpr double windowSeconds = 10.0, sampleSeconds = 0.1;

    // Counts what arrives and keeps none of it.
    class DiscardingSink : public vorcenter::TransferSink
    {
    public:
        Kept kept() override { return {}; }
        bool replayKept (juce::int64, const std::function<bool (const char*, size_t)>&) override { return false; }
        Verdict begin (const Answer&) override { return {}; }
        Verdict write (const char*, size_t) override { return {}; }
        Verdict end (bool) override { return {}; }
    };
} // namespace

int main (int argc, char** argv)
{
    const auto rate = argc == 4 ? vorcenter::BandwidthCap::parseRate (argv[2]) : std::nullopt;
    const auto seconds = argc == 4 ? juce::String (argv[3]).getDoubleValue() : 0.0;

    if (! rate.has_value() || seconds < windowSeconds)
    {
        std::fprintf (stderr, "usage: CapBench URL RATE SECONDS (at least %.0f)\n", windowSeconds);
        return 2;
    }

    vorcenter::BandwidthCap cap (*rate);
    DiscardingSink sinks[transfers];
    std::vector<std::unique_ptr<vorcenter::Transfer>> running;

    for (auto& sink : sinks)
    {
        vorcenter::Transfer::Options options;
        options.cap = &cap;
        running.push_back (std::make_unique<vorcenter::Transfer> (juce::String (argv[1]), options, sink));
    }

    // The clock starts once all three have begun to receive: the server's own start (reading and
    // hashing the file for its validator) is not the cap's doing.
    const auto allReceiving = [&]
    {
        for (auto& t : running)
            if (t->getBytesReceived() == 0 && ! t->isFinished())
                return false;
        return true;
    };

    while (! allReceiving())
        std::this_thread::sleep_for (std::chrono::milliseconds (1));

    // The bytes all three have taken, sampled at a steady pace.
    std::vector<juce::int64> taken;
    const auto start = std::chrono::steady_clock::now();
    const auto samples = juce::roundToInt (seconds / sampleSeconds);

    for (int i = 0; i <= samples; ++i)
    {
        std::this_thread::sleep_until (start + std::chrono::duration<double> (i * sampleSeconds));
        juce::int64 sum = 0;

        for (auto& t : running)
            sum += t->getBytesReceived();

        taken.push_back (sum);
    }

    for (auto& t : running)
    {
        if (t->isFinished())
        {
            std::fprintf (stderr, "a transfer ended before the run did (%s): use a larger file\n",
                          t->getErrorText().toRawUTF8());
            return 1;
        }
    }

    running.clear();

    const auto span = (size_t) juce::roundToInt (windowSeconds / sampleSeconds);
    const auto perSecond = (size_t) juce::roundToInt (1.0 / sampleSeconds);
    double highest = 0.0, lowest = 1.0e300;

    for (size_t from = 0; from + span < taken.size(); ++from)
    {
        const auto windowRate = (double) (taken[from + span] - taken[from]) / windowSeconds;
        highest = juce::jmax (highest, windowRate);
        lowest = juce::jmin (lowest, windowRate);
    }

    const auto mib = 1024.0 * 1024.0;
    const auto capRate = (double) *rate;
    std::printf ("Bandwidth cap: %d transfers under %.2f MiB/s for %.0f s from their first bytes, every %.0f s "
                 "window (step %.1f s)\n",
                 transfers, capRate / mib, seconds, windowSeconds, sampleSeconds);
    std::printf ("  highest %.3f MiB/s (%+.1f %% of the cap), lowest %.3f MiB/s (%+.1f %%), whole run %.3f MiB/s\n",
                 highest / mib, (highest / capRate - 1.0) * 100.0, lowest / mib, (lowest / capRate - 1.0) * 100.0,
                 (double) (taken.back() - taken.front()) / seconds / mib);
    std::printf ("  each second:");

    for (size_t i = perSecond; i < taken.size(); i += perSecond)
        std::printf (" %.2f", (double) (taken[i] - taken[i - perSecond]) / mib);

    std::printf (" MiB\n  goal: within 10 %% of the cap: %s\n",
                 highest <= 1.1 * capRate && lowest >= 0.9 * capRate ? "met" : "NOT met");
    return 0;
}
