#include "products/ArchiveInstaller.h"

#include "catalogue/LinuxRelease.h"
#include "files/Descriptor.h"
#include "files/TreeRemoval.h"
#include "products/ProductState.h"
#include "products/Receipt.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <optional>
#include <sched.h>
#include <set>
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

        juce::StringArray segmentsOf (const juce::String& path)
        {
            return juce::StringArray::fromTokens (path, "/", "");
        }

        bool startsWith (const juce::StringArray& path, const juce::StringArray& prefix)
        {
            if (path.size() < prefix.size())
                return false;

            for (int i = 0; i < prefix.size(); ++i)
                if (path[i] != prefix[i])
                    return false;

            return true;
        }

        juce::String join (const juce::StringArray& segments, int start = 0)
        {
            juce::StringArray rest;

            for (int i = start; i < segments.size(); ++i)
                rest.add (segments[i]);

            return rest.joinIntoString ("/");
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

        struct Bundle
        {
            juce::String path; // as the catalogue names it
            juce::StringArray segments; // format folder first
            Staging* staging = nullptr;
            juce::String inside; // below the format folder
        };

        // Where an entry goes: nowhere (a format folder itself), or a path in one format's staging.
        struct Destination
        {
            bool refused = false;
            Staging* staging = nullptr; // null: nothing to write
            juce::String inside;
        };

        class Unpacker
        {
        public:
            Unpacker (std::vector<Bundle>& b, const std::atomic<bool>& c, juce::int64 limit)
                : bundles (b), cancel (c), unpackedLimit (limit)
            {}

            static constexpr size_t maxPathBytes = 4096;
            static constexpr int maxPathSegments = 256;

            Result run (int archiveFd)
            {
                // libarchive writes to disk by paths relative to the working folder, which all threads
                // share. This thread takes a working folder of its own and moves it between the
                // stagings, so that libarchive's own refusals (absolute paths, "..", links on the way)
                // apply below a staging folder and nowhere else.
                if (::unshare (CLONE_FS) != 0)
                    return outcome (Outcome::cannotWrite, bundles.front().staging->folder);

                // The umask is this thread's own now: the folders libarchive makes on the way get 0755
                // whatever the user's umask.
                ::umask (022);

                // Freeing a write handle runs its deferred fix-ups (folder times and modes) on relative
                // paths, so it happens here, in its own staging, however this ends.
                const juce::ScopeGuard freeHandles { [this]
                                                     {
                                                         for (auto& bundle : bundles)
                                                             freeInPlace (*bundle.staging);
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

                    const auto destination = place (entry);

                    if (destination.refused)
                        return outcome (Outcome::notAsCatalogued);

                    if (destination.staging == nullptr)
                        continue;

                    auto result = write (reader.get(), entry, *destination.staging, destination.inside);

                    if (result.outcome != Outcome::installed)
                        return result;
                }

                // libarchive sets a folder's final mode and times when it closes.
                for (const auto& bundle : bundles)
                {
                    auto& staging = *bundle.staging;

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
                for (const auto& bundle : bundles)
                {
                    struct stat info = {};

                    if (::fstatat (bundle.staging->newFd.get(), bundle.inside.toRawUTF8(), &info, AT_SYMLINK_NOFOLLOW)
                            != 0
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

            std::vector<Bundle>& bundles;
            const std::atomic<bool>& cancel;
            const juce::int64 unpackedLimit;
            juce::int64 unpacked = 0;
            std::set<juce::String> links; // every link unpacked so far, as archive paths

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

            // Our own reading of an entry, before libarchive's: what it is, where it lies, where it points.
            Destination place (archive_entry* entry)
            {
                const Destination refused { true, nullptr, {} };
                const auto* rawPath = archive_entry_pathname_utf8 (entry);

                // Bounded before anything else looks at it: a tar path may be a mebibyte long.
                if (rawPath == nullptr || *rawPath == 0 || *rawPath == '/' || ! isBounded (rawPath))
                    return refused;

                const auto type = archive_entry_filetype (entry);

                if (archive_entry_hardlink (entry) != nullptr
                    || (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK))
                    return refused;

                if ((archive_entry_mode (entry) & (S_ISUID | S_ISGID)) != 0)
                    return refused;

                // "./vst3/x" and "vst3//x" name "vst3/x"; ".." anywhere refuses.
                juce::StringArray segments;

                for (const auto& segment : segmentsOf (juce::String::fromUTF8 (rawPath)))
                {
                    if (segment == "..")
                        return refused;

                    if (segment.isNotEmpty() && segment != ".")
                        segments.add (segment);
                }

                // "." or "./" names nothing, and would be skipped uncounted.
                if (segments.isEmpty())
                    return refused;

                // Nothing below a link: it would be written wherever the link points.
                if (! links.empty())
                {
                    juce::String prefix;
                    prefix.preallocateBytes (maxPathBytes);

                    for (int depth = 0; depth < segments.size() - 1; ++depth)
                    {
                        if (depth > 0)
                            prefix << "/";

                        prefix << segments[depth];

                        if (links.count (prefix) != 0)
                            return refused;
                    }
                }

                for (auto& bundle : bundles)
                {
                    if (startsWith (segments, bundle.segments))
                    {
                        if (type == AE_IFLNK
                            && (segments.size() == bundle.segments.size() || ! pointsInside (entry, segments, bundle)))
                            return refused;

                        return { false, bundle.staging, join (segments, 1) };
                    }
                }

                // Folders on the way to a bundle: the format folder is the staging folder itself.
                for (auto& bundle : bundles)
                {
                    if (type == AE_IFDIR && startsWith (bundle.segments, segments))
                    {
                        if (segments.size() == 1)
                            return { false, nullptr, {} };

                        return { false, bundle.staging, join (segments, 1) };
                    }
                }

                return refused;
            }

            static bool isBounded (const char* path)
            {
                const auto bytes = ::strnlen (path, maxPathBytes + 1);
                int segments = 0;

                for (size_t i = 0; i < bytes; ++i)
                    if (path[i] != '/' && (i == 0 || path[i - 1] == '/'))
                        ++segments;

                return bytes <= maxPathBytes && segments <= maxPathSegments;
            }

            // A link's target, taken from the link's own folder, must stay inside its bundle all the
            // way. Only leading ".." are allowed: one behind a name could climb out of a link.
            bool pointsInside (archive_entry* entry, const juce::StringArray& segments, const Bundle& bundle)
            {
                const auto* rawTarget = archive_entry_symlink_utf8 (entry);

                if (rawTarget == nullptr || *rawTarget == 0 || *rawTarget == '/' || ! isBounded (rawTarget))
                    return false;

                auto resolved = segments;
                resolved.remove (resolved.size() - 1);
                bool named = false;

                for (const auto& segment : segmentsOf (juce::String::fromUTF8 (rawTarget)))
                {
                    if (segment.isEmpty() || segment == ".")
                        continue;

                    if (segment == "..")
                    {
                        if (named || resolved.size() <= bundle.segments.size())
                            return false;

                        resolved.remove (resolved.size() - 1);
                        continue;
                    }

                    named = true;
                    resolved.add (segment);
                }

                links.insert (join (segments));
                return true;
            }

            Result write (archive* reader, archive_entry* entry, Staging& staging, const juce::String& inside)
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

                // Readable and removable by the user, never writable by others.
                const auto mode = archive_entry_perm (entry) & 0755;
                archive_entry_set_perm (entry, type == AE_IFDIR ? (mode | 0700) : (mode | 0600));
                archive_entry_set_pathname_utf8 (entry, inside.toRawUTF8());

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

        bool exists (int folder, const juce::String& path)
        {
            struct stat info = {};
            return ::fstatat (folder, path.toRawUTF8(), &info, AT_SYMLINK_NOFOLLOW) == 0;
        }

        // The folders on the way to a nested bundle ("Vorlane/" of "Vorlane/Oxbel.vst3").
        bool makeParents (int folder, const juce::String& inside)
        {
            const auto segments = segmentsOf (inside);

            for (int depth = 1; depth < segments.size(); ++depth)
                if (::mkdirat (folder, join (juce::StringArray (segments.begin(), depth)).toRawUTF8(), 0755) != 0
                    && errno != EEXIST)
                    return false;

            return true;
        }

        // Where an earlier bundle waits inside a staging folder when it can't be swapped in one step.
        constexpr const char* oldFolder = "old";

        // A bundle's move into place, as it can be undone.
        struct Move
        {
            const Bundle* bundle = nullptr;

            enum class Kind
            {
                fresh, // there was none: the new one is at the destination
                swapped, // exchanged in one step: the earlier one is where the new one was unpacked
                aside // the earlier one moved to the staging's "old" folder, then the new one renamed in
            } kind = Kind::fresh;
        };

        bool placeOne (const Bundle& bundle, std::vector<Move>& moves)
        {
            const auto& staging = *bundle.staging;
            const auto* inside = bundle.inside.toRawUTF8();
            const int from = staging.newFd.get(), to = staging.folderFd.get();

            if (! makeParents (to, bundle.inside))
                return false;

            if (! exists (to, bundle.inside))
            {
                if (::renameat (from, inside, to, inside) != 0)
                    return false;

                moves.push_back ({ &bundle, Move::Kind::fresh });
                return true;
            }

            // One step where the file system can: the earlier bundle is never missing.
            if (::renameat2 (from, inside, to, inside, RENAME_EXCHANGE) == 0)
            {
                moves.push_back ({ &bundle, Move::Kind::swapped });
                return true;
            }

            if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
                return false;

            const auto aside = juce::String (oldFolder) + "/" + bundle.inside;

            if (! makeParents (staging.fd.get(), aside)
                || ::renameat (to, inside, staging.fd.get(), aside.toRawUTF8()) != 0)
                return false;

            if (::renameat (from, inside, to, inside) != 0)
            {
                ::renameat (staging.fd.get(), aside.toRawUTF8(), to, inside);
                return false;
            }

            moves.push_back ({ &bundle, Move::Kind::aside });
            return true;
        }

        void undo (const Move& move)
        {
            const auto& staging = *move.bundle->staging;
            const auto* inside = move.bundle->inside.toRawUTF8();
            const int from = staging.newFd.get(), to = staging.folderFd.get();

            switch (move.kind)
            {
                case Move::Kind::fresh:
                    ::renameat (to, inside, from, inside);
                    break;
                case Move::Kind::swapped:
                    ::renameat2 (from, inside, to, inside, RENAME_EXCHANGE);
                    break;
                case Move::Kind::aside:
                    ::renameat (to, inside, from, inside);
                    ::renameat (staging.fd.get(), (juce::String (oldFolder) + "/" + move.bundle->inside).toRawUTF8(),
                                to, inside);
                    break;
            }
        }

        // Opens a format's folder in the user's home (made 0755 if missing) and makes a private
        // staging folder inside it, with the "new" folder that the archive unpacks into.
        bool openStaging (Staging& staging)
        {
            const auto path = staging.folder.getFullPathName();

            if (::mkdir (path.toRawUTF8(), 0755) == 0)
                staging.madeFolder = true;
            else if (errno != EEXIST)
                return false;

            // The user may keep the folder elsewhere through a link of their own; it must be a folder.
            staging.folderFd = Descriptor (::open (path.toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            staging.name = ArchiveInstaller::stagingPrefix + juce::Uuid().toString();
            const auto* name = staging.name.toRawUTF8();

            if (staging.folderFd.get() < 0 || ::mkdirat (staging.folderFd.get(), name, 0700) != 0)
                return false;

            staging.fd =
                Descriptor (::openat (staging.folderFd.get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));

            if (staging.fd.get() < 0 || ::mkdirat (staging.fd.get(), "new", 0700) != 0)
                return false;

            staging.newFd =
                Descriptor (::openat (staging.fd.get(), "new", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            return staging.newFd.get() >= 0;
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

        // Puts back an earlier bundle that an install cut off between its two renames left aside,
        // where its place is still empty. Bundles are the paths that end in their format's extension.
        void restoreAside (int oldFd, int formatFd, const juce::String& format, const juce::String& inside)
        {
            if (inside.endsWith ("." + format))
            {
                if (! exists (formatFd, inside) && makeParents (formatFd, inside))
                    ::renameat (oldFd, inside.toRawUTF8(), formatFd, inside.toRawUTF8());

                return;
            }

            for (const auto& name : namesIn (oldFd, inside.toRawUTF8()))
                restoreAside (oldFd, formatFd, format, inside + "/" + juce::String::fromUTF8 (name.c_str()));
        }
    } // namespace

    juce::String ArchiveInstaller::Result::message() const
    {
        switch (outcome)
        {
            case Outcome::installed:
                return demo ? ProductState::demoInstalled : "installed - rescan plug-ins in your host";
            case Outcome::notAsCatalogued:
                return "install failed - the package is not as the catalogue says";
            case Outcome::cannotWrite:
                return "install failed - couldn't write to " + folder.getFullPathName();
            case Outcome::notEnoughSpace:
                return "install failed - not enough space in " + folder.getFullPathName();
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
        // The catalogue's list first: each bundle a path of a known format, none twice or inside another.
        std::vector<Bundle> bundles;
        std::vector<std::unique_ptr<Staging>> stagings;

        for (const auto& path : package.bundles)
        {
            const auto format = bundleFormat (path);

            if (format.isEmpty())
                return outcome (Outcome::notAsCatalogued);

            Bundle bundle;
            bundle.path = path;
            bundle.segments = segmentsOf (path);
            bundle.inside = bundleInsideFormat (path);

            for (const auto& other : bundles)
                if (startsWith (bundle.segments, other.segments) || startsWith (other.segments, bundle.segments))
                    return outcome (Outcome::notAsCatalogued);

            bundles.push_back (bundle);
        }

        if (bundles.empty() || bundles.size() > (size_t) maxBundles || package.id.isEmpty()
            || package.version.isEmpty())
            return outcome (Outcome::notAsCatalogued);

        for (auto& bundle : bundles)
        {
            const auto format = bundle.segments[0];
            auto found = std::find_if (stagings.begin(), stagings.end(), [&] (auto& s) { return s->format == format; });

            if (found == stagings.end())
            {
                auto staging = std::make_unique<Staging>();
                staging->format = format;
                staging->folder = folders.userFolder (format);
                stagings.push_back (std::move (staging));
                found = stagings.end() - 1;
            }

            bundle.staging = found->get();
        }

        // The stagings go, with whatever they hold (new bundles never placed, or the earlier ones),
        // however this ends.
        const auto clear = [&stagings] (bool failed)
        {
            for (auto& staging : stagings)
            {
                // A format folder made for an install that failed goes again, if it is still empty.
                const juce::ScopeGuard removeFolder { [&]
                                                      {
                                                          if (failed && staging->madeFolder)
                                                              ::rmdir (staging->folder.getFullPathName().toRawUTF8());
                                                      } };

                staging->disk.reset();
                staging->newFd = Descriptor();

                if (staging->fd.get() >= 0)
                {
                    staging->fd = Descriptor();
                    removeTree (staging->folderFd.get(), staging->name.toStdString());
                }
            }
        };

        for (auto& staging : stagings)
        {
            if (! openStaging (*staging))
            {
                clear (true);
                return outcome (Outcome::cannotWrite, staging->folder);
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
            Unpacker unpacker (bundles, cancel,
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

        // From here on it runs to its end: all bundles in place, or all the earlier ones back.
        std::vector<Move> moves;
        Result result = outcome (Outcome::installed);

        for (const auto& bundle : bundles)
        {
            if (! placeOne (bundle, moves))
            {
                result = outcome (Outcome::cannotWrite, bundle.staging->folder);
                break;
            }

            result.placed.add (bundle.staging->folder.getChildFile (bundle.inside).getFullPathName());
        }

        if (result.outcome == Outcome::installed)
        {
            Receipt receipt { package.id, package.version, result.placed, package.demo };
            result.demo = package.demo;

            if (! receipt.write (folders.receipts()))
                result = outcome (Outcome::cannotWrite, folders.receipts());
        }

        if (result.outcome != Outcome::installed)
            for (auto move = moves.rbegin(); move != moves.rend(); ++move)
                undo (*move);

        clear (result.outcome != Outcome::installed);
        return result;
    }

    void ArchiveInstaller::clearLeftovers() const
    {
        for (const auto& format : bundleFormats())
        {
            const Descriptor folder (
                ::open (folders.userFolder (format).getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));

            if (folder.get() < 0)
                continue;

            for (const auto& name : namesIn (folder.get(), "."))
            {
                if (! juce::String (name).startsWith (stagingPrefix))
                    continue;

                const Descriptor staging (
                    ::openat (folder.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
                const Descriptor old (staging.get() < 0 ? -1
                                                        : ::openat (staging.get(), oldFolder,
                                                                    O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));

                if (old.get() >= 0)
                    for (const auto& child : namesIn (old.get(), "."))
                        restoreAside (old.get(), folder.get(), format, juce::String::fromUTF8 (child.c_str()));

                removeTree (folder.get(), name);
            }
        }
    }
} // namespace vorcenter
