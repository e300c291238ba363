#include "screen/EventWake.h"

namespace vorcenter
{
    // The system hands the window its events itself.
    EventWake::EventWake (juce::Component& w) : window (w) {}

    void EventWake::timerCallback()
    {
        juce::ignoreUnused (window);
    }
} // namespace vorcenter
