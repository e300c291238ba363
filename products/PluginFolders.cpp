#include "products/PluginFolders.h"

namespace vorcenter
{

    juce::File PluginFolders::userFolder (const juce::String& format) const
    {
        return home.getChildFile ("." + format);
    }

    juce::Array<juce::File> PluginFolders::systemFolders (const juce::String& format) const
    {
        juce::Array<juce::File> folders;

        for (const auto& library : systemLibraries)
            folders.add (library.getChildFile (format));

        return folders;
    }

    juce::File PluginFolders::receipts() const
    {
        return dataHome.getChildFile ("Vorlane Center").getChildFile ("receipts");
    }

    PluginFolders PluginFolders::forThisUser()
    {
        PluginFolders folders;
        folders.home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);

        // A relative XDG_DATA_HOME is invalid and ignored, as the base-directory rules say.
        const auto data = juce::SystemStats::getEnvironmentVariable ("XDG_DATA_HOME", {});
        folders.dataHome =
            juce::File::isAbsolutePath (data) ? juce::File (data) : folders.home.getChildFile (".local/share");
        return folders;
    }
} // namespace vorcenter
