#include "files/TreeRemoval.h"

#include "files/Descriptor.h"
#include "files/Mounts.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace vorcenter
{
    namespace
    {
        using Identity = std::pair<dev_t, ino_t>;

        Identity identityOf (const struct stat& info)
        {
            return { info.st_dev, info.st_ino };
        }

        Descriptor openFolder (int parent, const char* name)
        {
            return Descriptor (::openat (parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        }
    } // namespace

    // The names in a folder, but "." and "..".
    std::vector<std::string> namesIn (int parent, const char* name)
    {
        std::vector<std::string> names;
        const int fd = ::openat (parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);

        if (fd < 0)
            return names;

        if (auto* dir = ::fdopendir (fd))
        {
            while (auto* item = ::readdir (dir))
                if (std::strcmp (item->d_name, ".") != 0 && std::strcmp (item->d_name, "..") != 0)
                    names.emplace_back (item->d_name);

            ::closedir (dir);
        }
        else
        {
            ::close (fd);
        }

        return names;
    }

    // Walks down one folder at a time and back up through "..", checking each step up against the
    // folder it came down from: a deep tree costs names in memory, never descriptors or stack.
    bool removeTree (int parent, const std::string& name)
    {
        if (::unlinkat (parent, name.c_str(), 0) == 0 || errno == ENOENT)
            return true;

        if (errno != EISDIR && errno != EPERM)
            return false;

        auto current = openFolder (parent, name.c_str());
        struct stat info;

        if (! current.isOpen() || ::fstat (current.get(), &info) != 0)
            return false;

        const auto device = info.st_dev;
        const auto mount = mountIdOf (current.get(), "");

        struct Level
        {
            std::string name; // in the folder above
            Identity identity;
        };

        std::vector<Level> walked { { name, identityOf (info) } };
        std::set<Identity> givenUp; // folders that would not empty: not entered again

        for (;;)
        {
            // An earlier bundle may hold folders that even its owner can't write into. Changed only
            // then: every change is a write of its own.
            if (::fstat (current.get(), &info) == 0 && (info.st_mode & 0700) != 0700)
                ::fchmod (current.get(), 0700);

            std::string next;
            Identity nextIdentity {};

            if (auto* dir = ::fdopendir (::dup (current.get())))
            {
                while (auto* item = ::readdir (dir))
                {
                    const auto* child = item->d_name;

                    if (std::strcmp (child, ".") == 0 || std::strcmp (child, "..") == 0)
                        continue;

                    if (::unlinkat (current.get(), child, 0) == 0 || (errno != EISDIR && errno != EPERM))
                        continue;

                    struct stat childInfo;

                    // Another file system mounted here, or another mount of this one, is never entered.
                    if (::fstatat (current.get(), child, &childInfo, AT_SYMLINK_NOFOLLOW) != 0
                        || ! S_ISDIR (childInfo.st_mode) || childInfo.st_dev != device
                        || givenUp.count (identityOf (childInfo)) != 0
                        || (mount != 0 && mountIdOf (current.get(), child) != mount))
                        continue;

                    if (::unlinkat (current.get(), child, AT_REMOVEDIR) == 0)
                        continue;

                    next = child;
                    nextIdentity = identityOf (childInfo);
                    break;
                }

                ::closedir (dir);
            }

            if (! next.empty())
            {
                auto below = openFolder (current.get(), next.c_str());

                if (! below.isOpen() || ::fstat (below.get(), &info) != 0 || identityOf (info) != nextIdentity
                    || (mount != 0 && mountIdOf (below.get(), "") != mount))
                {
                    givenUp.insert (nextIdentity);
                    continue;
                }

                walked.push_back ({ next, nextIdentity });
                current = std::move (below);
                continue;
            }

            // As empty as it gets: up one level, and remove it there.
            const auto done = walked.back();
            walked.pop_back();

            if (walked.empty())
                break;

            Descriptor above (::openat (current.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));

            // Moved meanwhile: whatever is above now is not ours to touch.
            if (! above.isOpen() || ::fstat (above.get(), &info) != 0 || identityOf (info) != walked.back().identity)
                return false;

            // Closed before it is removed: a removed folder still open would linger until its close.
            current = std::move (above);

            if (::unlinkat (current.get(), done.name.c_str(), AT_REMOVEDIR) != 0)
                givenUp.insert (done.identity);
        }

        current = Descriptor();
        return ::unlinkat (parent, name.c_str(), AT_REMOVEDIR) == 0;
    }

} // namespace vorcenter
