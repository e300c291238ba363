// Draws the application's mark: a drop whose top runs into the stem of an
// eighth note, with a crescent highlight cut out of the drop's body.
// Usage: DrawMark OUTPUT.png              the mark alone, 256 pixels square
//        DrawMark --icon SIZE OUTPUT.png  the desktop icon: the mark on the window's blue, SIZE square

#include <juce_core/juce_core.h>
#include <juce_graphics/juce_graphics.h>

#include <iostream>

namespace
{
    // The outlines are laid out on a 512-unit square and drawn into a picture of 256 pixels: twice
    // the mark's size on a 2x display (120 pixels), and small enough to decode in a few
    // milliseconds at start-up.
    constexpr float canvas = 512.0f;
    constexpr int imageSize = 256;
    constexpr float toPixels = (float) imageSize / canvas;
    const juce::Colour cream { 0xffece4d2 };
    const juce::Colour deep { 0xff223c5b };

    // The drop's round body, and the stem that grows out of its top.
    constexpr float bodyX = 240.0f, bodyY = 394.0f, bodyRadius = 96.0f;
    constexpr float stemLeft = 256.0f, stemRight = 280.0f, stemTop = 54.0f;

    // The silhouette as one closed outline, clockwise from the stem's top left.
    juce::Path outline()
    {
        // Handle length that makes one cubic match a quarter circle.
        const auto k = bodyRadius * 0.5523f;
        const auto left = bodyX - bodyRadius, right = bodyX + bodyRadius, bottom = bodyY + bodyRadius;

        juce::Path p;
        p.startNewSubPath (stemLeft, stemTop + 10.0f);
        p.quadraticTo (stemLeft, stemTop, stemLeft + 10.0f, stemTop);
        p.lineTo (stemRight, stemTop);

        // The flag sweeps out to the right and curls back down to a point.
        p.cubicTo (298.0f, 100.0f, 356.0f, 120.0f, 365.0f, 172.0f);
        p.cubicTo (373.0f, 212.0f, 362.0f, 246.0f, 338.0f, 272.0f);
        p.cubicTo (348.0f, 222.0f, 318.0f, 168.0f, stemRight, 140.0f);

        // Down the stem, and out into the body through its narrowing shoulders.
        p.lineTo (stemRight, 226.0f);
        p.cubicTo (stemRight, 300.0f, right, bodyY - 72.0f, right, bodyY);
        p.cubicTo (right, bodyY + k, bodyX + k, bottom, bodyX, bottom);
        p.cubicTo (bodyX - k, bottom, left, bodyY + k, left, bodyY);
        p.cubicTo (left, bodyY - 68.0f, stemLeft, 300.0f, stemLeft, 220.0f);
        p.closeSubPath();
        return p;
    }

    juce::Point<float> onCircle (juce::Point<float> centre, float radius, float degrees)
    {
        const auto a = juce::degreesToRadians (degrees);
        return centre + juce::Point<float> (std::cos (a), std::sin (a)) * radius;
    }

    // Adds a circular arc, as one cubic, from the path's current point `from` to `to`,
    // bulging by `sagitta` towards `side`.
    void arcTo (juce::Path& p, juce::Point<float> from, juce::Point<float> to, float sagitta, juce::Point<float> side)
    {
        const auto halfChord = from.getDistanceFrom (to) * 0.5f;
        const auto radius = (halfChord * halfChord + sagitta * sagitta) / (2.0f * sagitta);
        const auto apex = (from + to) * 0.5f + side * sagitta;
        const auto centre = apex - side * radius;
        const auto span = 2.0f * std::asin (halfChord / radius);
        const auto handle = radius * 4.0f / 3.0f * std::tan (span / 4.0f);

        const auto tangent = [&] (juce::Point<float> at, juce::Point<float> towards)
        {
            const auto r = (at - centre) / radius;
            const juce::Point<float> t { -r.y, r.x };
            return t.getDotProduct (towards - at) >= 0.0f ? t : -t;
        };

        p.cubicTo (from + tangent (from, apex) * handle, to + tangent (to, apex) * handle, to);
    }

    // A slim crescent along the inside of the body's left edge, thickest in its middle.
    constexpr float crescentRadius = 70.0f, crescentFrom = 252.0f, crescentTo = 140.0f, crescentWidth = 21.0f;

    juce::Path crescent()
    {
        const juce::Point<float> centre { bodyX, bodyY };
        const auto from = onCircle (centre, crescentRadius, crescentFrom);
        const auto to = onCircle (centre, crescentRadius, crescentTo);
        const auto halfSpan = juce::degreesToRadians (crescentFrom - crescentTo) * 0.5f;
        const auto outerSagitta = crescentRadius * (1.0f - std::cos (halfSpan));
        const auto side = onCircle (centre, 1.0f, (crescentFrom + crescentTo) * 0.5f) - centre;

        juce::Path p;
        p.startNewSubPath (from);
        arcTo (p, from, to, outerSagitta, side);
        arcTo (p, to, from, outerSagitta - crescentWidth, side);
        p.closeSubPath();
        return p;
    }

    juce::Path markShape()
    {
        // Even-odd filling leaves the crescent, which lies wholly inside the body, transparent.
        auto shape = outline();
        shape.addPath (crescent());
        shape.setUsingNonZeroWinding (false);
        return shape;
    }

    juce::Image drawMark()
    {
        juce::Image image (juce::Image::ARGB, imageSize, imageSize, true);
        juce::Graphics g (image);
        g.setColour (cream);
        g.fillPath (markShape(), juce::AffineTransform::scale (toPixels));
        return image;
    }

    // A cream mark alone vanishes on a light desktop: the icon puts it on the window's blue, in a
    // rounded square. The outlines are filled at the icon's own size, so every size is drawn sharp
    // rather than shrunk from a larger picture.
    juce::Image drawIcon (int size)
    {
        const auto side = (float) size;
        const auto inset = side / 16.0f;
        const juce::Rectangle<float> tile { inset, inset, side - 2.0f * inset, side - 2.0f * inset };

        juce::Image image (juce::Image::ARGB, size, size, true);
        juce::Graphics g (image);
        g.setColour (deep);
        g.fillRoundedRectangle (tile, tile.getWidth() * 0.18f);

        auto shape = markShape();
        shape.applyTransform (shape.getTransformToScaleToFit (tile.reduced (tile.getWidth() * 0.16f), true));
        g.setColour (cream);
        g.fillPath (shape);
        return image;
    }

    bool writePng (const juce::Image& image, const juce::File& target)
    {
        target.deleteFile();
        juce::FileOutputStream stream (target);
        juce::PNGImageFormat png;
        return stream.openedOk() && png.writeImageToStream (image, stream);
    }

    // Guards against a change to the outlines that fills the highlight or spills outside.
    juce::String checkMark (const juce::Image& image)
    {
        const auto alphaAt = [&image] (juce::Point<float> p)
        { return image.getPixelAt (juce::roundToInt (p.x * toPixels), juce::roundToInt (p.y * toPixels)).getAlpha(); };

        const auto highlight =
            onCircle ({ bodyX, bodyY }, crescentRadius - crescentWidth * 0.5f, (crescentFrom + crescentTo) * 0.5f);
        if (alphaAt (highlight) != 0)
            return "the highlight is not cut out";

        const auto solid = { juce::Point<float> (bodyX + 30.0f, bodyY),
                             { (stemLeft + stemRight) * 0.5f, stemTop + 20.0f },
                             { 350.0f, 190.0f } };
        for (auto p : solid)
            if (alphaAt (p) != 255)
                return "the shape is not solid at " + p.toString();

        if (alphaAt ({ 0.0f, 0.0f }) != 0 || alphaAt ({ canvas - 1.0f, canvas - 1.0f }) != 0)
            return "the background is not transparent";

        return {};
    }
} // namespace

int main (int argc, char* argv[])
{
    const auto here = juce::File::getCurrentWorkingDirectory();

    if (argc == 4 && juce::String (argv[1]) == "--icon")
    {
        const auto size = juce::String (argv[2]).getIntValue();

        if (size < 16 || size > 1024 || juce::String (size) != argv[2])
        {
            std::cerr << "DrawMark: an icon is 16 to 1024 pixels square\n";
            return 2;
        }

        const auto target = here.getChildFile (juce::String::fromUTF8 (argv[3]));

        if (! writePng (drawIcon (size), target))
        {
            std::cerr << "DrawMark: cannot write " << target.getFullPathName() << "\n";
            return 1;
        }

        return 0;
    }

    if (argc != 2)
    {
        std::cerr << "usage: DrawMark OUTPUT.png | DrawMark --icon SIZE OUTPUT.png\n";
        return 2;
    }

    const auto image = drawMark();

    if (const auto problem = checkMark (image); problem.isNotEmpty())
    {
        std::cerr << "DrawMark: " << problem << "\n";
        return 1;
    }

    const auto target = here.getChildFile (juce::String::fromUTF8 (argv[1]));

    if (! writePng (image, target))
    {
        std::cerr << "DrawMark: cannot write " << target.getFullPathName() << "\n";
        return 1;
    }

    return 0;
}
