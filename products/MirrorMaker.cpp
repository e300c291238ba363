/*
 * Fills a folder with a site's signed roots and catalogue, the downloads of its products, and the
 * files and patches that Linux file lists name. start begins a CatalogueFetch, and fetched hands a
 * usable result to a worker thread. There work records the paths it is about to write, places the
 * downloads, then the listed files, then the signed files, and prunes last. What isn't in the
 * mirror yet goes through fetchAndPlace, which waits for a SourceWalk. lock guards stopping, walk
 * and finalSummary, and the worker's summary reaches onDone through handleAsyncUpdate.
 */
#include "products/MirrorMaker.h"

#include "files/Descriptor.h"
#include "files/PrivateFolder.h"
#include "files/WholeFile.h"
#include "net/Sha256.h"
#include "net/SiteLayout.h"
#include "net/WebAddress.h"
#include "products/DeliveryNames.h"
#include "products/DeltaBuilder.h"
#include "products/FileList.h"
#include "products/SourceWalk.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace vorcenter
{
    namespace
    {
        // What a web server or another user reads: the mirror is public by nature.
        constexpr mode_t folderMode = 0755, fileMode = 0644;
        // 1 GiB, handed on where an item's size isn't known. The cast comes before the shift, so
        // the shift is done in 64 bits.
        constexpr juce::int64 keepFreeBytes = (juce::int64) 1 << 30;

        // There is no default case, so a compiler can warn when a kind is added and not named
        // here.
        const char* kindName (Download::Kind kind)
        {
            switch (kind)
            {
                case Download::Kind::package:
                    return "package";
                case Download::Kind::demo:
                    return "demo";
                case Download::Kind::uninstaller:
                    return "uninstaller";
                case Download::Kind::files:
                    return "file list";
            }

            return "";
        }

        // The folder of the first count names below root, each made where missing, none through a link.
        Descriptor openFolders (int root, const juce::StringArray& names, int count, bool make)
        {
            // A duplicate, so that the caller's root stays open when at moves on. For "a/b/c.zip"
            // the caller passes three names and a count of 2, which opens a and then b; a count of
            // 0 gives root itself.
            Descriptor at (::fcntl (root, F_DUPFD_CLOEXEC, 0));

            for (int i = 0; i < count && at.isOpen(); ++i)
            {
                const auto* name = names[i].toRawUTF8();

                // A name that exists already is no failure here: openat decides next whether it is
                // a folder and not a link.
                if (make && ::mkdirat (at.get(), name, folderMode) != 0 && errno != EEXIST)
                    return {};

                // One name at a time, because O_NOFOLLOW on a whole path would hold for its last
                // name only.
                at = Descriptor (::openat (at.get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            }

            return at;
        }

        Descriptor openRegular (int folder, const juce::String& name)
        {
            // O_NONBLOCK keeps a FIFO from holding up the open, and O_NOCTTY a terminal from
            // becoming ours; both are then turned away as not regular.
            Descriptor in (
                ::openat (folder, name.toRawUTF8(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
            struct stat s;

            if (! in.isOpen() || ::fstat (in.get(), &s) != 0 || ! S_ISREG (s.st_mode))
                return {};

            return in;
        }

        // A regular file of the size (any, when 0) with the digest: fetched already.
        bool holds (int folder, const juce::String& name, juce::int64 size, const juce::String& sha256)
        {
            const auto in = openRegular (folder, name);
            struct stat s;

            // The size goes first, so that a file of another size is refused without being read
            // and hashed.
            if (! in.isOpen() || ::fstat (in.get(), &s) != 0 || (size > 0 && (juce::int64) s.st_size != size))
                return false;

            return Sha256::ofDescriptor (in.get()) == sha256;
        }

        // The bound is one byte above the wanted size, so that a file one byte longer is still
        // read and then fails the comparison.
        bool holdsBytes (int folder, const juce::String& name, const juce::MemoryBlock& bytes)
        {
            const auto in = openRegular (folder, name);
            juce::MemoryBlock held;
            return in.isOpen() && readWhole (in.get(), bytes.getSize() + 1, held) == WholeRead::read && held == bytes;
        }

        // Device and inode together identify a file, so this tells whether the name now leads to
        // the very file open as descriptor. A link under that name is looked at itself and fails.
        bool sameFile (int folder, const juce::String& name, int descriptor)
        {
            struct stat named, open;
            return ::fstatat (folder, name.toRawUTF8(), &named, AT_SYMLINK_NOFOLLOW) == 0
                   && ::fstat (descriptor, &open) == 0 && S_ISREG (named.st_mode) && named.st_dev == open.st_dev
                   && named.st_ino == open.st_ino;
        }
    } // namespace

    struct MirrorMaker::Item
    {
        // path is the place in the mirror, relative to its folder; address is where the file is
        // fetched from; label begins the problems reported about it.
        juce::String path, address, sha256, label;
        // 0 when it isn't known; the digest then decides alone.
        juce::int64 size = 0;
        // Points into the fetched result, which work holds for as long as its items are in use.
        const Product* listOf = nullptr; // a Linux release's file list: its files and patches follow it
    };

    //==============================================================================
    MirrorMaker::MirrorMaker (juce::String siteAddress,
                              juce::String trustToUse,
                              juce::File settingsFileToUse,
                              juce::File folderToFill,
                              bool pruneToo,
                              std::function<void (const Summary&)> onDoneToUse)
        : site (std::move (siteAddress)),
          trust (std::move (trustToUse)),
          settingsFile (std::move (settingsFileToUse)),
          folder (std::move (folderToFill)),
          prune (pruneToo),
          onDone (std::move (onDoneToUse))
    {}

    MirrorMaker::~MirrorMaker()
    {
        // The fetch goes first, since its callback is what starts the worker.
        fetch = nullptr;

        {
            const std::lock_guard<std::mutex> guard (lock);
            // Set under the lock, under which fetchAndPlace tests it before making a walk: either
            // it sees the flag and makes none, or the walk is there to be cancelled here.
            stopping = true;

            if (walk != nullptr)
                walk->cancel();
        }

        wake.notify_all();

        if (worker.joinable())
            worker.join();

        // After the join, because the worker may trigger an update right up to its end.
        cancelPendingUpdate();
    }

    // Takes no lock, though the worker reads mirrors too: to be called before start, which also
    // passes them to the fetch.
    void MirrorMaker::setMirrors (MirrorList::Places places)
    {
        mirrors = std::move (places);
    }

    void MirrorMaker::start()
    {
        fetch = std::make_unique<CatalogueFetch> (
            site, trust, settingsFile, [this] (CatalogueFetch::Result result) { fetched (std::move (result)); });
        // work writes the result's roots into the mirror along with the catalogue.
        fetch->keepRootChain();
        fetch->setMirrors (mirrors);
        fetch->start();
    }

    // Counts for the file being fetched at the moment, not for the whole run: a walk exists only
    // within fetchAndPlace, and between two files the answer is 0.
    juce::int64 MirrorMaker::getBytesReceived() const
    {
        const std::lock_guard<std::mutex> guard (lock);
        return walk != nullptr ? walk->getBytesReceived() : 0;
    }

    // -1 while no file is being fetched.
    juce::int64 MirrorMaker::getTotalLength() const
    {
        const std::lock_guard<std::mutex> guard (lock);
        return walk != nullptr ? walk->getTotalLength() : -1;
    }

    void MirrorMaker::fetched (CatalogueFetch::Result result)
    {
        // Without a usable catalogue nothing on disk is touched and no worker starts: onDone is
        // called from here. Whatever isn't unverified is reported as offline.
        if (result.outcome != CatalogueFetch::Outcome::usable)
        {
            Summary failed;
            failed.mirrorWarning = result.mirrorWarning;
            failed.outcome = result.outcome == CatalogueFetch::Outcome::unverified ? Outcome::catalogueUnverified
                                                                                   : Outcome::catalogueOffline;
            onDone (failed);
            return;
        }

        // Shared with the thread's function, because the result has to outlive this call and the
        // items point into its catalogue.
        auto shared = std::make_shared<const CatalogueFetch::Result> (std::move (result));
        worker = std::thread ([this, shared] { work (shared); });
    }

    //==============================================================================
    // Every download of every product, for every system, once per path.
    std::vector<MirrorMaker::Item>
        MirrorMaker::itemsOf (const CatalogueFetch::Result& result, Summary& summary, DigestsByPath& digestOf) const
    {
        std::vector<Item> items;

        for (const auto& product : result.catalogue.products)
        {
            // The product's own downloads, then those of its Linux release if it has one.
            std::vector<const Downloads*> sets { &product.downloads };

            if (product.linuxRelease)
                sets.push_back (&product.linuxRelease->downloads);

            for (const auto* set : sets)
            {
                for (const auto kind : Download::linuxKinds)
                {
                    const auto& download = (*set)[kind];

                    // No address means that the product has no download of this kind, which is no
                    // problem to report.
                    if (download.url.isEmpty())
                        continue;

                    Item item { SiteLayout::pathOf (download.url, site), download.url, download.sha256,
                                product.id + " (" + kindName (kind) + ")", download.size };

                    // Followed only for a release's list: itemsOfList goes by product.linuxRelease
                    // without testing that there is one.
                    if (kind == Download::Kind::files && set != &product.downloads)
                        item.listOf = &product;

                    // May leave the item out, with a problem noted, or without one when the same
                    // file is in the list already.
                    add (std::move (item), items, digestOf, summary);
                }
            }
        }

        return items;
    }

    // The files and patches a list names beside it, read from the mirror's own copy of the list.
    std::optional<std::vector<MirrorMaker::Item>> MirrorMaker::itemsOfList (const Item& list,
                                                                            int at,
                                                                            const juce::String& name,
                                                                            Summary& summary,
                                                                            DigestsByPath& digestOf) const
    {
        std::vector<Item> items;
        const auto in = openRegular (at, name);
        juce::MemoryBlock bytes;
        // Stands until the read below succeeds, so a list that is missing, too large or unreadable
        // is reported this way.
        juce::String problem = "it isn't in the mirror";

        if (in.isOpen() && readWhole (in.get(), FileList::maxBytes, bytes) == WholeRead::read)
        {
            // The digest is taken of the very bytes that are parsed next. place may have failed to
            // fetch this list and left an older one under its name.
            Sha256 digest;
            digest.update (bytes.getData(), bytes.getSize());
            problem = (juce::int64) bytes.getSize() != list.size || digest.finishHex() != list.sha256
                          ? "it is not as the catalogue says"
                          : juce::String();
        }

        const auto& product = *list.listOf;
        // FileList::read runs only while problem is empty, and is handed problem for its own
        // complaint.
        const auto read = problem.isEmpty()
                              ? FileList::read (bytes.getData(), bytes.getSize(), product.linuxRelease->bundles,
                                                problem, product.id, product.version)
                              : std::nullopt;

        // nullopt isn't the same as an empty vector: it keeps work from pruning, while a list that
        // was read and names nothing doesn't.
        if (! read)
        {
            summary.problems.add (list.label + ": its files not mirrored - " + problem);
            return std::nullopt;
        }

        // The address is worked out from the list's own, and the item passes the same tests in add
        // as a download. Contents that two entries share give the same path and digest, so they
        // are taken once.
        const auto beside = [&] (const juce::String& path, const FileList::Blob& blob)
        {
            const auto address = DeltaBuilder::addressBeside (list.address, path);
            add (
                { SiteLayout::pathOf (address, site), address, blob.sha256, product.id + " (" + path + ")", blob.size },
                items, digestOf, summary);
        };

        for (const auto& entry : read->entries)
        {
            if (entry.type != FileList::Type::file)
                continue;

            // The path is made from the digest of the finished file, while the item carries the
            // digest of the blob that is fetched; the two must not be swapped.
            beside (FileList::copyPath (entry.file.sha256), entry.copy);

            // A patch's path is made from two digests, that of the file it starts from and that of
            // the file it leads to.
            for (const auto& patch : entry.patches)
                beside (FileList::patchPath (patch.from, entry.file.sha256), patch.blob);
        }

        return items;
    }

    void MirrorMaker::add (Item item, std::vector<Item>& items, DigestsByPath& digestOf, Summary& summary)
    {
        // A download must not land in the work folder or on the record, which this class keeps for
        // itself in the same folder.
        if (item.path.isEmpty() || item.path.startsWith (workFolderName) || item.path == recordPath)
            summary.problems.add (item.label + ": not mirrored - " + item.address
                                  + " has no place in the site's layout");
        else if (item.sha256.isEmpty())
            summary.problems.add (item.label + ": not mirrored - the catalogue gives no digest");
        else if (const auto known = digestOf.find (item.path); known != digestOf.end())
        {
            // The first item keeps the path. Two products that name one uninstaller with the same
            // digest need it once, so the second passes in silence; with another digest it is
            // reported.
            if (known->second != item.sha256)
                summary.problems.add (item.label + ": not mirrored - another product has " + item.path
                                      + " with another digest");
        }
        else
        {
            // The map is shared by itemsOf and each call of itemsOfList, so a listed file can't
            // take the path of a download either.
            digestOf[item.path] = item.sha256;
            items.push_back (std::move (item));
        }
    }

    void MirrorMaker::work (std::shared_ptr<const CatalogueFetch::Result> result)
    {
        Summary summary;
        summary.source = result->source;
        summary.mirrorWarning = result->mirrorWarning;
        DigestsByPath digestOf;
        const auto items = itemsOf (*result, summary, digestOf);
        const auto cantWrite = [&summary, this] (const juce::String& what)
        { summary.problems.add ("couldn't write " + what + " in " + folder.getFullPathName()); };

        // Whether this worked shows in the open that follows.
        folder.createDirectory();
        // The mirror folder itself may be reached through a link; it is below it that openFolders
        // follows none.
        const Descriptor root (::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        // Lies inside the mirror folder, so that a fetched file can be renamed into place within
        // one file system.
        const PrivateFolder work (folder.getChildFile (workFolderName));

        if (! root.isOpen() || ! work.isUsable())
        {
            cantWrite ("anything");
            finish (std::move (summary));
            return;
        }

        // The small signed files, written as they were admitted: the roots, then the catalogue last.
        std::vector<std::pair<juce::String, juce::MemoryBlock>> signedFiles;

        for (const auto& r : result->roots)
        {
            // Root 3 becomes "3.json" below rootsPath, with its signatures in "3.json.sig".
            const auto path = SiteLayout::rootsPath + juce::String (r.version) + ".json";
            signedFiles.push_back ({ path, r.bytes });
            signedFiles.push_back (
                { path + ".sig", juce::MemoryBlock (r.signatures.toRawUTF8(), r.signatures.getNumBytesAsUTF8()) });
        }

        signedFiles.push_back ({ SiteLayout::cataloguePath, result->admitted.bytes });

        if (result->admitted.signatures.isNotEmpty())
            signedFiles.push_back ({ juce::String (SiteLayout::cataloguePath) + ".sig",
                                     juce::MemoryBlock (result->admitted.signatures.toRawUTF8(),
                                                        result->admitted.signatures.getNumBytesAsUTF8()) });

        // What earlier runs placed, read back as any file on disk is: bounded, and each path checked.
        juce::StringArray recorded, wanted;
        juce::MemoryBlock recordBytes;

        // Without a readable record, recorded stays empty, and pruning, which goes by it alone,
        // removes nothing. The lines kept all decode, which the pruning below relies on when it
        // takes their names.
        if (readWholeBelow (folder, recordPath, maxRecordBytes, recordBytes) == WholeRead::read)
            for (const auto& line : juce::StringArray::fromLines (recordBytes.toString()))
                if (line.isNotEmpty() && decodedNamesOf (line) && ! line.startsWith (workFolderName)
                    && line != recordPath)
                    recorded.addIfNotAlreadyThere (line);

        // wanted grows into the whole of what this run means the mirror to hold; a recorded path
        // that isn't in it may be pruned.
        for (const auto& item : items)
            wanted.add (item.path);

        for (const auto& file : signedFiles)
            wanted.add (file.first);

        const auto writeRecord = [&] (juce::StringArray paths)
        {
            // Works on a copy, sorted so that the same paths give the same text whatever order
            // they came in.
            paths.sort (false);
            const auto text = paths.joinIntoString ("\n") + "\n";
            const auto names = *decodedNamesOf (recordPath);
            const auto at = openFolders (root.get(), names, names.size() - 1, true);

            // A record that can't be written is a problem in the summary, but the run goes on.
            if (! at.isOpen()
                || ! replaceWhole (at.get(), names[names.size() - 1], text.toRawUTF8(), text.getNumBytesAsUTF8(),
                                   fileMode)
                         .wasOk())
                cantWrite (recordPath);
        };

        // Recorded before anything is placed, so that a run cut short still knows what it wrote.
        auto everything = recorded;
        // Adds only what isn't there yet: with a and b recorded and b and c wanted, the record
        // names a, b and c.
        everything.mergeArray (wanted);
        writeRecord (everything);

        const auto isStopping = [this]
        {
            const std::lock_guard<std::mutex> guard (lock);
            return stopping;
        };

        const auto place = [&] (const std::vector<Item>& toPlace)
        {
            for (const auto& item : toPlace)
            {
                // Ends the run between two files; a file under way is ended by cancelling its
                // walk.
                if (isStopping())
                    break;

                const auto names = *decodedNamesOf (item.path);
                const auto at = openFolders (root.get(), names, names.size() - 1, true);
                const auto name = names[names.size() - 1];

                // A file that is there with the right digest is left as it is, so a later run
                // fetches only what is missing or changed.
                if (! at.isOpen())
                    cantWrite (item.path);
                else if (holds (at.get(), name, item.size, item.sha256))
                    ++summary.kept;
                else
                    fetchAndPlace (item, work, at.get(), name, summary);
            }
        };

        place (items);

        // Then what each file list names beside it, as the mirror's copy of the list says. Without a
        // list nothing is pruned: what it named before may still be wanted.
        std::vector<Item> listed;
        bool listsRead = true;

        for (const auto& item : items)
        {
            // Skipping on a stop leaves listsRead true, which is why the pruning tests for a stop
            // itself.
            if (item.listOf == nullptr || isStopping())
                continue;

            const auto names = *decodedNamesOf (item.path);
            // Nothing is made for a mere look: a missing folder means that the list was not
            // placed.
            const auto at = openFolders (root.get(), names, names.size() - 1, false);
            auto more =
                at.isOpen() ? itemsOfList (item, at.get(), names[names.size() - 1], summary, digestOf) : std::nullopt;

            if (! more)
            {
                // The other lists are still followed, and what they name is mirrored; only the
                // pruning is given up.
                listsRead = false;
                continue;
            }

            for (auto& one : *more)
            {
                // The path is taken before the item is moved from.
                wanted.add (one.path);
                listed.push_back (std::move (one));
            }
        }

        if (! listed.empty())
        {
            // The listed files too are recorded before the first of them is placed.
            everything.mergeArray (wanted);
            writeRecord (everything);
            place (listed);
        }

        // After all the downloads, so that the new catalogue isn't put out before the files it
        // names have been tried. A file that holds these bytes already isn't written again.
        for (const auto& file : signedFiles)
        {
            const auto names = *decodedNamesOf (file.first);
            const auto at = openFolders (root.get(), names, names.size() - 1, true);
            const auto name = names[names.size() - 1];

            if (! at.isOpen()
                || (! holdsBytes (at.get(), name, file.second)
                    && ! replaceWhole (at.get(), name, file.second.getData(), file.second.getSize(), fileMode).wasOk()))
                cantWrite (file.first);
        }

        if (prune && ! listsRead)
            summary.problems.add ("nothing pruned: a file list couldn't be read");

        if (prune && listsRead && ! isStopping())
        {
            // What the record will name after the pruning: everything wanted, and what couldn't be
            // removed. With a, b and c recorded and only a wanted, if b goes and c can't be
            // removed, it names a and c.
            juce::StringArray left = wanted;

            for (const auto& path : recorded)
            {
                if (wanted.contains (path))
                    continue;

                const auto names = *decodedNamesOf (path);
                const auto at = openFolders (root.get(), names, names.size() - 1, false);
                const auto name = names[names.size() - 1];
                struct stat s;

                if (! at.isOpen() || ::fstatat (at.get(), name.toRawUTF8(), &s, AT_SYMLINK_NOFOLLOW) != 0)
                    continue; // gone already

                // Only a regular file, and never through a link: anything else there is someone else's.
                if (S_ISREG (s.st_mode) && ::unlinkat (at.get(), name.toRawUTF8(), 0) == 0)
                {
                    ::fsync (at.get());
                    ++summary.removed;
                }
                else if (S_ISREG (s.st_mode))
                {
                    // Kept in the record so that the next run tries again. Something that is no
                    // regular file drops out of the record and is left alone.
                    left.add (path);
                    summary.problems.add ("couldn't remove " + path + " from " + folder.getFullPathName());
                }
            }

            // Written after the removals: if the run is cut off among them, the earlier record
            // still names what is left.
            writeRecord (left);

            // Partial files of what is no longer wanted, or of mirrors that answered wrongly.
            if (summary.problems.isEmpty())
                for (const auto& partial : work.files())
                    work.remove (partial.name);
        }

        finish (std::move (summary));
    }

    // Fetched into the private work folder beside the mirror, verified, and only then renamed into place.
    void MirrorMaker::fetchAndPlace (const Item& item,
                                     const PrivateFolder& work,
                                     int at,
                                     const juce::String& name,
                                     Summary& summary)
    {
        // The same path with a new digest is another job, and so has another key.
        const auto jobKey = item.path + "\n" + item.sha256;
        // Only the first 64 characters of the name go in, which bounds the length; the key tells
        // apart names that begin alike.
        const auto workName = DeliveryNames::partialFile (name.substring (0, 64), jobKey);
        // Owns nothing, hence the empty deleter: work belongs to the caller and outlives both the
        // partial file and the walk, which are gone when this method returns.
        std::shared_ptr<const PrivateFolder> shared (&work, [] (const PrivateFolder*) {});
        PartialFile partial (shared, workName, { item.size, item.size > 0 ? 0 : keepFreeBytes });

        if (! partial.isOpen())
        {
            summary.problems.add (item.label + ": couldn't write to " + work.getPath().getFullPathName());
            return;
        }

        Transfer::Options options;
        // The digest is compared with the item's once the walk has finished.
        options.hash = true;
        options.lowSpeedBytesPerSecond = 1024;
        options.lowSpeedSeconds = 60;

        {
            const std::lock_guard<std::mutex> guard (lock);

            if (stopping)
                return;

            // Made under the lock because getBytesReceived and getTotalLength look at walk from
            // another thread.
            walk = std::make_unique<SourceWalk> (SourceWalk::Plan { item.address,
                                                                    item.sha256,
                                                                    workName,
                                                                    jobKey,
                                                                    site,
                                                                    mirrors,
                                                                    { item.size, item.size > 0 ? 0 : keepFreeBytes } },
                                                 shared, options, partial,
                                                 [this]
                                                 {
                                                     {
                                                         // Taken and let go with nothing in between:
                                                         // otherwise the notice could fall after the waiting
                                                         // thread has tested its condition and before it
                                                         // sleeps, and be lost.
                                                         const std::lock_guard<std::mutex> g (lock);
                                                     }
                                                     wake.notify_all();
                                                 });
        }

        std::unique_lock<std::mutex> guard (lock);
        // The condition is tested before the first sleep too, so a walk that has finished by now
        // isn't waited for.
        wake.wait (guard, [this] { return stopping || walk->isFinished(); });
        const auto stopped = stopping;
        guard.unlock();

        // The walk goes before the partial file it writes into, whatever happens below.
        const auto endWalk = [this]
        {
            // Declared outside the inner block, so that the walk is destroyed after the lock is
            // let go. Its callback takes the same lock, and destroying it with the lock held could
            // leave the two waiting for each other.
            std::unique_ptr<SourceWalk> ended;
            {
                const std::lock_guard<std::mutex> g (lock);
                ended = std::move (walk);
            }
        };

        // A stop is no problem of the item's, so none is noted.
        if (stopped)
        {
            endWalk();
            return;
        }

        // Read without the lock, since only this thread sets or clears walk; the destructor merely
        // cancels it.
        auto& got = walk->getPartial();
        const auto outcome = walk->getOutcome();
        const auto verified = outcome == Transfer::Outcome::answered && walk->getSha256() == item.sha256;
        got.settleAfter (outcome);
        struct stat s;

        if (! verified || ! got.isIntact())
        {
            // A complete answer with the wrong digest is of no use to a later run. After a
            // transfer that broke off, the partial file isn't discarded here.
            if (outcome == Transfer::Outcome::answered)
                got.discard();

            summary.problems.add (
                item.label + ": " + item.address
                + (outcome == Transfer::Outcome::answered ? " didn't verify" : " couldn't be fetched"));
        }
        else if (::fchmod (got.getDescriptor(), fileMode) != 0 || ::fsync (got.getDescriptor()) != 0
                 || ! work.moveOut (got.getName(), at, name) || ::fsync (at) != 0
                 || ! sameFile (at, name, got.getDescriptor()))
        {
            // Reached when a step of placing failed. They run in the order of the condition, and
            // the first failure ends them: the contents get their mode and are flushed before the
            // file gets its name in the mirror, then the folder is flushed, and last the name is
            // checked to lead to the file that was verified.
            got.discard();
            summary.problems.add (item.label + ": couldn't write " + item.path + " in " + folder.getFullPathName());
        }
        else
        {
            ++summary.fetched;
            // Asked of the file, because the item's size may be 0 for unknown.
            summary.bytesFetched += ::fstat (got.getDescriptor(), &s) == 0 ? (juce::int64) s.st_size : 0;
        }

        endWalk();
    }

    void MirrorMaker::finish (Summary summary)
    {
        // A single problem is enough, even one that only kept the pruning from running.
        if (! summary.problems.isEmpty())
            summary.outcome = Outcome::someFailed;

        {
            const std::lock_guard<std::mutex> guard (lock);
            finalSummary = std::move (summary);
        }

        // Set once the summary is stored, so that handleAsyncUpdate finds it complete when it sees
        // done.
        done = true;
        triggerAsyncUpdate();
    }

    void MirrorMaker::handleAsyncUpdate()
    {
        if (! done)
            return;

        // Copied under the lock and passed on without it, so that onDone may call getBytesReceived
        // or getTotalLength, which take the lock themselves.
        Summary result;
        {
            const std::lock_guard<std::mutex> guard (lock);
            result = finalSummary;
        }

        onDone (result);
    }
} // namespace vorcenter
