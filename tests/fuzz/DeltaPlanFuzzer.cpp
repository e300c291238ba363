// libFuzzer target for the delta plan: a list of files and the installed files of ours, all made up
// from a few paths and digests so that they meet often, against the rules every plan must keep.
//
// Input: the package's size (two bytes, in KiB); then files, five bytes each: path, digest, copy
// size, and a patch's source and size; then installed files, two bytes each: path and digest.

#include "products/DeltaPlan.h"

#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

namespace
{
    void require (bool condition)
    {
        if (! condition)
            std::abort();
    }

    const juce::StringArray paths { "clap/Oxbel.clap",   "vst3/Oxbel.vst3/a", "vst3/Oxbel.vst3/b",
                                    "vst3/Oxbel.vst3/c", "vst3/Other.vst3/a", "lv2/Oxbel.lv2/a" };

    juce::String digest (uint8_t n)
    {
        return juce::String::repeatedString (juce::String::toHexString (n % 8), 64).substring (0, 64);
    }
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;

    const auto packageSize = (juce::int64) ((data[0] << 8) | data[1]) * 1024;
    size_t at = 2;
    size_t files = 0;

    if (size >= 3)
    {
        const auto wanted = (size_t) data[at++] % 8;
        files = juce::jmin (wanted, (size - at) / 5);
    }

    vorcenter::FileList list;
    list.bundles = { "clap/Oxbel.clap", "vst3/Oxbel.vst3" };
    std::set<juce::String> listed;

    for (size_t i = 0; i < files; ++i, at += 5)
    {
        vorcenter::FileList::Entry e;
        e.path =
            paths[data[at] % paths.size()] + (listed.count (paths[data[at] % paths.size()]) ? juce::String (i) : "");
        listed.insert (e.path);
        e.file = { 1000, digest (data[at + 1]) };
        e.copy = { 1 + data[at + 2] * 16, digest (7) };

        if (data[at + 3] % 8 != data[at + 1] % 8)
            e.patches.push_back ({ digest (data[at + 3]), { 1 + data[at + 4] * 8, digest (6) } });

        list.entries.push_back (e);
    }

    vorcenter::DeltaPlan::Installed installed;

    for (; at + 2 <= size; at += 2)
        installed[paths[data[at] % paths.size()]] = digest (data[at + 1]);

    const auto plan = vorcenter::DeltaPlan::make (list, installed, packageSize, 1 << 20);
    require (plan.steps.size() == list.entries.size());
    juce::int64 sum = 0;

    for (const auto& step : plan.steps)
    {
        const auto& e = list.entries[step.entry];
        const auto source = installed.find (step.from);
        sum += step.bytes;

        switch (step.source)
        {
            case vorcenter::DeltaPlan::Source::copy:
                // Only from our own bundles, and only the very bytes.
                require (source != installed.end() && source->second == e.file.sha256 && step.bytes == 0);
                require (! step.from.startsWith ("vst3/Other") && ! step.from.startsWith ("lv2/"));
                break;
            case vorcenter::DeltaPlan::Source::patch:
                require (step.from == e.path && source != installed.end());
                require (step.patch >= 0 && step.patch < (int) e.patches.size());
                require (e.patches[(size_t) step.patch].from == source->second);
                require (step.bytes == e.patches[(size_t) step.patch].blob.size && step.bytes < e.copy.size);
                break;
            case vorcenter::DeltaPlan::Source::fetch:
                require (step.bytes == e.copy.size);
                break;
        }
    }

    require (sum == plan.plannedBytes);
    require (plan.fallBack
             == (packageSize <= 0 || plan.unpackedBytes > (1 << 20)
                 || (double) sum > vorcenter::DeltaPlan::mostOfPackage * (double) packageSize));
    return 0;
}
