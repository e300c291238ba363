// Installs one Linux package into the plug-in folders of $HOME, as the delivery would, and nothing
// else: a process of its own that a test can kill at any moment.
//
//   InstallRunner ARCHIVE ID VERSION BUNDLE...

#include "products/ArchiveInstaller.h"

#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int main (int argc, char* argv[])
{
    if (argc < 5)
    {
        std::fprintf (stderr, "usage: InstallRunner ARCHIVE ID VERSION BUNDLE...\n");
        return 2;
    }

    const int fd = ::open (argv[1], O_RDONLY | O_CLOEXEC);
    struct stat info;

    if (fd < 0 || ::fstat (fd, &info) != 0)
        return 2;

    vorcenter::ArchiveInstaller::Package package;
    package.fd = fd;
    package.id = juce::String::fromUTF8 (argv[2]);
    package.version = juce::String::fromUTF8 (argv[3]);
    package.size = (juce::int64) info.st_size;

    for (int i = 4; i < argc; ++i)
        package.bundles.add (juce::String::fromUTF8 (argv[i]));

    const std::atomic<bool> cancel { false };
    const auto result = vorcenter::ArchiveInstaller (vorcenter::PluginFolders::forThisUser()).install (package, cancel);
    std::printf ("%s\n", result.message().toRawUTF8());
    return result.outcome == vorcenter::ArchiveInstaller::Outcome::installed ? 0 : 1;
}
