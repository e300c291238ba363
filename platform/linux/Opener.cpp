/*
 * Starts other programs for the user: a browser, a file's own application or a terminal running a
 * script. On Linux and BSD the three open functions only build an argument list; startDetached
 * spawns it and leaves a background thread to reap the child. Elsewhere they go through JUCE's own
 * launch calls. On Linux and BSD true means the program was started, not that it then opened
 * anything.
 */
#include "platform/Opener.h"

#if JUCE_LINUX || JUCE_BSD
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char** environ;
#endif

namespace platform
{
#if JUCE_LINUX || JUCE_BSD
    bool startDetached (const juce::StringArray& command)
    {
        if (command.isEmpty())
            return false;

        std::vector<std::string> args;
        for (const auto& arg : command)
            args.push_back (arg.toStdString());

        // argv holds bare pointers into the strings of args, so args must be complete before this
        // loop and stay unchanged until the spawn: growing it could move the strings.
        std::vector<char*> argv;
        for (auto& arg : args)
            argv.push_back (arg.data());
        argv.push_back (nullptr);

        posix_spawnattr_t attributes;
        posix_spawnattr_init (&attributes);
        // Its own session, so that the terminal or browser outlives us and gets none of our signals.
        posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSID);

        pid_t pid = 0;
        // posix_spawnp searches PATH for a bare name and returns the error number itself instead
        // of setting errno, so 0 alone means started.
        const auto result = posix_spawnp (&pid, argv[0], nullptr, &attributes, argv.data(), environ);
        posix_spawnattr_destroy (&attributes);

        if (result != 0)
            return false;

        // Nobody waits for the child's result, but somebody must reap it.
        std::thread (
            [pid]
            {
                // A signal may interrupt the wait, so EINTR repeats it.
                int status = 0;
                while (waitpid (pid, &status, 0) < 0 && errno == EINTR)
                {}
            })
            .detach();

        return true;
    }

    bool openAddress (const juce::String& address)
    {
        return startDetached ({ "xdg-open", address });
    }

    bool openFile (const juce::File& file)
    {
        return startDetached ({ "xdg-open", file.getFullPathName() });
    }

    bool openInTerminal (const juce::File& script)
    {
        return startDetached ({ "x-terminal-emulator", "-e", script.getFullPathName() });
    }
#else
    bool startDetached (const juce::StringArray&)
    {
        return false;
    }

    bool openAddress (const juce::String& address)
    {
        return juce::URL (address).launchInDefaultBrowser();
    }

    bool openFile (const juce::File& file)
    {
        return file.startAsProcess ({});
    }

    bool openInTerminal (const juce::File& script)
    {
        // A ".command" file with execute permission opens in Terminal.
        return script.startAsProcess ({});
    }
#endif
} // namespace platform
