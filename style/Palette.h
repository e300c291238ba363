#pragma once

#include <juce_graphics/juce_graphics.h>

namespace vorcenter
{
    // The two colours of the whole look; every tint is cream with its alpha replaced.
    struct Palette
    {
        static inline const juce::Colour deep { 0xff223c5bu };
        static inline const juce::Colour cream { 0xffece4d2u };
    };
} // namespace vorcenter
