#pragma once

#include <juce_core/juce_core.h>

namespace vorcenter
{

    class PrivateFolder;

    // What becomes of a file once its bytes are verified, decided per job when it starts and carried
    // out on the delivery's own thread. It gets the descriptor whose bytes were hashed, under its
    // final name in the work folder, and says in one line what the user should know.
    class HandOver
    {
    public:
        enum class Way
        {
            installer, // opened with the system's default application
            terminal, // made executable and run in a terminal
            archive // unpacked into the user's plug-in folders by the delivery itself (Linux)
        };

        // With mayOpen false (the application is quitting) nothing is opened.
        static juce::String perform (Way, const PrivateFolder&, const juce::String& name, int descriptor, bool mayOpen);

        // For a caller that opens nothing (the command line): a script is made executable, and a
        // package named for the system's installer; the file stays where it is.
        static juce::String leave (Way, const PrivateFolder&, const juce::String& name, int descriptor);

        // The uninstaller's two outcomes.
        static juce::String terminalMessage (bool opened, const juce::File& script);

    private:
        HandOver() = delete;
    };
} // namespace vorcenter
