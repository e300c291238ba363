#pragma once

#include <juce_core/juce_core.h>

namespace vorcenter
{

    // Where plug-ins live on Linux, and where the application keeps its install receipts. Hosts look
    // for each format in the user's home (~/.vst3, ~/.clap, ~/.lv2) and under the system's library
    // folders (/usr/local/lib/vst3, /usr/lib/vst3, ...), which belong to the package manager.
    struct PluginFolders
    {
        juce::File home;
        juce::File dataHome; // $XDG_DATA_HOME, else ~/.local/share
        juce::Array<juce::File> systemLibraries { juce::File ("/usr/local/lib"), juce::File ("/usr/lib") };

        // The user's folder of a format: home/.vst3 for "vst3".
        juce::File userFolder (const juce::String& format) const;

        // The system's folders of a format, in the order hosts search them.
        juce::Array<juce::File> systemFolders (const juce::String& format) const;

        juce::File receipts() const;

        // The folders of the user running this process.
        static PluginFolders forThisUser();
    };
} // namespace vorcenter
