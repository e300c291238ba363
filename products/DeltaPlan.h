#pragma once

#include "products/FileList.h"

#include <juce_core/juce_core.h>

#include <map>
#include <vector>

namespace vorcenter
{

    // Where each file of a release's list comes from, decided from the list, the files of ours that
    // are installed and the full package's size alone: no disk, no system call. A file whose digest
    // an installed file of ours has is copied from it; else one that the list has a patch for, from
    // the installed file at its path, is made by that patch; else its compressed copy is fetched.
    struct DeltaPlan
    {
        enum class Source
        {
            copy, // from the installed file at from
            patch, // the entry's patch at patch, applied to the installed file at from
            fetch // the entry's compressed copy
        };

        struct Step
        {
            size_t entry = 0; // in the list's entries
            Source source = Source::fetch;
            juce::String from; // the installed file's path, as the list writes paths
            int patch = -1;
            juce::int64 bytes = 0; // what it fetches
        };

        // By path as the list writes it ("vst3/Oxbel.vst3/Contents/x.so"): the SHA-256 of each file of
        // ours, as hashed from the disk, in the bundles our receipt lists.
        using Installed = std::map<juce::String, juce::String>;

        std::vector<Step> steps; // one a file, in the list's order
        juce::int64 plannedBytes = 0; // the sum of the steps' bytes
        juce::int64 fullBytes = 0; // the full package's
        juce::int64 unpackedBytes = 0; // the files' lengths together
        bool fallBack = true; // fetch the full package instead
        juce::String why; // why it falls back

        // unpackedLimit: the most the full package may unpack to; a list that holds more falls back,
        // so that the package is refused as it would be. Installed files outside the list's bundles are
        // never sources.
        static DeltaPlan
            make (const FileList& list, const Installed& installed, juce::int64 packageSize, juce::int64 unpackedLimit);

        // Above this share of the full package, fetching it whole is worth its simplicity.
        static constexpr double mostOfPackage = 0.8;
    };
} // namespace vorcenter
