/*
 * Keeps one text editor for two kinds of content and remembers which one is open, so that asking
 * for the same content twice closes the panel. The text is copied out of the catalogue passed in,
 * and no reference to that catalogue is kept.
 */
#include "screen/InfoPanel.h"

#include "style/Palette.h"

namespace vorcenter
{

    InfoPanel::InfoPanel (const Fonts& fontsToUse) : fonts (fontsToUse)
    {
        setMultiLine (true, true);
        setReadOnly (true);
        setCaretVisible (false);
        setScrollbarsShown (false);
        setFont (fonts.courier (12.0f, false));
        setColour (juce::TextEditor::textColourId, Palette::cream.withAlpha (0.75f));
        setColour (juce::TextEditor::backgroundColourId, juce::Colour (0x2e000000u));
        setColour (juce::TextEditor::outlineColourId, juce::Colour (0x00000000u));
        setColour (juce::TextEditor::focusedOutlineColourId, Palette::cream.withAlpha (0.5f));
    }

    void InfoPanel::toggle (Content content, const Catalogue& catalogue)
    {
        // With the notes open, asking for the notes closes the panel, while asking for the news
        // swaps the text.
        if (content == shown)
        {
            shown = Content::none;
            setVisible (false);
            return;
        }

        shown = content;
        setTitle (content == Content::notes ? "release notes" : "news");
        juce::String text;

        if (content == Content::notes)
        {
            for (const auto& product : catalogue.products)
                for (const auto& note : product.notes)
                    text << "v" << note.version << "\n" << note.text << "\n\n";
        }
        else
        {
            for (const auto& item : catalogue.news)
                text << item.date << "  " << item.title << "\n" << item.body << "\n\n";
        }

        // Each entry ends in a blank line. Trimming drops the last one and turns a text of mere
        // whitespace into an empty one, so the fallback covers that too.
        text = text.trim();
        showText (text.isEmpty() ? juce::String ("nothing here yet") : text);
        setVisible (true);
    }

    void InfoPanel::showText (const juce::String& text)
    {
        fonts.setText (*this, text);
    }
} // namespace vorcenter
