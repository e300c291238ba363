#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace vorcenter
{

    // Reads a catalogue with the application's own reader and tells the maker what a user would see:
    // which products get a card, which are dropped and why, and what would go wrong later.
    class CatalogueToolCheck
    {
    public:
        struct Finding
        {
            enum class Level
            {
                error,
                warning
            };

            Level level = Level::warning;
            int product = -1; // index in the document's "products", or -1 for the catalogue as a whole
            juce::String message;
            int line = 0, column = 0; // where a syntax error lies; 0 when there is no position
        };

        struct ProductLine
        {
            int index = 0;
            juce::String id, version;
            bool shown = false;
            juce::String reason; // why the reader drops it; empty when shown
        };

        struct Report
        {
            std::vector<ProductLine> products; // every element of "products", in document order
            std::vector<Finding> findings;
            juce::int64 serial = 0; // as the application reads it; 0 when it takes none
            juce::String expires; // as written

            int count (Finding::Level level) const;
        };

        // forSigning: what a keyed application refuses (no serial, no expiry, or ones it can't take)
        // counts as an error, not a warning.
        static Report run (const juce::MemoryBlock& catalogue, bool forSigning);

        // Plain text for people: one line per product, and one line per finding in the form
        // "FILE: error: ..." (with LINE:COLUMN after the name for syntax errors).
        static juce::StringArray productLines (const Report&);
        static juce::StringArray findingLines (const Report&, const juce::String& fileName);
        static juce::String summary (const Report&);

        // "serial 12, expires 2027-01-01T00:00:00Z", with "none" for either that is missing or refused.
        static juce::String serialAndExpiry (const Report&);

        // The same as one JSON document.
        static juce::String asJson (const Report&, const juce::String& fileName);

    private:
        CatalogueToolCheck() = delete;
    };
} // namespace vorcenter
