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
        lockFile.getParentDirectory().createDirectory();

        // Close-on-exec: a terminal or installer we start must not keep the lock after we quit.
        fd = open (lockFile.getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);

        if (fd >= 0 && flock (fd, LOCK_EX | LOCK_NB) != 0)
        {
            blocked = (errno == EWOULDBLOCK);

            if (blocked)
                other = holderOf (fd);

            close (fd);
            fd = -1;
            return;
        }

        if (fd >= 0)
        {
            const auto mark = self == Holder::command ? commandMark : windowMark;
            struct stat info;

            // Only a plain file of ours is written to.
            if (::fstat (fd, &info) == 0 && S_ISREG (info.st_mode) && info.st_uid == ::geteuid()
                && ::ftruncate (fd, 0) == 0)
                juce::ignoreUnused (::pwrite (fd, &mark, 1, 0));
        }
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
