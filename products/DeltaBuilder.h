#pragma once

#include "products/DeltaPlan.h"
#include "products/FileList.h"
#include "products/InstalledFiles.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <map>

namespace vorcenter
{

    // Writes a release's bundles into staging folders as a plan says, each file from its source: a
    // copy of an installed file of ours (a reflink where the file system can), a patch applied to one
    // (zstd with the installed file as its prefix, mapped read-only), or its compressed copy. Every
    // fetched file must have the list's length and digest before it is decoded, every decode stops at
    // the list's length, and every file written must have the list's digest: anything else fails the
    // whole build, and the caller fetches the full package instead. Blocks: for a worker thread.
    class DeltaBuilder
    {
    public:
        // Fetches an address into fd (an empty file open for writing) and says whether the whole body
        // of a successful answer came with the expected length and digest; it must stop past the
        // length. Knowing both, a fetch with several sources passes over one that answers wrongly.
        // The builder checks the bytes again all the same.
        using Fetch = std::function<bool (const juce::String& address,
                                          int fd,
                                          const FileList::Blob& expected,
                                          const std::atomic<bool>& cancel)>;

        struct Job
        {
            const FileList* list = nullptr;
            const DeltaPlan* plan = nullptr;
            const InstalledFiles* installed = nullptr;

            // The list's own address: its files and patches lie beside it.
            juce::String listAddress;

            // Each format's staging folder ("vst3" -> an open folder), where its bundles are written
            // as they lie below the format folder ("Oxbel.vst3/..."); borrowed. Flushing them is the
            // placing's work.
            std::map<juce::String, int> staging;

            // An open folder (the work folder) for fetched files while they are decoded; borrowed.
            int scratch = -1;

            Fetch fetch;
        };

        struct Result
        {
            bool built = false;
            juce::String problem; // why not, for the log
            juce::int64 fetchedBytes = 0;
            int copied = 0, patched = 0, fetched = 0;
        };

        static Result build (const Job& job, const std::atomic<bool>& cancel);

        // The address of a path beside the list ("files/<sha256>.zst").
        static juce::String addressBeside (const juce::String& listAddress, const juce::String& path);

        // The largest installed file a patch applies to, as zstd's window reaches.
        static constexpr juce::int64 maxPatchSourceBytes = (juce::int64) 2 << 30;
    };
} // namespace vorcenter
