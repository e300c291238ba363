#pragma once

#include <juce_core/juce_core.h>

#include <array>

namespace vorcenter
{
    // A file that the catalogue offers: where it lies, the SHA-256 of its bytes and its length.
    struct Download
    {
        enum class Kind
        {
            package,
            demo,
            uninstaller,
            files // a Linux release's file list, for updates that fetch only what changed
        };

        // A product's downloads; a Linux release has its file list besides.
        static constexpr std::array<Kind, 3> kinds { Kind::package, Kind::demo, Kind::uninstaller };
        static constexpr std::array<Kind, 4> linuxKinds { Kind::package, Kind::demo, Kind::uninstaller, Kind::files };

        // The catalogue's names of a kind's three values: "pkgUrl", "pkgSha256" and "pkgSize".
        struct Keys
        {
            const char* url;
            const char* sha256;
            const char* size;
        };

        static Keys keysOf (Kind);

        juce::String url;
        juce::String sha256; // lower case
        juce::int64 size = 0; // a positive whole number, or 0 when the catalogue gives none

        bool operator== (const Download& other) const;
    };

    // A product's three downloads, or those of its Linux build with its file list.
    struct Downloads
    {
        Download package, demo, uninstaller, files;

        Download& operator[] (Download::Kind);
        const Download& operator[] (Download::Kind) const;
    };
} // namespace vorcenter
