/*
 * Supplies the embedded regular and bold faces at any height and sends text through TextRuns,
 * which is given the fallback faces. The faces are created once in the constructor; courier() then
 * only wraps one in a font of the wanted size.
 */
#include "style/Fonts.h"

#include "style/juce7/TextRuns.h"

#include <BinaryData.h>

namespace vorcenter
{

    Fonts::Fonts()
        : regularFace (juce::Typeface::createSystemTypefaceFor (BinaryData::CourierPrimeRegular_ttf,
                                                                (size_t) BinaryData::CourierPrimeRegular_ttfSize)),
          boldFace (juce::Typeface::createSystemTypefaceFor (BinaryData::CourierPrimeBold_ttf,
                                                             (size_t) BinaryData::CourierPrimeBold_ttfSize)),
          fallbacks (BinaryData::CourierPrimeRegular_ttf,
                     (size_t) BinaryData::CourierPrimeRegular_ttfSize,
                     BinaryData::CourierPrimeBold_ttf,
                     (size_t) BinaryData::CourierPrimeBold_ttfSize)
    {}

    juce::Font Fonts::courier (float height, bool bold) const
    {
        // The pointer can be null if the embedded data could not be turned into a typeface.
        const auto& face = bold ? boldFace : regularFace;

#if JUCE_MAJOR_VERSION >= 8
        return juce::Font (juce::FontOptions().withTypeface (face).withHeight (height));
#else
        // JUCE 7 has no FontOptions; its Font cannot be built from a null typeface.
        if (face == nullptr)
            return juce::Font().withHeight (height);

        return juce::Font (face).withHeight (height);
#endif
    }

    void Fonts::drawText (juce::Graphics& g,
                          const juce::String& text,
                          juce::Rectangle<int> area,
                          juce::Justification justification,
                          bool useEllipses) const
    {
        // The font is taken from the graphics context, so callers must call setFont() before this.
        TextRuns (text, g.getCurrentFont(), fallbacks).draw (g, area.toFloat(), justification, useEllipses);
    }

    void Fonts::setText (juce::TextEditor& editor, const juce::String& text) const
    {
        // Uses the editor's font at the time of the call, so that font has to be set first.
        TextRuns (text, editor.getFont(), fallbacks).showIn (editor);
    }
} // namespace vorcenter
