#pragma once

#include <juce_core/juce_core.h>

// Hands addresses and files to the desktop (desktop/linux, desktop/mac). On Linux no shell
// ever sees the text: the tool is started directly with the text as one argument, and reaped
// when it ends.
namespace vorcenter
{
    // Opens an address in the default browser; true when the hand-off could be started.
    bool openAddress (const juce::String& address);

    // Opens a file with its default application (a package: the installer).
    bool openFile (const juce::File& file);

    // Runs a program found on PATH in this process's own terminal, with our standard input, output
    // and error and nothing else of ours, and waits for it: its exit status, or -1 when it couldn't
    // start or was ended by a signal. For the command line, which has no terminal window to open.
    int runHere (const juce::StringArray& command);

    // Runs a bash script in a terminal window; false when no terminal could be started.
    // On Linux: x-terminal-emulator, else the first of gnome-terminal, konsole, xfce4-terminal
    // and xterm that is on PATH.
    bool openInTerminal (const juce::File& script);
} // namespace vorcenter
