#pragma once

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
        juce::String pkgUrl;
        juce::String pkgSha256;
        juce::String manualUrl;
        juce::String demoUrl;
        juce::String demoSha256;
        juce::String bundle;
        juce::String uninstallUrl;
        juce::String uninstallSha256;
        // Each download's length in bytes: a positive whole number, or 0 when the catalogue gives none.
        juce::int64 pkgSize = 0;
        juce::int64 demoSize = 0;
        juce::int64 uninstallSize = 0;
        std::optional<LinuxRelease> linuxRelease; // the "linux" object, when the product has one
        std::vector<NoteEntry> notes;
    };

    struct Manifest
    {
        int schema = 0;
        juce::int64 serial = 0; // a positive whole number, or 0 when the catalogue gives none
        juce::String expires; // as written; see parseIsoUtc
        std::vector<Product> products;
        std::vector<NewsEntry> news;
        bool ok = false;
    };

    // The largest catalogue the application reads; a longer answer is refused whole.
    constexpr size_t maxCatalogueBytes = 2 * 1024 * 1024;

    // The deepest nesting of arrays and objects the reader accepts. juce::JSON::parse recurses once
    // per level and overflows the stack somewhere above 1,500 levels on a 512 KiB thread; a real
    // catalogue nests about 4 deep.
    constexpr int maxNesting = 256;

    enum class Nesting
    {
        shallow, // safe to hand to the parser
        tooDeep, // deeper than maxNesting
        unfinished // the text ends inside a value, where the parser would read past its end
    };

    // How deep the parser would descend into text, found without recursing.
    Nesting scanNesting (const juce::String& text);
    inline bool nestsTooDeep (const juce::String& text)
    {
        return scanNesting (text) == Nesting::tooDeep;
    }

    // Forgiving reader: never fails loudly, drops products without id or version.
    Manifest parseManifest (const juce::String& text);

    // An ISO 8601 time in UTC, "2026-12-23T10:00:00Z" (seconds may carry a fraction; the zone
    // may be written +00:00). Anything else, local times and other offsets included, gives nothing.
    std::optional<juce::Time> parseIsoUtc (const juce::String& text);
} // namespace vorcenter
