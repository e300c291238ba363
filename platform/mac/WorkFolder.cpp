#include "platform/WorkFolder.h"

namespace platform
{
    juce::File makeWorkFolder()
    {
        // The temporary-files location is private to the user here.
        auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("Vorlane Center");
        folder.createDirectory();
        return folder;
    }
} // namespace platform
