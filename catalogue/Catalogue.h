#pragma once

#include "catalogue/JsonReader.h"
#include "catalogue/LinuxRelease.h"

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

// The maker's catalogue as plain records. Everything in it came from the network.
namespace vorcenter
{
    struct NoteEntry
    {
        juce::String version;
        juce::String text;
    };

    struct NewsEntry
    {
        juce::String date;
        juce::String title;
        juce::String body;
    };

    struct Product
    {
        juce::String id;
        juce::String name;
        juce::String tagline;
        juce::String version;
        juce::String manualUrl;
        juce::String bundle;
        Downloads downloads;
        std::optional<LinuxRelease> linuxRelease; // the "linux" object, when the product has one
        std::vector<NoteEntry> notes;
    };

    struct Catalogue
    {
        int schema = 0;
        juce::int64 serial = 0; // written in digits alone, 1 to 2^63 - 1; 0 when the catalogue gives none
        juce::String expires; // as written; see parseIsoUtc
        std::vector<Product> products;
        std::vector<NewsEntry> news;
        bool ok = false;
    };

    // The largest catalogue the application reads; a longer answer is refused whole.
    constexpr size_t maxCatalogueBytes = 2 * 1024 * 1024;

    // Forgiving reader: never fails loudly, drops products without id or version. Its cost grows
    // with the length of the text alone; it may run on any thread. Give it the bytes as they came
    // (not text decoded from them), so that an invalid UTF-8 sequence stays in the string that holds it.
    Catalogue parseCatalogue (const void* data, size_t size);
    Catalogue parseCatalogue (const juce::MemoryBlock& bytes);
    Catalogue parseCatalogue (const juce::String& text);

    // The records of a document JsonReader has read.
    Catalogue catalogueFrom (const JsonValue& root);

    // An ISO 8601 time in UTC, "2026-12-23T10:00:00Z" (seconds may carry a fraction; the zone
    // may be written +00:00). Anything else, local times and other offsets included, gives nothing.
    std::optional<juce::Time> parseIsoUtc (const juce::String& text);
} // namespace vorcenter
