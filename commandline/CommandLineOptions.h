#pragma once

#include <juce_core/juce_core.h>

namespace vorcenter
{

    // What the program was asked for on its command line: one command, its product ids and flags.
    struct CommandLineOptions
    {
        enum class Command
        {
            window, // no arguments
            help,
            version,
            list,
            install,
            update,
            demo,
            remove,
            mirror
        };

        Command command = Command::window;
        juce::StringArray ids;
        bool json = false, yes = false;
        juce::String mirrorFolder; // --mirror DIR
        bool prune = false;
        juce::int64 limitRate = 0; // --limit-rate, bytes a second for every download at once; 0: the settings file's
        juce::String problem; // not empty: the command line is wrong, and this says how

        static CommandLineOptions parse (const juce::StringArray& arguments);

        static const char* const usage;

        // The exit statuses the command line ends with.
        static constexpr int done = 0, productFailed = 1, misused = 2, catalogueUnusable = 3, busy = 4;
    };
} // namespace vorcenter
