#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace vorcenter
{
    // JUCE 7 on X11 reads a window's events when its connection to the display turns readable. Its
    // own requests on the message thread (a paint's wait for shared memory, any round trip) can take
    // events off the connection into the display library's queue, where they wait for the next
    // event: a click, a key or a close then goes unanswered until the mouse moves. This looks at that
    // queue a few times a second and, when something waits there, wakes the framework's reader.
    // Elsewhere it does nothing.
    class EventWake : private juce::Timer
    {
    public:
        explicit EventWake (juce::Component& window);

        // How long an event can wait at the most.
        static constexpr int lookIntervalMs = 100;

    private:
        void timerCallback() override;

        juce::Component& window;

        JUCE_DECLARE_NON_COPYABLE (EventWake)
    };
} // namespace vorcenter
