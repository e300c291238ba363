#include "files/TreeRemoval.h"

#include "files/Descriptor.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vorcenter
{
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

    // Removes a tree relative to a folder descriptor, never following a link.
    void removeTree (int parent, const std::string& name)
    {
        if (::unlinkat (parent, name.c_str(), 0) == 0 || (errno != EISDIR && errno != EPERM))
            return;

        const Descriptor folder (::openat (parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));

        if (folder.get() < 0)
            return;

        // An earlier bundle may hold folders that even its owner can't write into.
        ::fchmod (folder.get(), 0700);

        for (const auto& child : namesIn (folder.get(), "."))
            removeTree (folder.get(), child);

        ::unlinkat (parent, name.c_str(), AT_REMOVEDIR);
    }

} // namespace vorcenter
