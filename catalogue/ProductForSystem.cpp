/*
 * Settles at compile time which downloads a product carries: a Linux build copies the release's
 * over the top-level ones, other builds clear the release.
 */
#include "catalogue/ProductForSystem.h"

namespace vorcenter
{
    Product withLinuxRelease (Product product)
    {
        if (const auto& release = product.linuxRelease)
        {
            product.downloads = release->downloads;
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
