#pragma once

#include <juce_graphics/juce_graphics.h>

// The two embedded Courier Prime typefaces. One object per main screen, lent by reference.
class Fonts
{
public:
    Fonts();

    juce::Font courier (float height, bool bold) const;

private:
    juce::Typeface::Ptr regularFace;
    juce::Typeface::Ptr boldFace;

    JUCE_DECLARE_NON_COPYABLE (Fonts)
};
