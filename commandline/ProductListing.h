#pragma once

#include "catalogue/Catalogue.h"
#include "products/AppliedProducts.h"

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
            juce::String action; // "INSTALL", "UPDATE", "UP TO DATE" or "not available for linux"
            juce::String status; // the card's line under the name
        };

        std::vector<Row> rows;

        // What the card says of each product of the model.
        static ProductListing of (const std::vector<AppliedProducts::Entry>& entries);

        // One line a product under a line of headings; no control character from the catalogue
        // reaches the terminal.
        juce::String text() const;

        // {"products": [{"id", "name", "installed" (null when none), "version", "action", "status"}]}
        std::string json() const;
    };
} // namespace vorcenter
