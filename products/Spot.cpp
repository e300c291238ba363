/*
 * Walks down a path folder by folder with open descriptors and keeps the last folder and the final
 * name. Looking, renaming and flushing then work from that descriptor, so a folder swapped on the
 * path later doesn't redirect them.
 */
#include "products/Spot.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace vorcenter
{
    Spot Spot::below (int folder, const juce::String& inside, bool make)
    {
        const auto segments = juce::StringArray::fromTokens (inside, "/", "");
        Spot spot;

        if (segments.isEmpty())
            return spot;

        // A duplicate, because the loop closes each folder as it moves on and the caller's
        // descriptor must stay open.
        Descriptor current (::fcntl (folder, F_DUPFD_CLOEXEC, 0));

        // Stops before the last name: for "a/b/c", a and b are opened and c becomes the leaf,
        // whether it exists or not.
        for (int i = 0; i < segments.size() - 1 && current.isOpen(); ++i)
        {
            const auto* name = segments[i].toRawUTF8();

            if (make && ::mkdirat (current.get(), name, 0755) != 0 && errno != EEXIST)
                return spot;

            current = Descriptor (::openat (current.get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        }

        spot.parent = std::move (current);
        spot.leaf = segments[segments.size() - 1].toStdString();
        return spot;
    }

    std::optional<struct stat> Spot::look() const
    {
        struct stat info;

        if (! isOpen() || ::fstatat (parent.get(), name(), &info, AT_SYMLINK_NOFOLLOW) != 0)
            return std::nullopt;

        return info;
    }

    bool Spot::moveTo (const Spot& there, unsigned int flags) const
    {
        return isOpen() && there.isOpen() && ::renameat2 (folder(), name(), there.folder(), there.name(), flags) == 0;
    }

    bool Spot::flushFolder() const
    {
        return isOpen() && (::fsync (parent.get()) == 0 || errno == EINVAL);
    }

    bool isUnsupported (int error)
    {
        return error == EINVAL || error == ENOSYS || error == ENOTSUP;
    }
} // namespace vorcenter
