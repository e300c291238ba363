#pragma once

#include <juce_core/juce_core.h>

namespace vorcenter
{
    // Where the folder "Vorlane Center" for downloaded packages and uninstaller scripts lies; its
    // parent is made if missing, the folder itself is left to its owner (see PrivateFolder).
    // On macOS it lies in the temporary-files location, which is private to the user there;
    // elsewhere in the user's cache folder, since /tmp is shared.
    juce::File workFolderPath();
} // namespace vorcenter
