#include "PixelTesting.h"
#include "style/Mark.h"
#include "style/Palette.h"

#include <BinaryData.h>
#include <gtest/gtest.h>

namespace vorcenter
{

    namespace
    {
        constexpr int drawnSize = 60; // logical pixels, on the main screen
        constexpr float largestScale = 4.0f; // the most a desktop's settings are followed to

        juce::Image source()
        {
            return juce::ImageFileFormat::loadFrom (BinaryData::CenterMark_png,
                                                    (size_t) BinaryData::CenterMark_pngSize);
        }

        // The mark drawn as the screen draws it, at a display scale, into an image of display pixels.
        juce::Image drawnAt (Mark& mark, float scale)
        {
            auto image = pixels::deepImage (juce::roundToInt (100 * scale), juce::roundToInt (100 * scale));
            juce::Graphics g (image);
            g.addTransform (juce::AffineTransform::scale (scale));
            mark.draw (g, { 20.0f, 20.0f, (float) drawnSize, (float) drawnSize });
            return image;
        }

        // The largest and the mean difference of the colour channels of two images of one size.
        std::pair<int, double> differences (const juce::Image& a, const juce::Image& b)
        {
            auto worst = 0;
            double sum = 0.0;
            for (int y = 0; y < a.getHeight(); ++y)
                for (int x = 0; x < a.getWidth(); ++x)
                {
                    const auto p = a.getPixelAt (x, y), q = b.getPixelAt (x, y);
                    for (const auto d : { std::abs (p.getRed() - q.getRed()), std::abs (p.getGreen() - q.getGreen()),
                                          std::abs (p.getBlue() - q.getBlue()) })
                    {
                        worst = juce::jmax (worst, d);
                        sum += d;
                    }
                }
            return { worst, sum / (3.0 * a.getWidth() * a.getHeight()) };
        }
    } // namespace

    // Twice the size the mark has on a 2x display, so that it is reduced there, never enlarged; and
    // no smaller than the mark at the largest scale followed.
    TEST (MarkTest, ThePictureIsTwiceItsSizeAt2xAndNoSmallerThanAnyDrawing)
    {
        const auto picture = source();
        ASSERT_TRUE (picture.isValid());
        EXPECT_EQ (picture.getWidth(), picture.getHeight());
        EXPECT_GE (picture.getWidth(), 2 * drawnSize * 2);
        EXPECT_GE ((float) picture.getWidth(), drawnSize * largestScale);
    }

    TEST (MarkTest, IsMadeOnceForTheSizeItIsDrawnAt)
    {
        Mark mark;

        for (const auto scale : { 1.0f, 1.5f, 2.0f })
        {
            SCOPED_TRACE (scale);
            const auto pixelsWide = juce::roundToInt (drawnSize * scale);
            const auto& first = mark.imageFor (pixelsWide);
            ASSERT_EQ (first.getWidth(), pixelsWide);
            ASSERT_EQ (first.getHeight(), pixelsWide);

            // Painting again at that size uses the same pixels: nothing is decoded again.
            const auto* pixelsBefore = first.getPixelData();
            drawnAt (mark, scale);
            drawnAt (mark, scale);
            EXPECT_EQ (mark.imageFor (pixelsWide).getPixelData(), pixelsBefore);
        }
    }

    TEST (MarkTest, DrawnPixelForPixelAndAlikeAtEveryScale)
    {
        Mark mark;

        // At 2x the drawn mark is its 120-pixel picture, pixel for pixel, on the background.
        const auto twice = drawnAt (mark, 2.0f);
        auto expected = pixels::deepImage (120, 120);
        {
            juce::Graphics g (expected);
            g.drawImageAt (Mark::reduced (source(), 120), 0, 0);
        }
        EXPECT_EQ (differences (twice.getClippedImage ({ 40, 40, 120, 120 }), expected).first, 0);

        // The 2x drawing reduced to 1x looks like the 1x drawing: the same shape, only finer. Edges
        // differ a little, as two roads of resampling do.
        const auto once = drawnAt (mark, 1.0f);
        const auto [worst, mean] = differences (once, Mark::reduced (twice, 100));
        EXPECT_LE (worst, 64);
        EXPECT_LT (mean, 2.0);

        // The crescent cut into the drop's body stays open at 2x, where it is 5 pixels wide. Its
        // middle lies at (183, 378) of the 512-pixel picture; the body is solid at (300, 420).
        const auto at = [&] (float x, float y) {
            return twice.getPixelAt (40 + juce::roundToInt (x * 120.0f / 512.0f),
                                     40 + juce::roundToInt (y * 120.0f / 512.0f));
        };
        EXPECT_TRUE (pixels::near (at (300.0f, 420.0f), Palette::cream, 8)) << pixels::describe (at (300.0f, 420.0f));
        EXPECT_LT (at (183.0f, 378.0f).getBrightness(), at (300.0f, 420.0f).getBrightness() - 0.3f)
            << pixels::describe (at (183.0f, 378.0f));
    }

    TEST (MarkTest, ReducesToAnySizeAndRefusesNone)
    {
        const auto picture = source();
        for (const auto size : { 1, 7, 60, 90, 120, 240, 256 })
        {
            const auto reduced = Mark::reduced (picture, size);
            EXPECT_EQ (reduced.getWidth(), size);
            EXPECT_EQ (reduced.getHeight(), size);
        }

        EXPECT_FALSE (Mark::reduced (picture, 0).isValid());
        EXPECT_FALSE (Mark::reduced ({}, 60).isValid());

        // A plain square stays plain: averaging adds no fringe.
        juce::Image plain (juce::Image::ARGB, 64, 64, true);
        plain.clear (plain.getBounds(), Palette::cream);
        const auto reduced = Mark::reduced (plain, 5);
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 5; ++x)
                EXPECT_TRUE (pixels::near (reduced.getPixelAt (x, y), Palette::cream, 1));
    }
} // namespace vorcenter
