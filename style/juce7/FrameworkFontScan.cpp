#include "style/juce7/FrameworkFontScan.h"

#include <juce_core/juce_core.h>

#include <cstdlib>

namespace vorcenter
{

    void skipFrameworkFontScan()
    {
#if JUCE_LINUX && JUCE_MAJOR_VERSION < 8
        // The framework scans the folders named here instead of those in fonts.conf: a path that is
        // no folder, and that no one can make into one, leaves it nothing to open.
        setenv ("JUCE_FONT_PATH", "/dev/null", 1);
#endif
    }
} // namespace vorcenter
