/*
 * Copies one entry, with all that lies below it, from one open folder into another, working on
 * descriptors and single names instead of whole paths. copyTree starts copyBelow at the top; it
 * looks at the entry without following a link, then picks the way to copy its kind, and calls
 * itself for each name in a folder. The first failure ends the walk and comes back up as false.
 * Links and pipes are not flushed by themselves: the flush of the folder that holds them covers
 * their names.
 */
#include "files/TreeCopy.h"

#include "files/Descriptor.h"
#include "files/TreeRemoval.h"
#include "files/WholeFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace vorcenter
{
    namespace
    {
        bool copyBytes (int from, int to)
        {
            std::vector<char> block (1 << 20);

            for (;;)
            {
                const auto got = ::read (from, block.data(), block.size());

                if (got < 0 && errno == EINTR)
                    continue;

                if (got < 0)
                    return false;

                if (got == 0)
                    return true;

                if (! writeAll (to, block.data(), (size_t) got))
                    return false;
            }
        }

        bool copyFile (int fromParent, const char* name, int toParent, const char* toName, const struct stat& info)
        {
            // O_NONBLOCK keeps the open from waiting if a pipe has taken the name since copyBelow
            // looked; the check on the opened file then turns it down.
            const Descriptor from (::openat (fromParent, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
            struct stat opened;

            if (! from.isOpen() || ::fstat (from.get(), &opened) != 0 || ! S_ISREG (opened.st_mode)
                || opened.st_ino != info.st_ino)
                return false;

            Descriptor to (::openat (toParent, toName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
            // Taken from the fstat before the first read, so reading the source can't change the
            // access time the copy gets.
            const struct timespec times[2] = { opened.st_atim, opened.st_mtim };

            // The order matters: writing would move the modification time again, so the times
            // follow the bytes, and the fsync comes after mode and times to cover them too. The
            // mode is set by fchmod because the umask doesn't touch it.
            return to.isOpen() && copyBytes (from.get(), to.get()) && ::fchmod (to.get(), opened.st_mode & 0777) == 0
                   && ::futimens (to.get(), times) == 0 && ::fsync (to.get()) == 0 && to.close();
        }

        bool copyLink (int fromParent, const char* name, int toParent, const char* toName)
        {
            char target[4097];
            const auto length = ::readlinkat (fromParent, name, target, sizeof (target) - 1);

            // A target that fills all 4096 bytes may have been cut short, so 4095 is the longest
            // taken; that also leaves room for the closing zero.
            if (length < 0 || (size_t) length >= sizeof (target) - 1)
                return false;

            target[length] = 0;
            return ::symlinkat (target, toParent, toName) == 0;
        }

        bool copyBelow (int fromParent, const char* name, int toParent, const char* toName, int depth)
        {
            struct stat info;

            if (::fstatat (fromParent, name, &info, AT_SYMLINK_NOFOLLOW) != 0)
                return false;

            if (S_ISREG (info.st_mode))
                return copyFile (fromParent, name, toParent, toName, info);

            if (S_ISLNK (info.st_mode))
                return copyLink (fromParent, name, toParent, toName);

            if (S_ISFIFO (info.st_mode))
                return ::mkfifoat (toParent, toName, info.st_mode & 0777) == 0;

            // The top has depth 0, so a folder at depth 128 is still copied and one at 129 fails
            // the whole copy.
            if (! S_ISDIR (info.st_mode) || depth > maxCopyDepth)
                return false;

            const Descriptor from (::openat (fromParent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            struct stat opened;

            if (! from.isOpen() || ::fstat (from.get(), &opened) != 0 || opened.st_ino != info.st_ino
                || opened.st_dev != info.st_dev || ::mkdirat (toParent, toName, 0700) != 0)
                return false;

            const Descriptor to (::openat (toParent, toName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));

            if (! to.isOpen())
                return false;

            for (const auto& child : namesIn (from.get(), "."))
                if (! copyBelow (from.get(), child.c_str(), to.get(), child.c_str(), depth + 1))
                    return false;

            // Only after the children: each name added moves the folder's modification time, and a
            // source mode without write permission would keep them from being added.
            const struct timespec times[2] = { opened.st_atim, opened.st_mtim };
            return ::fchmod (to.get(), opened.st_mode & 0777) == 0 && ::futimens (to.get(), times) == 0
                   && ::fsync (to.get()) == 0;
        }
    } // namespace

    bool copyTree (int fromParent, const std::string& name, int toParent, const std::string& toName)
    {
        // The name of the copy is an entry in toParent, so that folder needs a flush of its own.
        return copyBelow (fromParent, name.c_str(), toParent, toName.c_str(), 0) && ::fsync (toParent) == 0;
    }
} // namespace vorcenter
