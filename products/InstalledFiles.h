#pragma once

#include "files/Descriptor.h"
#include "products/DeltaPlan.h"
#include "products/FileList.h"
#include "products/PluginFolders.h"
#include "products/Receipt.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <vector>

namespace vorcenter
{

    // The files of ours that an update may start from: only in bundles that the product's receipt
    // lists, where this user's folders put them, reached through no link. Each is read and hashed,
    // never trusted by its name; a link, a folder, a device or a file of another owner is no source.
    class InstalledFiles
    {
    public:
        struct Bundle
        {
            juce::String path; // as the catalogue names it: "vst3/Oxbel.vst3"
            juce::File formatFolder; // the user's folder of its format: ~/.vst3
        };

        explicit InstalledFiles (std::vector<Bundle> bundlesOfOurs);

        // The catalogue's bundles that the receipt lists, each where the user's folder of its format
        // puts it; bundles the receipt lists elsewhere, or that the catalogue no longer names, are none.
        static InstalledFiles
            ofReceipt (const Receipt& receipt, const PluginFolders& folders, const juce::StringArray& catalogueBundles);

        // The installed file at a path as the list writes paths, open for reading; closed when it is
        // none of ours or not a regular file.
        Descriptor open (const juce::String& path) const;

        // The SHA-256 of each file the list names that is installed here. Blocks: for a worker thread.
        DeltaPlan::Installed hash (const FileList& list, const std::atomic<bool>& cancel) const;

        const std::vector<Bundle>& getBundles() const { return bundles; }

        // Larger files are read only when the list's file at their path has their length (a copy).
        static constexpr juce::int64 maxSourceBytes = (juce::int64) 2 << 30;

    private:
        std::vector<Bundle> bundles;
    };
} // namespace vorcenter
