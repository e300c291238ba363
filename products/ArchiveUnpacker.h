#pragma once

#include "products/InstallPlan.h"
#include "products/StagingFolder.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <vector>

namespace vorcenter
{
    // Unpacks a package's entries with libarchive into the stagings, each where the install plan
    // says and nowhere else, counting every entry and byte against the package's limit and each
    // staging's room. Nothing is in place yet when it ends.
    class ArchiveUnpacker
    {
    public:
        enum class Ending
        {
            unpacked, // every bundle the plan names lies in its staging
            refused, // the package is not as the catalogue says
            cancelled,
            cannotWrite, // in folder
            notEnoughSpace // in folder
        };

        struct Unpacked
        {
            Ending ending = Ending::refused;
            juce::File folder; // the format folder where writing stopped
        };

        // stagingOfBundle holds the staging of each of the plan's bundles, in the plan's order.
        ArchiveUnpacker (InstallPlan& plan,
                         std::vector<StagingFolder*> stagingOfBundle,
                         const std::atomic<bool>& cancel,
                         juce::int64 unpackedLimit);

        // Reads the archive from its start. Blocks; cancel stops it at the next read.
        Unpacked unpack (int archiveFd);

        // More entries than this refuse a package: each one costs an inode whatever its size.
        static constexpr int maxEntries = 200000;

    private:
        InstallPlan& plan;
        const std::vector<StagingFolder*> stagingOf;
        const std::atomic<bool>& cancel;
        const juce::int64 unpackedLimit;
    };
} // namespace vorcenter
