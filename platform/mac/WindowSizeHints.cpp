#include "platform/WindowSizeHints.h"

namespace platform
{
    void keepWindowSizeFixed (juce::Component&)
    {
        // A window that is not resizable keeps its size here without help.
    }
} // namespace platform
