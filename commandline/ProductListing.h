#pragma once

#include "catalogue/Catalogue.h"
#include "products/ProductState.h"

#include <juce_core/juce_core.h>

#include <map>
#include <string>
#include <vector>

namespace vorcenter
{

    // What --list prints: for each product its id, name, installed version, the catalogue's version
    // and what its card's button says, as aligned text or as JSON.
    struct ProductListing
    {
        struct Row
        {
            juce::String id, name;
            juce::String installed; // empty: not installed
            juce::String version; // the catalogue's
            juce::String action; // "INSTALL", "UPDATE" or "UP TO DATE"
            juce::String status; // the card's line under the name
        };

        std::vector<Row> rows;

        // What the card says of each product, with what the probe found installed (by product id).
        static ProductListing of (const std::vector<Product>& products,
                                  const std::map<juce::String, InstalledCopy>& installed);

        // One line a product under a line of headings; no control character from the catalogue
        // reaches the terminal.
        juce::String text() const;

        // {"products": [{"id", "name", "installed" (null when none), "version", "action", "status"}]}
        std::string json() const;
    };
} // namespace vorcenter
