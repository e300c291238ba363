/*
 * Compares two open files by device number first, then by mount id, which tells bind mounts of one
 * device apart.
 */
#include "files/Mounts.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace vorcenter
{
    unsigned long long mountIdOf (int folder, const char* name)
    {
#if defined(__linux__)
        struct statx info = {};

        // The call can succeed without filling in the mount id; only the mask tells.
        if (::statx (folder, name, AT_SYMLINK_NOFOLLOW | AT_EMPTY_PATH | AT_NO_AUTOMOUNT, STATX_MNT_ID, &info) != 0
            || (info.stx_mask & STATX_MNT_ID) == 0)
            return 0;

        return info.stx_mnt_id;
#else
        (void) folder;
        (void) name;
        return 0;
#endif
    }

    bool onSameMount (int a, int b)
    {
        struct stat infoA, infoB;

        if (::fstat (a, &infoA) != 0 || ::fstat (b, &infoB) != 0 || infoA.st_dev != infoB.st_dev)
            return false;

        const auto mountA = mountIdOf (a), mountB = mountIdOf (b);
        // An unknown id (0) leaves the device numbers to decide.
        return mountA == 0 || mountB == 0 || mountA == mountB;
    }
} // namespace vorcenter
