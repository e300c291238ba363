#pragma once

#include <juce_core/juce_core.h>

namespace vorcenter
{
    // Text from the catalogue or the disk as it may be printed on a terminal: without control
    // characters (C0, DEL, C1), so that no escape sequence in it can speak to the terminal.
    juce::String printableText (const juce::String& text);
} // namespace vorcenter
