/*
 * Draws the buttons, progress bars and menu font of the application in cream tones. Each button
 * picks its look through a "style" property, which the background and the text read separately on
 * every paint, so both follow a change of style at the next repaint. The focus mark needs both the
 * shared flag set by showFocusMarks() and the keyboard focus on that button.
 */
#include "style/CenterLnF.h"

#include "style/Fonts.h"
#include "style/Palette.h"

namespace vorcenter
{

    namespace
    {
        juce::String styleOf (const juce::Component& c)
        {
            // A button without the property gets the outlined look.
            return c.getProperties().getWithDefault ("style", "ghost").toString();
        }
    } // namespace

    CenterLnF::CenterLnF (const Fonts& fontsToUse) : fonts (fontsToUse)
    {
        setColour (juce::TextEditor::highlightColourId, Palette::cream.withAlpha (0.25f));
    }

    CenterLnF::~CenterLnF() = default;

    void CenterLnF::drawButtonBackground (juce::Graphics& g,
                                          juce::Button& button,
                                          const juce::Colour&,
                                          bool highlighted,
                                          bool down)
    {
        const auto style = styleOf (button);
        const auto bounds = button.getLocalBounds().toFloat();
        // The half-pixel inset centres a one-pixel outline on whole pixels: a 112 x 30 button
        // gives 0.5, 0.5, 111 x 29. The limits keep an empty button from getting a negative size.
        const juce::Rectangle<float> r (bounds.getX() + 0.5f, bounds.getY() + 0.5f,
                                        juce::jmax (0.0f, bounds.getWidth() - 1.0f),
                                        juce::jmax (0.0f, bounds.getHeight() - 1.0f));
        const auto marked = focusMarks && button.hasKeyboardFocus (false);

        if (style == "solid")
        {
            // Pressed is tested first, because a button under the mouse is usually highlighted as
            // well.
            g.setColour (Palette::cream.withAlpha (down ? 0.78f : highlighted ? 1.0f : 0.92f));
            g.fillRoundedRectangle (r, 4.0f);

            // On cream the mark is a ring of the background's colour, inside the edge.
            if (marked)
            {
                g.setColour (Palette::deep);
                g.drawRoundedRectangle (r.reduced (2.0f), 3.0f, 1.5f);
            }
            return;
        }

        // Any name other than "solid" and "text" ends up here, so an unknown style is drawn as an
        // outline.
        if (style != "text")
        {
            if (highlighted && button.isEnabled())
            {
                g.setColour (Palette::cream.withAlpha (0.07f));
                g.fillRoundedRectangle (r, 4.0f);
            }

            g.setColour (Palette::cream.withAlpha (button.isEnabled() ? 0.4f : 0.18f));
            g.drawRoundedRectangle (r, 4.0f, 1.0f);
        }

        if (marked)
        {
            g.setColour (Palette::cream.withAlpha (0.9f));
            // A text button has no outline, so its mark can take the full bounds; otherwise the
            // mark sits 2 pixels inside the outline.
            g.drawRoundedRectangle (style == "text" ? r : r.reduced (2.0f), 3.0f, 1.5f);
        }
    }

    void CenterLnF::showFocusMarks (bool shown)
    {
        // Only stores the flag; a button shows the change when it is next painted.
        focusMarks = shown;
    }

    juce::Font CenterLnF::getTextButtonFont (juce::TextButton&, int)
    {
        // The button height is ignored, so labels have the same size on tall and low buttons.
        return fonts.courier (12.5f, true).withExtraKerningFactor (0.06f);
    }

    // The text field's copy menu: the framework's default face is not there, since it lists no
    // installed fonts.
    juce::Font CenterLnF::getPopupMenuFont()
    {
        return fonts.courier (14.0f, false);
    }

    void CenterLnF::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool highlighted, bool)
    {
        const auto style = styleOf (button);

        if (style == "solid")
            g.setColour (Palette::deep);
        else if (style == "text")
            g.setColour (Palette::cream.withAlpha (highlighted ? 0.9f : 0.55f));
        else
            g.setColour (Palette::cream.withAlpha (button.isEnabled() ? 0.9f : 0.35f));

        g.setFont (getTextButtonFont (button, button.getHeight()));
        g.drawText (button.getButtonText(), button.getLocalBounds(), juce::Justification::centred, true);
    }

    void CenterLnF::drawProgressBar (juce::Graphics& g,
                                     juce::ProgressBar&,
                                     int width,
                                     int height,
                                     double progress,
                                     const juce::String&)
    {
        const auto y = (float) height * 0.5f - 1.5f;

        g.setColour (Palette::cream.withAlpha (0.12f));
        g.fillRoundedRectangle (0.0f, y, (float) width, 3.0f, 1.5f);

        // Progress outside 0 to 1 is clamped, so a negative value draws an empty line. At 0.25 a
        // bar 112 wide is filled for 28.
        const auto filled = juce::jmax (0.0f, (float) (juce::jlimit (0.0, 1.0, progress) * (double) width));
        g.setColour (Palette::cream.withAlpha (0.85f));
        g.fillRoundedRectangle (0.0f, y, filled, 3.0f, 1.5f);
    }
} // namespace vorcenter
