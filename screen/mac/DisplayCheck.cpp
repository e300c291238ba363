#include "screen/DisplayCheck.h"

namespace vorcenter
{
    juce::String whyNoDisplay()
    {
        // A macOS application is started by the window server's session, which always has a screen.
        return {};
    }
} // namespace vorcenter
