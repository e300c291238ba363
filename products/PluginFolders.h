#pragma once

#include <juce_core/juce_core.h>

namespace vorcenter
{

    // Where plug-ins live on Linux, and where the application keeps its install receipts. Hosts look
    // for each format in the user's home (~/.vst3, ~/.clap, ~/.lv2), in the folders listed by
    // VST3_PATH, CLAP_PATH and LV2_PATH, and under the system's library folders
    // (/usr/local/lib/vst3, /usr/lib/vst3, ...), which belong to the package manager.
    struct PluginFolders
    {
        juce::File home;
        juce::File dataHome; // $XDG_DATA_HOME, else ~/.local/share
        juce::Array<juce::File> systemLibraries { juce::File ("/usr/local/lib"), juce::File ("/usr/lib") };

        // The search lists hosts read from the environment, by format ("vst3" -> $VST3_PATH), as given.
        juce::StringPairArray hostPaths;

        // The user's folder of a format: home/.vst3 for "vst3".
        juce::File userFolder (const juce::String& format) const;

        // The folders a format's host path lists, colon-separated as hosts read it, in its order:
        // absolute entries only, each named once, and at most maxHostFolders of them.
        juce::Array<juce::File> hostFolders (const juce::String& format) const;

        // The system's folders of a format, in the order hosts search them.
        juce::Array<juce::File> systemFolders (const juce::String& format) const;

        // Where installed copies of a format are looked for: the user's folder, the host path's
        // folders, then the system's, each once.
        juce::Array<juce::File> searchFolders (const juce::String& format) const;

        juce::File receipts() const;

        // Where the installer moves what stood in a bundle's place that wasn't ours:
        // $XDG_DATA_HOME/Vorlane Center/replaced, else ~/.local/share/Vorlane Center/replaced, the
        // first that lies neither in nor around a folder hosts scan (a host loads any bundle below
        // its folders). None when both do.
        juce::File replaced() const;

        // Whether a folder lies in, is, or holds a folder that hosts search for some format, by its
        // path and by the path its links lead to.
        bool isScanned (const juce::File& folder) const;

        // The folders of the user running this process.
        static PluginFolders forThisUser();

        // Each folder searched costs a look on every probe; a longer list is cut.
        static constexpr int maxHostFolders = 16;

        // An entry longer than this is no folder a host could open, and a host path longer than
        // maxHostPathLength is not read at all.
        static constexpr int maxFolderPathLength = 1024;
        static constexpr int maxHostPathLength = 64 * 1024;
    };
} // namespace vorcenter
