#pragma once

#include "catalogue/Catalogue.h"

#include <juce_core/juce_core.h>

namespace vorcenter
{

    // What this system has of a product, as a probe last found it.
    struct InstalledCopy
    {
        InstalledCopy() = default;
        InstalledCopy (juce::String versionFound, bool isDemo = false, juce::String removal = {})
            : version (std::move (versionFound)), demo (isDemo), removalScript (std::move (removal))
        {}

        juce::String version; // empty: none found
        bool demo = false; // our receipt says it is the product's demo
        juce::String removalScript; // a Linux build's: what would remove it; empty when nothing would

        bool operator== (const InstalledCopy& other) const
        {
            return version == other.version && demo == other.demo && removalScript == other.removalScript;
        }
        bool operator!= (const InstalledCopy& other) const { return ! operator== (other); }
    };

    // What a product's card shows and offers, from its catalogue entry and its installed copy. The
    // window and the command line say the same.
    class ProductState
    {
    public:
        ProductState (const Product& productToShow, InstalledCopy installedCopy);

        bool isInstalled() const { return installed.version.isNotEmpty(); }

        // Missing, only a demo, or older than the catalogue's version: the full package is offered.
        bool isDue() const;

        // "not installed", "1.0  >  2.0", "2.0", or "demo 1.0".
        juce::String statusLine() const;

        // "INSTALL", "UPDATE" or "UP TO DATE".
        juce::String actionText() const;

        // The full package can be fetched now (nothing else decides it but the catalogue and the copy).
        bool canInstall() const;

        // "try the demo" is offered: nothing is installed and the catalogue has a demo.
        bool offersDemo() const;

        // What a demo install says when it is done.
        static const juce::String demoInstalled;

    private:
        const Product& product;
        InstalledCopy installed;
    };
} // namespace vorcenter
