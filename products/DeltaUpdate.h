#pragma once

#include "files/PrivateFolder.h"
#include "products/ArchiveInstaller.h"
#include "products/DeltaBuilder.h"
#include "products/PluginFolders.h"

#include <juce_core/juce_core.h>

#include <atomic>

namespace vorcenter
{

    // An update of an installed archive that fetches only what changed: the release's file list, then
    // each file from the cheapest source (DeltaBuilder), installed as an archive is. Anything that
    // fails on the way leaves the user's folders as they were and says so: the caller then fetches
    // the full package, and that version's delta is not tried again (DeltaRefusals). Blocks: for a
    // worker thread.
    class DeltaUpdate
    {
    public:
        struct Request
        {
            ArchiveInstaller::Package package; // its fd is not read; size is the full package's
            juce::String listAddress, listSha256;
            juce::int64 listSize = 0;
        };

        enum class Ending
        {
            installed,
            fellBack, // fetch the full package
            stopped, // cancelled before anything moved
            notTried // no receipt, or this version's delta failed before
        };

        struct Result
        {
            Ending ending = Ending::notTried;
            ArchiveInstaller::Result install; // once installed
            juce::int64 fetchedBytes = 0;
            juce::String why; // why it fell back, for the log
        };

        // What the fetches have brought, and how much the plan expects (-1 until it is known); any
        // thread may read them.
        struct Progress
        {
            std::atomic<juce::int64> received { 0 }, total { -1 };
        };

        DeltaUpdate (PluginFolders, const PrivateFolder& work, DeltaBuilder::Fetch, Progress* progress = nullptr);

        // Whether an update to this version may go by delta: the product's receipt is there, and
        // its delta hasn't failed before.
        bool applies (const juce::String& id, const juce::String& version) const;

        Result run (const Request&, const std::atomic<bool>& cancel) const;

    private:
        const PluginFolders folders;
        const PrivateFolder& work;
        const DeltaBuilder::Fetch fetch;
        Progress* const progress;

        Result fallBack (const Request&, juce::int64 fetched, const juce::String& why) const;
    };
} // namespace vorcenter
