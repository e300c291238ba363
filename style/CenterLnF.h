#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace vorcenter
{

    class Fonts;

    // Draws buttons in the style named by their "style" property, and thin progress lines. The
    // button with the keyboard focus carries a mark while the keyboard is in use.
    class CenterLnF : public juce::LookAndFeel_V4
    {
    public:
        explicit CenterLnF (const Fonts& fontsToUse);
        ~CenterLnF() override;

        void drawButtonBackground (juce::Graphics&,
                                   juce::Button&,
                                   const juce::Colour& backgroundColour,
                                   bool highlighted,
                                   bool down) override;
        juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;
        juce::Font getPopupMenuFont() override;
        void drawButtonText (juce::Graphics&, juce::TextButton&, bool highlighted, bool down) override;
        void drawProgressBar (juce::Graphics&,
                              juce::ProgressBar&,
                              int width,
                              int height,
                              double progress,
                              const juce::String& textToShow) override;

        // The screen turns the marks on when a key is used, and off again at a mouse click.
        void showFocusMarks (bool shown);
        bool focusMarksShown() const { return focusMarks; }

    private:
        const Fonts& fonts;
        bool focusMarks = false;

        JUCE_DECLARE_NON_COPYABLE (CenterLnF)
    };
} // namespace vorcenter
