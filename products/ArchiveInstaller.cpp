#include "products/ArchiveInstaller.h"

#include "catalogue/LinuxRelease.h"
#include "files/Descriptor.h"
#include "files/TreeRemoval.h"
#include "files/WholeFile.h"
#include "products/InstallPlan.h"
#include "products/ProductState.h"
#include "products/Receipt.h"

#include <archive.h>
#include <archive_entry.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <optional>
#include <sched.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace vorcenter
{

    namespace
    {
        using Outcome = ArchiveInstaller::Outcome;
        using Result = ArchiveInstaller::Result;

        constexpr juce::int64 gibibyte = 1024 * 1024 * 1024;

        // Inside a staging folder: where the archive unpacks, where an earlier bundle waits when the
        // file system can't exchange two names in one step, and the install's journal.
        constexpr const char* newFolder = "new";
        constexpr const char* oldFolder = "old";
        constexpr const char* journalName = "journal";
        constexpr size_t maxJournalBytes = 1024 * 1024;

        struct ArchiveDeleter
        {
            void operator() (archive* a) const
            {
                // Frees what a failed install left open without finishing its work.
                archive_free (a);
            }
        };

        using ArchivePtr = std::unique_ptr<archive, ArchiveDeleter>;

        Result outcome (Outcome o, const juce::File& folder = {})
        {
            Result r;
            r.outcome = o;
            r.folder = folder;
            return r;
        }

        // The errors of a file system that won't take what we write, as against an archive that is
        // not what it should be.
        bool isWriteError (int error)
        {
            switch (error)
            {
                case EACCES:
                case EPERM:
                case ENOSPC:
                case EDQUOT:
                case EROFS:
                case EIO:
                case EMFILE:
                case ENFILE:
                case ENOMEM:
                case EFBIG:
                    return true;
                default:
                    return false;
            }
        }

        // One format's private folder, inside that format's folder in the user's home.
        struct Staging
        {
            juce::String format;
            juce::File folder; // ~/.vst3
            Descriptor folderFd;
            juce::String name; // .vorlane-staging-...
            Descriptor fd;
            Descriptor newFd; // its "new" folder, where the archive unpacks
            ArchivePtr disk;
            bool madeFolder = false; // the format folder was made for this install
            juce::int64 room = 0; // what its file system may take, above the free-space floor
            juce::int64 taken = 0;
        };

        class Unpacker
        {
        public:
            Unpacker (InstallPlan& p, std::vector<Staging*> s, const std::atomic<bool>& c, juce::int64 limit)
                : plan (p), stagingOf (std::move (s)), cancel (c), unpackedLimit (limit)
            {}

            Result run (int archiveFd)
            {
                // libarchive writes to disk by paths relative to the working folder, which all threads
                // share. This thread takes a working folder of its own and moves it between the
                // stagings, so that libarchive's own refusals (absolute paths, "..", links on the way)
                // apply below a staging folder and nowhere else.
                if (::unshare (CLONE_FS) != 0)
                    return outcome (Outcome::cannotWrite, stagingOf.front()->folder);

                // The umask is this thread's own now: the folders libarchive makes on the way get 0755
                // whatever the user's umask.
                ::umask (022);

                // Freeing a write handle runs its deferred fix-ups (folder times and modes) on relative
                // paths, so it happens here, in its own staging, however this ends.
                const juce::ScopeGuard freeHandles { [this]
                                                     {
                                                         for (auto* staging : stagingOf)
                                                             freeInPlace (*staging);
                                                     } };

                ArchivePtr reader (archive_read_new());
                archive_read_support_format_tar (reader.get());
                archive_read_support_format_zip (reader.get());
                archive_read_support_filter_gzip (reader.get());
                archive_read_support_filter_xz (reader.get());

                // libarchive skips what we don't read inside its own calls; the reads it asks of us
                // are where cancel and the limit reach it.
                reading = reader.get();
                input = archiveFd;
                inputBlock.allocate (readBlockSize, false);
                archive_read_set_callback_data (reader.get(), this);
                archive_read_set_read_callback (reader.get(), readInput);
                archive_read_set_seek_callback (reader.get(), seekInput);

                if (::lseek (archiveFd, 0, SEEK_SET) != 0 || archive_read_open1 (reader.get()) != ARCHIVE_OK)
                    return stopped();

                for (int entries = 0;; ++entries)
                {
                    if (cancel.load())
                        return outcome (Outcome::cancelled);

                    archive_entry* entry = nullptr;
                    const auto header = archive_read_next_header (reader.get(), &entry);

                    if (header == ARCHIVE_EOF)
                        break;

                    if (header < ARCHIVE_WARN || entries >= ArchiveInstaller::maxEntries)
                        return stopped();

                    const auto destination = plan.place (entryOf (entry));

                    if (destination.kind == InstallPlan::Destination::Kind::refuse)
                        return outcome (Outcome::notAsCatalogued);

                    if (destination.kind == InstallPlan::Destination::Kind::skip)
                        continue;

                    auto result = write (reader.get(), entry, *stagingOf[(size_t) destination.bundle], destination);

                    if (result.outcome != Outcome::installed)
                        return result;
                }

                // libarchive sets a folder's final mode and times when it closes.
                for (auto* each : stagingOf)
                {
                    auto& staging = *each;

                    if (staging.disk == nullptr)
                        continue;

                    const auto closed =
                        ::fchdir (staging.newFd.get()) == 0 && archive_write_close (staging.disk.get()) == ARCHIVE_OK;
                    const auto error = archive_errno (staging.disk.get());
                    staging.disk.reset();

                    if (! closed)
                        return outcome (isWriteError (error) ? Outcome::cannotWrite : Outcome::notAsCatalogued,
                                        staging.folder);
                }

                // Every bundle the catalogue names must have come.
                for (size_t i = 0; i < stagingOf.size(); ++i)
                {
                    struct stat info = {};
                    const auto& inside = plan.getBundles()[i].inside;

                    if (::fstatat (stagingOf[i]->newFd.get(), inside.toRawUTF8(), &info, AT_SYMLINK_NOFOLLOW) != 0
                        || ! (S_ISDIR (info.st_mode) || S_ISREG (info.st_mode)))
                        return outcome (Outcome::notAsCatalogued);
                }

                return outcome (Outcome::installed);
            }

        private:
            // Small enough that a gzip bomb reaches the next read, and its cancel, in well under a second.
            static constexpr size_t readBlockSize = 128 * 1024;

            static void freeInPlace (Staging& staging)
            {
                if (staging.disk == nullptr)
                    return;

                // Nowhere else to run them: freed without its fix-ups, which only a kept bundle needs.
                if (::fchdir (staging.newFd.get()) != 0)
                    (void) staging.disk.release();

                staging.disk.reset();
            }

            InstallPlan& plan;
            const std::vector<Staging*> stagingOf; // by the plan's bundle
            const std::atomic<bool>& cancel;
            const juce::int64 unpackedLimit;
            juce::int64 unpacked = 0;

            archive* reading = nullptr;
            int input = -1;
            juce::HeapBlock<char> inputBlock;

            // Why reading stopped: our own read refused, or the archive itself is broken.
            Result stopped() const
            {
                if (cancel.load())
                    return outcome (Outcome::cancelled);

                return outcome (Outcome::notAsCatalogued);
            }

            static la_ssize_t readInput (archive*, void* self, const void** block)
            {
                auto& unpacker = *static_cast<Unpacker*> (self);

                // Every byte of the unpacked stream counts, skipped ones too.
                if (unpacker.cancel.load() || archive_filter_bytes (unpacker.reading, 0) > unpacker.unpackedLimit)
                    return -1;

                for (;;)
                {
                    const auto got = ::read (unpacker.input, unpacker.inputBlock.get(), readBlockSize);

                    if (got < 0 && errno == EINTR)
                        continue;

                    *block = unpacker.inputBlock.get();
                    return got;
                }
            }

            static la_int64_t seekInput (archive*, void* self, la_int64_t offset, int whence)
            {
                return ::lseek (static_cast<Unpacker*> (self)->input, (off_t) offset, whence);
            }

            // Counts bytes against the package's limit and against the room in the staging's file system.
            std::optional<Result> take (Staging& staging, juce::int64 bytes)
            {
                unpacked += bytes;
                staging.taken += bytes;

                if (unpacked > unpackedLimit)
                    return outcome (Outcome::notAsCatalogued);

                if (staging.taken > staging.room)
                    return outcome (Outcome::notEnoughSpace, staging.folder);

                return std::nullopt;
            }

            static InstallPlan::Entry entryOf (archive_entry* entry)
            {
                InstallPlan::Entry e;
                e.path = archive_entry_pathname_utf8 (entry);
                e.mode = (unsigned int) archive_entry_mode (entry) & 07777;
                e.linkTarget = archive_entry_symlink_utf8 (entry);
                e.hardLink = archive_entry_hardlink (entry) != nullptr;

                switch (archive_entry_filetype (entry))
                {
                    case AE_IFREG:
                        e.type = InstallPlan::Type::file;
                        break;
                    case AE_IFDIR:
                        e.type = InstallPlan::Type::folder;
                        break;
                    case AE_IFLNK:
                        e.type = InstallPlan::Type::link;
                        break;
                    default:
                        e.type = InstallPlan::Type::other;
                        break;
                }

                return e;
            }

            Result write (archive* reader,
                          archive_entry* entry,
                          Staging& staging,
                          const InstallPlan::Destination& destination)
            {
                const auto fail = [&staging] (archive* a)
                {
                    return outcome (isWriteError (archive_errno (a)) ? Outcome::cannotWrite : Outcome::notAsCatalogued,
                                    staging.folder);
                };

                const auto type = archive_entry_filetype (entry);

                // The declared size counts at once; bytes past it count as they come (a streamed zip
                // may declare none, and what counts is what is written).
                juce::int64 counted = 0;

                if (type == AE_IFREG && archive_entry_size_is_set (entry) != 0)
                {
                    counted = juce::jmax ((juce::int64) 0, (juce::int64) archive_entry_size (entry));

                    if (auto failed = take (staging, counted))
                        return *failed;
                }

                archive_entry_set_perm (entry, (mode_t) destination.mode);
                archive_entry_set_pathname_utf8 (entry, destination.inside.toRawUTF8());

                if (staging.disk == nullptr)
                {
                    staging.disk.reset (archive_write_disk_new());
                    archive_write_disk_set_options (staging.disk.get(),
                                                    ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT
                                                        | ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS
                                                        | ARCHIVE_EXTRACT_NO_OVERWRITE | ARCHIVE_EXTRACT_TIME);
                }

                if (::fchdir (staging.newFd.get()) != 0)
                    return outcome (Outcome::cannotWrite, staging.folder);

                if (archive_write_header (staging.disk.get(), entry) != ARCHIVE_OK)
                    return fail (staging.disk.get());

                if (type == AE_IFREG)
                {
                    for (;;)
                    {
                        const void* block = nullptr;
                        size_t length = 0;
                        la_int64_t offset = 0;
                        const auto read = archive_read_data_block (reader, &block, &length, &offset);

                        if (read == ARCHIVE_EOF)
                            break;

                        if (read != ARCHIVE_OK || offset < 0 || cancel.load())
                            return read == ARCHIVE_OK ? outcome (Outcome::cancelled) : stopped();

                        const auto blockEnd = (juce::int64) offset + (juce::int64) length;

                        if (blockEnd > counted)
                        {
                            const auto more = blockEnd - counted;
                            counted = blockEnd;

                            if (auto failed = take (staging, more))
                                return *failed;
                        }

                        if (archive_write_data_block (staging.disk.get(), block, length, offset) != ARCHIVE_OK)
                            return fail (staging.disk.get());
                    }
                }

                if (archive_write_finish_entry (staging.disk.get()) != ARCHIVE_OK)
                    return fail (staging.disk.get());

                return outcome (Outcome::installed);
            }
        };

        //==============================================================================
        // A path below a folder, reached one name at a time without following a link.
        struct Spot
        {
            Descriptor parent;
            std::string leaf;

            bool isOpen() const { return parent.isOpen(); }
            const char* name() const { return leaf.c_str(); }
        };

        // The folder that holds inside (below folder) and its last name. Missing folders on the way
        // are made when asked; a link on the way is never followed.
        Spot spotOf (int folder, const juce::String& inside, bool make)
        {
            const auto segments = juce::StringArray::fromTokens (inside, "/", "");
            Spot spot;

            if (segments.isEmpty())
                return spot;

            Descriptor current (::fcntl (folder, F_DUPFD_CLOEXEC, 0));

            for (int i = 0; i < segments.size() - 1 && current.isOpen(); ++i)
            {
                const auto* name = segments[i].toRawUTF8();

                if (make && ::mkdirat (current.get(), name, 0755) != 0 && errno != EEXIST)
                    return spot;

                current = Descriptor (::openat (current.get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            }

            spot.parent = std::move (current);
            spot.leaf = segments[segments.size() - 1].toStdString();
            return spot;
        }

        std::optional<struct stat> statAt (const Spot& spot)
        {
            struct stat info;

            if (! spot.isOpen() || ::fstatat (spot.parent.get(), spot.name(), &info, AT_SYMLINK_NOFOLLOW) != 0)
                return std::nullopt;

            return info;
        }

        bool moveBetween (const Spot& from, const Spot& to, unsigned int flags = 0)
        {
            return from.isOpen() && to.isOpen()
                   && ::renameat2 (from.parent.get(), from.name(), to.parent.get(), to.name(), flags) == 0;
        }

        bool isUnsupported (int error)
        {
            return error == EINVAL || error == ENOSYS || error == ENOTSUP;
        }

        //==============================================================================
        // What an install is about to do, written before its first rename and kept until its
        // stagings go, so that an install cut off at any moment is finished or undone at the next
        // start. The new bundles are known by their inodes: whether one is in place is read off the
        // disk, never assumed.
        struct Journal
        {
            struct Move
            {
                juce::String format, inside;
                dev_t device = 0;
                ino_t inode = 0; // of the new bundle
                bool foreign = false; // something not ours stood there: it goes to the replaced folder
            };

            juce::String id, version;
            bool demo = false;
            bool placed = false; // every bundle is in place and flushed: forward from here
            juce::String replaced; // where foreign bundles go; empty when none
            juce::StringArray stagings; // "format/name" of each staging folder, the journal's own first
            std::vector<Move> moves;

            std::string text() const
            {
                nlohmann::json moveList = nlohmann::json::array();

                for (const auto& m : moves)
                    moveList.push_back ({ { "format", m.format.toStdString() },
                                          { "inside", m.inside.toStdString() },
                                          { "device", (unsigned long long) m.device },
                                          { "inode", (unsigned long long) m.inode },
                                          { "foreign", m.foreign } });

                nlohmann::json stagingList = nlohmann::json::array();

                for (const auto& s : stagings)
                    stagingList.push_back (s.toStdString());

                const nlohmann::json object { { "id", id.toStdString() },
                                              { "version", version.toStdString() },
                                              { "demo", demo },
                                              { "placed", placed },
                                              { "replaced", replaced.toStdString() },
                                              { "stagings", std::move (stagingList) },
                                              { "moves", std::move (moveList) } };
                return object.dump (-1, ' ', false, nlohmann::json::error_handler_t::replace);
            }

            static std::optional<Journal> read (int stagingFd)
            {
                const Descriptor file (::openat (stagingFd, journalName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
                juce::MemoryBlock bytes;

                if (! file.isOpen() || readWhole (file.get(), maxJournalBytes, bytes) != WholeRead::read)
                    return std::nullopt;

                const auto* begin = static_cast<const char*> (bytes.getData());
                const auto root = nlohmann::json::parse (begin, begin + bytes.getSize(), nullptr, false);

                const auto text = [] (const nlohmann::json& value)
                { return juce::String::fromUTF8 (value.get_ref<const std::string&>().c_str()); };

                try
                {
                    Journal journal;
                    journal.id = text (root.at ("id"));
                    journal.version = text (root.at ("version"));
                    journal.demo = root.at ("demo").get<bool>();
                    journal.placed = root.at ("placed").get<bool>();
                    journal.replaced = text (root.at ("replaced"));

                    for (const auto& s : root.at ("stagings"))
                        journal.stagings.add (text (s));

                    for (const auto& m : root.at ("moves"))
                        journal.moves.push_back ({ text (m.at ("format")), text (m.at ("inside")),
                                                   (dev_t) m.at ("device").get<unsigned long long>(),
                                                   (ino_t) m.at ("inode").get<unsigned long long>(),
                                                   m.at ("foreign").get<bool>() });

                    return journal;
                }
                catch (const nlohmann::json::exception&)
                {
                    return std::nullopt;
                }
            }

            bool write (int stagingFd) const
            {
                const auto bytes = text();
                return replaceWhole (stagingFd, journalName, bytes.data(), bytes.size()).wasOk();
            }
        };

        // The folders an install works in, found again from their names: a format folder and the
        // staging inside it.
        struct Place
        {
            Descriptor format, staging;

            static Place open (const PluginFolders& folders, const juce::String& formatAndStaging)
            {
                Place place;
                const auto format = formatAndStaging.upToFirstOccurrenceOf ("/", false, false);
                const auto name = formatAndStaging.fromFirstOccurrenceOf ("/", false, false);

                if (! bundleFormats().contains (format) || ! name.startsWith (ArchiveInstaller::stagingPrefix)
                    || name.containsChar ('/'))
                    return place;

                // The user may keep a format folder elsewhere through a link of their own.
                place.format = Descriptor (::open (folders.userFolder (format).getFullPathName().toRawUTF8(),
                                                   O_RDONLY | O_DIRECTORY | O_CLOEXEC));

                if (place.format.isOpen())
                    place.staging = Descriptor (::openat (place.format.get(), name.toRawUTF8(),
                                                          O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
                return place;
            }
        };

        // The staging of a move's format among the journal's.
        const Place* placeFor (const Journal& journal, const std::vector<Place>& places, const juce::String& format)
        {
            for (int i = 0; i < journal.stagings.size(); ++i)
                if (journal.stagings[i].upToFirstOccurrenceOf ("/", false, false) == format
                    && places[(size_t) i].staging.isOpen())
                    return &places[(size_t) i];

            return nullptr;
        }

        std::vector<Place> openPlaces (const PluginFolders& folders, const Journal& journal)
        {
            std::vector<Place> places;

            for (const auto& s : journal.stagings)
                places.push_back (Place::open (folders, s));

            return places;
        }

        // Puts every earlier bundle back where it was and each new one back into its staging.
        // Repeating it changes nothing.
        void rollBack (const Journal& journal, const std::vector<Place>& places)
        {
            for (auto move = journal.moves.rbegin(); move != journal.moves.rend(); ++move)
            {
                const auto* place = placeFor (journal, places, move->format);

                if (place == nullptr)
                    continue;

                const auto destination = spotOf (place->format.get(), move->inside, false);
                const auto unpacked =
                    spotOf (place->staging.get(), juce::String (newFolder) + "/" + move->inside, true);
                const auto aside = spotOf (place->staging.get(), juce::String (oldFolder) + "/" + move->inside, true);
                const auto there = statAt (destination);

                if (there && there->st_dev == move->device && there->st_ino == move->inode)
                {
                    // The new bundle stands in place: the earlier one is where it was unpacked
                    // (exchanged), set aside, or there was none.
                    if (statAt (unpacked) && moveBetween (destination, unpacked, RENAME_EXCHANGE))
                        continue;

                    if (statAt (unpacked))
                        moveBetween (unpacked, aside, RENAME_NOREPLACE);

                    if (! moveBetween (destination, unpacked, RENAME_NOREPLACE))
                        continue;
                }

                if (! statAt (destination) && statAt (aside))
                    moveBetween (aside, destination, RENAME_NOREPLACE);
            }
        }

        juce::StringArray placedPaths (const Journal& journal, const PluginFolders& folders)
        {
            juce::StringArray paths;

            for (const auto& move : journal.moves)
                paths.add (folders.userFolder (move.format).getChildFile (move.inside).getFullPathName());

            return paths;
        }

        // Every new bundle is in place: the receipt says so, and what stood there that wasn't ours
        // goes to the replaced folder. Repeating it changes nothing.
        bool rollForward (const Journal& journal, const std::vector<Place>& places, const PluginFolders& folders)
        {
            if (! Receipt { journal.id, journal.version, placedPaths (journal, folders), journal.demo }.write (
                    folders.receipts()))
                return false;

            const Descriptor replaced (
                journal.replaced.isEmpty()
                    ? -1
                    : ::open (journal.replaced.toRawUTF8(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));

            for (const auto& move : journal.moves)
            {
                const auto* place = placeFor (journal, places, move.format);

                if (! move.foreign || place == nullptr || ! replaced.isOpen())
                    continue;

                const auto target = spotOf (replaced.get(), move.format + "/" + move.inside, true);

                for (const auto* folder : { newFolder, oldFolder })
                {
                    const auto earlier =
                        spotOf (place->staging.get(), juce::String (folder) + "/" + move.inside, false);

                    if (statAt (earlier))
                        moveBetween (earlier, target, RENAME_NOREPLACE);
                }
            }

            return true;
        }

        // Opens a format's folder in the user's home (made 0755 if missing), refuses one that others
        // may write into, and makes a private staging folder inside it with the "new" folder that the
        // archive unpacks into.
        Outcome openStaging (Staging& staging)
        {
            const auto path = staging.folder.getFullPathName();

            if (::mkdir (path.toRawUTF8(), 0755) == 0)
                staging.madeFolder = true;
            else if (errno != EEXIST)
                return Outcome::cannotWrite;

            // The user may keep the folder elsewhere through a link of their own; it must be a folder.
            staging.folderFd = Descriptor (::open (path.toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            struct stat info;

            if (! staging.folderFd.isOpen() || ::fstat (staging.folderFd.get(), &info) != 0)
                return Outcome::cannotWrite;

            // Whoever else can write there could swap a bundle while a host loads it.
            if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
                return Outcome::writableByOthers;

            staging.name = ArchiveInstaller::stagingPrefix + juce::Uuid().toString();
            const auto* name = staging.name.toRawUTF8();

            if (::mkdirat (staging.folderFd.get(), name, 0700) != 0)
                return Outcome::cannotWrite;

            staging.fd =
                Descriptor (::openat (staging.folderFd.get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));

            if (! staging.fd.isOpen() || ::mkdirat (staging.fd.get(), newFolder, 0700) != 0)
                return Outcome::cannotWrite;

            staging.newFd =
                Descriptor (::openat (staging.fd.get(), newFolder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            return staging.newFd.isOpen() ? Outcome::installed : Outcome::cannotWrite;
        }

        // What a staging's file system can take while keeping the floor free; unbounded when unknown.
        juce::int64 roomIn (const Staging& staging, juce::int64 keepFree)
        {
            struct statvfs space = {};

            if (::fstatvfs (staging.fd.get(), &space) != 0)
                return std::numeric_limits<juce::int64>::max();

            const auto free = (juce::int64) juce::jmin ((unsigned long long) space.f_bavail * space.f_frsize,
                                                        (unsigned long long) std::numeric_limits<juce::int64>::max());
            return free - keepFree;
        }

        // Moves one new bundle into place: in one step where nothing stood or where the file system
        // can exchange two names; else the earlier one goes aside into the staging first.
        bool placeOne (const Staging& staging, const juce::String& inside)
        {
            const auto destination = spotOf (staging.folderFd.get(), inside, true);
            const auto unpacked = spotOf (staging.newFd.get(), inside, false);

            if (! destination.isOpen() || ! unpacked.isOpen())
                return false;

            const auto flushed = [&destination] { return ::fsync (destination.parent.get()) == 0 || errno == EINVAL; };

            if (! statAt (destination))
            {
                if (moveBetween (unpacked, destination, RENAME_NOREPLACE))
                    return flushed();

                // Only a file system that can't promise "no replace" gets the plain rename.
                if (! isUnsupported (errno) || statAt (destination)
                    || ::renameat (unpacked.parent.get(), unpacked.name(), destination.parent.get(), destination.name())
                           != 0)
                    return false;

                return flushed();
            }

            if (moveBetween (unpacked, destination, RENAME_EXCHANGE))
                return flushed() && ::fsync (unpacked.parent.get()) == 0;

            if (! isUnsupported (errno))
                return false;

            const auto aside = spotOf (staging.fd.get(), juce::String (oldFolder) + "/" + inside, true);

            if (! moveBetween (destination, aside, RENAME_NOREPLACE))
                return false;

            return moveBetween (unpacked, destination, RENAME_NOREPLACE) && flushed();
        }

        juce::File replacedFolderIn (const PluginFolders& folders)
        {
            return folders.dataHome.getChildFile ("Vorlane Center").getChildFile ("replaced");
        }

        // A folder of its own under the replaced folder for one install's foreign bundles, on the same
        // file system as the format folder they leave, or none.
        juce::File makeReplacedFolder (const PluginFolders& folders, int formatFd)
        {
            const auto root = replacedFolderIn (folders);
            const auto folder = root.getChildFile (juce::Time::getCurrentTime().formatted ("%Y-%m-%d %H.%M.%S ")
                                                   + juce::Uuid().toString().substring (0, 8));
            struct stat made, format;

            if (! folder.createDirectory() || ::stat (folder.getFullPathName().toRawUTF8(), &made) != 0
                || ::fstat (formatFd, &format) != 0 || made.st_dev != format.st_dev)
            {
                folder.deleteFile();
                return {};
            }

            return folder;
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
        return juce::jmax (juce::jmin (packageSize, std::numeric_limits<juce::int64>::max() / 4) * 4, 8 * gibibyte);
    }

    ArchiveInstaller::Result ArchiveInstaller::install (const Package& package, const std::atomic<bool>& cancel) const
    {
        auto plan = InstallPlan::forBundles (package.bundles);

        if (! plan || package.id.isEmpty() || package.version.isEmpty())
            return outcome (Outcome::notAsCatalogued);

        const auto& bundles = plan->getBundles();
        std::vector<std::unique_ptr<Staging>> stagings;
        std::vector<Staging*> stagingOf;

        for (const auto& bundle : bundles)
        {
            auto found =
                std::find_if (stagings.begin(), stagings.end(), [&] (auto& s) { return s->format == bundle.format; });

            if (found == stagings.end())
            {
                auto staging = std::make_unique<Staging>();
                staging->format = bundle.format;
                staging->folder = folders.userFolder (bundle.format);
                stagings.push_back (std::move (staging));
                found = stagings.end() - 1;
            }

            stagingOf.push_back (found->get());
        }

        // The stagings go, with whatever they hold (new bundles never placed, or the earlier ones),
        // however this ends; the one with the journal last.
        const auto clear = [&stagings] (bool failed)
        {
            for (auto staging = stagings.rbegin(); staging != stagings.rend(); ++staging)
            {
                auto& s = **staging;
                s.disk.reset();
                s.newFd = Descriptor();

                if (s.fd.isOpen())
                {
                    s.fd = Descriptor();
                    removeTree (s.folderFd.get(), s.name.toStdString());
                }

                // A format folder made for an install that failed goes again, if it is still empty.
                if (failed && s.madeFolder)
                    ::rmdir (s.folder.getFullPathName().toRawUTF8());
            }
        };

        for (auto& staging : stagings)
        {
            if (const auto opened = openStaging (*staging); opened != Outcome::installed)
            {
                clear (true);
                return outcome (opened, staging->folder);
            }

            staging->room = roomIn (*staging, juce::jmax ((juce::int64) 0, package.keepFreeBytes));

            if (staging->room <= 0)
            {
                clear (true);
                return outcome (Outcome::notEnoughSpace, staging->folder);
            }
        }

        Result unpacked;
        {
            Unpacker unpacker (*plan, stagingOf, cancel,
                               package.unpackedLimit > 0 ? package.unpackedLimit : unpackedLimitFor (package.size));
            // Its own thread, for a working folder of its own; joined before anything else happens.
            std::thread thread ([&] { unpacked = unpacker.run (package.fd); });
            thread.join();
        }

        if (unpacked.outcome != Outcome::installed || cancel.load())
        {
            clear (true);
            return unpacked.outcome == Outcome::installed ? outcome (Outcome::cancelled) : unpacked;
        }

        // The new files reach the disk before any name moves.
        for (auto& staging : stagings)
        {
            if (::syncfs (staging->fd.get()) != 0)
            {
                clear (true);
                return outcome (Outcome::cannotWrite, staging->folder);
            }
        }

        // What stands in each place now: nothing, a bundle of this product's, or someone else's.
        const auto receipt = Receipt::read (folders.receipts(), package.id);
        Journal journal;
        journal.id = package.id;
        journal.version = package.version;
        journal.demo = package.demo;
        Result result = outcome (Outcome::installed);
        result.demo = package.demo;

        for (const auto& staging : stagings)
            journal.stagings.add (staging->format + "/" + staging->name);

        for (size_t i = 0; i < bundles.size(); ++i)
        {
            const auto& staging = *stagingOf[i];
            const auto& inside = bundles[i].inside;
            const auto full = staging.folder.getChildFile (inside).getFullPathName();
            struct stat made;

            if (::fstatat (staging.newFd.get(), inside.toRawUTF8(), &made, AT_SYMLINK_NOFOLLOW) != 0)
            {
                clear (true);
                return outcome (Outcome::cannotWrite, staging.folder);
            }

            Journal::Move move { bundles[i].format, inside, made.st_dev, made.st_ino, false };
            const auto standing = statAt (spotOf (staging.folderFd.get(), inside, false));
            move.foreign = standing.has_value() && ! (receipt && receipt->bundles.contains (full));

            if (move.foreign && journal.replaced.isEmpty())
            {
                result.replacedFolder = makeReplacedFolder (folders, staging.folderFd.get());

                if (result.replacedFolder == juce::File())
                {
                    clear (true);
                    return outcome (Outcome::cannotWrite, replacedFolderIn (folders));
                }

                journal.replaced = result.replacedFolder.getFullPathName();
            }

            journal.moves.push_back (move);
            result.placed.add (full);
        }

        auto& first = *stagings.front();

        if (! journal.write (first.fd.get()))
        {
            clear (true);
            return outcome (Outcome::cannotWrite, first.folder);
        }

        // From here on it runs to its end: all bundles in place, or all the earlier ones back.
        for (size_t i = 0; i < bundles.size() && result.outcome == Outcome::installed; ++i)
            if (! placeOne (*stagingOf[i], bundles[i].inside))
                result = outcome (Outcome::cannotWrite, stagingOf[i]->folder);

        const auto places = openPlaces (folders, journal);

        if (result.outcome == Outcome::installed)
        {
            journal.placed = true;

            if (! journal.write (first.fd.get()))
                result = outcome (Outcome::cannotWrite, first.folder);
        }

        if (result.outcome == Outcome::installed && ! rollForward (journal, places, folders))
        {
            journal.placed = false;
            journal.write (first.fd.get());
            result = outcome (Outcome::cannotWrite, folders.receipts());
        }

        if (result.outcome != Outcome::installed)
            rollBack (journal, places);

        clear (result.outcome != Outcome::installed);
        return result;
    }

    void ArchiveInstaller::clearLeftovers() const
    {
        // Each journal first, finished or undone; then every staging goes, the journals' last.
        for (const bool withJournal : { true, false })
        {
            for (const auto& format : bundleFormats())
            {
                const Descriptor folder (::open (folders.userFolder (format).getFullPathName().toRawUTF8(),
                                                 O_RDONLY | O_DIRECTORY | O_CLOEXEC));

                if (! folder.isOpen())
                    continue;

                for (const auto& name : namesIn (folder.get(), "."))
                {
                    if (! juce::String (name).startsWith (stagingPrefix))
                        continue;

                    const Descriptor staging (
                        ::openat (folder.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
                    const auto journal = staging.isOpen() ? Journal::read (staging.get()) : std::nullopt;

                    if (withJournal && journal)
                    {
                        const auto places = openPlaces (folders, *journal);

                        if (! journal->placed || ! rollForward (*journal, places, folders))
                            rollBack (*journal, places);
                    }
                    else if (! withJournal && ! journal)
                    {
                        removeTree (folder.get(), name);
                    }
                }
            }
        }

        // The journals' own stagings, once the others are gone.
        for (const auto& format : bundleFormats())
        {
            const Descriptor folder (
                ::open (folders.userFolder (format).getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));

            if (folder.isOpen())
                for (const auto& name : namesIn (folder.get(), "."))
                    if (juce::String (name).startsWith (stagingPrefix))
                        removeTree (folder.get(), name);
        }
    }
} // namespace vorcenter
