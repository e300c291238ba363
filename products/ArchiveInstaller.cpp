/*
 * Installs the plug-in bundles of a package so that either all of them end up in place or the
 * earlier ones are put back. Bundles are unpacked, or built by the caller's fill, into staging
 * folders, one per format; there they are marked and flushed to disk, and a journal is written
 * before BundlePlacement places any of them. Failures before that point need only clean-up; after
 * it they need rollBack. When an undo could not end, stagings and journal are kept.
 */
#include "products/ArchiveInstaller.h"

#include "files/Descriptor.h"
#include "files/TreeFlush.h"
#include "files/TreeRemoval.h"
#include "products/ArchiveUnpacker.h"
#include "products/BundleMark.h"
#include "products/BundlePlacement.h"
#include "products/InstallPlan.h"
#include "products/InstallRecovery.h"
#include "products/Journal.h"
#include "products/ProductState.h"
#include "products/Receipt.h"
#include "products/Spot.h"
#include "products/StagingFolder.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace vorcenter
{
    namespace
    {
        using Outcome = ArchiveInstaller::Outcome;
        using Result = ArchiveInstaller::Result;

        constexpr juce::int64 gibibyte = 1024 * 1024 * 1024;

        Result outcome (Outcome o, const juce::File& folder = {})
        {
            Result r;
            r.outcome = o;
            r.folder = folder;
            return r;
        }

        // Called only for an unpacking that did not succeed, so what falls through to the end is a
        // refused package.
        Result outcomeOf (const ArchiveUnpacker::Unpacked& unpacked)
        {
            switch (unpacked.ending)
            {
                case ArchiveUnpacker::Ending::cancelled:
                    return outcome (Outcome::cancelled);
                case ArchiveUnpacker::Ending::cannotWrite:
                    return outcome (Outcome::cannotWrite, unpacked.folder);
                case ArchiveUnpacker::Ending::notEnoughSpace:
                    return outcome (Outcome::notEnoughSpace, unpacked.folder);
                case ArchiveUnpacker::Ending::unpacked:
                case ArchiveUnpacker::Ending::refused:
                    break;
            }

            return outcome (Outcome::notAsCatalogued);
        }

        Result outcomeOf (const BundlePlacement::Stop& stop)
        {
            return outcome (stop.noSpace ? Outcome::notEnoughSpace : Outcome::cannotWrite, stop.folder);
        }

        // Reads errno, so it must run straight after the call that failed; its result is taken
        // before clear runs, whose own system calls could overwrite errno. A used-up quota counts
        // as a full disk.
        Result writeFailure (const juce::File& folder)
        {
            return outcome (errno == ENOSPC || errno == EDQUOT ? Outcome::notEnoughSpace : Outcome::cannotWrite,
                            folder);
        }

        bool hasControl (const juce::String& text)
        {
            for (const auto c : text)
                if (c < 0x20 || c == 0x7f)
                    return true;

            return false;
        }

        // A folder of its own in the replaced folder for one install's foreign bundles.
        juce::File makeReplacedFolder (const juce::File& root)
        {
            if (root == juce::File() || ! root.createDirectory())
                return {};

            const auto folder = root.getChildFile (juce::Time::getCurrentTime().formatted ("%Y-%m-%d %H.%M.%S ")
                                                   + juce::Uuid().toString().substring (0, 8));
            // mkdir fails when the name exists, so a folder returned here is new and belongs to
            // this install alone; the random tail keeps two installs in the same second apart.
            return ::mkdir (folder.getFullPathName().toRawUTF8(), 0755) == 0 ? folder : juce::File();
        }

        // This install's folder in the replaced folder, and the replaced folder itself if that
        // was all it held.
        void removeFolder (const juce::File& folder)
        {
            if (folder == juce::File())
                return;

            // The rmdir after this removes only an empty folder, so the replaced folder stays
            // while another install's copies lie in it.
            removeTree (AT_FDCWD, folder.getFullPathName().toStdString());
            ::rmdir (folder.getParentDirectory().getFullPathName().toRawUTF8());
        }
    } // namespace

    juce::String ArchiveInstaller::Result::message() const
    {
        switch (outcome)
        {
            case Outcome::installed:
                if (replacedFolder != juce::File())
                    return "installed - the earlier copy is in " + replacedFolder.getFullPathName();

                return demo ? ProductState::demoInstalled : "installed - rescan plug-ins in your host";
            case Outcome::notAsCatalogued:
                return "install failed - the package is not as the catalogue says";
            case Outcome::cannotWrite:
                return "install failed - couldn't write to " + folder.getFullPathName();
            case Outcome::notEnoughSpace:
                return "install failed - not enough space in " + folder.getFullPathName();
            case Outcome::writableByOthers:
                return "install failed - " + folder.getFullPathName() + " is writable by others";
            case Outcome::cancelled:
                break;
        }

        return {};
    }

    ArchiveInstaller::ArchiveInstaller (PluginFolders foldersToUse) : folders (std::move (foldersToUse)) {}

    juce::int64 ArchiveInstaller::unpackedLimitFor (juce::int64 packageSize)
    {
        // Four times the package, but at least 8 GiB: a 1 GiB package may unpack to 8 GiB, a 3 GiB
        // one to 12 GiB. The inner jmin caps the size first, so that multiplying by 4 cannot
        // overflow.
        return juce::jmax (juce::jmin (packageSize, std::numeric_limits<juce::int64>::max() / 4) * 4, 8 * gibibyte);
    }

    ArchiveInstaller::Result ArchiveInstaller::install (const Package& package, const std::atomic<bool>& cancel) const
    {
        return installWith (package, nullptr, cancel);
    }

    ArchiveInstaller::Result
        ArchiveInstaller::installBuilt (const Package& package, const Fill& fill, const std::atomic<bool>& cancel) const
    {
        // Differs from install only in who fills the staging folders: fill puts the new bundles
        // there itself, and nothing is unpacked from package.fd.
        return installWith (package, &fill, cancel);
    }

    ArchiveInstaller::Result
        ArchiveInstaller::installWith (const Package& package, const Fill* fill, const std::atomic<bool>& cancel) const
    {
        auto plan = InstallPlan::forBundles (package.bundles);

        // What the journal would refuse to read back is refused before anything is written.
        if (! plan || package.id.isEmpty() || package.id.length() > Journal::maxIdLength || hasControl (package.id)
            || ! Journal::isVersion (package.version))
            return outcome (Outcome::notAsCatalogued);

        const auto& bundles = plan->getBundles();
        // One staging per format, in order of first use, and in stagingOf one pointer per bundle,
        // at the bundle's own index. Bundles of formats A, B and A give two stagings and three
        // pointers, the first and third alike. The unique_ptr keeps each staging at its address
        // while the vector grows.
        std::vector<std::unique_ptr<StagingFolder>> stagings;
        std::vector<StagingFolder*> stagingOf;

        for (const auto& bundle : bundles)
        {
            auto found =
                std::find_if (stagings.begin(), stagings.end(), [&] (auto& s) { return s->format == bundle.format; });

            if (found == stagings.end())
            {
                stagings.push_back (
                    std::make_unique<StagingFolder> (bundle.format, folders.userFolder (bundle.format)));
                found = stagings.end() - 1;
            }

            stagingOf.push_back (found->get());
        }

        // The stagings go, with the new bundles never placed or the earlier ones of ours, once the
        // install has ended either way; the one with the journal last.
        const auto clear = [&stagings] (bool failed)
        {
            for (auto staging = stagings.rbegin(); staging != stagings.rend(); ++staging)
                (*staging)->remove (failed);
        };

        for (auto& staging : stagings)
        {
            const auto opened = staging->open();

            if (opened != StagingFolder::Opening::opened)
            {
                clear (true);
                return outcome (opened == StagingFolder::Opening::writableByOthers ? Outcome::writableByOthers
                                                                                   : Outcome::cannotWrite,
                                staging->folder);
            }

            staging->measureRoom (package.keepFreeBytes);

            if (staging->room <= 0)
            {
                clear (true);
                return outcome (Outcome::notEnoughSpace, staging->folder);
            }
        }

        if (fill != nullptr)
        {
            std::map<juce::String, int> staging;

            for (const auto& s : stagings)
                staging[s->format] = s->newFd.get();

            // A cancel counts even when fill reports success. unfilled is set only when fill
            // failed without a cancel, so that the caller can tell the two apart.
            if (! (*fill) (staging, cancel) || cancel.load())
            {
                clear (true);
                auto failed = outcome (cancel.load() ? Outcome::cancelled : Outcome::notAsCatalogued);
                failed.unfilled = failed.outcome != Outcome::cancelled;
                return failed;
            }
        }

        // A filled staging is treated as already unpacked. Otherwise the package's own limit
        // counts when it is above 0, and the derived one when it is not.
        const auto unpacked =
            fill != nullptr
                ? ArchiveUnpacker::Unpacked { ArchiveUnpacker::Ending::unpacked, {} }
                : ArchiveUnpacker (*plan, stagingOf, cancel,
                                   package.unpackedLimit > 0 ? package.unpackedLimit : unpackedLimitFor (package.size))
                      .unpack (package.fd);

        // The last look at cancel: from here on the install goes through or fails for a reason of
        // its own.
        if (unpacked.ending != ArchiveUnpacker::Ending::unpacked || cancel.load())
        {
            clear (true);
            return unpacked.ending == ArchiveUnpacker::Ending::unpacked ? outcome (Outcome::cancelled)
                                                                        : outcomeOf (unpacked);
        }

        // Each new bundle carries the install's mark, and every file and folder unpacked reaches
        // the disk before any name moves.
        Journal journal;
        journal.id = package.id;
        journal.version = package.version;
        journal.demo = package.demo;
        journal.token = BundleMark::newToken();

        for (const auto& staging : stagings)
            journal.stagings.add (staging->journalName());

        const auto receipt = Receipt::read (folders.receipts(), package.id);
        bool anyForeign = false;

        for (size_t i = 0; i < bundles.size(); ++i)
        {
            const auto& staging = *stagingOf[i];
            const auto& inside = bundles[i].inside;
            const auto spot = Spot::below (staging.newFd.get(), inside, false);
            const auto mark = BundleMark::write (spot, journal.token);
            const auto made = spot.look();

            if (! mark || ! made)
            {
                const auto failed = writeFailure (staging.folder);
                clear (true);
                return failed;
            }

            // What stands in each place now: nothing, a bundle of this product's, or someone else's.
            const auto full = staging.folder.getChildFile (inside).getFullPathName();
            // The inode number stays the same when a bundle is renamed within its file system, so
            // the one recorded here still fits this very bundle after such a move.
            Journal::Move move { bundles[i].format, inside, *mark, (juce::uint64) made->st_ino, false, false };
            // Foreign means that something stands there and this product's receipt does not list
            // its full path. An update over a listed bundle is not foreign; with no receipt at
            // all, whatever stands there is.
            move.foreign = Spot::below (staging.folderFd.get(), inside, false).look().has_value()
                           && ! (receipt && receipt->bundles.contains (full));
            anyForeign = anyForeign || move.foreign;
            journal.moves.push_back (move);
        }

        for (const auto& staging : stagings)
        {
            if (! flushTree (staging->fd.get(), StagingFolder::newFolder))
            {
                const auto failed = writeFailure (staging->folder);
                clear (true);
                return failed;
            }
        }

        Result result = outcome (Outcome::installed);
        result.demo = package.demo;

        // The folder is made only when a foreign bundle has to go there, and before the journal is
        // written, since the journal records its path.
        if (anyForeign)
        {
            result.replacedFolder = makeReplacedFolder (folders.replaced());

            if (result.replacedFolder == juce::File())
            {
                const auto failed = writeFailure (folders.replaced() != juce::File()
                                                      ? folders.replaced()
                                                      : folders.dataHome.getChildFile ("Vorlane Center/replaced"));
                clear (true);
                return failed;
            }

            journal.replaced = result.replacedFolder.getFullPathName();
        }

        for (const auto& move : journal.moves)
            result.placed.add (folders.userFolder (move.format).getChildFile (move.inside).getFullPathName());

        BundlePlacement placement (folders, journal);
        // The journal lies in the first staging; clear goes backwards and so removes it after the
        // others.
        auto& first = *stagings.front();
        // Used when no bundle has been placed yet or the undo has ended: only then may the
        // replaced folder and the stagings go, since until then they can hold the user's earlier
        // bundles. The failure is passed in ready-made, so errno is read before the clean-up.
        const auto giveUp = [&] (const Result& failed)
        {
            removeFolder (result.replacedFolder);
            clear (true);
            return failed;
        };

        if (const auto stop = placement.prepare())
            return giveUp (outcomeOf (*stop));

        // Written before the first bundle is placed, so that a crash during placing leaves a
        // record of what was to go where. If it cannot be written, clean-up is still enough.
        if (! journal.write (first.fd.get()))
            return giveUp (writeFailure (first.folder));

        // From here on it runs to its end: all bundles in place and the receipt written, or all the
        // earlier ones back.
        auto stop = placement.placeAll();

        if (! stop)
        {
            journal.placed = true;

            // The second write says that all bundles stand in place. If it fails, stop is set as
            // though placing had failed, rollForward is skipped and the undo below runs.
            if (! journal.write (first.fd.get()))
                stop = BundlePlacement::Stop { first.folder, errno == ENOSPC || errno == EDQUOT };
        }

        if (! stop)
            stop = placement.rollForward();

        if (! stop && placement.endedForward())
        {
            placement.removeMarkerFiles();
            clear (false);
            return result;
        }

        // Taken before the undo, so the user reads the first cause and not a later one. Without a
        // stop, which means the roll-forward did not end, the first staging's folder is named.
        const auto failed = outcomeOf (stop ? *stop : BundlePlacement::Stop { first.folder });
        // The journal goes back to not placed before the undo starts, so that one cut short is not
        // taken for a finished placement.
        journal.placed = false;
        journal.write (first.fd.get());
        placement.rollBack();

        // An undo that couldn't end keeps its stagings, and its journal, for the next start.
        if (placement.endedBack())
            return giveUp (failed);

        return failed;
    }

    juce::StringArray ArchiveInstaller::clearLeftovers() const
    {
        return InstallRecovery (folders).clearLeftovers();
    }
} // namespace vorcenter
