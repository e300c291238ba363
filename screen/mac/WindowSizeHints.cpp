#include "screen/WindowSizeHints.h"

namespace vorcenter
{
    void keepWindowSizeFixed (juce::Component&)
    {
        // A window that is not resizable keeps its size here without help.
    }
} // namespace vorcenter
