#pragma once

#include <juce_core/juce_core.h>

// Hands addresses and files to the desktop. On Linux no shell ever sees the text:
// the tool is started directly with the text as one argument.
namespace platform
{
    // Opens an address in the default browser; true when the hand-off could be started.
    bool openAddress (const juce::String& address);

    // Opens a file with its default application (a package: the installer).
    bool openFile (const juce::File& file);

    // Runs an executable script in a terminal window.
    bool openInTerminal (const juce::File& script);

    // Starts a program found on PATH with the given arguments, without a shell, detached,
    // and reaps it when it ends. False when it could not be started.
    bool startDetached (const juce::StringArray& command);
} // namespace platform
