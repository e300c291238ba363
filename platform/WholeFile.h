#pragma once

#include <juce_core/juce_core.h>

namespace platform
{
    // Replaces file with exactly these bytes, through a new file renamed into place, or leaves it
    // as it was and returns false: neither a crash nor a full disk leaves a short file behind.
    bool replaceWhole (const juce::File& file, const void* data, size_t size);
} // namespace platform
