#include "platform/WorkFolder.h"

namespace platform
{
    juce::File workFolderPath()
    {
        // The temporary-files location is private to the user here.
        return juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("Vorlane Center");
    }
} // namespace platform
