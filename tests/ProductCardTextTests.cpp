/*
 * Checks that a card draws a name of mixed scripts with real glyphs. The test splits the name with
 * TextRuns, inspects the font chosen for each character, then draws the arranged glyphs itself and
 * compares them pixel by pixel with the painted card. A drawing by JUCE alone serves as the
 * counterexample.
 */
#include "CardTesting.h"
#include "PixelTesting.h"
#include "TestSupport.h"
#include "screen/ProductCard.h"
#include "style/Fonts.h"
#include "style/juce7/TextRuns.h"

#include <gtest/gtest.h>

namespace vorcenter
{

    using pixels::hasRealGlyph;
    using pixels::samePixels;

    namespace
    {
        // Gives the callback the card's size, background and name colour, so that two images can
        // differ only in how the text was drawn.
        template <typename Draw>
        juce::Image drawnOnCard (const juce::Font& font, Draw&& draw)
        {
            auto image = pixels::deepImage (448, 74);
            juce::Graphics g (image);
            g.setColour (Palette::cream);
            g.setFont (font);
            draw (g);
            return image;
        }
    } // namespace

    TEST (FallbackText, CardNameMixingScriptsDrawsNoBox)
    {
        testing_support::TempHome home;
        Fonts fonts;
        Product product;
        product.id = "echo";
        product.name = juce::CharPointer_UTF8 ("Echo \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x8e\xb9\xf0\x9d\x84\x9e");
        product.tagline = "tape delay";
        product.version = "1.0";
        testing_support::ModelCard card (fonts, product);
        card.setSize (448, 74);

        auto image = pixels::deepImage (448, 74);
        {
            juce::Graphics g (image);
            card.paint (g);
        }

        // Font, box and justification have to match what the card uses for its name, or the
        // comparison of pixels below fails.
        const auto font = fonts.courier (24.0f, true);
        const juce::Rectangle<int> nameBox (0, 8, 220, 26);
        const TextRuns runs (product.name, font, fonts.getFallbacks());
        auto glyphs = runs.arrange (nameBox.toFloat(), juce::Justification::centredLeft, true);

        // Every character has its own glyph, four from fallback faces, and none is cut off.
        ASSERT_EQ (glyphs.getNumGlyphs(), product.name.length());
        auto fromFallbacks = 0;

        for (const auto& run : runs.getRuns())
            for (auto p = run.text.getCharPointer(); ! p.isEmpty();)
            {
                const auto c = p.getAndAdvance();

                if (c != ' ')
                {
                    EXPECT_TRUE (hasRealGlyph (run.font, c)) << (int) c;
                }

                // Counts characters, not runs, and spaces too: a space placed in a fallback run
                // would push the total past 4.
                fromFallbacks += run.fallback ? 1 : 0;
            }

        EXPECT_EQ (fromFallbacks, 4);

        // And the card draws just that, where the framework alone draws boxes.
        const auto expected = drawnOnCard (font, [&] (juce::Graphics& g) { glyphs.draw (g); });
        const auto boxes =
            drawnOnCard (font, [&] (juce::Graphics& g)
                         { g.drawText (product.name, nameBox, juce::Justification::centredLeft, true); });
        // Only the name's rows are compared, since the card also paints its other lines further
        // down.
        EXPECT_TRUE (samePixels (image, expected, { 0, 0, 448, 35 }));
        EXPECT_FALSE (samePixels (image, boxes, { 0, 0, 448, 35 }));
    }
} // namespace vorcenter
