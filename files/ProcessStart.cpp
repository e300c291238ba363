/*
 * Puts the standard descriptors and HOME in order for the rest of the process. settle does the
 * descriptors first, because looking up the password entry may itself open files, and stops at the
 * first problem; an empty string means that all is well. A HOME that is already absolute is kept
 * without asking for the entry.
 */
#include "files/ProcessStart.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace vorcenter
{
    namespace
    {
        bool isAbsolute (const juce::String& path)
        {
            return path.startsWithChar ('/');
        }

        // The home folder the password entry names for this user; empty when there is no entry.
        juce::String passwordEntryHome()
        {
            const auto suggested = ::sysconf (_SC_GETPW_R_SIZE_MAX);
            // sysconf gives -1 when it has no suggestion; the buffer then starts at 16384 bytes.
            std::vector<char> buffer ((size_t) (suggested > 0 ? suggested : 16384));
            passwd entry {};
            passwd* found = nullptr;

            // ERANGE means that the buffer is too small for the entry. It doubles until it holds
            // at least 1 MiB, from 16384 after six rounds; if that is still too small, found stays
            // null and the result is empty.
            while (::getpwuid_r (::getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE
                   && buffer.size() < 1024 * 1024)
                buffer.resize (buffer.size() * 2);

            return found != nullptr && found->pw_dir != nullptr ? juce::String::fromUTF8 (found->pw_dir)
                                                                : juce::String();
        }
    } // namespace

    juce::String ProcessStart::settle()
    {
        if (! openStandardDescriptors())
            return "couldn't open /dev/null for a closed standard descriptor";

        return settleHome();
    }

    bool ProcessStart::openStandardDescriptors()
    {
        for (int fd = 0; fd <= 2; ++fd)
        {
            // Only EBADF means closed; a descriptor that is open, wherever it leads, is left
            // alone.
            if (::fcntl (fd, F_GETFD) != -1 || errno != EBADF)
                continue;

            // The lowest free number is this one, as those below it are open.
            const auto opened = ::open ("/dev/null", O_RDWR);

            if (opened < 0)
                return false;

            if (opened != fd)
            {
                const auto moved = ::dup2 (opened, fd) == fd;
                ::close (opened);

                if (! moved)
                    return false;
            }
        }

        return true;
    }

    juce::String ProcessStart::settleHome()
    {
        const auto* variable = std::getenv ("HOME");
        const auto given = variable != nullptr ? juce::String::fromUTF8 (variable) : juce::String();

        if (isAbsolute (given))
            return {};

        const auto home = homeFolder (given, passwordEntryHome());

        // This changes the environment of the whole process, so it must run before other threads
        // read it.
        if (home.isEmpty() || ::setenv ("HOME", home.toRawUTF8(), 1) != 0)
            return "HOME is " + (given.isEmpty() ? juce::String ("empty") : "not an absolute path (" + given + ")")
                   + " and your password entry names no home folder either";

        return {};
    }

    // Works on its arguments alone: "work" and "/home/a" give "/home/a", "work" and an empty entry
    // give an empty string.
    juce::String ProcessStart::homeFolder (const juce::String& variable, const juce::String& passwordEntry)
    {
        if (isAbsolute (variable))
            return variable;

        return isAbsolute (passwordEntry) ? passwordEntry : juce::String();
    }
} // namespace vorcenter
