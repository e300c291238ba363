#include "catalogue/ProductForSystem.h"

namespace vorcenter
{
    Product withLinuxRelease (Product product)
    {
        if (const auto& release = product.linuxRelease)
        {
            product.pkgUrl = release->pkgUrl;
            product.pkgSha256 = release->pkgSha256;
            product.pkgSize = release->pkgSize;
            product.demoUrl = release->demoUrl;
            product.demoSha256 = release->demoSha256;
            product.demoSize = release->demoSize;
            product.uninstallUrl = release->uninstallUrl;
            product.uninstallSha256 = release->uninstallSha256;
            product.uninstallSize = release->uninstallSize;
        }

        return product;
    }

    Product forThisSystem (Product product)
    {
#if JUCE_LINUX
        return withLinuxRelease (std::move (product));
#else
        product.linuxRelease.reset();
        return product;
#endif
    }
} // namespace vorcenter
