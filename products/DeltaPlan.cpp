/*
 * Chooses for each file in a release's list between copying, patching and fetching, then weighs
 * the sum against the full package. make first narrows the installed files to those in the list's
 * bundles, by path and by digest, then goes through the list once for the steps and totals. The
 * steps are filled in even when the plan falls back.
 */
#include "products/DeltaPlan.h"

namespace vorcenter
{

    namespace
    {
        // The slash keeps a bundle from claiming a neighbour: "vst3/A.vst3" covers "vst3/A.vst3/x"
        // but not "vst3/A.vst3x".
        bool inBundles (const juce::String& path, const juce::StringArray& bundles)
        {
            for (const auto& bundle : bundles)
                if (path == bundle || path.startsWith (bundle + "/"))
                    return true;

            return false;
        }
    } // namespace

    DeltaPlan DeltaPlan::make (const FileList& list,
                               const Installed& installed,
                               juce::int64 packageSize,
                               juce::int64 unpackedLimit)
    {
        DeltaPlan plan;
        plan.fullBytes = packageSize;

        // Only our own files are sources, and any of them with the digest will do for a copy.
        Installed ours;
        std::map<juce::String, juce::String> byDigest;

        for (const auto& [path, sha256] : installed)
        {
            if (! inBundles (path, list.bundles) || ! FileList::isDigest (sha256))
                continue;

            ours.emplace (path, sha256);
            // emplace keeps the first path when several files share a digest.
            byDigest.emplace (sha256, path);
        }

        for (size_t index = 0; index < list.entries.size(); ++index)
        {
            const auto& entry = list.entries[index];

            if (entry.type != FileList::Type::file)
                continue;

            plan.unpackedBytes += entry.file.size;

            Step step;
            step.entry = index;
            step.bytes = entry.copy.size;

            const auto here = ours.find (entry.path);
            const auto same = here != ours.end() && here->second == entry.file.sha256 ? here : ours.end();
            const auto anywhere = byDigest.find (entry.file.sha256);

            if (same != ours.end() || anywhere != byDigest.end())
            {
                step.source = Source::copy;
                step.from = same != ours.end() ? same->first : anywhere->second;
                step.bytes = 0;
            }
            else if (here != ours.end())
            {
                for (int p = 0; p < (int) entry.patches.size(); ++p)
                {
                    const auto& patch = entry.patches[(size_t) p];

                    // step.bytes starts as the compressed copy's size, so a patch must beat that
                    // and any better one before it: with a copy of 900 bytes and patches of 1000,
                    // 400 and 300 from this digest, the last wins.
                    if (patch.from == here->second && patch.blob.size < step.bytes)
                    {
                        step.source = Source::patch;
                        step.from = here->first;
                        step.patch = p;
                        step.bytes = patch.blob.size;
                    }
                }
            }

            plan.plannedBytes += step.bytes;
            plan.steps.push_back (std::move (step));
        }

        // The first reason that applies is given; fallBack starts out true. For a package of 1000
        // bytes, 800 planned still go ahead and 801 fall back.
        if (packageSize <= 0)
            plan.why = "the package's size is unknown";
        else if (plan.unpackedBytes > unpackedLimit)
            plan.why = "its files come to more than the package may unpack to";
        else if ((double) plan.plannedBytes > mostOfPackage * (double) packageSize)
            plan.why = "it would fetch " + juce::String (plan.plannedBytes) + " of the package's "
                       + juce::String (packageSize) + " bytes";
        else
            plan.fallBack = false;

        return plan;
    }
} // namespace vorcenter
