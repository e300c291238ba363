#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace vorcenter
{

    // What the application installed of a product on Linux: the version and the bundles' full paths.
    // One JSON file per product in the receipts folder (PluginFolders::receipts).
    struct Receipt
    {
        juce::String id;
        juce::String version;
        juce::StringArray bundles;
        bool demo = false; // the product's demo, not the product

        // The receipt file of a product id in a receipts folder. Any id maps to one name of its own
        // directly in the folder.
        static juce::File fileFor (const juce::File& receipts, const juce::String& id);

        // The receipt of a product, or nothing when there is none or it doesn't read as one of its own.
        static std::optional<Receipt> read (const juce::File& receipts, const juce::String& id);

        // Writes the receipt whole (a new file under a unique name, renamed into place) or not at all.
        bool write (const juce::File& receipts) const;

        // The largest receipt read; a real one is a few hundred bytes.
        static constexpr size_t maxBytes = 64 * 1024;
    };
} // namespace vorcenter
