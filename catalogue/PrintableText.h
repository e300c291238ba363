#pragma once

#include <juce_core/juce_core.h>

namespace vorcenter
{
    // Text from the catalogue, the disk or the command line as it may be printed on a terminal:
    // without control characters (C0, DEL, C1), so that no escape sequence in it can speak to the
    // terminal, and without the controls that turn the direction of text (U+061C, U+200E, U+200F,
    // U+202A-U+202E, U+2066-U+2069), so that none can make the line read other than it is.
    juce::String printableText (const juce::String& text);
} // namespace vorcenter
