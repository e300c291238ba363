#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace testing_support
{
    // Puts a press and release of the key keysymName into the framework's display connection's own
    // queue, as if a request of the framework's had read them off the connection: nothing arrives on
    // the connection to say they are there. False when there is no display or no such key.
    bool leaveKeyInDisplayQueue (juce::Component& window, const char* keysymName);
} // namespace testing_support
