#pragma once

#include <juce_core/juce_core.h>

namespace vorcenter
{
    // The whole number at the start of text as atoi reads it (white space, a sign, digits, up to
    // the first other character), saturating at the int range where atoi itself is undefined.
    int leadingInt (juce::String::CharPointerType text);
} // namespace vorcenter
