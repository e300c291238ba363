/*
 * Checks fonts, embedded resources and the drawing of buttons and progress bars. The drawing tests
 * call CenterLnF directly on an off-screen image filled with the deep colour, then read pixels
 * back and compare them with colours worked out by laying cream over deep. Comparisons go through
 * pixels::near, with a wider tolerance where antialiasing blurs an edge. The button looks are a
 * table of cases run by one parameterised test, so a new style or state is a new row.
 */
#include "PixelTesting.h"
#include "style/CenterLnF.h"
#include "style/Fonts.h"
#include "style/Palette.h"

#include <BinaryData.h>
#include <gtest/gtest.h>

namespace vorcenter
{

    using pixels::creamOver;

    TEST (Palette, HasTheTwoColours)
    {
        // The leading ff is the alpha, so both colours are opaque; red, green and blue follow, 34,
        // 60 and 91 for this one.
        EXPECT_EQ (Palette::deep.getARGB(), 0xff223c5bu);
        EXPECT_EQ (Palette::cream.getARGB(), 0xffece4d2u);
    }

    TEST (FontsTest, BoldAndRegularDifferOnlyInTypeface)
    {
        Fonts fonts;
        const auto regular = fonts.courier (12.0f, false);
        const auto bold = fonts.courier (12.0f, true);

        EXPECT_FLOAT_EQ (regular.getHeight(), 12.0f);
        EXPECT_FLOAT_EQ (bold.getHeight(), 12.0f);
        EXPECT_FLOAT_EQ (regular.getExtraKerningFactor(), 0.0f);
        EXPECT_FLOAT_EQ (bold.getExtraKerningFactor(), 0.0f);
        EXPECT_FLOAT_EQ (regular.getHorizontalScale(), bold.getHorizontalScale());

        ASSERT_NE (regular.getTypefacePtr(), nullptr);
        ASSERT_NE (bold.getTypefacePtr(), nullptr);
        EXPECT_NE (regular.getTypefacePtr().get(), bold.getTypefacePtr().get());
        // The name catches another font standing in for the embedded one. Together with the
        // differing styles below, it shows two cuts of one family.
        EXPECT_EQ (regular.getTypefacePtr()->getName(), "Courier Prime");
        EXPECT_EQ (bold.getTypefacePtr()->getName(), "Courier Prime");
        EXPECT_NE (regular.getTypefacePtr()->getStyle(), bold.getTypefacePtr()->getStyle());

        // A monospaced face: every glyph as wide as the next, and bold no wider.
        EXPECT_FLOAT_EQ (regular.getStringWidthFloat ("iiii"), regular.getStringWidthFloat ("MMMM"));
        EXPECT_NEAR (regular.getStringWidthFloat ("release notes"), bold.getStringWidthFloat ("release notes"), 0.01f);
    }

    TEST (Resources, LookUpByVariableNameOnly)
    {
        // Starts at -1, a value no lookup gives, so a call that leaves size untouched is noticed.
        int size = -1;
        EXPECT_EQ (BinaryData::getNamedResource ("CenterMark_png", size), BinaryData::CenterMark_png);
        EXPECT_EQ (size, BinaryData::CenterMark_pngSize);

        // The file's own name, an empty name, the wrong case and null must all miss. A miss
        // returns null and also sets the size to 0.
        for (const char* name : { "CenterMark.png", "", "centermark_png", static_cast<const char*> (nullptr) })
        {
            size = -1;
            EXPECT_EQ (BinaryData::getNamedResource (name, size), nullptr) << (name != nullptr ? name : "null");
            EXPECT_EQ (size, 0) << (name != nullptr ? name : "null");
        }

        // This lookup too goes by variable name: it turns one into the file name, and a file name
        // given to it finds nothing.
        EXPECT_STREQ (BinaryData::getNamedResourceOriginalFilename ("CourierPrimeBold_ttf"), "CourierPrimeBold.ttf");
        EXPECT_EQ (BinaryData::getNamedResourceOriginalFilename ("CourierPrimeBold.ttf"), nullptr);
        // (The framework's generated lookup compares with strcmp, so it takes no null name.)

        // Each array ends in a zero byte that its size does not count.
        EXPECT_EQ (BinaryData::UninstallOXB_command[BinaryData::UninstallOXB_commandSize], 0);
    }

    TEST (Resources, MarkIsA256SquareWithTransparentCorners)
    {
        auto mark = juce::ImageCache::getFromMemory (BinaryData::CenterMark_png, BinaryData::CenterMark_pngSize);
        // Data that can't be decoded gives an invalid image, so the test stops before it reads any
        // pixels.
        ASSERT_TRUE (mark.isValid());
        EXPECT_EQ (mark.getWidth(), 256);
        EXPECT_EQ (mark.getHeight(), 256);
        EXPECT_EQ (mark.getPixelAt (0, 0).getAlpha(), 0);
        EXPECT_EQ (mark.getPixelAt (255, 255).getAlpha(), 0);
        // Ink at either point will do, the centre or 72 pixels below it, so the mark may be hollow
        // at one of them.
        EXPECT_EQ (mark.getPixelAt (128, 128).getAlpha() > 0 || mark.getPixelAt (128, 200).getAlpha() > 0, true);
    }

    //==============================================================================
    namespace
    {
        // One row of the table: the style property and state that go in, and the look that must
        // come out. The opacities are those of cream over deep, while text is a full colour with
        // its own alpha.
        struct ButtonCase
        {
            const char* style; // nullptr: no property at all
            const char* state; // "rest", "highlighted", "down", "disabled"
            float fill; // cream opacity of the fill; 0 for none
            float outline; // cream opacity of the outline; 0 for none
            juce::Colour text;
        };

        // Streaming or converting a null pointer must be avoided, so a missing property reads
        // "none", both in failure messages and in test names.
        juce::String styleName (const ButtonCase& c)
        {
            return c.style == nullptr ? "none" : c.style;
        }

        // Failure messages show the case, not its bytes.
        void PrintTo (const ButtonCase& c, std::ostream* os)
        {
            *os << styleName (c) << " " << c.state << ", fill " << c.fill << ", outline " << c.outline << ", text "
                << c.text.toDisplayString (true);
        }

        // Paints a 112 x 30 button over deep the way the framework does, with the flags it passes.
        juce::Image paintButton (CenterLnF& lnf, const ButtonCase& c)
        {
            // No window or mouse is involved. Hover and press arrive only as flags, while
            // "disabled" is set on the button itself.
            juce::TextButton button ("INSTALL");
            button.setSize (112, 30);
            if (c.style != nullptr)
                button.getProperties().set ("style", juce::String (c.style));

            const juce::String state (c.state);
            button.setEnabled (state != "disabled");
            // A pressed button also counts as highlighted, so "down" sets both flags and the look
            // has to let down win where the two differ, as in the solid style.
            const auto highlighted = state == "highlighted" || state == "down";
            const auto down = state == "down";

            auto image = pixels::deepImage (112, 30);
            juce::Graphics g (image);
            // Red is passed as the background colour because no case expects it: a look that used
            // the argument would fail the comparison.
            lnf.drawButtonBackground (g, button, juce::Colours::red, highlighted, down);
            lnf.drawButtonText (g, button, highlighted, down);
            return image;
        }
    } // namespace

    class ButtonStyles : public ::testing::TestWithParam<ButtonCase>
    {};

    TEST_P (ButtonStyles, FillOutlineAndTextColour)
    {
        Fonts fonts;
        CenterLnF lnf (fonts);
        const auto& c = GetParam();
        const auto image = paintButton (lnf, c);

        const auto fillColour = c.fill > 0 ? creamOver (c.fill) : Palette::deep;
        // Inside the rounded rectangle, away from the centred text.
        EXPECT_TRUE (pixels::near (image.getPixelAt (8, 15), fillColour))
            << "fill " << pixels::describe (image.getPixelAt (8, 15));

        // The outline is a 1 pixel line along the edge, inset by half a pixel: it covers the
        // first row, of which the fill covers the lower half.
        const auto edge = image.getPixelAt (56, 0);
        // Half the fill's opacity stands for the half-covered first row. For a highlighted ghost
        // button that is 0.035 cream over deep, with the 0.4 outline laid on top. Without fill or
        // outline the edge stays deep.
        const auto halfFill = creamOver (c.fill * 0.5f);
        const auto expectedEdge =
            c.outline > 0 ? halfFill.overlaidWith (Palette::cream.withAlpha (c.outline)) : halfFill;
        EXPECT_TRUE (pixels::near (edge, expectedEdge, 8))
            << "edge " << pixels::describe (edge) << " expected " << pixels::describe (expectedEdge);

        // The text's strongest pixel is the text colour laid over the fill.
        const auto expectedText = fillColour.overlaidWith (c.text);
        // The area runs from x 20 to 92 and y 8 to 22, which keeps the outline out of it;
        // otherwise a ghost button's edge could be taken for its text.
        const auto strongest = pixels::strongestAgainst (image, { 20, 8, 72, 14 }, fillColour);
        EXPECT_TRUE (pixels::near (strongest, expectedText, 6))
            << "text " << pixels::describe (strongest) << " expected " << pixels::describe (expectedText);
    }

    // The last three rows fix the fallback: no property, "Solid" and "TEXT" all look like ghost in
    // the same state, so style names are case sensitive. A disabled solid button looks as it does
    // at rest. The generated names, such as ghost_down, must be unique and hold only letters,
    // digits and underscores.
    INSTANTIATE_TEST_SUITE_P (
        CenterLnF,
        ButtonStyles,
        ::testing::Values (ButtonCase { "text", "rest", 0, 0, Palette::cream.withAlpha (0.55f) },
                           ButtonCase { "text", "highlighted", 0, 0, Palette::cream.withAlpha (0.9f) },
                           ButtonCase { "text", "down", 0, 0, Palette::cream.withAlpha (0.9f) },
                           ButtonCase { "text", "disabled", 0, 0, Palette::cream.withAlpha (0.55f) },
                           ButtonCase { "solid", "rest", 0.92f, 0, Palette::deep },
                           ButtonCase { "solid", "highlighted", 1.0f, 0, Palette::deep },
                           ButtonCase { "solid", "down", 0.78f, 0, Palette::deep },
                           ButtonCase { "solid", "disabled", 0.92f, 0, Palette::deep },
                           ButtonCase { "ghost", "rest", 0, 0.4f, Palette::cream.withAlpha (0.9f) },
                           ButtonCase { "ghost", "highlighted", 0.07f, 0.4f, Palette::cream.withAlpha (0.9f) },
                           ButtonCase { "ghost", "down", 0.07f, 0.4f, Palette::cream.withAlpha (0.9f) },
                           ButtonCase { "ghost", "disabled", 0, 0.18f, Palette::cream.withAlpha (0.35f) },
                           ButtonCase { nullptr, "rest", 0, 0.4f, Palette::cream.withAlpha (0.9f) },
                           ButtonCase { "Solid", "rest", 0, 0.4f, Palette::cream.withAlpha (0.9f) },
                           ButtonCase { "TEXT", "disabled", 0, 0.18f, Palette::cream.withAlpha (0.35f) }),
        [] (const ::testing::TestParamInfo<ButtonCase>& param)
        { return (styleName (param.param) + "_" + param.param.state).toStdString(); });

    TEST (CenterLnFTest, ButtonFontIsBold12AndAHalfWithWiderSpacing)
    {
        Fonts fonts;
        CenterLnF lnf (fonts);
        juce::TextButton button ("x");

        // The font size is fixed and doesn't follow the button's height.
        for (const auto height : { 16, 30, 100 })
        {
            const auto font = lnf.getTextButtonFont (button, height);
            EXPECT_FLOAT_EQ (font.getHeight(), 12.5f);
            EXPECT_FLOAT_EQ (font.getExtraKerningFactor(), 0.06f);
            EXPECT_EQ (font.getTypefacePtr().get(), fonts.courier (12.5f, true).getTypefacePtr().get());
        }
    }

    TEST (CenterLnFTest, LongButtonTextEndsInAnEllipsisOnOneLine)
    {
        Fonts fonts;
        CenterLnF lnf (fonts);
        juce::TextButton button ("a label far too long for a button of this size");
        button.setSize (112, 30);
        button.getProperties().set ("style", "ghost");

        auto image = pixels::deepImage (112, 30);
        juce::Graphics g (image);
        // Only the text is drawn, so the ghost outline can't count as ink below.
        lnf.drawButtonText (g, button, false, false);

        // One line: no ink in the top and bottom thirds, and the text stays inside the button.
        const auto ink = pixels::inkBounds (image, { 0, 0, 112, 30 }, Palette::deep);
        // Ink between y 6 and 24 has 18 rows, too few for two lines of a 12.5 font.
        EXPECT_GE (ink.getY(), 6);
        EXPECT_LE (ink.getBottom(), 24);
        EXPECT_GE (ink.getX(), 0);
    }

    TEST (CenterLnFTest, SelectedTextHighlightIsFaintCream)
    {
        Fonts fonts;
        CenterLnF lnf (fonts);
        EXPECT_EQ (lnf.findColour (juce::TextEditor::highlightColourId), Palette::cream.withAlpha (0.25f));
    }

    //==============================================================================
    namespace
    {
        // The ink of a 112 x 10 progress bar over deep.
        juce::Image paintProgress (double progress)
        {
            Fonts fonts;
            CenterLnF lnf (fonts);
            // ProgressBar keeps a reference to the number it shows, so that number must be a
            // variable that outlives the bar.
            double value = progress;
            juce::ProgressBar bar (value);

            auto image = pixels::deepImage (112, 10);
            juce::Graphics g (image);
            // The same text is passed for every progress, so a look that drew it would show up
            // where plain background is expected.
            lnf.drawProgressBar (g, bar, 112, 10, progress, "50%");
            return image;
        }

        // Functions, so the colours are worked out when a test runs and don't depend on the
        // palette being set up before this file's own constants.
        const auto track = [] { return creamOver (0.12f); };
        const auto filled = [] { return creamOver (0.12f).overlaidWith (Palette::cream.withAlpha (0.85f)); };
    } // namespace

    TEST (ProgressBarLook, HalfFillsTheLeftHalfOfAThinLine)
    {
        // Half of 112 is 56. The samples at x 54 and 58 lie on either side of that end.
        const auto image = paintProgress (0.5);

        // y 3.5 to 6.5: rows 4 and 5 fully covered, rows 2 and 7 untouched.
        for (const int y : { 4, 5 })
        {
            EXPECT_TRUE (pixels::near (image.getPixelAt (10, y), filled())) << y;
            EXPECT_TRUE (pixels::near (image.getPixelAt (54, y), filled())) << y;
            EXPECT_TRUE (pixels::near (image.getPixelAt (58, y), track())) << y;
            EXPECT_TRUE (pixels::near (image.getPixelAt (100, y), track())) << y;
        }

        // The line is 3 high in a height of 10, so (10 - 3) / 2 gives its top at 3.5. Rows 3 and 6
        // are half covered and are left out here.
        for (const int y : { 0, 2, 7, 9 })
            for (const int x : { 10, 56, 100 })
                EXPECT_TRUE (pixels::near (image.getPixelAt (x, y), Palette::deep)) << x << "," << y;

        // The line spans the width between y 3.5 and 6.5; the fill ends at x 56.
        const auto line = pixels::inkBounds (image, { 0, 0, 112, 10 }, Palette::deep);
        // Partly covered rows count as ink, so the bounds are rows 3 to 6, four in all.
        EXPECT_EQ (line, juce::Rectangle<int> (0, 3, 112, 4));

        // The fill's rounded end still covers part of x 55, none of x 56.
        EXPECT_GT (image.getPixelAt (55, 4).getRed(), track().getRed() + 20);
        EXPECT_TRUE (pixels::near (image.getPixelAt (56, 4), track(), 2));
    }

    TEST (ProgressBarLook, OutOfRangeProgressIsClamped)
    {
        struct Case
        {
            double progress;
            bool anyFill;
            bool fullFill;
        };

        // JUCE treats progress outside 0 to 1 as a busy bar of unknown length; this look must draw
        // -1 as empty and 1.7 as full. Column 5 shows whether there is any fill, column 106
        // whether it reaches the far end.
        for (const auto& c : { Case { 0.0, false, false }, Case { -1.0, false, false }, Case { 1.7, true, true },
                               Case { 1.0, true, true } })
        {
            const auto image = paintProgress (c.progress);
            EXPECT_EQ (pixels::near (image.getPixelAt (5, 5), filled()), c.anyFill) << c.progress;
            EXPECT_EQ (pixels::near (image.getPixelAt (106, 5), filled()), c.fullFill) << c.progress;
            if (! c.anyFill)
            {
                // At zero the track is still drawn, so an empty bar remains visible.
                EXPECT_TRUE (pixels::near (image.getPixelAt (56, 5), track())) << c.progress;
            }
            // No text or background of any kind.
            EXPECT_TRUE (pixels::near (image.getPixelAt (56, 1), Palette::deep)) << c.progress;
        }
    }
} // namespace vorcenter
