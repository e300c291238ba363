#pragma once

#include "catalogue/Catalogue.h"
#include "products/ProductState.h"

#include <juce_core/juce_core.h>

namespace vorcenter
{

    class Delivery;

    // How a product is removed from this system, and the script that does it. The route is decided
    // here alone: a product's own uninstaller from the catalogue (fetched and verified as a package
    // is), on Linux the script made from our receipt (which removes only what the receipt lists),
    // elsewhere the script the application carries for its one product. A product without a Linux
    // build has no uninstaller on Linux.
    //
    // "removed" is said only when the product is gone afterwards; a script that asks is never run
    // as if it could be answered for the user.
    class Removal
    {
    public:
        enum class Route
        {
            none,
            ownScript, // the catalogue's uninstaller: a download of its own
            receiptScript, // Linux: made from our receipt, honours --yes
            builtInScript // the carried script: asks, whatever it is given
        };

        static Route routeOf (const Product&, const InstalledCopy&);

        // Why the product can't be removed here; empty when it can.
        static juce::String whyNot (const Product&, const InstalledCopy&);

        // Only a script that takes --yes at its word is run with it.
        static bool honoursYes (Route route) { return route == Route::receiptScript; }

        // The product whose uninstaller script the application carries.
        static constexpr const char* builtInProduct = VORLANE_UNINSTALLER_PRODUCT;

        static const juce::String removed, asksFirst;

        // Scripts go into the delivery's work folder.
        explicit Removal (Delivery&);

        // For the window: writes the receipt's or the carried script and opens it in a terminal,
        // where it asks. The card's words.
        juce::String openInTerminal (const Product&, const InstalledCopy&);

        struct Result
        {
            bool removed = false;
            juce::String text; // "removed", or why not
        };

        // For the command line: runs the script in this terminal and waits; with yes it asks
        // nothing, which only a script that honours --yes is given. ownScript: the verified own
        // uninstaller, for that route. Judged by what is left of the product afterwards.
        Result runHere (const Product&, const InstalledCopy&, const juce::File& ownScript, bool yes);

        // The script of the receipt's or the carried route, written: none when it couldn't be.
        juce::File writeScript (const Product&, const InstalledCopy&);

        // True while the product is still there as the route sees it. Reads files.
        static bool isStillThere (const Product&, Route);

    private:
        Delivery& delivery;

        JUCE_DECLARE_NON_COPYABLE (Removal)
    };
} // namespace vorcenter
