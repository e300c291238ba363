#pragma once

#include "style/Palette.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>
#include <ostream>

namespace juce
{
    // Lets GoogleTest print rectangles in its failure messages.
    template <typename T>
    void PrintTo (const Rectangle<T>& r, std::ostream* os)
    {
        *os << '(' << r.toString().toStdString() << ')';
    }
} // namespace juce

// Helpers for reading what was painted into an image.
namespace pixels
{
    // cream at the given opacity, laid over an opaque colour.
    inline juce::Colour creamOver (float alpha, juce::Colour under = vorcenter::Palette::deep)
    {
        return under.overlaidWith (vorcenter::Palette::cream.withAlpha (alpha));
    }

    inline bool near (juce::Colour a, juce::Colour b, int tolerance = 3)
    {
        return std::abs (a.getRed() - b.getRed()) <= tolerance && std::abs (a.getGreen() - b.getGreen()) <= tolerance
               && std::abs (a.getBlue() - b.getBlue()) <= tolerance;
    }

    inline juce::String describe (juce::Colour c)
    {
        return c.toDisplayString (true);
    }

    // An opaque image filled with deep, as the main screen's background is.
    inline juce::Image deepImage (int width, int height)
    {
        juce::Image image (juce::Image::ARGB, width, height, true);
        juce::Graphics g (image);
        g.fillAll (vorcenter::Palette::deep);
        return image;
    }

    // The pixel inside the area that differs most from the given colour (the core of a glyph).
    inline juce::Colour strongestAgainst (const juce::Image& image, juce::Rectangle<int> area, juce::Colour base)
    {
        auto best = base;
        auto bestDistance = -1;

        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
            {
                const auto c = image.getPixelAt (x, y);
                const auto d = std::abs (c.getRed() - base.getRed()) + std::abs (c.getGreen() - base.getGreen())
                               + std::abs (c.getBlue() - base.getBlue());
                if (d > bestDistance)
                {
                    bestDistance = d;
                    best = c;
                }
            }

        return best;
    }

    // The smallest rectangle holding every pixel that is not `background`, or empty.
    inline juce::Rectangle<int>
        inkBounds (const juce::Image& image, juce::Rectangle<int> area, juce::Colour background, int tolerance = 2)
    {
        int left = area.getRight(), top = area.getBottom(), right = area.getX() - 1, bottom = area.getY() - 1;

        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                if (! near (image.getPixelAt (x, y), background, tolerance))
                {
                    left = juce::jmin (left, x);
                    right = juce::jmax (right, x);
                    top = juce::jmin (top, y);
                    bottom = juce::jmax (bottom, y);
                }

        if (right < left)
            return {};

        return { left, top, right - left + 1, bottom - top + 1 };
    }
    // Whether two images hold the same pixels inside the area.
    inline bool samePixels (const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area)
    {
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                    return false;

        return true;
    }

    // A code point that no face has: a face draws its empty box for it.
    constexpr juce::juce_wchar noFaceHasIt = 0x10fffd;

    // Whether the character's glyph in the font, as drawn, is more than that font's empty box.
    inline bool hasRealGlyph (const juce::Font& font, juce::juce_wchar c)
    {
        juce::Path shape, box;
        juce::PositionedGlyph (font, c, (int) c, 0.0f, 0.0f, 10.0f, false).createPath (shape);
        juce::PositionedGlyph (font, noFaceHasIt, (int) noFaceHasIt, 0.0f, 0.0f, 10.0f, false).createPath (box);
        return ! shape.isEmpty() && ! (shape == box);
    }
} // namespace pixels
