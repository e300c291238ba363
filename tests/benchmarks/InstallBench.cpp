// Unpacking and installing a Linux package with the application's installer, against tar -xzf of
// the same archive, into fresh folders on the same disk.
// Usage: InstallBench ARCHIVE WORKDIR BUNDLE...

#include "BenchSupport.h"

#include "products/ArchiveInstaller.h"

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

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
} // namespace

int main (int argc, char** argv)
{
    if (argc < 4)
    {
        std::fprintf (stderr, "usage: InstallBench ARCHIVE WORKDIR BUNDLE...\n");
        return 2;
    }

    const juce::File archive (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    const juce::File work (juce::File::getCurrentWorkingDirectory().getChildFile (argv[2]));
    juce::StringArray bundles;

    for (int i = 3; i < argc; ++i)
        bundles.add (argv[i]);

    work.deleteRecursively();
    work.createDirectory();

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
            return 1;
        }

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
