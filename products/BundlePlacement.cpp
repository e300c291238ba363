/*
 * Carries the journal's bundles between the format folders, the stagings inside them and the
 * replaced folder, through descriptors the constructor opens once. The way forward is prepare,
 * placeAll, then rollForward; rollBack undoes it. endedForward and endedBack then look at the disk
 * to tell whether that way is complete. Apart from copied, which prepare sets in the journal
 * shared with the caller, no step here records how far it came: each judges by what stands at a
 * spot and whether it carries the install's mark.
 */
#include "products/BundlePlacement.h"

#include "files/Mounts.h"
#include "files/TreeCopy.h"
#include "products/BundleMark.h"
#include "products/Receipt.h"
#include "products/Spot.h"
#include "products/StagingFolder.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace vorcenter
{
    namespace
    {
        const juce::String newFolder (StagingFolder::newFolder);
        const juce::String oldFolder (StagingFolder::oldFolder);

        juce::String inStaging (const juce::String& folder, const Journal::Move& move)
        {
            return folder + "/" + move.inside;
        }

        juce::String inReplaced (const Journal::Move& move)
        {
            return move.format + "/" + move.inside;
        }
    } // namespace

    BundlePlacement::BundlePlacement (const PluginFolders& foldersToUse, Journal& journalToFollow)
        : folders (foldersToUse), journal (journalToFollow)
    {
        // A staging entry is a format and a folder name joined by the first slash: "a/b/c" gives
        // format "a" and name "b/c".
        for (const auto& s : journal.stagings)
        {
            Place place;
            const auto format = s.upToFirstOccurrenceOf ("/", false, false);
            const auto name = s.fromFirstOccurrenceOf ("/", false, false);

            // The user may keep a format folder elsewhere through a link of their own.
            place.format = Descriptor (
                ::open (folders.userFolder (format).getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));

            // The staging is opened relative to the format folder's descriptor, so both are the
            // same folder even if the path changes meanwhile. Unlike the format folder, it may not
            // itself be a link.
            if (place.format.isOpen())
                place.staging = Descriptor (
                    ::openat (place.format.get(), name.toRawUTF8(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));

            // Added even when nothing opened, since placeFor uses one index for both the journal's
            // stagings and places.
            places.push_back (std::move (place));
        }

        if (journal.replaced.isNotEmpty())
            replaced =
                Descriptor (::open (journal.replaced.toRawUTF8(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }

    // Null when the journal has no staging for the format or its folder didn't open. The staging
    // in the result may still be closed, so each step that goes into it tests that as well.
    const BundlePlacement::Place* BundlePlacement::placeFor (const juce::String& format) const
    {
        for (int i = 0; i < journal.stagings.size(); ++i)
            if (journal.stagings[i].upToFirstOccurrenceOf ("/", false, false) == format
                && places[(size_t) i].format.isOpen())
                return &places[(size_t) i];

        return nullptr;
    }

    bool BundlePlacement::isNew (const Spot& spot, const Journal::Move& move) const
    {
        return BundleMark::carries (spot, journal.token, move.mark, move.inode);
    }

    bool BundlePlacement::stagingHoldsEarlier (const Place& place, const Journal::Move& move) const
    {
        if (! place.staging.isOpen())
            return false;

        // The folder's name doesn't tell which bundle is inside: "new" holds the new one before
        // placing and the earlier one after an exchange. The mark decides.
        for (const auto& folder : { newFolder, oldFolder })
        {
            const auto earlier = Spot::below (place.staging.get(), inStaging (folder, move), false);

            if (earlier.look() && ! isNew (earlier, move))
                return true;
        }

        return false;
    }

    // Reads errno, so it has to follow the failed call directly; a call in between could change
    // the reason. A used-up quota counts as want of space too.
    BundlePlacement::Stop BundlePlacement::stopIn (const juce::File& folder) const
    {
        return { folder, errno == ENOSPC || errno == EDQUOT };
    }

    std::optional<BundlePlacement::Stop> BundlePlacement::prepare()
    {
        const juce::File replacedFolder (journal.replaced);

        for (auto& move : journal.moves)
        {
            const auto* place = placeFor (move.format);

            if (! move.foreign)
                continue;

            // errno says nothing about this case, so the Stop is built by hand and noSpace stays
            // false.
            if (place == nullptr || ! place->staging.isOpen() || ! replaced.isOpen())
                return Stop { replacedFolder };

            const auto target = Spot::below (replaced.get(), inReplaced (move), true);

            if (! target.isOpen())
                return stopIn (replacedFolder);

            // On one mount rollForward can rename the bundle over, so no copy is needed.
            if (onSameMount (place->staging.get(), target.folder()))
                continue;

            const auto standing = Spot::below (place->format.get(), move.inside, false);

            if (! standing.look())
                continue;

            if (! copyTree (standing.folder(), standing.name(), target.folder(), target.name()))
                return stopIn (replacedFolder);

            // Set after the whole tree has been copied. If copyTree stops halfway, the flag stays
            // false and endedForward won't take the partial copy for a whole one.
            move.copied = true;
        }

        return std::nullopt;
    }

    bool BundlePlacement::placeOne (const Place& place, const Journal::Move& move)
    {
        const auto destination = Spot::below (place.format.get(), move.inside, true);
        const auto unpacked = Spot::below (place.staging.get(), inStaging (newFolder, move), false);

        if (! destination.isOpen() || ! unpacked.isOpen())
            return false;

        if (! destination.look())
        {
            // With no replacing allowed, a bundle that appears here after the look makes the
            // rename fail instead of being overwritten.
            if (unpacked.moveTo (destination, RENAME_NOREPLACE))
                return destination.flushFolder();

            // Only a file system that can't promise "no replace" gets the plain rename.
            if (! isUnsupported (errno) || destination.look() || ! unpacked.moveTo (destination))
                return false;

            return destination.flushFolder();
        }

        // One step swaps the two: with A in place and B in "new", B is then in place and A in
        // "new". The place is at no moment empty, and both folders changed, so both are flushed.
        if (unpacked.moveTo (destination, RENAME_EXCHANGE))
            return destination.flushFolder() && unpacked.flushFolder();

        if (! isUnsupported (errno))
            return false;

        // Without exchange it takes two renames: A goes to "old", then B into place. A stop
        // between them leaves the place empty, and rollBack then finds A in "old".
        const auto aside = Spot::below (place.staging.get(), inStaging (oldFolder, move), true);

        if (! destination.moveTo (aside, RENAME_NOREPLACE))
            return false;

        return unpacked.moveTo (destination, RENAME_NOREPLACE) && destination.flushFolder() && aside.flushFolder();
    }

    std::optional<BundlePlacement::Stop> BundlePlacement::placeAll()
    {
        for (const auto& move : journal.moves)
        {
            const auto* place = placeFor (move.format);
            // Cleared so that a missing place or closed staging isn't reported as want of space
            // because of an older error.
            errno = 0;

            if (place == nullptr || ! place->staging.isOpen() || ! placeOne (*place, move))
                return stopIn (folders.userFolder (move.format));
        }

        return std::nullopt;
    }

    // Reports nothing: a move that can't be undone is passed over and the others still go back.
    // endedBack tells afterwards whether it worked.
    void BundlePlacement::rollBack()
    {
        for (auto move = journal.moves.rbegin(); move != journal.moves.rend(); ++move)
        {
            const auto* place = placeFor (move->format);

            if (place == nullptr || ! place->staging.isOpen())
                continue;

            // The folders on the way in the staging are made only for a move into them.
            const auto destination = Spot::below (place->format.get(), move->inside, false);
            const auto inStagingSpot = [&] (const juce::String& folder, bool make)
            { return Spot::below (place->staging.get(), inStaging (folder, *move), make); };
            auto unpacked = inStagingSpot (newFolder, false);
            auto aside = inStagingSpot (oldFolder, false);

            // A bundle that went to the replaced folder by rename comes back the same way.
            if (move->foreign && ! move->copied && replaced.isOpen() && ! aside.look()
                && ! stagingHoldsEarlier (*place, *move))
            {
                const auto elsewhere = Spot::below (replaced.get(), inReplaced (*move), false);

                // The first look opened "old" without making it, so it is made here, once there is
                // something to bring back. The bundle waits there until the place is free.
                if (elsewhere.look() && (aside = inStagingSpot (oldFolder, true)).isOpen()
                    && elsewhere.moveTo (aside, RENAME_NOREPLACE))
                    aside.flushFolder();
            }

            if (isNew (destination, *move))
            {
                // The new bundle stands in place: the earlier one is where it was unpacked
                // (exchanged), set aside, or there was none.
                if (unpacked.look() && destination.moveTo (unpacked, RENAME_EXCHANGE))
                {
                    destination.flushFolder();
                    continue;
                }

                // Reached when the exchange failed. The earlier bundle leaves "new" for "old",
                // which frees "new" for the new bundle; the last rename below then puts the
                // earlier one back from "old".
                if (unpacked.look() && (aside = inStagingSpot (oldFolder, true)).isOpen())
                    unpacked.moveTo (aside, RENAME_NOREPLACE);

                unpacked = inStagingSpot (newFolder, true);

                // If the new bundle can't leave, the earlier one stays in the staging, and
                // endedBack answers false for both reasons.
                if (! destination.moveTo (unpacked, RENAME_NOREPLACE))
                    continue;
            }

            // Also mends a placing that stopped between its two renames, where the new bundle
            // never reached its place.
            if (! destination.look() && aside.look())
                aside.moveTo (destination, RENAME_NOREPLACE);

            destination.flushFolder();
        }
    }

    juce::StringArray BundlePlacement::placedPaths() const
    {
        juce::StringArray paths;

        for (const auto& move : journal.moves)
            paths.add (folders.userFolder (move.format).getChildFile (move.inside).getFullPathName());

        return paths;
    }

    std::optional<BundlePlacement::Stop> BundlePlacement::rollForward()
    {
        const juce::File replacedFolder (journal.replaced);

        for (const auto& move : journal.moves)
        {
            const auto* place = placeFor (move.format);

            // A copied bundle needs no move: its copy is already in the replaced folder, and the
            // original may go with the staging.
            if (! move.foreign || move.copied || place == nullptr || ! place->staging.isOpen())
                continue;

            if (! replaced.isOpen())
                return Stop { replacedFolder };

            const auto target = Spot::below (replaced.get(), inReplaced (move), true);

            if (! target.isOpen())
                return stopIn (replacedFolder);

            for (const auto& folder : { newFolder, oldFolder })
            {
                const auto earlier = Spot::below (place->staging.get(), inStaging (folder, move), false);

                // On a repeated run a bundle already moved is no longer found here, so the loop
                // passes on.
                if (! earlier.look() || isNew (earlier, move))
                    continue;

                // Something already at the target stops the step rather than being overwritten.
                // Both folders are flushed, as the rename changed both.
                if (target.look() || ! earlier.moveTo (target, RENAME_NOREPLACE) || ! target.flushFolder()
                    || ! earlier.flushFolder())
                    return stopIn (replacedFolder);
            }
        }

        // Written last, so a stop at any move above leaves the receipt as it was.
        if (! Receipt { journal.id, journal.version, placedPaths(), journal.demo }.write (folders.receipts()))
            return stopIn (folders.receipts());

        return std::nullopt;
    }

    bool BundlePlacement::endedForward() const
    {
        for (const auto& move : journal.moves)
        {
            const auto* place = placeFor (move.format);

            // A format folder that can't be opened counts as not ended, since the new bundle can't
            // be seen in place. endedBack passes such a move over instead.
            if (place == nullptr || ! isNew (Spot::below (place->format.get(), move.inside, false), move))
                return false;

            // An earlier bundle still in the staging is acceptable when it was copied and the copy
            // can be seen in the replaced folder.
            if (move.foreign && stagingHoldsEarlier (*place, move)
                && ! (move.copied && replaced.isOpen()
                      && Spot::below (replaced.get(), inReplaced (move), false).look()))
                return false;
        }

        return true;
    }

    bool BundlePlacement::endedBack() const
    {
        for (const auto& move : journal.moves)
        {
            const auto* place = placeFor (move.format);

            if (place == nullptr)
                continue;

            if (isNew (Spot::below (place->format.get(), move.inside, false), move)
                || stagingHoldsEarlier (*place, move))
                return false;

            // An uncopied bundle in the replaced folder is the original itself, still to be
            // brought back. A copied one is a duplicate and doesn't hold up the end.
            if (move.foreign && ! move.copied && replaced.isOpen()
                && Spot::below (replaced.get(), inReplaced (move), false).look())
                return false;
        }

        return true;
    }

    void BundlePlacement::removeMarkerFiles() const
    {
        for (const auto& move : journal.moves)
            if (const auto* place = placeFor (move.format); place != nullptr && move.mark == BundleMark::Kind::file)
                BundleMark::removeFile (Spot::below (place->format.get(), move.inside, false));
    }
} // namespace vorcenter
