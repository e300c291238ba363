/*
 * Reads files whole up to a limit, and replaces files whole by way of a temporary one. The readers
 * differ in how they come to a descriptor: by a path, by walking names one at a time below a
 * folder, or by being handed one. All of them end in readOpened, which judges what was really
 * opened. Replacing by path only opens the folder and leaves the work to the other overload.
 * Results and error texts are drawn from errno, so no other system call may come between a failure
 * and the place that reads it.
 */
#include "files/WholeFile.h"

#include "files/Descriptor.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vorcenter
{
    namespace
    {
        // Appends to bytes, and only on success, so callers empty it first and it stays empty on
        // any other result. The descriptor is not closed here.
        WholeRead readOpened (int in, size_t maxBytes, juce::MemoryBlock& bytes, const ReadOptions& options)
        {
            struct stat info
            {};

            // A failed open in the caller arrives here as a negative descriptor, with errno still
            // telling why.
            if (in < 0)
                return errno == ENOENT ? WholeRead::absent : WholeRead::unusable;

            if (::fstat (in, &info) != 0 || ! S_ISREG (info.st_mode)
                || ((juce::uint64) info.st_size > maxBytes && ! options.startOfLonger))
                return WholeRead::unusable;

            // Set before the read, so it is filled in even when reading then fails.
            if (options.mode != nullptr)
                *options.mode = info.st_mode & 07777;

            // One byte more than expected shows a file that grew meanwhile.
            const auto expected = juce::jmin ((size_t) info.st_size, maxBytes);
            juce::HeapBlock<char> buffer (expected + 1);
            size_t got = 0;

            for (;;)
            {
                const auto n = ::read (in, buffer.get() + got, expected + 1 - got);

                if (n < 0 && errno == EINTR)
                    continue;

                if (n < 0)
                    return WholeRead::unusable;

                // The end may come early if the file shrank since the fstat; the shorter content
                // still counts as read.
                if (n == 0)
                    break;

                got += (size_t) n;

                if (got > expected)
                {
                    // With maxBytes 100, a file of 60 bytes that yields a 61st has grown under the
                    // read and is refused even with startOfLonger. Only when expected is 100
                    // itself does the extra byte just mean a longer file, which is then cut to
                    // 100.
                    if (! options.startOfLonger || expected < maxBytes)
                        return WholeRead::unusable;

                    got = expected;
                    break;
                }
            }

            bytes.append (buffer.get(), got);
            return WholeRead::read;
        }

        // The check before an open can be outrun. With these flags a pipe that took the file's
        // place doesn't hold up the open, and a terminal doesn't become the controlling one.
        constexpr int readFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

        // Deeper than any plug-in bundle's file lies below its search folder.
        constexpr int maxNamesBelow = 32;
    } // namespace

    juce::String systemErrorText()
    {
        return juce::String::fromUTF8 (std::strerror (errno));
    }

    bool writeAll (int descriptor, const void* data, size_t size)
    {
        auto* bytes = static_cast<const char*> (data);

        while (size > 0)
        {
            const auto written = ::write (descriptor, bytes, size);

            if (written < 0 && errno == EINTR)
                continue;

            // Zero counts as failure too: with bytes still to write, taking it as progress could
            // loop forever.
            if (written <= 0)
                return false;

            bytes += written;
            size -= (size_t) written;
        }

        return true;
    }

    juce::Result
        replaceWhole (int folderDescriptor, const juce::String& name, const void* data, size_t size, mode_t mode)
    {
        juce::String temporary;
        Descriptor out;

        // A name no one else can have chosen; an existing one, link or not, is never opened.
        for (int attempt = 0; attempt < 16 && ! out.isOpen(); ++attempt)
        {
            temporary =
                "." + name + "." + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()) + ".tmp";
            out = Descriptor (::openat (folderDescriptor, temporary.toRawUTF8(),
                                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));

            // Only a taken name is worth another try with a new number; any other error would most
            // likely come again.
            if (! out.isOpen() && errno != EEXIST)
                break;
        }

        if (! out.isOpen())
            return juce::Result::fail ("can't create a temporary file beside it: " + systemErrorText());

        const auto fail = [&] (const juce::String& what)
        {
            // The text is made before the unlinkat, which could overwrite errno.
            auto result = juce::Result::fail (what + ": " + systemErrorText());
            ::unlinkat (folderDescriptor, temporary.toRawUTF8(), 0);
            return result;
        };

        // The umask may have taken bits away that the caller asked for.
        if (::fchmod (out.get(), mode) != 0)
            return fail ("can't set the permissions of the temporary file");

        // All of this comes before the rename: an error that shows up only in the flush or the
        // close still leaves the old file in place.
        if (! writeAll (out.get(), data, size) || ::fsync (out.get()) != 0 || ! out.close())
            return fail ("can't write the temporary file");

        if (::renameat (folderDescriptor, temporary.toRawUTF8(), folderDescriptor, name.toRawUTF8()) != 0)
            return fail ("can't rename the temporary file over it");

        // The rename itself lives in the folder.
        ::fsync (folderDescriptor);
        return juce::Result::ok();
    }

    juce::Result replaceWhole (const juce::File& file, const void* data, size_t size, mode_t mode)
    {
        const Descriptor folder (
            ::open (file.getParentDirectory().getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));

        if (! folder.isOpen())
            return juce::Result::fail ("can't open its folder: " + systemErrorText());

        // The temporary file and the rename both go through this one open folder, so they stay
        // together even if its path is moved meanwhile.
        return replaceWhole (folder.get(), file.getFileName(), data, size, mode);
    }

    WholeRead readWhole (const juce::File& file, size_t maxBytes, juce::MemoryBlock& bytes, ReadOptions options)
    {
        // Emptied before any check, so an early return never leaves old content behind.
        bytes.reset();
        const auto* path = file.getFullPathName().toRawUTF8();
        struct stat info
        {};

        // Opening some devices does something: what isn't a regular file is not even opened.
        if ((options.followLinks ? ::stat (path, &info) : ::lstat (path, &info)) != 0)
            return errno == ENOENT ? WholeRead::absent : WholeRead::unusable;

        if (! S_ISREG (info.st_mode))
            return WholeRead::unusable;

        const Descriptor in (::open (path, readFlags | (options.followLinks ? 0 : O_NOFOLLOW)));
        return readOpened (in.get(), maxBytes, bytes, options);
    }

    WholeRead readWholeBelow (const juce::File& folder,
                              const juce::String& relativePath,
                              size_t maxBytes,
                              juce::MemoryBlock& bytes)
    {
        bytes.reset();
        const auto names = juce::StringArray::fromTokens (relativePath, "/", "");

        if (names.isEmpty() || names.size() > maxNamesBelow)
            return WholeRead::unusable;

        // An empty name comes from a leading, trailing or doubled slash: "/a" splits into "" and
        // "a", so an absolute path is refused here.
        for (const auto& name : names)
            if (name.isEmpty() || name == "." || name == "..")
                return WholeRead::unusable;

        // The folder is the one the caller chose, so a link there is taken; nothing below it is.
        Descriptor at (::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC));

        // ENOTDIR counts as absent: nothing can lie below something that isn't a folder.
        if (! at.isOpen())
            return errno == ENOENT || errno == ENOTDIR ? WholeRead::absent : WholeRead::unusable;

        // For "a/b/c" this opens a, then b inside the open a, then reads c inside the open b. A
        // link swapped in between the fstatat and the open still fails, through O_NOFOLLOW.
        for (int i = 0; i < names.size(); ++i)
        {
            const auto* name = names[i].toRawUTF8();
            struct stat info
            {};

            if (::fstatat (at.get(), name, &info, AT_SYMLINK_NOFOLLOW) != 0)
                return errno == ENOENT ? WholeRead::absent : WholeRead::unusable;

            if (i == names.size() - 1)
            {
                if (! S_ISREG (info.st_mode))
                    return WholeRead::unusable;

                const Descriptor in (::openat (at.get(), name, readFlags | O_NOFOLLOW));
                return readOpened (in.get(), maxBytes, bytes, {});
            }

            if (! S_ISDIR (info.st_mode))
                return WholeRead::unusable;

            // The new folder is opened through the old descriptor before at takes it over.
            at = Descriptor (::openat (at.get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));

            if (! at.isOpen())
                return WholeRead::unusable;
        }

        // The loop returns at the last name and there is at least one, so this only completes the
        // function.
        return WholeRead::unusable;
    }

    // The descriptor stays the caller's to close. The size limit is held against the whole file,
    // even when the offset stands further in.
    WholeRead readWhole (int descriptor, size_t maxBytes, juce::MemoryBlock& bytes)
    {
        bytes.reset();
        return readOpened (descriptor, maxBytes, bytes, {});
    }
} // namespace vorcenter
