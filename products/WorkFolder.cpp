/*
 * Resolves the cache folder from the environment, or else from the home folder.
 */
#include "products/WorkFolder.h"

namespace vorcenter
{
    juce::File workFolderPath()
    {
        auto cache = juce::SystemStats::getEnvironmentVariable ("XDG_CACHE_HOME", {});
        // Unset gives an empty string, which like a relative path falls back to ~/.cache.
        auto base = juce::File::isAbsolutePath (cache)
                        ? juce::File (cache)
                        : juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".cache");

        base.createDirectory();
        return base.getChildFile ("Vorlane Center");
    }
} // namespace vorcenter
