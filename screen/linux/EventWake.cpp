// The framework's X11 declarations, which its module header gives only on request.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "screen/EventWake.h"

namespace vorcenter
{
    EventWake::EventWake (juce::Component& w) : window (w)
    {
        startTimer (lookIntervalMs);
    }

    void EventWake::timerCallback()
    {
        auto* system = juce::XWindowSystem::getInstanceWithoutCreating();
        auto* peer = window.getPeer();
        auto* display = system != nullptr ? system->getDisplay() : nullptr;

        if (display == nullptr || peer == nullptr)
            return;

        const juce::XWindowSystemUtilities::ScopedXLock lock;

        // Only what was read already: no request goes to the server for this look.
        if (XEventsQueued (display, QueuedAlready) == 0)
            return;

        // An event that means nothing to the window, sent to it through the framework's own
        // connection: when it comes back the connection is readable, and the framework reads all.
        XEvent wake {};
        wake.xclient.type = ClientMessage;
        wake.xclient.window = (::Window) (juce::pointer_sized_uint) peer->getNativeHandle();
        wake.xclient.message_type = XA_INTEGER;
        wake.xclient.format = 32;
        XSendEvent (display, wake.xclient.window, False, NoEventMask, &wake);
        XFlush (display);
    }
} // namespace vorcenter
