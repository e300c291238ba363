/*
 * Hands addresses, files and scripts to the framework's launchers, and runs a command as a child
 * process whose end it waits for.
 */
#include "desktop/Opener.h"

#include <cerrno>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace vorcenter
{
    bool openAddress (const juce::String& address)
    {
        return juce::URL (address).launchInDefaultBrowser();
    }

    bool openFile (const juce::File& file)
    {
        return file.startAsProcess ({});
    }

    int runHere (const juce::StringArray& command)
    {
        if (command.isEmpty())
            return -1;

        std::vector<std::string> args;
        for (const auto& arg : command)
            args.push_back (arg.toStdString());

        std::vector<char*> argv;
        // Pointers are taken only once args is full: a growing vector moves its strings, and short
        // ones keep their characters inside themselves.
        for (auto& arg : args)
            argv.push_back (arg.data());
        argv.push_back (nullptr);

        // Our own descriptors are close-on-exec; the child keeps standard input, output and error.
        pid_t pid = 0;
        if (posix_spawnp (&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
            return -1;

        int status = 0;
        while (::waitpid (pid, &status, 0) < 0)
            if (errno != EINTR)
                return -1;

        // A child ended by a signal has no exit code and gives -1, the same as one that couldn't
        // be started.
        return WIFEXITED (status) ? WEXITSTATUS (status) : -1;
    }

    bool openInTerminal (const juce::File& script)
    {
        // A ".command" file with execute permission opens in Terminal.
        return script.startAsProcess ({});
    }
} // namespace vorcenter
