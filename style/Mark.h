#pragma once

#include <juce_graphics/juce_graphics.h>

namespace vorcenter
{

    // The maker's mark. Its picture is twice the size the mark takes on a 2x display, so that it
    // stays sharp on dense displays; it is decoded and reduced once for the size it is drawn at,
    // in the display's own pixels, and drawn from that alone until that size changes.
    class Mark
    {
    public:
        Mark() = default;

        // Draws the mark into a square area given in the graphics' logical pixels.
        void draw (juce::Graphics&, juce::Rectangle<float> area);

        // The picture for a square of `pixels` display pixels: made on first use, then kept.
        const juce::Image& imageFor (int pixels);

        // Reduces a square picture to `pixels` wide and high by averaging, halving while it is
        // twice as large or more and resampling the rest.
        static juce::Image reduced (const juce::Image& source, int pixels);

    private:
        juce::Image image;

        JUCE_DECLARE_NON_COPYABLE (Mark)
    };
} // namespace vorcenter
