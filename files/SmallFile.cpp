#include "files/SmallFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vorcenter
{
    juce::MemoryBlock readFileStart (const juce::File& file, size_t maxBytes, bool followLinks)
    {
        const auto& pathName = file.getFullPathName();
        const auto* path = pathName.toRawUTF8();
        struct stat info = {};

        // Opening some devices does something; those are not even opened.
        if ((followLinks ? ::stat (path, &info) : ::lstat (path, &info)) != 0 || ! S_ISREG (info.st_mode))
            return {};

        const int fd = ::open (path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (followLinks ? 0 : O_NOFOLLOW));

        if (fd < 0)
            return {};

        // The path may have been swapped since the stat: what counts is what was opened.
        juce::MemoryBlock bytes;

        if (::fstat (fd, &info) == 0 && S_ISREG (info.st_mode))
        {
            bytes.setSize ((size_t) juce::jmin ((juce::int64) info.st_size, (juce::int64) maxBytes));
            size_t length = 0;

            while (length < bytes.getSize())
            {
                const auto n = ::read (fd, static_cast<char*> (bytes.getData()) + length, bytes.getSize() - length);

                if (n > 0)
                    length += (size_t) n;
                else if (n == 0 || errno != EINTR)
                    break;
            }

            bytes.setSize (length);
        }

        ::close (fd);
        return bytes;
    }
} // namespace vorcenter
