// Download throughput and peak memory of a product card fetching a package, against the bare
// framework download and curl from the same server.
// Usage: DownloadBench URL SHA256 WORKDIR

#include "BenchSupport.h"

#include "products/ProductCard.h"
#include "style/Fonts.h"

#include <juce_cryptography/juce_cryptography.h>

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

    // The card's whole path: the download, then the check inside the timer tick that sees its end.
    bool downloadWithCard (const Fonts& fonts, const vorcenter::Product& product, Best& best, juce::File& package)
    {
        ProductCard card (fonts, product);
        card.setBounds (0, 0, 480, 74);

        const auto start = juce::Time::getHighResolutionTicks();
        card.beginDownload (false);

        while (card.isDownloading())
            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);

        best.add (juce::Time::highResolutionTicksToSeconds (juce::Time::getHighResolutionTicks() - start));
        package = card.getTarget();

        if (card.getMessage() != "finish in the installer, then refresh")
        {
            std::fprintf (stderr, "the card said: %s\n", card.getMessage().toRawUTF8());
            return false;
        }

        return true;
    }

    // The framework's download task alone, polled from this thread.
    bool downloadBare (const juce::String& url, const juce::File& target, juce::int64 size, Best& best)
    {
        const auto start = juce::Time::getHighResolutionTicks();
        auto task = juce::URL (url).downloadToFile (target, juce::URL::DownloadTaskOptions());

        while (task != nullptr && ! task->isFinished())
            juce::Thread::sleep (5);

        best.add (juce::Time::highResolutionTicksToSeconds (juce::Time::getHighResolutionTicks() - start));
        const auto ok = task != nullptr && ! task->hadError();
        task.reset();
        const auto complete = target.getSize() == size;
        target.deleteFile();
        return ok && complete;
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
    if (argc != 4)
    {
        std::fprintf (stderr, "usage: %s URL SHA256 WORKDIR\n", argv[0]);
        return 2;
    }

    const juce::String url (argv[1]), sha (argv[2]);
    const auto work = juce::File::getCurrentWorkingDirectory().getChildFile (argv[3]);
    work.deleteRecursively();
    work.createDirectory();
    prepareEnvironment (work);

    juce::ScopedJuceInitialiser_GUI framework;
    const Fonts fonts;
    const auto peakAtStart = bench::statusKiB ("VmHWM");

    vorcenter::Product product;
    product.id = "bench";
    product.name = "Bench";
    product.version = "1.0.0";
    product.pkgUrl = url;
    product.pkgSha256 = sha;

    Best card, hash, bare, curl;
    juce::int64 peakAfterCard = 0, size = 0;

    for (int round = 0; round < rounds; ++round)
    {
        juce::File package;

        if (! downloadWithCard (fonts, product, card, package))
            return 1;

        // Only the card has run so far in this process.
        if (round == 0)
            peakAfterCard = bench::statusKiB ("VmHWM");

        size = package.getSize();

        // How much of the card's time was the check, measured on the same file.
        hash.add (bench::secondsFor (
            [&]
            {
                juce::FileInputStream in (package);
                juce::BufferedInputStream buffered (in, 1 << 20);
                juce::SHA256 digest (buffered);
            }));
        package.deleteFile();

        if (! downloadBare (url, work.getChildFile ("bare.pkg"), size, bare))
        {
            std::fprintf (stderr, "the framework's own download failed\n");
            return 1;
        }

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
    printRate ("card: download alone (less the hash time)", size, card.seconds - hash.seconds, curlRate);
    printRate ("juce::URL::downloadToFile alone", size, bare.seconds, curlRate);
    std::printf ("  SHA-256 of the package alone: %.2f s\n", hash.seconds);
    std::printf ("  peak resident memory (VmHWM): %lld KiB before, %lld KiB after the card's download (+%lld KiB)\n",
                 (long long) peakAtStart, (long long) peakAfterCard, (long long) (peakAfterCard - peakAtStart));

    work.deleteRecursively();
    return 0;
}
