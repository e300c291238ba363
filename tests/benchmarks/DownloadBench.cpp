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
        const auto path = bin.getFullPathName() + ":" + juce::SystemStats::getEnvironmentVariable ("PATH", "/usr/bin:/bin");
        ::setenv ("PATH", path.toRawUTF8(), 1);
    }

    juce::String sha256Of (const juce::File& file)
    {
        juce::FileInputStream in (file);
        juce::BufferedInputStream buffered (in, 1 << 20);
        return juce::SHA256 (buffered).toHexString().toLowerCase();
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
    const auto peakAtStart = bench::statusKiB ("VmHWM");

    // 1. The card: download, then verification inside the timer tick that sees the end.
    Fonts fonts;
    vorcenter::Product product;
    product.id = "bench";
    product.name = "Bench";
    product.version = "1.0.0";
    product.pkgUrl = url;
    product.pkgSha256 = sha;

    ProductCard card (fonts, product);
    card.setBounds (0, 0, 480, 74);

    const auto cardSeconds = bench::secondsFor ([&]
                                                {
                                                    card.beginDownload (false);

                                                    while (card.isDownloading())
                                                        juce::MessageManager::getInstance()->runDispatchLoopUntil (5); });

    const auto peakAfterCard = bench::statusKiB ("VmHWM");
    const auto package = card.getTarget();
    const auto size = package.getSize();

    if (card.getMessage() != "finish in the installer, then refresh")
    {
        std::fprintf (stderr, "the card said: %s\n", card.getMessage().toRawUTF8());
        return 1;
    }

    // How much of the card's time was the hash, measured on the same file.
    const auto hashSeconds = bench::secondsFor ([&]
                                                { sha256Of (package); });
    package.deleteFile();

    // 2. The framework's download task alone, polled as the card polls it.
    const auto bareTarget = work.getChildFile ("bare.pkg");
    std::unique_ptr<juce::URL::DownloadTask> task;
    const auto bareSeconds = bench::secondsFor ([&]
                                                {
                                                    task = juce::URL (url).downloadToFile (bareTarget, juce::URL::DownloadTaskOptions());

                                                    while (task != nullptr && ! task->isFinished())
                                                        juce::Thread::sleep (5); });
    const auto bareOk = task != nullptr && ! task->hadError() && bareTarget.getSize() == size;
    task.reset();
    bareTarget.deleteFile();

    // 3. curl from the same server into the same folder.
    const auto curlTarget = work.getChildFile ("curl.pkg");
    const auto curl = bench::runTool ({ "curl", "-s", "-f", "-o", curlTarget.getFullPathName(), url });
    const auto curlOk = curl.ok && curlTarget.getSize() == size;
    curlTarget.deleteFile();
    const auto curlRate = bench::megabytesPerSecond (size, curl.seconds);

    std::printf ("Download of %s (%.0f MiB) from %s, 1 MB = 10^6 bytes\n",
                 package.getFileName().toRawUTF8(),
                 (double) size / 1048576.0,
                 url.toRawUTF8());
    printRate ("curl -o", size, curl.seconds, 0.0);
    printRate ("card: download + SHA-256 check", size, cardSeconds, curlRate);
    printRate ("card: download alone (less the hash time)", size, cardSeconds - hashSeconds, curlRate);
    printRate ("juce::URL::downloadToFile alone", size, bareSeconds, curlRate);
    std::printf ("  hash of the package alone: %.2f s\n", hashSeconds);
    std::printf ("  peak resident memory (VmHWM): %lld KiB at start, %lld KiB after the card's download (+%lld KiB)\n",
                 (long long) peakAtStart,
                 (long long) peakAfterCard,
                 (long long) (peakAfterCard - peakAtStart));

    if (! bareOk || ! curlOk)
    {
        std::fprintf (stderr, "a comparison download failed (framework: %s, curl: %s)\n", bareOk ? "ok" : "failed", curlOk ? "ok" : "failed");
        return 1;
    }

    work.deleteRecursively();
    return 0;
}
