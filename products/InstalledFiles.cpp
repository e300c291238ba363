/*
 * Works out which installed bundles an update may draw on, and hashes the files in them. The
 * bundle list is fixed at construction, from the catalogue's bundles that the receipt confirms at
 * this user's paths. Hashing opens each listed file through the same checked lookup, so what can't
 * be opened there is simply missing from the result.
 */
#include "products/InstalledFiles.h"

#include "catalogue/LinuxRelease.h"
#include "net/Sha256.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vorcenter
{

    InstalledFiles::InstalledFiles (std::vector<Bundle> bundlesOfOurs) : bundles (std::move (bundlesOfOurs)) {}

    InstalledFiles InstalledFiles::ofReceipt (const Receipt& receipt,
                                              const PluginFolders& folders,
                                              const juce::StringArray& catalogueBundles)
    {
        std::vector<Bundle> ours;

        for (const auto& bundle : catalogueBundles)
        {
            const auto format = bundleFormat (bundle);

            if (format.isEmpty())
                continue;

            const auto formatFolder = folders.userFolder (format);

            // For "vst3/Oxbel.vst3" with the format folder ~/.vst3, the receipt must list the full
            // path of ~/.vst3/Oxbel.vst3.
            if (receipt.bundles.contains (formatFolder.getChildFile (bundleInsideFormat (bundle)).getFullPathName()))
                ours.push_back ({ bundle, formatFolder });
        }

        return InstalledFiles (std::move (ours));
    }

    Descriptor InstalledFiles::open (const juce::String& path) const
    {
        for (const auto& bundle : bundles)
        {
            // The added slash keeps "vst3/Oxbel.vst3x/a" from matching the bundle
            // "vst3/Oxbel.vst3".
            if (path != bundle.path && ! path.startsWith (bundle.path + "/"))
                continue;

            // The format folder's segment is dropped, as formatFolder stands for it:
            // "vst3/Oxbel.vst3/Contents/a" leaves "Oxbel.vst3" and "Contents" to open as folders
            // and "a" as the file.
            const auto segments =
                juce::StringArray::fromTokens (path.fromFirstOccurrenceOf ("/", false, false), "/", "");

            // Plain names alone: ".." would climb out of the bundle.
            for (const auto& segment : segments)
                if (segment.isEmpty() || segment == "." || segment == "..")
                    return {};

            Descriptor folder (::open (bundle.formatFolder.getFullPathName().toRawUTF8(),
                                       O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));

            // O_NOFOLLOW guards just the last part of a path, so every level is opened on its own
            // from the one above.
            for (int i = 0; i < segments.size() - 1 && folder.isOpen(); ++i)
                folder = Descriptor (
                    ::openat (folder.get(), segments[i].toRawUTF8(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));

            if (! folder.isOpen())
                return {};

            // Never waits on a fifo put in its place.
            Descriptor file (::openat (folder.get(), segments[segments.size() - 1].toRawUTF8(),
                                       O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
            struct stat info;

            if (! file.isOpen() || ::fstat (file.get(), &info) != 0 || ! S_ISREG (info.st_mode)
                || info.st_uid != ::geteuid())
                return {};

            return file;
        }

        return {};
    }

    DeltaPlan::Installed InstalledFiles::hash (const FileList& list, const std::atomic<bool>& cancel) const
    {
        DeltaPlan::Installed installed;
        juce::HeapBlock<char> block (1 << 20);

        for (const auto& entry : list.entries)
        {
            // Cancelling between files gives up the digests gathered so far.
            if (cancel.load())
                return {};

            if (entry.type != FileList::Type::file)
                continue;

            const auto file = open (entry.path);
            struct stat info;

            // Above 2 GiB a file is read only if its length equals the list's; one of 3 GiB listed
            // with another length is skipped.
            if (! file.isOpen() || ::fstat (file.get(), &info) != 0
                || (info.st_size > maxSourceBytes && info.st_size != entry.file.size))
                continue;

            Sha256 digest;
            juce::int64 read = 0;
            ssize_t got = 0;

            // The "<=" allows one more read after the last expected byte, to see the end. A 5-byte
            // file gives 5, then 0, and counts; had it grown to 6, read passes 5 with got not 0,
            // and it is dropped.
            while (read <= info.st_size && ! cancel.load())
            {
                got = ::read (file.get(), block.get(), 1 << 20);

                if (got < 0 && errno == EINTR)
                    continue;

                if (got <= 0)
                    break;

                digest.update (block.get(), (size_t) got);
                read += got;
            }

            // A file that changed length while it was read is no source.
            if (got == 0 && read == info.st_size)
                installed[entry.path] = digest.finishHex();
        }

        return installed;
    }
} // namespace vorcenter
