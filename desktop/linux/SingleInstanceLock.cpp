#include "desktop/linux/SingleInstanceLock.h"

#include <juce_events/juce_events.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace vorcenter
{

    namespace
    {
        // False when the path does not fit into a socket address.
        bool socketAddress (const juce::File& file, sockaddr_un& address)
        {
            const auto path = file.getFullPathName();
            std::memset (&address, 0, sizeof (address));
            address.sun_family = AF_UNIX;

            if (path.getNumBytesAsUTF8() >= sizeof (address.sun_path))
                return false;

            std::memcpy (address.sun_path, path.toRawUTF8(), path.getNumBytesAsUTF8());
            return true;
        }

        constexpr char commandMark = 'c', windowMark = 'w';

        // Who holds the lock, as the holder wrote it. A holder that has only just taken the lock may
        // not have written yet: an empty file is read again for a moment.
        SingleInstanceLock::Holder holderOf (int fd)
        {
            for (int attempt = 0; attempt < 50; ++attempt)
            {
                char mark = 0;

                if (::pread (fd, &mark, 1, 0) == 1)
                    return mark == commandMark ? SingleInstanceLock::Holder::command
                                               : SingleInstanceLock::Holder::window;

                ::usleep (10000);
            }

            return SingleInstanceLock::Holder::window;
        }

        // The system's words for an error, as a line continues them.
        juce::String reasonOf (int error)
        {
            const juce::String words (std::strerror (error));
            return words.substring (0, 1).toLowerCase() + words.substring (1);
        }
    } // namespace

    juce::File SingleInstanceLock::lockFileFor (const juce::String& appName)
    {
        const auto runtime = juce::SystemStats::getEnvironmentVariable ("XDG_RUNTIME_DIR", {});
        const auto folder =
            juce::File::isAbsolutePath (runtime) && juce::File (runtime).isDirectory()
                ? juce::File (runtime)
                : juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".cache");

        return folder.getChildFile (appName.replaceCharacter (' ', '-').toLowerCase() + ".lock");
    }

    SingleInstanceLock::SingleInstanceLock (const juce::String& appName, Holder self)
        : lockFile (lockFileFor (appName)), socketFile (lockFile.withFileExtension ("socket"))
    {
        const auto reason = take (self);

        if (reason.isNotEmpty())
            problem = "couldn't take the lock " + lockFile.getFullPathName() + " - " + reason;
    }

    juce::String SingleInstanceLock::take (Holder self)
    {
        const auto folder = lockFile.getParentDirectory().getFullPathName();
        ::mkdir (folder.toRawUTF8(), 0700);

        // The folder may be a link (a cache on another disk); what counts is that nobody else can
        // put a file in it, or take ours away.
        const int folderFd = ::open (folder.toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);

        if (folderFd < 0)
            return reasonOf (errno);

        struct stat info = {};
        const auto folderOk = ::fstat (folderFd, &info) == 0;

        // A group that may write is the user's own where each user has a group of their own.
        const auto othersWrite =
            (info.st_mode & S_IWOTH) != 0 || ((info.st_mode & S_IWGRP) != 0 && info.st_gid != ::getegid());

        if (! folderOk || info.st_uid != ::geteuid() || othersWrite)
        {
            ::close (folderFd);
            return folderOk && info.st_uid == ::geteuid() ? "others may write in its folder" : "its folder isn't yours";
        }

        // Close-on-exec: a terminal or installer we start must not keep the lock after we quit.
        // Non-blocking: a FIFO in its place would hold the open for good.
        fd = ::openat (folderFd, lockFile.getFileName().toRawUTF8(),
                       O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
        const auto openError = errno;
        ::close (folderFd);

        if (fd < 0)
            return openError == EISDIR  ? "a folder is in its place"
                   : openError == ELOOP ? "a link is in its place"
                                        : reasonOf (openError);

        // Only a plain file of ours is locked and written to.
        if (::fstat (fd, &info) != 0 || ! S_ISREG (info.st_mode) || info.st_uid != ::geteuid())
        {
            release();
            return "it isn't a plain file of yours";
        }

        if (::flock (fd, LOCK_EX | LOCK_NB) != 0)
        {
            const auto lockError = errno;

            if (lockError == EWOULDBLOCK)
            {
                blocked = true;
                other = holderOf (fd);
            }

            release();
            return blocked ? juce::String() : reasonOf (lockError);
        }

        // The mark only tells another copy which kind holds the lock; without it that copy takes a window.
        const auto mark = self == Holder::command ? commandMark : windowMark;

        if (::ftruncate (fd, 0) == 0)
            juce::ignoreUnused (::pwrite (fd, &mark, 1, 0));

        return {};
    }

    void SingleInstanceLock::release()
    {
        ::close (fd);
        fd = -1;
    }

    SingleInstanceLock::~SingleInstanceLock()
    {
        if (listener >= 0)
        {
            shutdown (listener, SHUT_RDWR); // wakes the accept below
            listening.join();
            close (listener);
            unlink (socketFile.getFullPathName().toRawUTF8());
        }

        if (fd >= 0)
            close (fd);
    }

    void SingleInstanceLock::listenForLaunches (std::function<void()> onLaunch)
    {
        sockaddr_un address;
        if (fd < 0 || listener >= 0 || ! socketAddress (socketFile, address))
            return;

        // Only the lock's holder gets here, so a socket left by a copy that died is stale.
        unlink (address.sun_path);
        listener = socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);

        const auto oldMask = umask (0077);
        const auto bound = listener >= 0 && bind (listener, (const sockaddr*) &address, sizeof (address)) == 0;
        umask (oldMask);

        if (! bound || ::listen (listener, 4) != 0)
        {
            if (listener >= 0)
                close (listener);
            listener = -1;
            return;
        }

        listening = std::thread (
            [this, onLaunch = std::move (onLaunch)]
            {
                for (;;)
                {
                    const auto connection = accept4 (listener, nullptr, nullptr, SOCK_CLOEXEC);

                    if (connection < 0)
                    {
                        if (errno == EINTR || errno == ECONNABORTED)
                            continue;
                        return; // shut down
                    }

                    close (connection);
                    juce::MessageManager::callAsync (onLaunch);
                }
            });
    }

    void SingleInstanceLock::notifyRunningCopy() const
    {
        sockaddr_un address;
        if (! socketAddress (socketFile, address))
            return;

        const auto connection = socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (connection < 0)
            return;

        connect (connection, (const sockaddr*) &address, sizeof (address));
        close (connection);
    }
} // namespace vorcenter
