#include "desktop/Opener.h"

#include "desktop/linux/ChildReaper.h"

#include <cerrno>
#include <dirent.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace vorcenter
{
    namespace
    {
        void closeAllButStandardDescriptors (posix_spawn_file_actions_t& actions)
        {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
            posix_spawn_file_actions_addclosefrom_np (&actions, 3);
#else
            // Older C libraries: every descriptor open now, as the system lists them.
            if (auto* open = ::opendir ("/proc/self/fd"))
            {
                const auto own = ::dirfd (open);

                while (auto* entry = ::readdir (open))
                    if (const auto fd = std::atoi (entry->d_name); fd > 2 && fd != own)
                        posix_spawn_file_actions_addclose (&actions, fd);

                ::closedir (open);
            }
#endif
        }

        // Starts a program found on PATH with the given arguments, without a shell; in a session
        // of its own when detached. 0 when it could not be started (not on PATH, not executable).
        pid_t start (const juce::StringArray& command, bool detached)
        {
            if (command.isEmpty())
                return 0;

            std::vector<std::string> args;
            for (const auto& arg : command)
                args.push_back (arg.toStdString());

            std::vector<char*> argv;
            for (auto& arg : args)
                argv.push_back (arg.data());
            argv.push_back (nullptr);

            // The child gets standard input, output and error, and nothing else of ours.
            posix_spawn_file_actions_t actions;
            posix_spawn_file_actions_init (&actions);
            closeAllButStandardDescriptors (actions);

            posix_spawnattr_t attributes;
            posix_spawnattr_init (&attributes);
            // Its own session, so that the terminal or browser outlives us and gets none of our signals.
            if (detached)
                posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSID);

            pid_t pid = 0;
            const auto result = posix_spawnp (&pid, argv[0], &actions, &attributes, argv.data(), environ);
            posix_spawnattr_destroy (&attributes);
            posix_spawn_file_actions_destroy (&actions);

            return result == 0 ? pid : 0;
        }

        // Hands the program to the reaper: nobody waits for it.
        bool startDetached (const juce::StringArray& command)
        {
            const auto pid = start (command, true);

            if (pid == 0)
                return false;

            ChildReaper::instance().reap (pid);
            return true;
        }

        struct Terminal
        {
            const char* program;
            const char* runOption; // what comes before the command and its arguments
        };

        // The user's choice on Debian first, then the desktops' own terminals in a fixed order.
        // Each takes several words after its option as the command's separate arguments: a
        // single word would be split at spaces by some of Debian's wrappers.
        constexpr Terminal terminals[] = {
            { "x-terminal-emulator", "-e" }, { "gnome-terminal", "--" }, { "konsole", "-e" },
            { "xfce4-terminal", "-x" },      { "xterm", "-e" },
        };
    } // namespace

    bool openAddress (const juce::String& address)
    {
        return startDetached ({ "xdg-open", address });
    }

    bool openFile (const juce::File& file)
    {
        return startDetached ({ "xdg-open", file.getFullPathName() });
    }

    int runHere (const juce::StringArray& command)
    {
        const auto pid = start (command, false);
        int status = 0;

        if (pid == 0)
            return -1;

        while (::waitpid (pid, &status, 0) < 0)
            if (errno != EINTR)
                return -1;

        return WIFEXITED (status) ? WEXITSTATUS (status) : -1;
    }

    bool openInTerminal (const juce::File& script)
    {
        for (const auto& terminal : terminals)
            if (startDetached ({ terminal.program, terminal.runOption, "/bin/bash", script.getFullPathName() }))
                return true;

        return false;
    }
} // namespace vorcenter
