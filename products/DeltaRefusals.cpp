/*
 * Remembers a failed delta by a marker file, written by refuse and recognised by isRefused only
 * when its text matches exactly.
 */
#include "products/DeltaRefusals.h"

#include "products/EscapedName.h"

namespace vorcenter
{

    namespace
    {
        // Changing this text makes the markers already on disk stop counting.
        constexpr const char* marker = "refused\n";
    }

    juce::String DeltaRefusals::markerName (const juce::String& id, const juce::String& version)
    {
        // "_" escapes and "__" leads a long text's digest; "+" is neither kept nor written by either.
        return "delta-refused-" + escapedName (id, ".-", '_', "__") + "+" + escapedName (version, ".-", '_', "__");
    }

    bool DeltaRefusals::isRefused (const PrivateFolder& work, const juce::String& id, const juce::String& version)
    {
        // The marker is 8 bytes long, well within the limit of 64.
        return work.readSmall (markerName (id, version), 64) == marker;
    }

    bool DeltaRefusals::refuse (const PrivateFolder& work, const juce::String& id, const juce::String& version)
    {
        const juce::String text (marker);
        return work.replaceWhole (markerName (id, version), text.toRawUTF8(), text.getNumBytesAsUTF8());
    }
} // namespace vorcenter
