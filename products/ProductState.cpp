#include "products/ProductState.h"

#include "products/Versions.h"

namespace vorcenter
{

    const juce::String ProductState::demoInstalled = "demo installed - rescan plug-ins in your host";

    ProductState::ProductState (const Product& productToShow, InstalledCopy installedCopy)
        : product (productToShow), installed (std::move (installedCopy))
    {}

    bool ProductState::isDue() const
    {
        return ! isInstalled() || installed.demo || versionCompare (installed.version, product.version) < 0;
    }

    juce::String ProductState::statusLine() const
    {
        if (! isInstalled())
            return "not installed";

        if (installed.demo)
            return "demo " + installed.version;

        if (isDue())
            return installed.version + "  >  " + product.version;

        return installed.version;
    }

    juce::String ProductState::actionText() const
    {
        if (! isInstalled() || installed.demo)
            return "INSTALL";

        return isDue() ? "UPDATE" : "UP TO DATE";
    }

    bool ProductState::canInstall() const
    {
        return isDue() && product.downloads.package.url.isNotEmpty();
    }

    bool ProductState::offersDemo() const
    {
        return ! isInstalled() && product.downloads.demo.url.isNotEmpty();
    }
} // namespace vorcenter
