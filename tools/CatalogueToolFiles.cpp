#include "tools/CatalogueToolFiles.h"

#include "catalogue/JsonReader.h"
#include "files/Descriptor.h"
#include "files/WholeFile.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vorcenter
{

    namespace
    {
        // readWhole tells only that a file could not be read; the maker is told why.
        juce::Result readRegular (const juce::File& file, size_t maxBytes, juce::MemoryBlock& bytes, mode_t* mode)
        {
            ReadOptions options;
            options.followLinks = true;
            options.mode = mode;

            const auto outcome = readWhole (file, maxBytes, bytes, options);

            if (outcome == WholeRead::read)
                return juce::Result::ok();

            // Before any other call can change it.
            const auto why = systemErrorText();
            struct stat info
            {};

            if (outcome == WholeRead::absent || ::stat (file.getFullPathName().toRawUTF8(), &info) != 0)
                return juce::Result::fail ("can't open it: " + why);

            if (! S_ISREG (info.st_mode))
                return juce::Result::fail ("not a regular file");

            if ((juce::uint64) info.st_size > maxBytes)
                return juce::Result::fail ("it is " + juce::String ((juce::int64) info.st_size)
                                           + " bytes, over the reader's limit of "
                                           + juce::String ((juce::int64) maxBytes));

            return juce::Result::fail ("can't read it: " + why);
        }

        // What the umask leaves of 0666, as for any other file the user writes.
        mode_t modeForNewFile()
        {
            const auto mask = ::umask (0);
            ::umask (mask);
            return 0666 & ~mask;
        }
    } // namespace

    juce::Result CatalogueToolFiles::read (const juce::File& file, juce::MemoryBlock& bytes)
    {
        return readRegular (file, JsonReader::maxBytes, bytes, nullptr);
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

        struct stat info
        {};
        const auto mode =
            ::stat (destination.getFullPathName().toRawUTF8(), &info) == 0 ? info.st_mode & 07777 : modeForNewFile();

        return replaceWhole (destination, data, size, mode);
    }

    juce::Result CatalogueToolFiles::createPrivate (const juce::File& file, const void* data, size_t size)
    {
        // O_EXCL with O_CREAT also refuses a dangling symbolic link, which would otherwise be followed.
        Descriptor out (
            ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));

        if (! out.isOpen())
            return errno == EEXIST ? juce::Result::fail ("already exists; it is not replaced")
                                   : juce::Result::fail ("can't create it: " + systemErrorText());

        if (! writeAll (out.get(), data, size) || ::fsync (out.get()) != 0 || ! out.close())
        {
            auto result = juce::Result::fail ("can't write it: " + systemErrorText());
            file.deleteFile();
            return result;
        }

        // A key the maker has published must outlive a power cut: its name lives in the folder.
        if (const Descriptor folder (
                ::open (file.getParentDirectory().getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            folder.isOpen())
            ::fsync (folder.get());

        return juce::Result::ok();
    }

    juce::Result CatalogueToolFiles::readPrivate (const juce::File& file, juce::MemoryBlock& bytes)
    {
        mode_t mode = 0;

        if (auto read = readRegular (file, maxKeyBytes, bytes, &mode); read.failed())
            return read;

        // The rights of the file actually read, not of whatever the name pointed to a moment before.
        if ((mode & 077) != 0)
        {
            bytes.fillWith (0);
            bytes.reset();
            return juce::Result::fail ("its permissions are " + juce::String::formatted ("%04o", (unsigned) mode)
                                       + "; a key file must be readable by its owner alone (chmod 600)");
        }

        return juce::Result::ok();
    }
} // namespace vorcenter
