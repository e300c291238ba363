#include "files/TreeFlush.h"

#include "files/Descriptor.h"
#include "files/TreeRemoval.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace vorcenter
{
    namespace
    {
        // Every file and folder below, folders after what they hold, by their paths from folder. Only
        // for trees this process made: a path is opened whole, and only its last name never follows a link.
        bool collect (int folder,
                      const std::string& path,
                      int depth,
                      std::vector<std::string>& files,
                      std::vector<std::string>& folders)
        {
            if (depth > maxFlushDepth)
                return false;

            std::vector<std::string> inside;
            {
                // Closed before going down: a deep tree costs paths, not descriptors.
                const Descriptor opened (
                    ::openat (folder, path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));

                if (! opened.isOpen())
                    return false;

                for (const auto& name : namesIn (opened.get(), "."))
                {
                    struct stat info;

                    if (::fstatat (opened.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
                        return false;

                    if (S_ISREG (info.st_mode))
                        files.push_back (path + "/" + name);
                    else if (S_ISDIR (info.st_mode))
                        inside.push_back (path + "/" + name);
                }
            }

            for (const auto& below : inside)
                if (! collect (folder, below, depth + 1, files, folders))
                    return false;

            folders.push_back (path);
            return true;
        }

        bool flushOne (int folder, const std::string& path, int flags, bool wait)
        {
            const Descriptor fd (::openat (folder, path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));

            if (! fd.isOpen())
                return false;

            if (! wait)
            {
#if defined(__linux__)
                // Only a hint: a file system that can't start it early still flushes on the wait.
                ::sync_file_range (fd.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
                return true;
            }

            return ::fsync (fd.get()) == 0 || errno == EINVAL;
        }
        constexpr int flushThreads = 8;
    } // namespace

    bool flushTree (int parent, const std::string& name)
    {
        struct stat info;

        if (::fstatat (parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
            return false;

        std::vector<std::string> files, folders;

        if (S_ISREG (info.st_mode))
            files.push_back (name);
        else if (! S_ISDIR (info.st_mode) || ! collect (parent, name, 0, files, folders))
            return false;

        for (const auto& file : files)
            if (! flushOne (parent, file, O_RDONLY, false))
                return false;

        // Each fsync ends in a flush of the disk's cache; flushes asked for at once are merged into
        // one, so a few threads wait for them side by side. Joined before this returns.
        std::atomic<size_t> next { 0 };
        std::atomic<bool> failed { false };
        const auto count = files.size() + folders.size();
        const auto work = [&]
        {
            for (auto i = next++; i < count && ! failed.load(); i = next++)
                if (! (i < files.size() ? flushOne (parent, files[i], O_RDONLY, true)
                                        : flushOne (parent, folders[i - files.size()], O_RDONLY | O_DIRECTORY, true)))
                    failed = true;
        };

        std::vector<std::thread> helpers;

        for (size_t i = 1; i < juce::jmin ((size_t) flushThreads, count); ++i)
            helpers.emplace_back (work);

        work();

        for (auto& helper : helpers)
            helper.join();

        return ! failed.load() && (::fsync (parent) == 0 || errno == EINVAL);
    }
} // namespace vorcenter
