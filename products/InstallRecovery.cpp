/*
 * Scans the user's format folders for stagings, reads their journals and brings each usable one to
 * an end before deleting anything it may need. The clean-up makes one scan and then three passes:
 * journals, stagings without a journal, and last the stagings of journals that ended. One staging
 * kept in the first pass changes what the second may delete. The query for a single product uses
 * the same scan and changes nothing on disk.
 */
#include "products/InstallRecovery.h"

#include "catalogue/LinuxRelease.h"
#include "files/Descriptor.h"
#include "files/TreeRemoval.h"
#include "products/ArchiveInstaller.h"
#include "products/BundlePlacement.h"
#include "products/Journal.h"
#include "products/StagingFolder.h"

#include <fcntl.h>
#include <functional>
#include <optional>
#include <sys/stat.h>

namespace vorcenter
{
    namespace
    {
        // One staging as the scan saw it. When problem is set the journal was not read, so reading
        // holds nothing to act on.
        struct Found
        {
            juce::String format, name;
            juce::File path;
            Journal::Reading reading;
            juce::String problem; // set when the staging itself, or its folder, is not to be trusted
        };

        // Every staging in the user's format folders, with what its journal says, read only where
        // the folder is the user's own.
        std::vector<Found> findStagings (const PluginFolders& folders)
        {
            std::vector<Found> found;
            std::optional<juce::File> replacedRoot; // looked for once a journal is to be read

            for (const auto& format : bundleFormats())
            {
                const auto formatFolder = folders.userFolder (format);
                const Descriptor folder (
                    ::open (formatFolder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
                struct stat info;

                if (! folder.isOpen() || ::fstat (folder.get(), &info) != 0)
                    continue;

                // Decided before the loop, because info is overwritten below by the fstat of each
                // staging.
                const auto ownFolder = StagingFolder::isUsersOwn (info);

                for (const auto& name : namesIn (folder.get(), "."))
                {
                    if (! juce::String (name).startsWith (ArchiveInstaller::stagingPrefix))
                        continue;

                    Found staging { format,
                                    juce::String::fromUTF8 (name.c_str()),
                                    formatFolder.getChildFile (juce::String::fromUTF8 (name.c_str())),
                                    {},
                                    {} };

                    // Where others can write, a staging could have been put there or swapped by
                    // someone else, so its journal isn't even opened.
                    if (! ownFolder)
                    {
                        staging.problem = formatFolder.getFullPathName() + " is writable by others";
                        found.push_back (std::move (staging));
                        continue;
                    }

                    // Opened relative to the folder just checked, and a link of that name fails to
                    // open. The owner check and the journal read then use this same descriptor, so
                    // both concern the same folder.
                    const Descriptor fd (
                        ::openat (folder.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));

                    if (! fd.isOpen() || ::fstat (fd.get(), &info) != 0 || ! StagingFolder::isUsersOwn (info))
                        staging.problem = "it is not a folder of the user's own";
                    else
                        staging.reading = Journal::read (
                            fd.get(), { replacedRoot ? *replacedRoot : *(replacedRoot = folders.replaced()),
                                        format + "/" + staging.name });

                    found.push_back (std::move (staging));
                }
            }

            return found;
        }

        // Opens the format folder afresh. If that fails nothing is removed, and the staging stays
        // for a later scan to find.
        void removeStaging (const PluginFolders& folders, const juce::String& format, const juce::String& name)
        {
            const Descriptor folder (
                ::open (folders.userFolder (format).getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));

            if (folder.isOpen())
                removeTree (folder.get(), name.toStdString());
        }
    } // namespace

    InstallRecovery::InstallRecovery (PluginFolders foldersToUse) : folders (std::move (foldersToUse)) {}

    juce::StringArray InstallRecovery::clearLeftovers() const
    {
        juce::StringArray leftAlone;
        const auto leave = [&leftAlone] (const juce::File& staging, const juce::String& why)
        { leftAlone.add ("left alone: " + staging.getFullPathName() + " - " + why); };

        auto found = findStagings (folders);
        juce::StringArray ended; // "format/name" of the stagings of journals that ended
        bool anyKept = false;

        // Each journal first, finished or undone.
        for (auto& staging : found)
        {
            if (staging.problem.isNotEmpty() || staging.reading.state == Journal::Reading::State::unusable)
            {
                leave (staging.path, staging.problem.isNotEmpty() ? staging.problem : staging.reading.problem);
                anyKept = true;
                continue;
            }

            // Stagings without a journal wait for the next pass: whether they may go depends on
            // anyKept, which is final only after every journal has been tried.
            if (staging.reading.state != Journal::Reading::State::usable)
                continue;

            auto journal = *staging.reading.journal;
            BundlePlacement placement (folders, journal);
            bool done = false;

            // Going forward counts only if rollForward reports nothing and endedForward confirms
            // it. Otherwise, as for a journal not yet placed, the install is undone below.
            if (journal.placed)
                done = ! placement.rollForward() && placement.endedForward();

            if (! done)
            {
                placement.rollBack();
                done = placement.endedBack();
            }

            if (! done)
            {
                leave (staging.path, "the install cut off there couldn't be finished or undone");
                anyKept = true;
                continue;
            }

            // endedForward is asked again because a placed journal may have ended by rolling back.
            // In that case the replaced tree goes instead of the marker files.
            if (journal.placed && placement.endedForward())
                placement.removeMarkerFiles();
            else if (journal.replaced.isNotEmpty())
                removeTree (AT_FDCWD, journal.replaced.toStdString());

            // Only noted here, since a journal lies in one of its own stagings and must outlast
            // the others. The last loop runs backwards: a journal listing a, then b, has b removed
            // first and a last, so a run cut off in between still finds the journal in a.
            ended.addArray (journal.stagings);
        }

        // Stagings without a journal were cut off before anything moved; while a journal is kept,
        // they may hold what it still needs, and stay with it.
        for (const auto& staging : found)
        {
            // Built in the same form as the entries of ended, so that stagings of an ended journal
            // are left to the last pass and its order.
            const auto key = staging.format + "/" + staging.name;

            if (staging.problem.isNotEmpty() || staging.reading.state != Journal::Reading::State::absent
                || ended.contains (key))
                continue;

            if (anyKept)
                leave (staging.path, "kept while another install's staging is kept");
            else
                removeStaging (folders, staging.format, staging.name);
        }

        // The ended journals' stagings, each journal's own last.
        for (int i = ended.size(); --i >= 0;)
            removeStaging (folders, ended[i].upToFirstOccurrenceOf ("/", false, false),
                           ended[i].fromFirstOccurrenceOf ("/", false, false));

        return leftAlone;
    }

    // Reads the disk on each call. Stagings with a problem have no journal read, so they can't
    // make this true.
    bool InstallRecovery::hasUnfinishedInstall (const juce::String& productId) const
    {
        for (const auto& staging : findStagings (folders))
            if (staging.reading.journal && staging.reading.journal->id == productId)
                return true;

        return false;
    }
} // namespace vorcenter
