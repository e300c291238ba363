#include "products/ArchiveUnpacker.h"

#include <archive.h>
#include <archive_entry.h>

#include <cerrno>
#include <fcntl.h>
#include <map>
#include <memory>
#include <optional>
#include <sched.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace vorcenter
{
    namespace
    {
        using Unpacked = ArchiveUnpacker::Unpacked;
        using Ending = ArchiveUnpacker::Ending;
        constexpr int maxEntries = ArchiveUnpacker::maxEntries;

        struct ArchiveDeleter
        {
            void operator() (archive* a) const
            {
                // Frees what a failed install left open without finishing its work.
                archive_free (a);
            }
        };

        using ArchivePtr = std::unique_ptr<archive, ArchiveDeleter>;

        Unpacked outcome (Ending ending, const juce::File& folder = {})
        {
            return { ending, folder };
        }

        // A file system that won't take what we write, as against an archive that is not what it
        // should be; a full one says so.
        Ending endingFor (int error)
        {
            switch (error)
            {
                case ENOSPC:
                case EDQUOT:
                    return Ending::notEnoughSpace;
                case EACCES:
                case EPERM:
                case EROFS:
                case EIO:
                case EMFILE:
                case ENFILE:
                case ENOMEM:
                case EFBIG:
                    return Ending::cannotWrite;
                default:
                    return Ending::refused;
            }
        }

        // One unpacking, on the thread that runs it.
        class Run
        {
        public:
            Run (InstallPlan& p, const std::vector<StagingFolder*>& s, const std::atomic<bool>& c, juce::int64 limit)
                : plan (p), stagingOf (s), cancel (c), unpackedLimit (limit)
            {}

            Unpacked run (int archiveFd)
            {
                // libarchive writes to disk by paths relative to the working folder, which all threads
                // share. This thread takes a working folder of its own and moves it between the
                // stagings, so that libarchive's own refusals (absolute paths, "..", links on the way)
                // apply below a staging folder and nowhere else.
                if (::unshare (CLONE_FS) != 0)
                    return outcome (Ending::cannotWrite, stagingOf.front()->folder);

                // The umask is this thread's own now: the folders libarchive makes on the way get 0755
                // whatever the user's umask.
                ::umask (022);

                // Freeing a write handle runs its deferred fix-ups (folder times and modes) on relative
                // paths, so it happens here, in its own staging, however this ends.
                const juce::ScopeGuard freeHandles { [this]
                                                     {
                                                         for (auto& [staging, disk] : disks)
                                                             freeInPlace (*staging, disk);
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
                        return outcome (Ending::cancelled);

                    archive_entry* entry = nullptr;
                    const auto header = archive_read_next_header (reader.get(), &entry);

                    if (header == ARCHIVE_EOF)
                        break;

                    if (header < ARCHIVE_WARN || entries >= maxEntries)
                        return stopped();

                    const auto destination = plan.place (entryOf (entry));

                    if (destination.kind == InstallPlan::Destination::Kind::refuse)
                        return outcome (Ending::refused);

                    if (destination.kind == InstallPlan::Destination::Kind::skip)
                        continue;

                    auto result = write (reader.get(), entry, *stagingOf[(size_t) destination.bundle], destination);

                    if (result.ending != Ending::unpacked)
                        return result;
                }

                // libarchive sets a folder's final mode and times when it closes.
                for (auto* each : stagingOf)
                {
                    auto& staging = *each;

                    if (diskOf (staging) == nullptr)
                        continue;

                    const auto closed = ::fchdir (staging.newFd.get()) == 0
                                        && archive_write_close (diskOf (staging).get()) == ARCHIVE_OK;
                    const auto error = archive_errno (diskOf (staging).get());
                    diskOf (staging).reset();

                    if (! closed)
                        return outcome (endingFor (error), staging.folder);
                }

                // Every bundle the catalogue names must have come.
                for (size_t i = 0; i < stagingOf.size(); ++i)
                {
                    struct stat info = {};
                    const auto& inside = plan.getBundles()[i].inside;

                    if (::fstatat (stagingOf[i]->newFd.get(), inside.toRawUTF8(), &info, AT_SYMLINK_NOFOLLOW) != 0
                        || ! (S_ISDIR (info.st_mode) || S_ISREG (info.st_mode)))
                        return outcome (Ending::refused);
                }

                return outcome (Ending::unpacked);
            }

        private:
            std::map<StagingFolder*, ArchivePtr> disks;

            ArchivePtr& diskOf (StagingFolder& staging) { return disks[&staging]; }

            // Small enough that a gzip bomb reaches the next read, and its cancel, in well under a second.
            static constexpr size_t readBlockSize = 128 * 1024;

            static void freeInPlace (StagingFolder& staging, ArchivePtr& disk)
            {
                if (disk == nullptr)
                    return;

                // Nowhere else to run them: freed without its fix-ups, which only a kept bundle needs.
                if (::fchdir (staging.newFd.get()) != 0)
                    (void) disk.release();

                disk.reset();
            }

            InstallPlan& plan;
            const std::vector<StagingFolder*>& stagingOf; // by the plan's bundle
            const std::atomic<bool>& cancel;
            const juce::int64 unpackedLimit;
            juce::int64 unpacked = 0;

            archive* reading = nullptr;
            int input = -1;
            juce::HeapBlock<char> inputBlock;

            // Why reading stopped: our own read refused, or the archive itself is broken.
            Unpacked stopped() const
            {
                if (cancel.load())
                    return outcome (Ending::cancelled);

                return outcome (Ending::refused);
            }

            static la_ssize_t readInput (archive*, void* self, const void** block)
            {
                auto& unpacker = *static_cast<Run*> (self);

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
                return ::lseek (static_cast<Run*> (self)->input, (off_t) offset, whence);
            }

            // Counts bytes against the package's limit and against the room in the staging's file system.
            std::optional<Unpacked> take (StagingFolder& staging, juce::int64 bytes)
            {
                unpacked += bytes;
                staging.taken += bytes;

                if (unpacked > unpackedLimit)
                    return outcome (Ending::refused);

                if (staging.taken > staging.room)
                    return outcome (Ending::notEnoughSpace, staging.folder);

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

            Unpacked write (archive* reader,
                            archive_entry* entry,
                            StagingFolder& staging,
                            const InstallPlan::Destination& destination)
            {
                const auto fail = [&staging] (archive* a)
                { return outcome (endingFor (archive_errno (a)), staging.folder); };

                const auto type = archive_entry_filetype (entry);

                // Each entry costs a file whatever its size.
                if (++staging.filesTaken > staging.fileRoom)
                    return outcome (Ending::notEnoughSpace, staging.folder);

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

                if (diskOf (staging) == nullptr)
                {
                    diskOf (staging).reset (archive_write_disk_new());
                    archive_write_disk_set_options (diskOf (staging).get(),
                                                    ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT
                                                        | ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS
                                                        | ARCHIVE_EXTRACT_NO_OVERWRITE | ARCHIVE_EXTRACT_TIME);
                }

                if (::fchdir (staging.newFd.get()) != 0)
                    return outcome (Ending::cannotWrite, staging.folder);

                if (archive_write_header (diskOf (staging).get(), entry) != ARCHIVE_OK)
                    return fail (diskOf (staging).get());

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
                            return read == ARCHIVE_OK ? outcome (Ending::cancelled) : stopped();

                        const auto blockEnd = (juce::int64) offset + (juce::int64) length;

                        if (blockEnd > counted)
                        {
                            const auto more = blockEnd - counted;
                            counted = blockEnd;

                            if (auto failed = take (staging, more))
                                return *failed;
                        }

                        if (archive_write_data_block (diskOf (staging).get(), block, length, offset) != ARCHIVE_OK)
                            return fail (diskOf (staging).get());
                    }
                }

                if (archive_write_finish_entry (diskOf (staging).get()) != ARCHIVE_OK)
                    return fail (diskOf (staging).get());

                return outcome (Ending::unpacked);
            }
        };
    } // namespace

    ArchiveUnpacker::ArchiveUnpacker (InstallPlan& planToAsk,
                                      std::vector<StagingFolder*> stagingOfBundle,
                                      const std::atomic<bool>& cancelFlag,
                                      juce::int64 limit)
        : plan (planToAsk), stagingOf (std::move (stagingOfBundle)), cancel (cancelFlag), unpackedLimit (limit)
    {}

    ArchiveUnpacker::Unpacked ArchiveUnpacker::unpack (int archiveFd)
    {
        Unpacked result;
        Run run (plan, stagingOf, cancel, unpackedLimit);

        // Its own thread, for a working folder of its own; joined before anything else happens.
        std::thread thread ([&] { result = run.run (archiveFd); });
        thread.join();
        return result;
    }
} // namespace vorcenter
