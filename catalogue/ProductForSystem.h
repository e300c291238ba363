#pragma once

#include "catalogue/Catalogue.h"

namespace vorcenter
{
    // The product with its "linux" downloads in place of the top-level ones, when it has them;
    // unchanged otherwise.
    Product withLinuxRelease (Product product);

    // The product as this system installs it: withLinuxRelease on Linux; elsewhere without its
    // "linux" object, which nothing there uses.
    Product forThisSystem (Product product);
} // namespace vorcenter
