#pragma once

#include "catalogue/Catalogue.h"
#include "products/PluginFolders.h"

#include <juce_core/juce_core.h>

namespace vorcenter
{

    // The bash script that removes a product's Linux bundles from the user's plug-in folders, with its
    // receipt, after listing them and asking. Bundles under the system's folders belong to the package
    // manager: the script names them and leaves them.
    struct LinuxRemovalScript
    {
        juce::String name; // the product's, for the title
        juce::StringArray userBundles; // full paths
        juce::String receipt; // full path, or empty when there is none
        juce::StringArray systemBundles; // full paths

        // What is there of a product now: the bundles its receipt lists that lie in the user's
        // folders, and the catalogue's bundles that lie in the system's.
        static LinuxRemovalScript forProduct (const Product& product, const PluginFolders& folders);

        // True when there is something of the user's to remove.
        bool removesAnything() const { return userBundles.size() > 0; }

        // The script's bytes: every path single-quoted, so no name ever runs as a command. Run as it
        // is, it asks and then waits for return before its terminal closes; with the argument --here,
        // it asks without the wait; with --yes, it neither asks nor waits.
        juce::String text() const;
    };
} // namespace vorcenter
