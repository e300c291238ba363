/*
 * Holds an exclusive flock on a per-user file for the object's lifetime; fd stays -1 when the lock
 * was not gained.
 */
#include "platform/SingleInstanceLock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

juce::File SingleInstanceLock::lockFileFor (const juce::String& appName)
{
    const auto runtime = juce::SystemStats::getEnvironmentVariable ("XDG_RUNTIME_DIR", {});
    const auto folder = juce::File::isAbsolutePath (runtime) && juce::File (runtime).isDirectory()
                            ? juce::File (runtime)
                            : juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".cache");

    // "My App" gives "my-app.lock", so names differing only in case or in space against hyphen
    // share one lock.
    return folder.getChildFile (appName.replaceCharacter (' ', '-').toLowerCase() + ".lock");
}

SingleInstanceLock::SingleInstanceLock (const juce::String& appName)
{
    auto file = lockFileFor (appName);
    file.getParentDirectory().createDirectory();

    // Close-on-exec: a terminal or installer we start must not keep the lock after we quit.
    fd = open (file.getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);

    if (fd >= 0 && flock (fd, LOCK_EX | LOCK_NB) != 0)
    {
        // Read errno before close can change it; EWOULDBLOCK means another open of the file holds
        // the lock.
        blocked = (errno == EWOULDBLOCK);
        close (fd);
        fd = -1;
    }
}

SingleInstanceLock::~SingleInstanceLock()
{
    // Closing releases the lock, and the file stays for the next start.
    if (fd >= 0)
        close (fd);
}
