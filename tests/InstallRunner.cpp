// Installs one Linux package into the plug-in folders of $HOME, as the delivery would, and nothing
// else: a process of its own that a test can kill at any moment.
//
//   InstallRunner ARCHIVE ID VERSION BUNDLE...
//
// or updates by fetching only what changed, with the release's list at an address:
//
//   InstallRunner --delta WORK LIST LIST-SHA256 LIST-SIZE PACKAGE-SIZE ID VERSION BUNDLE...

#include "products/ArchiveInstaller.h"
#include "products/DeltaUpdate.h"
#include "products/TransferFetch.h"

#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

static int updateByDelta (int argc, char* argv[])
{
    if (argc < 10)
        return 2;

    const vorcenter::PrivateFolder work (juce::File (juce::String::fromUTF8 (argv[2])));
    vorcenter::DeltaUpdate::Request request;
    request.listAddress = juce::String::fromUTF8 (argv[3]);
    request.listSha256 = juce::String::fromUTF8 (argv[4]);
    request.listSize = juce::String (argv[5]).getLargeIntValue();
    request.package.size = juce::String (argv[6]).getLargeIntValue();
    request.package.id = juce::String::fromUTF8 (argv[7]);
    request.package.version = juce::String::fromUTF8 (argv[8]);

    for (int i = 9; i < argc; ++i)
        request.package.bundles.add (juce::String::fromUTF8 (argv[i]));

    const std::atomic<bool> cancel { false };
    const vorcenter::DeltaUpdate update (vorcenter::PluginFolders::forThisUser(), work, vorcenter::TransferFetch());
    const auto result = update.run (request, cancel);
    std::printf ("%s\n", result.why.toRawUTF8());
    return result.ending == vorcenter::DeltaUpdate::Ending::installed ? 0 : 1;
}

int main (int argc, char* argv[])
{
    if (argc > 1 && juce::String (argv[1]) == "--delta")
        return updateByDelta (argc, argv);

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
