#pragma once

#include "catalogue/Catalogue.h"

// The file name that the application and the maker's tool must agree on.
namespace vorcenter
{
    // The file name a download of address is saved under, or empty when that name would not lie
    // directly in the work folder: the address's last segment, else one made from the product.
    juce::String packageFileName (const Product&, const juce::String& address, bool demo);

} // namespace vorcenter
