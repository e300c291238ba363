#pragma once

#include "catalogue/Catalogue.h"
#include "style/Fonts.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace vorcenter
{

    // The read-only text panel under the cards: the release notes of the products on the screen, or
    // the catalogue's news. Its text is built when it opens or switches, and then left alone.
    class InfoPanel : public juce::TextEditor
    {
    public:
        enum class Content
        {
            none = 0,
            notes = 1,
            news = 2
        };

        explicit InfoPanel (const Fonts& fontsToUse);

        // Opens the panel on that content, built afresh from the catalogue, or closes it when it shows
        // that content already.
        void toggle (Content content, const Catalogue& catalogue);

        Content getContent() const { return shown; }

    private:
        const Fonts& fonts;
        Content shown = Content::none;

        void showText (const juce::String& text);

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (InfoPanel)
    };
} // namespace vorcenter
