#pragma once

#include "files/Descriptor.h"
#include "products/Journal.h"
#include "products/PluginFolders.h"

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

namespace vorcenter
{
    class Spot;

    // Moves an install's new bundles into place as its journal describes, and finishes or undoes
    // that move, at install time or at the next start. Each step can be repeated and changes
    // nothing the second time. A new bundle is known by the install's mark, never by where it
    // seems to be; a bundle that isn't ours leaves its place only whole, into the install's
    // folder in the replaced folder.
    class BundlePlacement
    {
    public:
        // Where a step stopped, and whether for want of space.
        struct Stop
        {
            juce::File folder;
            bool noSpace = false;
        };

        // Opens the format folders and stagings the journal names, and its replaced folder.
        BundlePlacement (const PluginFolders& folders, Journal& journal);

        // Before anything moves: each bundle that isn't ours is copied whole into the replaced
        // folder now when it lies on another mount than that folder, so that the move at the end
        // is a rename or nothing. Marks the journal's moves that were copied.
        std::optional<Stop> prepare();

        // Each new bundle into its place, the earlier one (if any) into the staging; stops at the
        // first that can't move.
        std::optional<Stop> placeAll();

        // Every new bundle is in place: what stood there that wasn't ours goes to the replaced
        // folder, then the receipt says the new version.
        std::optional<Stop> rollForward();

        // Every earlier bundle back where it was, each new one back into its staging, and what
        // went to the replaced folder back too.
        void rollBack();

        // Whether the stagings may go: forward, every new bundle stands in place and nothing
        // that isn't ours is left in them but whole copies; back, no new bundle stands in place
        // and the stagings hold nothing but new bundles.
        bool endedForward() const;
        bool endedBack() const;

        // The marker files go from the placed bundles, once the install has ended forward.
        void removeMarkerFiles() const;

        // The bundles' full paths, as the receipt lists them.
        juce::StringArray placedPaths() const;

    private:
        struct Place
        {
            Descriptor format, staging;
        };

        const PluginFolders& folders;
        Journal& journal;
        std::vector<Place> places; // by the journal's stagings
        Descriptor replaced;

        const Place* placeFor (const juce::String& format) const;
        bool isNew (const Spot& spot, const Journal::Move& move) const;
        bool placeOne (const Place& place, const Journal::Move& move);
        Stop stopIn (const juce::File& folder) const;

        // Where move's earlier bundle waits in the staging ("new" after an exchange, else "old"),
        // when it does and isn't the new one.
        bool stagingHoldsEarlier (const Place& place, const Journal::Move& move) const;
    };
} // namespace vorcenter
