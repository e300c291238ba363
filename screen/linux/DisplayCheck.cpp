/*
 * Tells why no X11 window can be opened, by connecting to the display and closing it again; an
 * empty string means that it answered.
 */
#include "screen/DisplayCheck.h"

#include <X11/Xlib.h>

namespace vorcenter
{
    juce::String whyNoDisplay()
    {
        const auto name = juce::SystemStats::getEnvironmentVariable ("DISPLAY", {});

        if (name.isEmpty())
            return "no display to open the window on (DISPLAY is not set)";

        auto* display = XOpenDisplay (nullptr);

        if (display == nullptr)
            return "can't reach the display " + name.quoted();

        XCloseDisplay (display);
        return {};
    }
} // namespace vorcenter
