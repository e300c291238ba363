#pragma once

#include "style/juce7/FallbackFonts.h"

#include <juce_graphics/juce_graphics.h>

namespace juce
{
    class TextEditor;
}

namespace vorcenter
{

    // The two embedded Courier Prime typefaces, with fallback faces for the characters they lack.
    // One object per main screen, lent by reference.
    class Fonts
    {
    public:
        Fonts();

        juce::Font courier (float height, bool bold) const;

        // Graphics::drawText in the graphics' current font (one of these), with fallback faces for
        // the characters that it lacks.
        void drawText (juce::Graphics&,
                       const juce::String& text,
                       juce::Rectangle<int> area,
                       juce::Justification,
                       bool useEllipses = true) const;

        // TextEditor::setText in the editor's font (one of these), with fallback faces.
        void setText (juce::TextEditor&, const juce::String& text) const;

        FallbackFonts& getFallbacks() const { return fallbacks; }

    private:
        juce::Typeface::Ptr regularFace;
        juce::Typeface::Ptr boldFace;
        mutable FallbackFonts fallbacks; // a cache: looks up faces as characters first need them

        JUCE_DECLARE_NON_COPYABLE (Fonts)
    };
} // namespace vorcenter
