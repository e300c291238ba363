// Download throughput, the message thread's longest pause and peak memory of a product card
// fetching and verifying a package, against curl from the same server.
// Usage: DownloadBench URL SHA256 WORKDIR

#include "BenchSupport.h"

#include "screen/ProductCard.h"
#include "style/Fonts.h"

#include <cstdio>
#include <cstdlib>

namespace
{
    // Each transfer runs this often, alternating, and the best time counts: the machine is
    // shared, and the first write of a large file into the page cache costs more than later ones.
    constexpr int rounds = 2;

    // The card hands a verified package to xdg-open: here it goes to a stand-in that does nothing.
    void prepareEnvironment (const juce::File& work)
    {
        const auto home = work.getChildFile ("home");
        const auto bin = work.getChildFile ("bin");
        home.createDirectory();
        bin.createDirectory();

        const auto opener = bin.getChildFile ("xdg-open");
        opener.replaceWithText ("#!/bin/sh\nexit 0\n", false, false, "\n");
        opener.setExecutePermission (true);

        ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
        ::unsetenv ("XDG_CACHE_HOME");
        const auto path =
            bin.getFullPathName() + ":" + juce::SystemStats::getEnvironmentVariable ("PATH", "/usr/bin:/bin");
        ::setenv ("PATH", path.toRawUTF8(), 1);
    }

    struct Best
    {
        double seconds = 0.0;

        void add (double s) { seconds = seconds > 0.0 ? juce::jmin (seconds, s) : s; }
    };

    // Notes the longest time between two ticks of a fast timer on the message thread: how long
    // the window would not have answered.
    class GapMeter : private juce::Timer
    {
    public:
        GapMeter() { startTimer (2); }
        double longestMs() const { return longest; }

    private:
        void timerCallback() override
        {
            const auto now = juce::Time::getMillisecondCounterHiRes();
            if (last > 0.0)
                longest = juce::jmax (longest, now - last);
            last = now;
        }

        double last = 0.0, longest = 0.0;
    };

    // The card's whole path: the download, checked as the bytes arrive, and the hand-over.
    bool downloadWithCard (const vorcenter::Fonts& fonts,
                           vorcenter::Delivery& delivery,
                           const vorcenter::Product& product,
                           Best& best,
                           juce::File& package,
                           double& longestGapMs)
    {
        vorcenter::ProductCard card (fonts, delivery, product);
        card.setBounds (0, 0, 480, 74);
        GapMeter gaps;

        const auto start = juce::Time::getHighResolutionTicks();
        card.beginDownload (false);

        while (card.isDownloading())
            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);

        best.add (juce::Time::highResolutionTicksToSeconds (juce::Time::getHighResolutionTicks() - start));
        longestGapMs = juce::jmax (longestGapMs, gaps.longestMs());
        package = card.getTarget();

        if (card.getMessage() != "finish in the installer, then refresh")
        {
            std::fprintf (stderr, "the card said: %s\n", card.getMessage().toRawUTF8());
            return false;
        }

        return true;
    }

    bool downloadWithCurl (const juce::String& url, const juce::File& target, juce::int64 size, Best& best)
    {
        const auto run = bench::runTool ({ "curl", "-s", "-f", "-o", target.getFullPathName(), url });
        best.add (run.seconds);
        const auto complete = target.getSize() == size;
        target.deleteFile();
        return run.ok && complete;
    }

    void printRate (const char* what, juce::int64 bytes, double seconds, double reference)
    {
        const auto rate = bench::megabytesPerSecond (bytes, seconds);
        std::printf ("  %-44s %8.2f s %8.1f MB/s", what, seconds, rate);

        if (reference > 0.0)
            std::printf ("   ratio to curl %.2f", rate / reference);

        std::printf ("\n");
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
    prepareEnvironment (work);

    juce::ScopedJuceInitialiser_GUI framework;
    const vorcenter::Fonts fonts;
    vorcenter::Delivery delivery;
    const auto peakAtStart = bench::statusKiB ("VmHWM");

    vorcenter::Product product;
    product.id = "bench";
    product.name = "Bench";
    product.version = "1.0.0";
    product.downloads.package.url = url;
    product.downloads.package.sha256 = sha;

    Best card, curl;
    juce::int64 peakAfterCard = 0, size = 0;
    double longestGapMs = 0.0;

    for (int round = 0; round < rounds; ++round)
    {
        juce::File package;
        if (! downloadWithCard (fonts, delivery, product, card, package, longestGapMs))
            return 1;

        // Only the card has run so far in this process.
        if (round == 0)
            peakAfterCard = bench::statusKiB ("VmHWM");

        size = package.getSize();
        package.deleteFile();

        if (! downloadWithCurl (url, work.getChildFile ("curl.pkg"), size, curl))
        {
            std::fprintf (stderr, "curl failed\n");
            return 1;
        }
    }

    const auto curlRate = bench::megabytesPerSecond (size, curl.seconds);
    std::printf ("Download of %.0f MiB from %s, best of %d, 1 MB = 10^6 bytes\n", (double) size / 1048576.0,
                 url.toRawUTF8(), rounds);
    printRate ("curl -o", size, curl.seconds, 0.0);
    printRate ("card: download + SHA-256 check", size, card.seconds, curlRate);
    std::printf ("  longest pause of the message thread: %.1f ms\n", longestGapMs);
    std::printf ("  peak resident memory (VmHWM): %lld KiB before, %lld KiB after the card's download (+%lld KiB)\n",
                 (long long) peakAtStart, (long long) peakAfterCard, (long long) (peakAfterCard - peakAtStart));

    work.deleteRecursively();
    return 0;
}
