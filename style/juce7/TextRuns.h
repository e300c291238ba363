#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

namespace vorcenter
{

    class FallbackFonts;

    // A text cut into runs that each draw in one font: the given one (an embedded face), or a fallback
    // face for the characters it lacks. Layout stays the given font's: the line's place in its box,
    // where it is cut short and the ellipsis are measured as the framework measures them for it.
    class TextRuns
    {
    public:
        struct Run
        {
            juce::Font font;
            juce::String text;
            bool fallback;
        };

        TextRuns (const juce::String& text, const juce::Font& font, FallbackFonts& fallbacks);

        const std::vector<Run>& getRuns() const noexcept { return runs; }

        // True when all of the text draws in the given font.
        bool isPlain() const noexcept;

        // One line in a box, as Graphics::drawText lays out the given font's text; fallback glyphs
        // share its baseline.
        juce::GlyphArrangement arrange (juce::Rectangle<float> area, juce::Justification, bool useEllipses) const;

        // Draws like Graphics::drawText; plain text goes through it unchanged, pixel for pixel.
        void draw (juce::Graphics&, juce::Rectangle<float> area, juce::Justification, bool useEllipses) const;

        // Replaces the editor's text, each run in its font; the editor's font is the given one afterwards.
        void showIn (juce::TextEditor&) const;

        // Every run costs the editor a layout of the whole text: past this many, the rest stays in the
        // given font.
        static constexpr size_t maxRuns = 256;

    private:
        juce::Font font;
        juce::String text;
        std::vector<Run> runs;
    };
} // namespace vorcenter
