#include "platform/WorkFolder.h"

#include <sys/stat.h>

namespace platform
{
    juce::File makeWorkFolder()
    {
        auto cache = juce::SystemStats::getEnvironmentVariable ("XDG_CACHE_HOME", {});
        auto base = juce::File::isAbsolutePath (cache)
                        ? juce::File (cache)
                        : juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".cache");

        base.createDirectory();
        auto folder = base.getChildFile ("Vorlane Center");
        const auto path = folder.getFullPathName().toRawUTF8();

        if (mkdir (path, 0700) != 0)
            chmod (path, 0700); // an older copy of the folder may have been made with looser rights

        return folder;
    }
} // namespace platform
