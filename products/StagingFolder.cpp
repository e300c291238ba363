/*
 * Makes a private folder inside a plug-in format's folder, measures the space left there and
 * clears it away again. open comes first: it leaves descriptors for the format folder, the staging
 * folder and a subfolder in it, and the other steps work from these. remove closes them and
 * deletes the tree, and can also take back a format folder that open itself made.
 */
#include "products/StagingFolder.h"

#include "files/TreeRemoval.h"
#include "products/ArchiveInstaller.h"

#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <sys/statvfs.h>
#include <unistd.h>

namespace vorcenter
{
    StagingFolder::StagingFolder (juce::String formatName, juce::File formatFolder)
        : format (std::move (formatName)), folder (std::move (formatFolder))
    {}

    bool StagingFolder::isUsersOwn (const struct stat& info)
    {
        // Mode 0755 passes and 0775 doesn't, even when the group has no other member.
        return info.st_uid == ::geteuid() && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
    }

    juce::int64 StagingFolder::floorFor (juce::int64 diskBytes)
    {
        constexpr juce::int64 largest = (juce::int64) 1 << 30;
        // A twentieth of the disk, at most 1 GiB: a 10 GiB disk keeps 512 MiB free, and from 20
        // GiB up it is the full 1 GiB. An unknown size also gets 1 GiB.
        return diskBytes > 0 ? juce::jmin (largest, diskBytes / 20) : largest;
    }

    StagingFolder::Opening StagingFolder::open()
    {
        const auto path = folder.getFullPathName();

        // Remembers who made the folder, so that remove never takes away one that was there
        // before.
        if (::mkdir (path.toRawUTF8(), 0755) == 0)
            madeFolder = true;
        else if (errno != EEXIST)
            return Opening::cannotWrite;

        folderFd = Descriptor (::open (path.toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        struct stat info;

        // Asks the open descriptor, not the path, so the folder judged is the very one used below.
        if (! folderFd.isOpen() || ::fstat (folderFd.get(), &info) != 0)
            return Opening::cannotWrite;

        // Whoever else can write there could swap a bundle while a host loads it.
        if (! isUsersOwn (info))
            return Opening::writableByOthers;

        name = ArchiveInstaller::stagingPrefix + juce::Uuid().toString();

        if (::mkdirat (folderFd.get(), name.toRawUTF8(), 0700) != 0)
            return Opening::cannotWrite;

        fd = Descriptor (::openat (folderFd.get(), name.toRawUTF8(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));

        if (! fd.isOpen() || ::mkdirat (fd.get(), newFolder, 0700) != 0)
            return Opening::cannotWrite;

        newFd = Descriptor (::openat (fd.get(), newFolder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        return newFd.isOpen() ? Opening::opened : Opening::cannotWrite;
    }

    void StagingFolder::measureRoom (juce::int64 keepFree)
    {
        constexpr auto unbounded = std::numeric_limits<juce::int64>::max();
        struct statvfs space = {};

        // A measurement that fails must not block an install, so it counts as unlimited room.
        if (! fd.isOpen() || ::fstatvfs (fd.get(), &space) != 0)
        {
            room = fileRoom = unbounded;
            return;
        }

        // Capped at half the largest value so that the subtraction below can't overflow.
        const auto clamp = [] (unsigned long long n)
        { return (juce::int64) juce::jmin (n, (unsigned long long) std::numeric_limits<juce::int64>::max() / 2); };

        const auto free = clamp ((unsigned long long) space.f_bavail * space.f_frsize);
        const auto floor =
            keepFree >= 0 ? keepFree : floorFor (clamp ((unsigned long long) space.f_blocks * space.f_frsize));
        // Negative when less is free than must stay free.
        room = free - floor;

        // File systems that make inodes as they go report none.
        fileRoom = space.f_files > 0 ? clamp (space.f_favail) : unbounded;
    }

    void StagingFolder::remove (bool removeMadeFolder)
    {
        // The order matters: descriptors are closed, then the staging tree goes, and only then can
        // the format folder be empty enough for rmdir, which refuses a folder with anything in it.
        newFd = Descriptor();

        if (fd.isOpen())
        {
            fd = Descriptor();
            removeTree (folderFd.get(), name.toStdString());
        }

        // A format folder made for an install that failed goes again, if it is still empty.
        if (removeMadeFolder && madeFolder)
            ::rmdir (folder.getFullPathName().toRawUTF8());
    }
} // namespace vorcenter
