/*
 * Draws the same text in several ways onto equal images and compares the pixels. One table holds
 * text the embedded face covers, for which the framework, Fonts::drawText and TextRuns must agree
 * without loading a fallback face. The other holds characters it lacks, which must come from
 * another face while the Latin before them stays put. Two single tests cover a character no face
 * has and mixed text in a TextEditor. Each test makes its own Fonts and reads the count of loaded
 * faces from it.
 */
#include "PixelTesting.h"
#include "style/Fonts.h"
#include "style/juce7/TextRuns.h"

#include <gtest/gtest.h>

namespace vorcenter
{

    namespace
    {
        using pixels::hasRealGlyph;
        using pixels::noFaceHasIt;
        using pixels::samePixels;

        // Each call gets a new image with the same size, colour and font, so two results can
        // differ only through what the draw function does.
        template <typename Draw>
        juce::Image drawn (const juce::Font& font, Draw&& draw, int width = 480, int height = 40)
        {
            auto image = pixels::deepImage (width, height);
            juce::Graphics g (image);
            g.setColour (Palette::cream);
            g.setFont (font);
            draw (g);
            return image;
        }

        struct LatinCase
        {
            // UTF-8, since one case has accented letters.
            const char* text;
            float height;
            bool bold;
            // A share of the font's height: 0.22 at 13.5 adds about 3 pixels after each character.
            float kerning;
            juce::Rectangle<int> box;
            // Held as a plain int of Justification flags and turned into a Justification in the
            // test.
            int justification;
            bool ellipses;
        };

        // GoogleTest finds this by argument-dependent lookup and names a failing case by its text
        // instead of dumping its bytes.
        void PrintTo (const LatinCase& c, std::ostream* os)
        {
            *os << c.text;
        }

        // Each box lies within the 480 by 40 image that drawn() makes by default; a new case has
        // to fit too, or part of it would go uncompared. The same box width comes with and without
        // an ellipsis, so both ways of cutting text are covered.
        const LatinCase latinCases[] = {
            { "Echo Tape Delay", 24.0f, true, 0.0f, { 0, 8, 220, 26 }, juce::Justification::centredLeft, true },
            { "An Extraordinarily Long Product Name", 24.0f, true, 0.0f, { 0, 8, 220, 26 }, 33, true },
            { "1.4.0  >  2.0", 12.0f, false, 0.0f, { 2, 14, 240, 14 }, 33, true },
            { "a long tagline, cut short with an ellipsis where it ends",
              11.0f,
              false,
              0.0f,
              { 2, 4, 200, 13 },
              33,
              true },
            { "cut without an ellipsis at the edge of its box", 11.0f, false, 0.0f, { 2, 4, 200, 13 }, 33, false },
            { "VORLANE CENTER", 13.5f, true, 0.22f, { 0, 10, 480, 16 }, 36, true },
            { "  centred, spaces around  ", 12.0f, false, 0.0f, { 10, 6, 300, 20 }, 36, true },
            { "1.2.1", 10.5f, false, 0.0f, { 380, 10, 60, 13 }, 34, true },
            { "top right", 12.0f, true, 0.0f, { 10, 2, 300, 30 }, juce::Justification::topRight, true },
            { "bottom", 12.0f, false, 0.0f, { 10, 2, 300, 30 }, juce::Justification::bottomLeft, true },
            { "Café Überdrive: naïve façade", 12.0f, false, 0.0f, { 4, 10, 400, 16 }, 33, true },
            { "wxyz", 24.0f, false, 0.0f, { 4, 4, 30, 30 }, 33, true },
        };
    } // namespace

    class LatinText : public ::testing::TestWithParam<LatinCase>
    {};

    // Text the embedded face has draws pixel for pixel as the framework draws it, both the way the
    // application draws it and through the runs' own layout, which mixed text takes.
    TEST_P (LatinText, DrawsAsTheFrameworkDrawsIt)
    {
        const auto& c = GetParam();
        Fonts fonts;
        const auto font = fonts.courier (c.height, c.bold).withExtraKerningFactor (c.kerning);
        // The pointer type says that the bytes are UTF-8. A String made from a plain char pointer
        // expects ASCII, which the accented case is not.
        const juce::String text = juce::CharPointer_UTF8 (c.text);
        const juce::Justification justification (c.justification);

        const auto framework =
            drawn (font, [&] (juce::Graphics& g) { g.drawText (text, c.box, justification, c.ellipses); });
        const auto application =
            drawn (font, [&] (juce::Graphics& g) { fonts.drawText (g, text, c.box, justification, c.ellipses); });
        const auto runs = drawn (font,
                                 [&] (juce::Graphics& g) {
                                     // Goes to the runs directly, so their layout is tested
                                     // whatever path Fonts::drawText picks for plain text.
                                     TextRuns (text, font, fonts.getFallbacks())
                                         .arrange (c.box.toFloat(), justification, c.ellipses)
                                         .draw (g);
                                 });

        // The whole image rather than the case's box, so ink that strays outside the box counts as
        // a difference too.
        const juce::Rectangle<int> all (0, 0, 480, 40);
        EXPECT_TRUE (samePixels (framework, application, all));
        EXPECT_TRUE (samePixels (framework, runs, all));
        EXPECT_TRUE (TextRuns (text, font, fonts.getFallbacks()).isPlain());
        // Read after all the drawing above: text the embedded face covers must not cost the
        // loading of another face.
        EXPECT_EQ (fonts.getFallbacks().getNumLoadedFaces(), 0);
    }

    INSTANTIATE_TEST_SUITE_P (Table, LatinText, ::testing::ValuesIn (latinCases));

    //==============================================================================
    namespace
    {
        struct Missing
        {
            const char* what;
            // A full code point: values such as 0x1f3b9 do not fit in 16 bits.
            juce::juce_wchar character;
            bool bold;
            bool boldFace; // the system's fallback has a bold face for it
        };

        // Two rows can share a name and differ only in weight, so the weight is printed too.
        void PrintTo (const Missing& m, std::ostream* os)
        {
            *os << m.what << (m.bold ? " bold" : "");
        }

        // Where bold is true and boldFace false, bold is asked for but the face found is expected
        // not to be bold. These expectations rest on the fonts installed on the machine.
        const Missing missingCases[] = {
            { "Japanese", 0x65e5, false, false }, { "Japanese", 0x65e5, true, true },
            { "Cyrillic", 0x0416, false, false }, { "Greek", 0x03bb, true, true },
            { "emoji", 0x1f3b9, false, false },   { "emoji", 0x1f3b9, true, false },
            { "G clef", 0x1d11e, false, false },  { "G clef", 0x1d11e, true, false },
        };
    } // namespace

    class MissingCharacter : public ::testing::TestWithParam<Missing>
    {};

    // What the embedded face lacks comes from a face that has it, at the same weight where there is one.
    TEST_P (MissingCharacter, ComesFromAFallbackFace)
    {
        const auto& m = GetParam();
        Fonts fonts;
        const auto font = fonts.courier (24.0f, m.bold);
        // A Latin letter on each side forces two changes of font, so the text must split into
        // three runs: a, the character, b.
        const auto text = "a" + juce::String::charToString (m.character) + "b";

        const TextRuns runs (text, font, fonts.getFallbacks());
        // An ASSERT, because the lines below index these three runs.
        ASSERT_EQ (runs.getRuns().size(), 3u);
        EXPECT_FALSE (runs.getRuns()[0].fallback);
        EXPECT_TRUE (runs.getRuns()[1].fallback);
        EXPECT_FALSE (runs.getRuns()[2].fallback);

        const auto fallback = runs.getRuns()[1].font;
        EXPECT_NE (fallback.getTypefacePtr()->getName(), "Courier Prime");
        EXPECT_EQ (fallback.getTypefacePtr()->getStyle().containsIgnoreCase ("bold"), m.boldFace)
            << fallback.getTypefacePtr()->getName() << " " << fallback.getTypefacePtr()->getStyle();

        // One glyph per character, also for code points above 0xffff, which must not split in two.
        auto glyphs = runs.arrange ({ 0, 0, 200, 30 }, juce::Justification::centredLeft, true);
        ASSERT_EQ (glyphs.getNumGlyphs(), 3);
        // Both halves are needed: if the embedded face had the character, the case would say
        // nothing about fallback.
        EXPECT_TRUE (hasRealGlyph (fallback, m.character));
        EXPECT_FALSE (hasRealGlyph (font, m.character));

        // Drawn, it is no box, and the Latin around it stays where the embedded face puts it.
        const auto withFallback = drawn (
            font, [&] (juce::Graphics& g)
            { fonts.drawText (g, text, juce::Rectangle<int> (0, 0, 200, 30), juce::Justification::centredLeft); });
        const auto boxed = drawn (
            font, [&] (juce::Graphics& g)
            { g.drawText (text, juce::Rectangle<int> (0, 0, 200, 30), juce::Justification::centredLeft, true); });
        // Only the left half of the a is compared, to stay clear of the next glyph, which is meant
        // to differ. The b is left out, as its place may depend on how wide that glyph is.
        const auto a = glyphs.getGlyph (0).getBounds().getSmallestIntegerContainer();
        EXPECT_FALSE (samePixels (withFallback, boxed, { 0, 0, 200, 30 }));
        EXPECT_TRUE (samePixels (withFallback, boxed, a.withWidth (a.getWidth() / 2)));
    }

    INSTANTIATE_TEST_SUITE_P (Table, MissingCharacter, ::testing::ValuesIn (missingCases));

    TEST (FallbackFonts, WhereNoFaceHasTheCharacterTheBoxStays)
    {
        Fonts fonts;
        const auto font = fonts.courier (24.0f, false);
        const auto text = "a" + juce::String::charToString (noFaceHasIt);

        // No font comes back for two opposite reasons: here no face has the character, and on the
        // next line the given font already has it. Either way there is nothing to switch to, so
        // the text counts as plain.
        EXPECT_FALSE (fonts.getFallbacks().fontFor (noFaceHasIt, font).has_value());
        EXPECT_FALSE (fonts.getFallbacks().fontFor ('a', font).has_value());
        EXPECT_TRUE (TextRuns (text, font, fonts.getFallbacks()).isPlain());

        // Faces load once, however many characters they give.
        const auto japanese = juce::String (juce::CharPointer_UTF8 ("\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e"));
        // Three characters in a row from the same fallback share a single run.
        const TextRuns runs (japanese, font, fonts.getFallbacks());
        ASSERT_EQ (runs.getRuns().size(), 1u);
        EXPECT_TRUE (runs.getRuns()[0].fallback);
        // The same Fonts was searched in vain above, so this also shows that the failed search
        // added nothing to the count.
        EXPECT_EQ (fonts.getFallbacks().getNumLoadedFaces(), 1);
    }

    //==============================================================================
    TEST (FallbackText, PanelTextKeepsEveryCharacter)
    {
        Fonts fonts;
        juce::TextEditor editor;
        editor.setMultiLine (true, true);
        editor.setReadOnly (true);
        editor.setSize (400, 200);
        const auto base = fonts.courier (12.0f, false);
        // setText is given no font, so the editor's own has to be set beforehand.
        editor.setFont (base);

        // Puts characters from outside Latin in the middle of a line, at the end of one and at the
        // start of another, so that font changes meet line breaks.
        const auto text =
            juce::String (juce::CharPointer_UTF8 ("v1.0\nnew \xe6\x97\xa5\xe6\x9c\xac mode \xf0\x9d\x84\x9e\n"
                                                  "\xce\xbb filter"));
        fonts.setText (editor, text);
        EXPECT_EQ (editor.getText(), text);
        // Inserting text moves the caret to its end; it has to be back at the start so that the
        // panel shows its first line.
        EXPECT_EQ (editor.getCaretPosition(), 0);
        // The editor's font must be the base one again and not that of the last fallback piece, or
        // the next text would begin with the wrong face.
        EXPECT_EQ (editor.getFont(), base);

        // Plain text again: one font.
        fonts.setText (editor, "nothing here yet");
        // The second call replaces the first text instead of adding to it.
        EXPECT_EQ (editor.getText(), "nothing here yet");
    }
} // namespace vorcenter
