#include "files/WholeFile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vorcenter
{
    bool writeAll (int descriptor, const void* data, size_t size)
    {
        auto* bytes = static_cast<const char*> (data);

        while (size > 0)
        {
            const auto written = ::write (descriptor, bytes, size);

            if (written < 0 && errno == EINTR)
                continue;

            if (written <= 0)
                return false;

            bytes += written;
            size -= (size_t) written;
        }

        return true;
    }

    bool replaceWhole (const juce::File& file, const void* data, size_t size, bool flushToDisk)
    {
        // mkostemp makes the name unique and creates it exclusively, so no link is ever followed.
        auto pattern = file.getSiblingFile ("." + file.getFileName() + ".XXXXXX").getFullPathName().toStdString();
        const auto fd = ::mkostemp (pattern.data(), O_CLOEXEC);

        if (fd < 0)
            return false;

        auto ok = writeAll (fd, data, size) && (! flushToDisk || ::fsync (fd) == 0);
        ok = ::close (fd) == 0 && ok;

        if (! ok || std::rename (pattern.c_str(), file.getFullPathName().toRawUTF8()) != 0)
        {
            ::unlink (pattern.c_str());
            return false;
        }

        return true;
    }

    WholeRead readWhole (const juce::File& file, size_t maxBytes, juce::MemoryBlock& bytes)
    {
        bytes.reset();
        const auto fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);

        if (fd < 0)
            return errno == ENOENT ? WholeRead::absent : WholeRead::unusable;

        struct stat info
        {};
        auto result = WholeRead::unusable;

        if (::fstat (fd, &info) == 0 && S_ISREG (info.st_mode) && (juce::uint64) info.st_size <= maxBytes)
        {
            // One byte more than allowed shows a file that grew meanwhile.
            juce::HeapBlock<char> buffer (maxBytes + 1);
            size_t got = 0;

            for (;;)
            {
                const auto n = ::read (fd, buffer.get() + got, maxBytes + 1 - got);

                if (n < 0 && errno == EINTR)
                    continue;

                if (n <= 0)
                {
                    if (n == 0 && got <= maxBytes)
                    {
                        bytes.append (buffer.get(), got);
                        result = WholeRead::read;
                    }

                    break;
                }

                got += (size_t) n;

                if (got > maxBytes)
                    break;
            }
        }

        ::close (fd);
        return result;
    }
} // namespace vorcenter
