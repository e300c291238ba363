/*
 * Marks a bundle, which is a folder or a regular file, with a token, so that a later check can
 * tell whether the bundle at a spot is still the marked one. Writing tries an extended attribute
 * first, then a file inside the folder, and for a regular file falls back on its inode number. The
 * kind that write returns must be kept, since carries looks only where that kind says. Reading,
 * writing and removing a mark all start from a descriptor opened without following a link.
 */
#include "products/BundleMark.h"

#include "files/Descriptor.h"
#include "files/WholeFile.h"
#include "products/Spot.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace vorcenter
{
    namespace
    {
        // A folder or regular file at spot, open for reading; never a link, a pipe or a device.
        Descriptor openBundle (const Spot& spot, struct stat& info)
        {
            const auto there = spot.look();

            if (! there || ! (S_ISDIR (there->st_mode) || S_ISREG (there->st_mode)))
                return {};

            // O_NONBLOCK keeps the open from hanging should a pipe have taken the name since the
            // look above.
            Descriptor fd (::openat (spot.folder(), spot.name(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));

            // Another inode means the name changed hands between look and open; the type is asked
            // again of what was really opened.
            if (! fd.isOpen() || ::fstat (fd.get(), &info) != 0 || info.st_ino != there->st_ino
                || ! (S_ISDIR (info.st_mode) || S_ISREG (info.st_mode)))
                return {};

            return fd;
        }
    } // namespace

    juce::String BundleMark::newToken()
    {
        unsigned char bytes[tokenLength / 2] = {};
        size_t got = 0;

        while (got < sizeof (bytes))
        {
            // getrandom may give fewer bytes than asked, so each round goes on from got.
            const auto n = ::getrandom (bytes + got, sizeof (bytes) - got, 0);

            if (n > 0)
                got += (size_t) n;
            else if (errno != EINTR)
                break;
        }

        if (got < sizeof (bytes))
            return juce::Uuid().toString();

        // Group size 0 means no spaces: two digits a byte, tokenLength in all, as isToken wants.
        return juce::String::toHexString (bytes, (int) sizeof (bytes), 0);
    }

    bool BundleMark::isToken (const juce::String& text)
    {
        return text.length() == tokenLength && text.containsOnly ("0123456789abcdef");
    }

    std::optional<BundleMark::Kind> BundleMark::write (const Spot& spot, const juce::String& token)
    {
        struct stat info;
        const auto fd = openBundle (spot, info);

        if (! fd.isOpen())
            return std::nullopt;

        if (::fsetxattr (fd.get(), attributeName, token.toRawUTF8(), (size_t) token.getNumBytesAsUTF8(), 0) == 0)
            return Kind::attribute;

        // Only these two errors lead to the fallbacks; others, such as a full disk, end with no
        // mark.
        if (errno != ENOTSUP && errno != EPERM)
            return std::nullopt;

        // Nothing is written here: the caller needs the inode number for carries to compare.
        if (! S_ISDIR (info.st_mode))
            return Kind::inode;

        if (! replaceWhole (fd.get(), fileName, token.toRawUTF8(), (size_t) token.getNumBytesAsUTF8(), 0644).wasOk())
            return std::nullopt;

        return Kind::file;
    }

    bool BundleMark::carries (const Spot& spot, const juce::String& token, Kind kind, juce::uint64 inode)
    {
        struct stat info;
        const auto fd = openBundle (spot, info);

        if (! fd.isOpen())
            return false;

        // Only ever written for a bundle file: never taken for a folder.
        if (kind == Kind::inode)
            return S_ISREG (info.st_mode) && (juce::uint64) info.st_ino == inode;

        // The spare byte exposes a longer value: one byte too many returns tokenLength + 1, and
        // anything beyond fails with ERANGE.
        char found[tokenLength + 1] = {};

        if (kind == Kind::attribute)
            return ::fgetxattr (fd.get(), attributeName, found, sizeof (found)) == tokenLength
                   && juce::String (found, (size_t) tokenLength) == token;

        juce::MemoryBlock bytes;
        const Descriptor file (::openat (fd.get(), fileName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat fileInfo;

        return S_ISDIR (info.st_mode) && file.isOpen() && ::fstat (file.get(), &fileInfo) == 0
               && S_ISREG (fileInfo.st_mode) && readWhole (file.get(), 64, bytes) == WholeRead::read
               && bytes.toString() == token;
    }

    void BundleMark::removeFile (const Spot& spot)
    {
        struct stat info;
        const auto fd = openBundle (spot, info);

        if (fd.isOpen() && S_ISDIR (info.st_mode))
            ::unlinkat (fd.get(), fileName, 0);
    }

    juce::String BundleMark::nameOf (Kind kind)
    {
        switch (kind)
        {
            case Kind::attribute:
                return "attribute";
            case Kind::file:
                return "file";
            case Kind::inode:
                break;
        }

        return "inode";
    }

    std::optional<BundleMark::Kind> BundleMark::kindNamed (const juce::String& name)
    {
        // Searching through nameOf keeps both directions in step; an unknown name gives nullopt.
        for (const auto kind : { Kind::attribute, Kind::file, Kind::inode })
            if (nameOf (kind) == name)
                return kind;

        return std::nullopt;
    }
} // namespace vorcenter
