#include "screen/WindowSizeHints.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace vorcenter
{
    namespace
    {
        // Sets min = max = the window's size unless it is set already; true when it is in place.
        bool pinSizeHints (juce::ComponentPeer& peer)
        {
            auto* display = XOpenDisplay (nullptr);
            if (display == nullptr)
                return true; // nothing we can do

            const auto window = (::Window) (juce::pointer_sized_uint) peer.getNativeHandle();
            const auto bounds = peer.getBounds() * peer.getPlatformScaleFactor();
            auto pinned = false;

            if (auto* hints = XAllocSizeHints())
            {
                long supplied = 0;
                const auto read = XGetWMNormalHints (display, window, hints, &supplied) != 0;
                pinned = read && (hints->flags & (PMinSize | PMaxSize)) == (PMinSize | PMaxSize)
                         && hints->min_width == bounds.getWidth() && hints->max_width == bounds.getWidth()
                         && hints->min_height == bounds.getHeight() && hints->max_height == bounds.getHeight();

                if (! pinned)
                {
                    hints->flags |= PMinSize | PMaxSize;
                    hints->min_width = hints->max_width = bounds.getWidth();
                    hints->min_height = hints->max_height = bounds.getHeight();
                    XSetWMNormalHints (display, window, hints);
                }

                XFree (hints);
            }

            XCloseDisplay (display);
            return pinned;
        }

        // The framework's own requests for the window wait on its connection and would
        // replace ours, so look again until ours have stayed in place. Lives no longer than
        // the window: an application that quits at once must not leave it behind.
        class SizePinner : private juce::Timer, private juce::ComponentListener
        {
        public:
            explicit SizePinner (juce::Component& w) : window (w)
            {
                window.addComponentListener (this);
                startTimer (100);
            }

            ~SizePinner() override { window.removeComponentListener (this); }

        private:
            void timerCallback() override
            {
                auto* peer = window.getPeer();
                const auto pinned = peer == nullptr || pinSizeHints (*peer);
                calm = pinned ? calm + 1 : 0;

                if (peer == nullptr || calm >= 3 || ++ticks > 50)
                    delete this;
            }

            void componentBeingDeleted (juce::Component&) override { delete this; }

            juce::Component& window;
            int calm = 0, ticks = 0;
        };
    } // namespace

    void keepWindowSizeFixed (juce::Component& window)
    {
        new SizePinner (window); // deletes itself, with the window at the latest
    }
} // namespace vorcenter
