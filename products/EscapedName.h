#pragma once

#include <juce_core/juce_core.h>

namespace vorcenter
{
    // A file name of its own for any text, such as a product id: ASCII letters and digits and the
    // bytes in kept stay, every other byte becomes escape and two hex digits, so that names differ
    // exactly when texts do and none is hidden, climbs or holds a separator. A text whose name would
    // pass 160 bytes is named by its SHA-256 behind longPrefix, which the encoding must never write.
    juce::String escapedName (const juce::String& text, const char* kept, char escape, const char* longPrefix);
} // namespace vorcenter
