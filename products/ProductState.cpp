/*
 * Works out from a catalogue entry and the installed copy what a product's card says and which
 * downloads may start. action picks the state that actionText puts into words, while whyNot gives
 * the reason against a download; canInstall and offersDemo merely ask whether that reason is
 * empty. A new condition on starting a download therefore belongs in whyNot, where buttons and
 * reasons stay in step. No result is stored, so each call answers afresh.
 */
#include "products/ProductState.h"

#include "catalogue/PackageFileName.h"
#include "products/Versions.h"

namespace vorcenter
{

    const juce::String ProductState::demoInstalled = "demo installed - rescan plug-ins in your host";
#if JUCE_MAC
    const juce::String ProductState::notAvailable = "not available for macos";
#else
    const juce::String ProductState::notAvailable = "not available for linux";
#endif

    // The product is kept by reference and must outlive this object; the installed copy is its
    // own.
    ProductState::ProductState (const Product& productToShow, InstalledCopy installedCopy)
        : product (productToShow), installed (std::move (installedCopy))
    {}

    bool ProductState::isForThisSystem (Download::Kind kind) const
    {
#if JUCE_LINUX
        // A Linux build's downloads are its own; a top-level .deb, .rpm or archive still installs here.
        if (product.linuxRelease)
            return true;

        const auto& download = product.downloads[kind];
        // Lower case makes Synth.PKG count like synth.pkg. A name with neither ending passes, even
        // an empty one, so callers check the address first.
        const auto name = packageFileName (product, download.url, kind == Download::Kind::demo).toLowerCase();
        return ! (name.endsWith (".pkg") || name.endsWith (".dmg"));
#else
        juce::ignoreUnused (kind);
        return true;
#endif
    }

    bool ProductState::isAvailableHere() const
    {
        const auto& d = product.downloads;

        if (d.package.url.isEmpty() && d.demo.url.isEmpty())
            return true; // nothing offered anywhere: the card says so as it always did

        // One fitting download is enough: a .pkg package with a .deb demo still counts as
        // available.
        return (d.package.url.isNotEmpty() && isForThisSystem (Download::Kind::package))
               || (d.demo.url.isNotEmpty() && isForThisSystem (Download::Kind::demo));
    }

    ProductState::Action ProductState::action() const
    {
        // Asked first, so even an installed product reads as unavailable when none of its
        // downloads fits this system.
        if (! isAvailableHere())
            return Action::unavailable;

        // A demo is due as well, but gets INSTALL rather than UPDATE, even at the catalogue's own
        // version.
        if (! isInstalled() || installed.demo)
            return Action::install;

        return isDue() ? Action::update : Action::upToDate;
    }

    bool ProductState::isDue() const
    {
        return ! isInstalled() || installed.demo || versionCompare (installed.version, product.version) < 0;
    }

    juce::String ProductState::statusLine() const
    {
        if (! isInstalled())
            return "not installed";

        // Must come before isDue, which is true for every demo and would show "1.0  >  2.0"
        // instead of "demo 1.0".
        if (installed.demo)
            return "demo " + installed.version;

        if (isDue())
            return installed.version + "  >  " + product.version;

        return installed.version;
    }

    juce::String ProductState::actionText() const
    {
        switch (action())
        {
            case Action::install:
                return "INSTALL";
            case Action::update:
                return "UPDATE";
            case Action::upToDate:
                return "UP TO DATE";
            case Action::unavailable:
                break;
        }

        return notAvailable;
    }

    bool ProductState::canInstall() const
    {
        return whyNot (Download::Kind::package).isEmpty();
    }

    bool ProductState::offersDemo() const
    {
        return whyNot (Download::Kind::demo).isEmpty();
    }

    juce::String ProductState::whyNot (Download::Kind kind, bool* upToDate) const
    {
        // Cleared first, so a flag reused from an earlier call can't stay set.
        if (upToDate != nullptr)
            *upToDate = false;

        const auto& download = product.downloads[kind];

        switch (kind)
        {
            case Download::Kind::package:
                // Checked before the address, so a current product without a package says "up to
                // date" rather than that it has none.
                if (! isDue())
                {
                    if (upToDate != nullptr)
                        *upToDate = true;

                    return "up to date (" + installed.version + ")";
                }

                if (download.url.isEmpty())
                    return "the catalogue has no package of it for this system";
                break;

            case Download::Kind::demo:
                // An installed demo blocks this too; the reason then quotes "demo 1.0".
                if (isInstalled())
                    return "installed already (" + statusLine() + ") - its demo is for trying it first";

                if (download.url.isEmpty())
                    return "the catalogue has no demo of it";
                break;

            case Download::Kind::uninstaller:
                if (download.url.isEmpty())
                    return "it has no uninstaller";
                break;

            case Download::Kind::files:
                // Read by an update of its own accord, never asked for.
                return "its file list is part of its update";
        }

        // Reached only with an address present, so isForThisSystem has a real download to judge.
        // The empty string means it may start.
        return isForThisSystem (kind) ? juce::String() : notAvailable;
    }
} // namespace vorcenter
