/*
 * Reads display settings over an X connection of its own, from two places: the property on the
 * window that owns the settings selection, then the resource string on the root window. Both go
 * through one bounded read, and windowScalingFactorIn and xftDpiIn make values of the bytes.
 * Without a display, the settings come back as constructed.
 */
#include "desktop/DisplayScale.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace vorcenter
{

    namespace
    {
        // A property's bytes (format 8), read with bounds; empty when it is absent or larger.
        juce::MemoryBlock propertyOf (Display* display, ::Window window, Atom property, Atom type, long longest)
        {
            Atom actualType = None;
            int actualFormat = 0;
            unsigned long items = 0, left = 0;
            unsigned char* data = nullptr;
            juce::MemoryBlock bytes;

            // Xlib counts the length in units of four bytes, hence the division: a limit of 256 *
            // 1024 bytes is asked for as 65536 units.
            if (XGetWindowProperty (display, window, property, 0, longest / 4, False, type, &actualType, &actualFormat,
                                    &items, &left, &data)
                    == Success
                && data != nullptr)
            {
                // Bytes left over mean that the property exceeds the limit; a cut-off part is not
                // used.
                if (actualType == type && actualFormat == 8 && left == 0)
                    bytes.append (data, (size_t) items);

                XFree (data);
            }

            return bytes;
        }
    } // namespace

    DisplayScale::Settings DisplayScale::read()
    {
        Settings settings;
        auto* display = XOpenDisplay (nullptr);

        if (display == nullptr)
            return settings;

        // A window that goes while it is read (a settings daemon restarting) is no reason to end.
        const auto previous = XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });

        // Each screen has its own selection: for screen 0 the name is _XSETTINGS_S0.
        const auto selectionName = "_XSETTINGS_S" + juce::String (DefaultScreen (display));
        const auto selection = XInternAtom (display, selectionName.toRawUTF8(), False);
        const auto owner = XGetSelectionOwner (display, selection);

        if (owner != None)
        {
            const auto atom = XInternAtom (display, "_XSETTINGS_SETTINGS", False);
            const auto bytes = propertyOf (display, owner, atom, atom, 256 * 1024);
            settings.windowScalingFactor = windowScalingFactorIn (bytes.getData(), bytes.getSize());
        }

        const auto resources =
            propertyOf (display, DefaultRootWindow (display), XA_RESOURCE_MANAGER, XA_STRING, 1024 * 1024);
        settings.xftDpi = xftDpiIn (
            juce::String::fromUTF8 (static_cast<const char*> (resources.getData()), (int) resources.getSize()));

        // Errors arrive asynchronously: this waits for those still under way while our handler is
        // in place, since Xlib's default one ends the process.
        XSync (display, False);
        XSetErrorHandler (previous);
        XCloseDisplay (display);
        return settings;
    }
} // namespace vorcenter
