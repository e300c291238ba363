#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace vorcenter
{
    // Tells the window manager that a shown window has exactly its current size. JUCE 7 on X11
    // sets that hint and then overwrites it with a position-only one, which lets a window
    // manager resize a window that is not meant to be resizable. Elsewhere nothing is needed.
    void keepWindowSizeFixed (juce::Component& window);
} // namespace vorcenter
