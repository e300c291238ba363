/*
 * Keeps a transfer's bytes in a named file inside a private folder, with a validator in a second
 * file beside it, so that a later transfer can continue where one stopped. kept and replayKept
 * offer what is already on disk; then begin fixes the starting offset and allocates the buffer
 * that write needs, write gathers pieces, and end flushes them. The count in held includes bytes
 * still in the buffer, so isIntact can only match it to the file after a flush. settleAfter then
 * decides what stays on disk.
 */
#include "products/PartialFile.h"

#include "files/PrivateFolder.h"
#include "files/WholeFile.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace vorcenter
{
    namespace
    {
        constexpr int maxValidatorBytes = 256;
        constexpr size_t writeBufferSize = 512 * 1024;
        constexpr int replayBufferSize = 1 << 20;

        using Kind = TransferSink::Verdict::Kind;

        // Gives -1 for a closed descriptor, a failed fstat or anything but a regular file, so 0
        // always means a real, empty file.
        juce::int64 sizeOf (int fd)
        {
            struct stat s;
            return fd >= 0 && ::fstat (fd, &s) == 0 && S_ISREG (s.st_mode) ? (juce::int64) s.st_size : -1;
        }
    } // namespace

    PartialFile::PartialFile (std::shared_ptr<const PrivateFolder> folderIn,
                              const juce::String& nameIn,
                              Bounds boundsIn)
        : folder (std::move (folderIn)), name (nameIn), validatorName (validatorNameFor (nameIn)), bounds (boundsIn)
    {
        fd = folder->openExisting (name);

        // A validator is read only for a file that already existed. A newly created one has no
        // bytes to vouch for, so a validator left under its name is removed.
        if (fd >= 0)
            validator = folder->readSmall (validatorName, maxValidatorBytes).trim();
        else if ((fd = folder->createNew (name)) >= 0)
            folder->remove (validatorName);
    }

    PartialFile::~PartialFile()
    {
        close();
    }

    juce::String PartialFile::validatorNameFor (const juce::String& partialName)
    {
        return partialName + ".validator";
    }

    bool PartialFile::isIntact() const
    {
        // The name must still lead to the open descriptor: a file renamed or replaced meanwhile
        // could have the right size and yet not be the one written.
        return sizeOf (fd) == held && folder->names (name, fd);
    }

    void PartialFile::settleAfter (Transfer::Outcome outcome)
    {
        switch (outcome)
        {
            // These bytes can't be continued, so both files go.
            case Transfer::Outcome::writeFailed:
            case Transfer::Outcome::wrongSize:
                discard();
                return;

            case Transfer::Outcome::answered:
                // The bytes stay but lose their validator, in memory and on disk.
                keepValidator ({});
                return;

            case Transfer::Outcome::running:
            case Transfer::Outcome::cancelled:
            case Transfer::Outcome::couldNotStart:
            case Transfer::Outcome::failed:
            case Transfer::Outcome::tooLarge:
                // Bytes received so far stay for a later continuation. Only an empty file is
                // dropped, and only while the name still leads to it.
                if (sizeOf (fd) == 0 && folder->names (name, fd))
                    discard();

                return;
        }
    }

    void PartialFile::discard()
    {
        folder->remove (name);
        keepValidator ({});
    }

    void PartialFile::close()
    {
        if (fd >= 0)
            ::close (fd);

        fd = -1;
    }

    //==============================================================================
    TransferSink::Kept PartialFile::kept()
    {
        return { juce::jmax ((juce::int64) 0, sizeOf (fd)), validator };
    }

    bool PartialFile::replayKept (juce::int64 size, const std::function<bool (const char*, size_t)>& take)
    {
        juce::HeapBlock<char> buffer (replayBufferSize);

        for (juce::int64 done = 0; done < size;)
        {
            // pread leaves the file offset alone. With 2.5 MiB kept, the reads ask for 1, 1 and
            // 0.5 MiB; a short read just advances done by less.
            const auto got =
                ::pread (fd, buffer.get(), (size_t) juce::jmin ((juce::int64) replayBufferSize, size - done), done);

            if (got < 0 && errno == EINTR)
                continue;

            // Zero bytes before size is reached means the file is shorter than promised, which
            // fails like a read error or a refusal by take.
            if (got <= 0 || ! take (buffer.get(), (size_t) got))
                return false;

            done += got;
        }

        return true;
    }

    TransferSink::Verdict PartialFile::begin (const Answer& answer)
    {
        pending.malloc (writeBufferSize);
        pendingBytes = 0;
        const auto size = sizeOf (fd);

        if (answer.from > 0)
        {
            // A continuation must start exactly at the file's end: a shorter file would get a
            // hole, a longer one would keep old bytes past the new ones.
            if (size != answer.from || ::lseek (fd, (off_t) answer.from, SEEK_SET) != (off_t) answer.from)
                return { Kind::cannotWrite, "the partial file changed, or can't be opened: " + name };
        }
        // An empty file is left alone: truncating makes some file systems write the whole file out
        // when it is closed.
        else if (size < 0 || (size > 0 && ::ftruncate (fd, 0) != 0) || ::lseek (fd, 0, SEEK_SET) != 0)
        {
            return cannotWrite (errno);
        }

        // Bytes already on disk count towards the size limit.
        held = answer.from;

        if (bounds.size > 0 && answer.total >= 0 && answer.total != bounds.size)
            return { Kind::wrongSize, "the answer announces " + juce::String (answer.total) + " bytes, not "
                                          + juce::String (bounds.size) };

        keepValidator (answer.validator);
        return {};
    }

    TransferSink::Verdict PartialFile::write (const char* data, size_t size)
    {
        // Checked before anything is buffered. With a size of 1000 and 400 bytes kept, 600 more
        // are accepted, but 601 would make 1001 and are refused.
        if (bounds.size > 0 && held + (juce::int64) size > bounds.size)
            return { Kind::wrongSize, "the body runs past " + juce::String (bounds.size) + " bytes" };

        // Earlier bytes must go out first to keep the order. With 500 KiB pending, a 16 KiB piece
        // exceeds 512 KiB, so the 500 are written and the 16 start the buffer afresh.
        if (pendingBytes + size > writeBufferSize)
        {
            if (auto verdict = flush(); ! verdict.isAccepted())
                return verdict;
        }

        if (size >= writeBufferSize)
        {
            if (auto verdict = writeOut (data, size); ! verdict.isAccepted())
                return verdict;
        }
        else
        {
            std::memcpy (pending.get() + pendingBytes, data, size);
            pendingBytes += size;
        }

        held += (juce::int64) size;
        return {};
    }

    TransferSink::Verdict PartialFile::end (bool wholeBody)
    {
        // A body cut short isn't held to the size; its buffered bytes are still flushed so that
        // they can be continued.
        if (wholeBody && bounds.size > 0 && held != bounds.size)
            return { Kind::wrongSize,
                     "the body ended at " + juce::String (held) + " bytes, not " + juce::String (bounds.size) };

        return flush();
    }

    TransferSink::Verdict PartialFile::flush()
    {
        const auto bytes = pendingBytes;
        pendingBytes = 0;
        return bytes == 0 ? Verdict() : writeOut (pending.get(), bytes);
    }

    // Large pieces: far fewer calls than the pieces a transfer hands over.
    TransferSink::Verdict PartialFile::writeOut (const char* data, size_t size)
    {
        // Applies only when no size is known in advance. With 1,000,000 bytes to keep free and
        // 1,500,000 available, writing 524,288 would leave 975,712 and is refused.
        if (bounds.size <= 0 && bounds.keepFreeBytes > 0)
        {
            struct statvfs space;

            if (::fstatvfs (fd, &space) != 0
                || (juce::int64) space.f_bavail * (juce::int64) space.f_frsize - (juce::int64) size
                       < bounds.keepFreeBytes)
                return { Kind::cannotWrite,
                         "the disk's free space would fall below " + juce::String (bounds.keepFreeBytes) + " bytes" };
        }

        // Cleared so that an old error isn't reported; a failure that sets none is reported as a
        // full disk.
        errno = 0;

        if (! writeAll (fd, data, size))
            return cannotWrite (errno != 0 ? errno : ENOSPC);

        return {};
    }

    // Only a validator that came with the bytes held may guard their continuation.
    void PartialFile::keepValidator (const juce::String& text)
    {
        validator = text;

        // If saving fails, the copy in memory is cleared too, so that it never differs from the
        // one on disk.
        if (text.isEmpty() || ! folder->replaceWhole (validatorName, text.toRawUTF8(), text.getNumBytesAsUTF8()))
        {
            validator = {};
            folder->remove (validatorName);
        }
    }

    TransferSink::Verdict PartialFile::cannotWrite (int error) const
    {
        juce::String text = "could not write " + name;

        if (error != 0)
            text << ": " << std::strerror (error);

        return { Kind::cannotWrite, text };
    }
} // namespace vorcenter
