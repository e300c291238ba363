// The framework's X11 declarations, kept to this file: their macros meet names elsewhere.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "DisplayQueue.h"

namespace testing_support
{
    namespace
    {
        constexpr int keyPressType = 2; // KeyPress, a name the framework's header takes back for its own
    } // namespace

    bool leaveKeyInDisplayQueue (juce::Component& window, const char* keysymName)
    {
        auto* display = juce::XWindowSystem::getInstance()->getDisplay();

        if (display == nullptr || window.getPeer() == nullptr)
            return false;

        XEvent press {};
        press.xkey.type = keyPressType;
        press.xkey.display = display;
        press.xkey.window = (::Window) (juce::pointer_sized_uint) window.getWindowHandle();
        press.xkey.root = DefaultRootWindow (display);
        press.xkey.same_screen = True;
        press.xkey.keycode = XKeysymToKeycode (display, XStringToKeysym (keysymName));
        auto release = press;
        release.xkey.type = KeyRelease;

        if (press.xkey.keycode == 0)
            return false;

        const juce::XWindowSystemUtilities::ScopedXLock lock;
        XPutBackEvent (display, &release);
        XPutBackEvent (display, &press); // ahead of the release
        return true;
    }
} // namespace testing_support
