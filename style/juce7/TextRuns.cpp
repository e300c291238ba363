/*
 * Cuts a text into runs that draw either in the given font or in a fallback face, then paints them
 * as one line or hands them to a text editor. The constructor does all the splitting and font
 * look-ups, and the other methods only read the result. Text that needs no fallback goes straight
 * to the framework. For the rest, draw has arrange place the glyphs along a baseline at 0, cut
 * them at the box's width and only then move the whole line into the box.
 */
#include "style/juce7/TextRuns.h"

#include "style/juce7/FallbackFonts.h"

#include <optional>

namespace vorcenter
{

    namespace
    {
        // The embedded faces have all of printable ASCII: no look-up for it.
        bool isPrintableAscii (juce::juce_wchar c)
        {
            return c >= 0x20 && c < 0x7f;
        }

        bool isNonBreakingSpace (juce::juce_wchar c)
        {
            // No-break space, figure space, narrow no-break space and word joiner: arrange flags
            // these as whitespace whatever isWhitespace says of them.
            return c == 0x00a0 || c == 0x2007 || c == 0x202f || c == 0x2060;
        }

        // Faces that set music on a staff give its symbols no advance and draw them to the left of
        // their place. In a line of text, a symbol that doesn't combine with the one before takes the
        // width of its ink.
        bool isSpacingMusicalSymbol (juce::juce_wchar c)
        {
            // Combining stems, flags and articulations keep their zero advance, since they belong
            // over the note before. U+1D165, a stem, is one of them; U+1D11E, the G clef, is not
            // and gets a width.
            const auto combining = (c >= 0x1d165 && c <= 0x1d169) || (c >= 0x1d16d && c <= 0x1d172)
                                   || (c >= 0x1d17b && c <= 0x1d182) || (c >= 0x1d185 && c <= 0x1d18b)
                                   || (c >= 0x1d1aa && c <= 0x1d1ad);
            return c >= 0x1d100 && c <= 0x1d1ff && ! combining;
        }

        // An empty optional stands for the given font, so two empty ones match. Otherwise the
        // typeface pointers decide, which is enough because the size and style come from the same
        // given font.
        bool sameFace (const std::optional<juce::Font>& a, const std::optional<juce::Font>& b)
        {
            if (a.has_value() != b.has_value())
                return false;

            return ! a.has_value() || a->getTypefacePtr() == b->getTypefacePtr();
        }

        // The framework's ellipsis: glyphs go from the end until three dots of the font fit.
        void addEllipsis (juce::GlyphArrangement& glyphs, const juce::Font& font, float maxX)
        {
            juce::Array<int> dotGlyphs;
            juce::Array<float> dotXs;
            font.getGlyphPositions ("..", dotGlyphs, dotXs);

            // The second dot's position is the advance of one dot, kerning between dots included.
            const auto dx = dotXs[1];
            auto x = 0.0f, y = 0.0f;

            // At least one glyph goes, and the dots start where the last removed one stood. With
            // dots 5 wide, a limit of 50 and glyphs at 0, 10, 20, 30 and 40, the one at 40 goes
            // (55 is too far), then the one at 30 (45 fits), and the dots land at 30, 35 and 40.
            while (glyphs.getNumGlyphs() > 0)
            {
                const auto last = glyphs.getNumGlyphs() - 1;
                x = glyphs.getGlyph (last).getLeft();
                y = glyphs.getGlyph (last).getBaselineY();
                glyphs.removeRangeOfGlyphs (last, 1);

                if (x + dx * 3 <= maxX)
                    break;
            }

            for (int i = 3; --i >= 0;)
            {
                glyphs.addGlyph ({ font, '.', dotGlyphs.getFirst(), x, y, dx, false });
                x += dx;

                if (x > maxX)
                    break;
            }
        }
    } // namespace

    TextRuns::TextRuns (const juce::String& textToSplit, const juce::Font& fontToUse, FallbackFonts& fallbacks)
        : font (fontToUse), text (textToSplit)
    {
        auto runStart = text.getCharPointer();
        std::optional<juce::Font> runFont;

        for (auto p = text.getCharPointer(); ! p.isEmpty();)
        {
            const auto here = p;
            const auto c = p.getAndAdvance();
            std::optional<juce::Font> fontHere;

            // Near the limit the look-ups stop, so the remaining characters come out with no
            // fallback and gather in one last run.
            if (! isPrintableAscii (c) && runs.size() + 1 < maxRuns)
                fontHere = fallbacks.fontFor (c, font);

            // A run is stored when the face changes, without the character that changed it. If
            // only X needs a fallback, "aXb" stores "a" on reaching X and "X" on reaching b; "b"
            // is stored after the loop. The first test keeps a leading fallback character from
            // storing an empty run.
            if (here != runStart && ! sameFace (fontHere, runFont))
            {
                runs.push_back ({ runFont.value_or (font), juce::String (runStart, here), runFont.has_value() });
                runStart = here;
            }

            runFont = fontHere;
        }

        if (text.isNotEmpty())
            runs.push_back ({ runFont.value_or (font), juce::String (runStart), runFont.has_value() });
    }

    bool TextRuns::isPlain() const noexcept
    {
        // Neighbouring runs differ in face, so two or more always include a fallback. Empty text
        // has no runs and counts as plain.
        return runs.size() <= 1 && (runs.empty() || ! runs.front().fallback);
    }

    juce::GlyphArrangement
        TextRuns::arrange (juce::Rectangle<float> area, juce::Justification justification, bool useEllipses) const
    {
        juce::GlyphArrangement glyphs;
        const auto maxWidth = area.getWidth();
        const auto length = text.length();
        auto runX = 0.0f;
        auto added = 0.0f; // the width given to symbols that had none
        auto cut = false;

        for (const auto& run : runs)
        {
            juce::Array<int> ids;
            juce::Array<float> xs;
            run.font.getGlyphPositions (run.text, ids, xs);
            auto t = run.text.getCharPointer();

            // There is one more position than there are glyphs, the last being the run's end, so i
            // + 1 is valid here. The character pointer advances once per glyph and must stay in
            // step with i.
            for (int i = 0; i < ids.size(); ++i)
            {
                const auto thisX = runX + added + xs.getUnchecked (i);
                auto nextX = runX + added + xs.getUnchecked (i + 1);
                auto glyphX = thisX;

                // The ink's left edge moves to the symbol's place and its width becomes the
                // advance. Ink from -8 to -2 shifts the glyph right by 8 and pushes everything
                // after it, later runs included, along by 6.
                if (run.fallback && nextX <= thisX && isSpacingMusicalSymbol (*t))
                {
                    juce::Path ink;
                    juce::PositionedGlyph (run.font, *t, ids.getUnchecked (i), 0.0f, 0.0f, 0.0f, false)
                        .createPath (ink);
                    const auto bounds = ink.getBounds();
                    glyphX -= bounds.getX();
                    nextX += bounds.getWidth();
                    added += bounds.getWidth();
                }

                // One unit of overhang is tolerated, as in the framework's own layout; a stricter
                // limit would cut text that drawText shows whole.
                if (nextX > maxWidth + 1.0f)
                {
                    if (useEllipses && length > 3 && glyphs.getNumGlyphs() >= 3)
                        addEllipsis (glyphs, font, maxWidth);

                    cut = true;
                    break;
                }

                const auto whitespace = isNonBreakingSpace (*t) || t.isWhitespace();
                glyphs.addGlyph (
                    { run.font, t.getAndAdvance(), ids.getUnchecked (i), glyphX, 0.0f, nextX - thisX, whitespace });
            }

            if (cut)
                break;

            // Only the run's own width goes in here; the widths given to symbols are carried in
            // added and would otherwise count twice.
            runX += xs.getLast();
        }

        const auto n = glyphs.getNumGlyphs();

        if (n == 0)
            return glyphs;

        // The framework's justification, with every glyph as tall as the given font's: a taller
        // fallback face must not move the line in its box.
        const auto includeWhitespace = ! justification.testFlags (juce::Justification::horizontallyJustified
                                                                  | juce::Justification::horizontallyCentred);
        // In glyph coordinates, with the baseline at 0, so its top is minus the given font's
        // ascent.
        juce::Rectangle<float> bb;

        for (int i = 0; i < n; ++i)
        {
            const auto& g = glyphs.getGlyph (i);

            if (includeWhitespace || ! g.isWhitespace())
                bb = bb.getUnion (
                    { g.getLeft(), g.getBaselineY() - font.getAscent(), g.getBounds().getWidth(), font.getHeight() });
        }

        auto deltaX = area.getX(), deltaY = area.getY();

        if (justification.testFlags (juce::Justification::horizontallyJustified))
            deltaX -= bb.getX();
        else if (justification.testFlags (juce::Justification::horizontallyCentred))
            deltaX += (area.getWidth() - bb.getWidth()) * 0.5f - bb.getX();
        else if (justification.testFlags (juce::Justification::right))
            deltaX += area.getWidth() - bb.getRight();
        else
            deltaX -= bb.getX();

        // For a box at y 10 and 30 high, and a font 20 high with an ascent of 15, centring gives
        // 10 + 5 + 15 = 30: the baseline lies at 30 and the line spans 15 to 35.
        if (justification.testFlags (juce::Justification::top))
            deltaY -= bb.getY();
        else if (justification.testFlags (juce::Justification::bottom))
            deltaY += area.getHeight() - bb.getBottom();
        else
            deltaY += (area.getHeight() - bb.getHeight()) * 0.5f - bb.getY();

        glyphs.moveRangeOfGlyphs (0, n, deltaX, deltaY);
        return glyphs;
    }

    void TextRuns::draw (juce::Graphics& g,
                         juce::Rectangle<float> area,
                         juce::Justification justification,
                         bool useEllipses) const
    {
        g.setFont (font);

        if (isPlain())
        {
            g.drawText (text, area, justification, useEllipses);
            return;
        }

        // Spares the layout when the box lies outside the area being repainted.
        if (g.clipRegionIntersects (area.getSmallestIntegerContainer()))
            arrange (area, justification, useEllipses).draw (g);
    }

    void TextRuns::showIn (juce::TextEditor& editor) const
    {
        editor.setFont (font);

        if (isPlain())
        {
            editor.setText (text, false);
            return;
        }

        editor.clear();

        // Each insertion takes the editor's current font and leaves the caret behind the new text,
        // so the runs land in order.
        for (const auto& run : runs)
        {
            editor.setFont (run.font);
            editor.insertTextAtCaret (run.text);
        }

        editor.setFont (font);
        editor.setCaretPosition (0);
    }
} // namespace vorcenter
