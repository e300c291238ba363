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

    // What a product's card shows and offers, from its catalogue entry (as this system takes it) and
    // its installed copy: the one place that decides what may start and why not. The window and the
    // command line say the same.
    class ProductState
    {
    public:
        ProductState (const Product& productToShow, InstalledCopy installedCopy);

        enum class Action
        {
            install,
            update,
            upToDate,
            unavailable // nothing of it is made for this system
        };

        Action action() const;

        bool isInstalled() const { return installed.version.isNotEmpty(); }

        // Missing, only a demo, or older than the catalogue's version: the full package is offered.
        bool isDue() const;

        // "not installed", "1.0  >  2.0", "2.0", or "demo 1.0".
        juce::String statusLine() const;

        // "INSTALL", "UPDATE", "UP TO DATE", or notAvailable.
        juce::String actionText() const;

        // The full package can be fetched now (nothing else decides it but the catalogue and the copy).
        bool canInstall() const;

        // An installed product that is behind, with a package to bring it up: what "update all" takes.
        bool offersUpdate() const { return action() == Action::update && canInstall(); }

        // "try the demo" is offered: nothing is installed and the catalogue has a demo for this system.
        bool offersDemo() const;

        // Why a download of this kind may not start now, in the words the user sees; empty when it
        // may. upToDate is set when there is simply nothing to do.
        juce::String whyNot (Download::Kind, bool* upToDate = nullptr) const;

        // Whether a download is made for this system: on Linux a macOS package (.pkg, .dmg) of a
        // product without a Linux build is not.
        bool isForThisSystem (Download::Kind) const;

        // False when the product offers nothing this system could install.
        bool isAvailableHere() const;

        // What a demo install says when it is done.
        static const juce::String demoInstalled;

        // What a product made only for another system says.
        static const juce::String notAvailable;

    private:
        const Product& product;
        InstalledCopy installed;
    };
} // namespace vorcenter
