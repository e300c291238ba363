#include "platform/WorkFolder.h"

#if JUCE_LINUX || JUCE_BSD
#include <sys/stat.h>
#endif

namespace platform
{
    juce::File makeWorkFolder()
    {
#if JUCE_LINUX || JUCE_BSD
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
#else
        auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("Vorlane Center");
        folder.createDirectory();
        return folder;
#endif
    }
} // namespace platform
