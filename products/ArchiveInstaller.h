#pragma once

#include "products/PluginFolders.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <map>

namespace vorcenter
{

    // The installer as the rest of the application sees it: unpacking (ArchiveUnpacker, asking
    // InstallPlan), the journal (Journal, InstallRecovery) and placement (BundlePlacement) are
    // classes of their own.
    //
    // Installs a verified Linux package (a .tar.gz, .tar.xz or .zip whose top level holds the format
    // folders vst3/, clap/ and lv2/ with exactly the catalogue's bundles in them) into the user's
    // plug-in folders, and writes the product's receipt. No root, no shell, no external program.
    //
    // Each format's bundles are unpacked into a private folder inside that format's folder, so that
    // putting them in place is a rename on one file system. Any entry that could reach elsewhere, or
    // that the catalogue doesn't name, refuses the whole package before anything is in place. The
    // bundles then replace the earlier ones all together or not at all.
    //
    // install blocks, so it runs on its caller's worker thread, never on the message thread.
    class ArchiveInstaller
    {
    public:
        struct Package
        {
            int fd = -1; // the verified archive, open for reading; borrowed, and read from its start
            juce::String id, version;
            juce::StringArray bundles; // as the catalogue names them: "vst3/Oxbel.vst3"
            juce::int64 size = 0; // the archive's size in bytes
            juce::int64 unpackedLimit = 0; // 0 for unpackedLimitFor (size)
            juce::int64 keepFreeBytes = -1; // the free space each plug-in folder's disk keeps; negative
                // for each disk's own floor (StagingFolder::floorFor)
            bool demo = false; // the product's demo: its receipt says so
        };

        enum class Outcome
        {
            installed,
            notAsCatalogued,
            cannotWrite,
            notEnoughSpace,
            writableByOthers,
            cancelled
        };

        struct Result
        {
            Outcome outcome = Outcome::notAsCatalogued;
            juce::File folder; // where writing failed
            juce::StringArray placed; // the bundles' full paths, once installed
            bool demo = false;
            juce::File replacedFolder; // where bundles that weren't ours went; empty when none did
            bool unfilled = false; // installBuilt's fill failed: nothing was placed

            // The card's line for the outcome; empty for a cancelled install.
            juce::String message() const;
        };

        explicit ArchiveInstaller (PluginFolders foldersToUse);

        // Unpacks, checks and places the package. Setting cancel stops it before anything is in
        // place; once the bundles start moving, it finishes (a few renames) or puts every earlier
        // bundle back, so the user's folders hold either the earlier bundles or the new ones.
        Result install (const Package& package, const std::atomic<bool>& cancel) const;

        // Writes the bundles into each format's staging ("vst3" -> its open "new" folder, where they
        // lie as below the format folder); false when it couldn't, and the install ends unfilled.
        using Fill = std::function<bool (const std::map<juce::String, int>& staging, const std::atomic<bool>& cancel)>;

        // As install, with the bundles written by fill instead of unpacked from an archive (the
        // package's fd is not read): the same checks, journal, placement and receipt.
        Result installBuilt (const Package& package, const Fill& fill, const std::atomic<bool>& cancel) const;

        // Finishes or undoes what an install that was cut off left in the user's plug-in folders,
        // and clears its stagings (InstallRecovery). For the application's start. One line for
        // each staging left alone, saying where and why, for the status line or standard error.
        juce::StringArray clearLeftovers() const;

        // The most a package may unpack to: four times its size, or 8 GiB, whichever is larger.
        static juce::int64 unpackedLimitFor (juce::int64 packageSize);

        // The private folders inside the format folders start with this; hosts skip hidden folders.
        static constexpr const char* stagingPrefix = ".vorlane-staging-";

        // More entries than this refuse a package: each one costs an inode whatever its size.
        static constexpr int maxEntries = 200000;

    private:
        PluginFolders folders;

        Result installWith (const Package&, const Fill*, const std::atomic<bool>& cancel) const;
    };
} // namespace vorcenter
