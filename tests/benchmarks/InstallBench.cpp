// Unpacking and installing a Linux package with the application's installer, against tar -xzf of
// the same archive, into fresh folders on the same disk.
// Usage: InstallBench ARCHIVE WORKDIR BUNDLE...
//
// With --beside-writer, an upgrade of the package over itself alone, and again while another
// program writes 2 GiB to the same disk (dd, started and stopped here): the install flushes what
// it wrote, and should not wait for what others write.

#include "BenchSupport.h"

#include "products/ArchiveInstaller.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace
{
    // Each side runs this often, in turns, and its best time counts: the machine is shared.
    constexpr int rounds = 3;

    juce::int64 bytesUnder (const juce::File& folder)
    {
        juce::int64 total = 0;

        for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFiles))
            total += entry.getFileSize();

        return total;
    }

    // Written-back pages of the last round shouldn't slow the next one.
    void settle()
    {
        ::sync();
    }

    double installOnce (const juce::File& archive,
                        const vorcenter::PluginFolders& folders,
                        const juce::StringArray& bundles)
    {
        const int fd = ::open (archive.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
        vorcenter::ArchiveInstaller::Package package { fd, "bench", "1.0", bundles, archive.getSize(), 0 };
        std::atomic<bool> cancel { false };
        vorcenter::ArchiveInstaller::Result result;
        const auto seconds =
            bench::secondsFor ([&] { result = vorcenter::ArchiveInstaller (folders).install (package, cancel); });
        ::close (fd);

        if (result.outcome != vorcenter::ArchiveInstaller::Outcome::installed)
        {
            std::fprintf (stderr, "install failed: %s\n", result.message().toRawUTF8());
            std::exit (1);
        }

        return seconds;
    }

    double median (std::vector<double> values)
    {
        std::sort (values.begin(), values.end());
        return values[values.size() / 2];
    }

    // An upgrade alone and beside a writer of 2 GiB, each the median of five.
    int besideWriter (const juce::File& archive, const juce::File& work, const juce::StringArray& bundles)
    {
        constexpr int runs = 5;
        vorcenter::PluginFolders folders;
        folders.home = work.getChildFile ("home");
        folders.dataHome = folders.home.getChildFile (".local/share");
        folders.home.createDirectory();
        installOnce (archive, folders, bundles);

        std::vector<double> alone, beside;
        int endedEarly = 0; // runs where the writer was done before the upgrade

        for (int run = 0; run < runs; ++run)
        {
            settle();
            alone.push_back (installOnce (archive, folders, bundles));
        }

        const auto big = work.getChildFile ("big");

        for (int run = 0; run < runs; ++run)
        {
            settle();
            juce::ChildProcess writer;

            if (! writer.start (juce::StringArray { "dd", "if=/dev/zero", "of=" + big.getFullPathName(), "bs=1M",
                                                    "count=2048", "conv=fsync" },
                                0))
            {
                std::fprintf (stderr, "dd could not be started\n");
                return 1;
            }

            // Under way: its dirty pages fill the cache while the upgrade runs.
            juce::Thread::sleep (500);
            beside.push_back (installOnce (archive, folders, bundles));
            const auto stillWriting = writer.isRunning();
            writer.kill();
            writer.waitForProcessToFinish (10000);
            big.deleteFile();

            endedEarly += stillWriting ? 0 : 1;
        }

        work.deleteRecursively();
        const auto a = median (alone), b = median (beside);
        std::printf ("upgrade of %s (%.1f MiB packed), median of %d\n", archive.getFileName().toRawUTF8(),
                     (double) archive.getSize() / 1048576.0, runs);
        std::printf ("  alone                        %.3f s\n", a);
        std::printf ("  beside a 2 GiB writer        %.3f s  (%.2f of alone; the writer ended first in %d of %d)\n", b,
                     b / a, endedEarly, runs);
        return 0;
    }
} // namespace

int main (int argc, char** argv)
{
    const bool writer = argc > 1 && juce::String (argv[1]) == "--beside-writer";

    if (writer)
    {
        --argc;
        ++argv;
    }

    if (argc < 4)
    {
        std::fprintf (stderr, "usage: InstallBench [--beside-writer] ARCHIVE WORKDIR BUNDLE...\n");
        return 2;
    }

    const juce::File archive (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    const juce::File work (juce::File::getCurrentWorkingDirectory().getChildFile (argv[2]));
    juce::StringArray bundles;

    for (int i = 3; i < argc; ++i)
        bundles.add (argv[i]);

    work.deleteRecursively();
    work.createDirectory();

    if (writer)
        return besideWriter (archive, work, bundles);

    double tarBest = 0.0, ourBest = 0.0;
    juce::int64 unpacked = 0;
    bool ok = true;

    for (int round = 0; round < rounds; ++round)
    {
        const auto tarFolder = work.getChildFile ("tar");
        tarFolder.createDirectory();
        settle();
        const auto tar =
            bench::runTool ({ "tar", "-xzf", archive.getFullPathName(), "-C", tarFolder.getFullPathName() });
        ok = ok && tar.ok;
        tarBest = round == 0 ? tar.seconds : juce::jmin (tarBest, tar.seconds);
        unpacked = bytesUnder (tarFolder);
        tarFolder.deleteRecursively();

        vorcenter::PluginFolders folders;
        folders.home = work.getChildFile ("home");
        folders.dataHome = folders.home.getChildFile (".local/share");
        folders.home.createDirectory();
        settle();

        const auto seconds = installOnce (archive, folders, bundles);

        ourBest = round == 0 ? seconds : juce::jmin (ourBest, seconds);
        folders.home.deleteRecursively();
    }

    work.deleteRecursively();

    if (! ok)
    {
        std::fprintf (stderr, "tar failed\n");
        return 1;
    }

    std::printf ("install of %.0f MiB (%s, %.0f MiB packed), best of %d\n", (double) unpacked / 1048576.0,
                 archive.getFileName().toRawUTF8(), (double) archive.getSize() / 1048576.0, rounds);
    std::printf ("  tar -xzf             %6.0f MB/s  %.2f s\n", bench::megabytesPerSecond (unpacked, tarBest), tarBest);
    std::printf ("  vorcenter::ArchiveInstaller     %6.0f MB/s  %.2f s  (%.2f of tar's speed)\n",
                 bench::megabytesPerSecond (unpacked, ourBest), ourBest, tarBest / ourBest);
    return 0;
}
