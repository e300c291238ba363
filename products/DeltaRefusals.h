#pragma once

#include "files/PrivateFolder.h"

#include <juce_core/juce_core.h>

namespace vorcenter
{

    // The versions whose update by delta failed once: the next update of that version fetches the
    // full package at once. A small file per product and version in the work folder, which the work
    // folder's sweep takes away with the old packages.
    class DeltaRefusals
    {
    public:
        static bool isRefused (const PrivateFolder& work, const juce::String& id, const juce::String& version);

        // False when it couldn't be written; the delta is then tried again next time, and falls back again.
        static bool refuse (const PrivateFolder& work, const juce::String& id, const juce::String& version);

        // The marker's name, directly in the work folder: one per product and version.
        static juce::String markerName (const juce::String& id, const juce::String& version);

    private:
        DeltaRefusals() = delete;
    };
} // namespace vorcenter
