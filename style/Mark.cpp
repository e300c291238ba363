/*
 * Draws an embedded picture sharply at the display's own pixel size. draw() turns the logical area
 * into physical pixels, imageFor() keeps one reduced picture for that size, and reduced() makes it
 * by repeated halving and a final resample.
 */
#include "style/Mark.h"

#include <BinaryData.h>

namespace vorcenter
{

    namespace
    {
        // Each pixel the mean of a 2 x 2 block (premultiplied, so edges keep their colour).
        juce::Image halved (const juce::Image& source)
        {
            // Odd sizes round down, so 5 pixels become 2 and the last one is left out; a side
            // never falls below 1.
            const auto w = juce::jmax (1, source.getWidth() / 2), h = juce::jmax (1, source.getHeight() / 2);
            juce::Image result (juce::Image::ARGB, w, h, false);
            const juce::Image::BitmapData in (source, juce::Image::BitmapData::readOnly);
            juce::Image::BitmapData out (result, juce::Image::BitmapData::writeOnly);

            for (int y = 0; y < h; ++y)
            {
                for (int x = 0; x < w; ++x)
                {
                    juce::uint32 sums[4] = {};

                    for (int dy = 0; dy < 2; ++dy)
                        for (int dx = 0; dx < 2; ++dx)
                        {
                            // The limit matters for a side of 1 pixel, where the second sample
                            // would lie outside the picture.
                            const auto sx = juce::jmin (x * 2 + dx, source.getWidth() - 1);
                            const auto sy = juce::jmin (y * 2 + dy, source.getHeight() - 1);
                            const auto* p = reinterpret_cast<const juce::PixelARGB*> (in.getPixelPointer (sx, sy));
                            sums[0] += p->getAlpha();
                            sums[1] += p->getRed();
                            sums[2] += p->getGreen();
                            sums[3] += p->getBlue();
                        }

                    auto* q = reinterpret_cast<juce::PixelARGB*> (out.getPixelPointer (x, y));
                    // Adding 2 rounds to the nearest value; four samples of 255 give 1022 / 4 =
                    // 255, so a byte is enough.
                    q->setARGB ((juce::uint8) ((sums[0] + 2) / 4), (juce::uint8) ((sums[1] + 2) / 4),
                                (juce::uint8) ((sums[2] + 2) / 4), (juce::uint8) ((sums[3] + 2) / 4));
                }
            }

            return result;
        }
    } // namespace

    juce::Image Mark::reduced (const juce::Image& source, int pixels)
    {
        if (! source.isValid() || pixels < 1)
            return {};

        // halved() reads the pixels as PixelARGB, so the format must be settled first.
        auto image = source.convertedToFormat (juce::Image::ARGB);

        // For 60 pixels, a picture of 256 goes to 128 and 64, then stops since 64 is below 120;
        // the resampling below does the rest.
        while (image.getWidth() >= pixels * 2 && image.getHeight() >= pixels * 2)
            image = halved (image);

        if (image.getWidth() != pixels || image.getHeight() != pixels)
            image = image.rescaled (pixels, pixels, juce::Graphics::highResamplingQuality);

        return image;
    }

    const juce::Image& Mark::imageFor (int pixels)
    {
        // The kept picture's width serves as the cache key, as reduced() returns squares of the
        // requested size.
        if (pixels < 1)
            image = {};
        else if (image.getWidth() != pixels)
            image = reduced (
                juce::ImageFileFormat::loadFrom (BinaryData::CenterMark_png, (size_t) BinaryData::CenterMark_pngSize),
                pixels);

        return image;
    }

    void Mark::draw (juce::Graphics& g, juce::Rectangle<float> area)
    {
        const auto scale = g.getInternalContext().getPhysicalPixelScaleFactor();
        // An area 40 wide at a scale of 2 asks for 80 pixels.
        const auto& picture = imageFor (juce::roundToInt (area.getWidth() * scale));

        if (picture.isValid())
            g.drawImage (picture, area, juce::RectanglePlacement::stretchToFit);
    }
} // namespace vorcenter
