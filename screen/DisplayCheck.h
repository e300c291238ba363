#pragma once

#include <juce_core/juce_core.h>

namespace vorcenter
{
    // Why no window could open here, in one line; empty when one can. On X11 the framework ends in
    // a crash without a display it can reach, so the entry point asks first.
    juce::String whyNoDisplay();
} // namespace vorcenter
