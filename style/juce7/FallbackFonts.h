#pragma once

#include <juce_graphics/juce_graphics.h>

#include <memory>
#include <optional>

namespace vorcenter
{

    // Faces for the characters that the embedded typefaces lack, looked up among the system's fonts
    // the first time a character needs one, and kept for the run. On Linux with JUCE 7 they come from
    // fontconfig's cache and load from their own files; elsewhere the framework falls back by itself,
    // and this finds nothing. Message thread only.
    class FallbackFonts
    {
    public:
        // The embedded regular and bold faces as font files; the bytes must outlive this object.
        FallbackFonts (const void* regularData, size_t regularSize, const void* boldData, size_t boldSize);
        ~FallbackFonts();

        // The font to draw the character in instead of the given one (an embedded face at any height,
        // kerning and scale): a fallback face at the same size, bold where the fallback has a bold
        // face. Nothing when the embedded face has the character, or when no face here has it.
        std::optional<juce::Font> fontFor (juce::juce_wchar character, const juce::Font& font);

        // How many fallback faces have been loaded so far.
        int getNumLoadedFaces() const;

        // The most fallback faces loaded in one run, and the largest font file read for one.
        static constexpr int maxFaces = 16;
        static constexpr int64_t maxFontFileBytes = 64 * 1024 * 1024;

    private:
        struct Impl;
        std::unique_ptr<Impl> impl;

        JUCE_DECLARE_NON_COPYABLE (FallbackFonts)
    };
} // namespace vorcenter
