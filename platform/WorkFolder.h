#pragma once

#include <juce_core/juce_core.h>

namespace platform
{
    // The folder "Vorlane Center" for downloaded packages and the uninstaller script, created
    // if missing (the result is not checked: a failure shows later, when writing into it fails).
    // On macOS it lies in the temporary-files location, which is private to the user there;
    // elsewhere in the user's cache folder, made private to the user, since /tmp is shared.
    juce::File makeWorkFolder();
} // namespace platform
