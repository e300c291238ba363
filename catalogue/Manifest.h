#pragma once

#include <juce_core/juce_core.h>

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
        std::vector<NoteEntry> notes;
    };

    struct Manifest
    {
        int schema = 0;
        juce::int64 serial = 0;
        juce::String expires;
        std::vector<Product> products;
        std::vector<NewsEntry> news;
        bool ok = false;
    };

    // Forgiving reader: never fails loudly, drops products without id or version.
    Manifest parseManifest (const juce::String& text);
} // namespace vorcenter
