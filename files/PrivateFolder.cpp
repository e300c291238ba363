/*
 * Opens one folder, checks it through the open descriptor, and then reaches each name relative to
 * that descriptor instead of by path. The constructor stores the descriptor only after all its
 * checks have passed; until then it is -1, which the other methods answer with a failure or an
 * empty result. Files are checked in the same order, opened first and examined afterwards, so what
 * was checked is what gets used.
 */
#include "files/PrivateFolder.h"

#include "files/TreeRemoval.h"

#include "files/Descriptor.h"
#include "files/WholeFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace vorcenter
{
    namespace
    {
        bool isOwnRegularFile (const struct stat& s)
        {
            // A second hard link would let a write here change a file that is also known by a name
            // elsewhere, so exactly one is accepted.
            return S_ISREG (s.st_mode) && s.st_uid == ::geteuid() && s.st_nlink == 1;
        }
    } // namespace

    PrivateFolder::PrivateFolder (const juce::File& folder) : path (folder)
    {
        const auto text = path.getFullPathName();
        ::mkdir (text.toRawUTF8(), 0700);

        // This open decides, not the mkdir before it, which also fails when the folder already
        // exists. A link as the last part of the path is refused.
        const auto opened = ::open (text.toRawUTF8(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        struct stat s;

        if (opened < 0)
            return;

        // Rights are changed only when group or others have some: 0755 & 077 leaves 055, so the
        // folder is set to 0700, while 0700 leaves 0 and stays as it is.
        if (::fstat (opened, &s) != 0 || ! S_ISDIR (s.st_mode) || s.st_uid != ::geteuid()
            || ((s.st_mode & 077) != 0 && ::fchmod (opened, 0700) != 0))
        {
            ::close (opened);
            return;
        }

        fd = opened;
    }

    PrivateFolder::~PrivateFolder()
    {
        if (fd >= 0)
            ::close (fd);
    }

    int PrivateFolder::createNew (const juce::String& name, mode_t mode) const
    {
        if (fd < 0)
            return -1;

        // Unlinking never follows a link: a planted one goes, its target stays.
        ::unlinkat (fd, name.toRawUTF8(), 0);
        // O_EXCL makes this fail if the name has come back since the unlink, so the descriptor
        // returned is for a file made here.
        return ::openat (fd, name.toRawUTF8(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    }

    int PrivateFolder::openExisting (const juce::String& name) const
    {
        if (fd < 0)
            return -1;

        const auto opened = ::openat (fd, name.toRawUTF8(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        struct stat s;

        if (opened >= 0 && (::fstat (opened, &s) != 0 || ! isOwnRegularFile (s)))
        {
            ::close (opened);
            return -1;
        }

        return opened;
    }

    bool PrivateFolder::rename (const juce::String& from, const juce::String& to) const
    {
        return fd >= 0 && ::renameat (fd, from.toRawUTF8(), fd, to.toRawUTF8()) == 0;
    }

    bool PrivateFolder::moveOut (const juce::String& name,
                                 int destinationFolder,
                                 const juce::String& destinationName) const
    {
        // A rename can't cross file systems: it then fails and the file stays where it is.
        return fd >= 0 && ::renameat (fd, name.toRawUTF8(), destinationFolder, destinationName.toRawUTF8()) == 0;
    }

    bool PrivateFolder::remove (const juce::String& name) const
    {
        return fd >= 0 && ::unlinkat (fd, name.toRawUTF8(), 0) == 0;
    }

    bool PrivateFolder::names (const juce::String& name, int descriptor) const
    {
        struct stat named, open;
        // Device and inode together identify a file; an inode number alone may occur on two file
        // systems.
        return fd >= 0 && ::fstatat (fd, name.toRawUTF8(), &named, AT_SYMLINK_NOFOLLOW) == 0
               && ::fstat (descriptor, &open) == 0 && S_ISREG (named.st_mode) && named.st_dev == open.st_dev
               && named.st_ino == open.st_ino;
    }

    juce::String PrivateFolder::readSmall (const juce::String& name, int maxBytes) const
    {
        juce::MemoryBlock bytes;
        const Descriptor opened (openExisting (name));

        if (! opened.isOpen() || readWhole (opened.get(), (size_t) maxBytes, bytes) != WholeRead::read
            || bytes.isEmpty())
            return {};

        return juce::String::fromUTF8 (static_cast<const char*> (bytes.getData()), (int) bytes.getSize());
    }

    bool PrivateFolder::replaceWhole (const juce::String& name, const void* data, size_t size, mode_t mode) const
    {
        // Qualified, since the plain name would find this method instead of the free function.
        return fd >= 0 && vorcenter::replaceWhole (fd, name, data, size, mode).wasOk();
    }

    std::vector<PrivateFolder::Item> PrivateFolder::files() const
    {
        std::vector<Item> items;

        if (fd < 0)
            return items;

        for (const auto& name : namesIn (fd, "."))
        {
            struct stat info;

            // A file that went after the names were listed fails here and is left out. The time is
            // in seconds, juce::Time takes milliseconds.
            if (::fstatat (fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG (info.st_mode))
                items.push_back (
                    { juce::String::fromUTF8 (name.c_str()), juce::Time ((juce::int64) info.st_mtime * 1000) });
        }

        return items;
    }

    juce::int64 PrivateFolder::freeBytes() const
    {
        struct statvfs s;
        // f_bavail leaves out the blocks reserved for the superuser. Widened before multiplying:
        // 1000 blocks of 4096 bytes give 4096000.
        return fd >= 0 && ::fstatvfs (fd, &s) == 0 ? (juce::int64) s.f_bavail * (juce::int64) s.f_frsize : -1;
    }

    juce::int64 PrivateFolder::totalBytes() const
    {
        struct statvfs s;
        return fd >= 0 && ::fstatvfs (fd, &s) == 0 ? (juce::int64) s.f_blocks * (juce::int64) s.f_frsize : -1;
    }
} // namespace vorcenter
