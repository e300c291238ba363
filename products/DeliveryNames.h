#pragma once

#include "catalogue/Catalogue.h"

namespace vorcenter
{

    // The names that downloads take in the work folder. Every name lies directly in it.
    class DeliveryNames
    {
    public:
        // "uninstall-ID.command", with the product's id in letters, digits, "." and "-" and "_" for
        // escapes: one name per product, and no two products share one.
        static juce::String uninstallerFile (const juce::String& productId);

        // Where a download collects its bytes until they are verified: one partial file per target
        // and job key (address, digest and what becomes of it), so no other download ever reuses it.
        static juce::String partialFile (const juce::String& target, const juce::String& jobKey);

    private:
        DeliveryNames() = delete;
    };
} // namespace vorcenter
