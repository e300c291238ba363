#pragma once

#include <juce_core/juce_core.h>

namespace vorcenter
{
    // At most maxBytes from the start of a regular file, or nothing for anything else (a FIFO, a
    // device, a folder, a missing file). Never blocks on what lies at the path: a FIFO or a device
    // is not even opened. With followLinks false, a link at the path itself is refused too.
    juce::MemoryBlock readFileStart (const juce::File& file, size_t maxBytes, bool followLinks = true);
} // namespace vorcenter
