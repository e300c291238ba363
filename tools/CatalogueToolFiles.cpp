#include "tools/CatalogueToolFiles.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vorcenter
{

    namespace
    {
        juce::Result systemError (const juce::String& what)
        {
            return juce::Result::fail (what + ": " + juce::String::fromUTF8 (std::strerror (errno)));
        }

        // Closes on every way out.
        struct Descriptor
        {
            explicit Descriptor (int fileDescriptor) : fd (fileDescriptor) {}
            ~Descriptor()
            {
                if (fd >= 0)
                    ::close (fd);
            }

            // close() reports late write errors on some file systems, so a writer asks for its result.
            bool closeNow()
            {
                const auto result = ::close (fd);
                fd = -1;
                return result == 0;
            }

            int fd;
            JUCE_DECLARE_NON_COPYABLE (Descriptor)
        };

        bool writeAll (int fd, const void* data, size_t size)
        {
            auto* bytes = static_cast<const char*> (data);

            while (size > 0)
            {
                const auto written = ::write (fd, bytes, size);

                if (written < 0 && errno == EINTR)
                    continue;

                if (written <= 0)
                    return false;

                bytes += written;
                size -= (size_t) written;
            }

            return true;
        }

        juce::Result readAll (int fd, juce::MemoryBlock& bytes)
        {
            juce::MemoryOutputStream out;
            char buffer[65536];

            for (;;)
            {
                const auto got = ::read (fd, buffer, sizeof (buffer));

                if (got < 0 && errno == EINTR)
                    continue;

                if (got < 0)
                    return systemError ("can't read it");

                if (got == 0)
                    break;

                out.write (buffer, (size_t) got);
            }

            bytes = out.getMemoryBlock();
            return juce::Result::ok();
        }

        // Reads a regular file; a private one (a key) only when nobody but its owner may read it.
        juce::Result readRegular (const juce::File& file, juce::MemoryBlock& bytes, bool mustBePrivate)
        {
            Descriptor in (::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC));

            if (in.fd < 0)
                return systemError ("can't open it");

            // The rights of the file actually opened, not of whatever the name pointed to a moment before.
            struct stat info;

            if (::fstat (in.fd, &info) != 0 || ! S_ISREG (info.st_mode))
                return juce::Result::fail ("not a regular file");

            if (mustBePrivate && (info.st_mode & 077) != 0)
                return juce::Result::fail ("its permissions are "
                                           + juce::String::formatted ("%04o", (unsigned) (info.st_mode & 07777))
                                           + "; a key file must be readable by its owner alone (chmod 600)");

            return readAll (in.fd, bytes);
        }
    } // namespace

    juce::Result CatalogueToolFiles::read (const juce::File& file, juce::MemoryBlock& bytes)
    {
        return readRegular (file, bytes, false);
    }

    juce::Result CatalogueToolFiles::replaceAtomically (const juce::File& target, const void* data, size_t size)
    {
        // Through any symbolic links to the file itself; a file yet to be made is written where named.
        auto destination = target;

        if (char* resolved = ::realpath (target.getFullPathName().toRawUTF8(), nullptr))
        {
            destination = juce::File (juce::String::fromUTF8 (resolved));
            ::free (resolved);
        }

        const auto path = destination.getFullPathName();

        struct stat info;
        const auto existing = ::stat (path.toRawUTF8(), &info) == 0;

        // A name of our own beside the target: the rename stays within one file system.
        const auto temporary =
            destination.getSiblingFile ("." + destination.getFileName() + "." + juce::Uuid().toString() + ".tmp");
        Descriptor out (::open (temporary.getFullPathName().toRawUTF8(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, existing ? 0600 : 0666));

        if (out.fd < 0)
            return systemError ("can't create a temporary file beside it");

        const auto fail = [&temporary] (const juce::String& what)
        {
            auto result = systemError (what);
            temporary.deleteFile();
            return result;
        };

        // A new file gets what the umask allows, like any other file the user writes; a replaced one keeps
        // its bits, set on the open file before any byte is in it.
        if (existing && ::fchmod (out.fd, info.st_mode & 07777) != 0)
            return fail ("can't set the permissions of the temporary file");

        if (! writeAll (out.fd, data, size) || ::fsync (out.fd) != 0 || ! out.closeNow())
            return fail ("can't write the temporary file");

        if (::rename (temporary.getFullPathName().toRawUTF8(), path.toRawUTF8()) != 0)
            return fail ("can't rename the temporary file over it");

        return juce::Result::ok();
    }

    juce::Result CatalogueToolFiles::createPrivate (const juce::File& file, const void* data, size_t size)
    {
        // O_EXCL with O_CREAT also refuses a dangling symbolic link, which would otherwise be followed.
        Descriptor out (
            ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));

        if (out.fd < 0)
            return errno == EEXIST ? juce::Result::fail ("already exists; it is not replaced")
                                   : systemError ("can't create it");

        if (! writeAll (out.fd, data, size) || ::fsync (out.fd) != 0 || ! out.closeNow())
        {
            auto result = systemError ("can't write it");
            file.deleteFile();
            return result;
        }

        return juce::Result::ok();
    }

    juce::Result CatalogueToolFiles::readPrivate (const juce::File& file, juce::MemoryBlock& bytes)
    {
        return readRegular (file, bytes, true);
    }
} // namespace vorcenter
