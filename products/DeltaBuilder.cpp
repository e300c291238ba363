/*
 * Fills the staging folders with a release's bundles, entry by entry in the list's order. build
 * checks the job and hands it to a Builder, whose run pairs each file with its plan step; place
 * then makes the link, folder or file and sends a file on to copy, patch or fetch. The last two
 * bring a checked blob into a scratch file and share decode. The first failure stores its reason
 * in the shared result and ends the run; what was written by then stays in staging. A folder
 * inside a bundle must be listed before its contents.
 */
#include "products/DeltaBuilder.h"

#include "files/Descriptor.h"
#include "files/WholeFile.h"
#include "net/Sha256.h"

#include <zstd.h>

#include <cerrno>
#include <fcntl.h>
#include <linux/fs.h>
#include <memory>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vorcenter
{

    namespace
    {
        using Result = DeltaBuilder::Result;

        // 1 MiB, the size of both buffers: it bounds one read, and how far a decode can run past
        // the list's length before it is stopped.
        constexpr size_t blockBytes = 1 << 20;

        // zstd's own limit when none is set; a patch's window may need more.
        constexpr int defaultWindowLog = 27, largestWindowLog = 31;

        // The longest frame header zstd writes.
        constexpr size_t frameHeaderBytes = 18;

        struct DCtxDeleter
        {
            void operator() (ZSTD_DCtx* d) const { ZSTD_freeDCtx (d); }
        };

        // An installed file mapped read-only, for as long as a patch refers to it.
        class Mapping
        {
        public:
            // mmap refuses a length of zero, so an empty file gets a null address and still counts
            // as mapped; decode then takes it as no prefix.
            Mapping (int fd, size_t size)
                : bytes (size), address (size == 0 ? nullptr : ::mmap (nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0))
            {}

            ~Mapping()
            {
                if (isMapped() && address != nullptr)
                    ::munmap (address, bytes);
            }

            bool isMapped() const { return address != MAP_FAILED; }
            const void* data() const { return address; }

        private:
            size_t bytes;
            // Null for an empty file, MAP_FAILED after a failed mmap; neither may reach munmap.
            void* address;
            JUCE_DECLARE_NON_COPYABLE (Mapping)
        };

        // Reads again when a signal interrupts. The answer may be short of size; it is 0 at the
        // end of the file and negative on an error.
        ssize_t readSome (int fd, void* into, size_t size)
        {
            for (;;)
            {
                const auto got = ::read (fd, into, size);

                if (got >= 0 || errno != EINTR)
                    return got;
            }
        }

        // Exactly size bytes with this digest, or false.
        bool holds (int fd, juce::int64 size, const juce::String& sha256)
        {
            struct stat info;
            return ::fstat (fd, &info) == 0 && info.st_size == size && Sha256::ofDescriptor (fd) == sha256;
        }

        // An unnamed file in the folder, gone once closed; a named one unlinked at once where the file
        // system has no unnamed ones.
        Descriptor scratchFile (int folder)
        {
            Descriptor fd (::openat (folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));

            // These errors are how a file system or kernel without O_TMPFILE answers; any other is
            // a real failure, handed back as a closed descriptor.
            if (fd.isOpen() || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL))
                return fd;

            const auto name = ".delta-" + juce::Uuid().toString();
            fd = Descriptor (
                ::openat (folder, name.toRawUTF8(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));

            // The open descriptor keeps the data once the name is gone, so the space is freed on
            // close even if the process dies.
            if (fd.isOpen())
                ::unlinkat (folder, name.toRawUTF8(), 0);

            return fd;
        }

        // The exponent of the smallest power of two that covers bytes, held between 27 and 31. A
        // patch may refer back across its whole prefix, so decode passes both lengths together:
        // 400,000,000 bytes need 29, since 2^28 is 268,435,456 and 2^29 is 536,870,912, while
        // 5,000,000 get 27.
        int windowLogFor (juce::int64 bytes)
        {
            int log = 10;

            while (log < largestWindowLog && ((juce::int64) 1 << log) < bytes)
                ++log;

            return juce::jmax (defaultWindowLog, log);
        }

        // One build, run once. It borrows the job and the cancel flag, which must outlive it, and
        // reuses its buffers and zstd context from file to file, so entries can't be handled in
        // parallel.
        class Builder
        {
        public:
            Builder (const DeltaBuilder::Job& j, const std::atomic<bool>& c) : job (j), cancel (c) {}

            Result run()
            {
                const auto& list = *job.list;
                // Steps by their entry's index in the list; folders and links are placed without
                // one.
                std::map<size_t, const DeltaPlan::Step*> steps;

                for (const auto& step : job.plan->steps)
                    steps[step.entry] = &step;

                for (size_t index = 0; index < list.entries.size(); ++index)
                {
                    if (cancel.load())
                        return fail ("cancelled");

                    const auto& entry = list.entries[index];
                    const auto step = steps.find (index);

                    if (entry.type == FileList::Type::file && step == steps.end())
                        return fail ("no step for " + entry.path);

                    if (! place (entry, entry.type == FileList::Type::file ? step->second : nullptr))
                        return result;
                }

                result.built = true;
                return result;
            }

        private:
            const DeltaBuilder::Job& job;
            const std::atomic<bool>& cancel;
            Result result;
            juce::HeapBlock<char> block { blockBytes }, output { blockBytes };
            std::unique_ptr<ZSTD_DCtx, DCtxDeleter> context;

            Result fail (const juce::String& why)
            {
                result.problem = why;
                result.built = false;
                return result;
            }

            // For the methods that return bool: their false tells run that the reason is already
            // in result.
            bool refuse (const juce::String& why)
            {
                fail (why);
                return false;
            }

            // The folder that holds an entry, below its format's staging folder. The folders on the way to
            // a bundle are made here (the user's mode); those inside it come from the list, in its order.
            Descriptor parentOf (const FileList::Entry& entry, bool makeWay)
            {
                const auto format = job.list->bundles[entry.bundle].upToFirstOccurrenceOf ("/", false, false);
                const auto root = job.staging.find (format);

                if (root == job.staging.end())
                    return {};

                const auto segments = juce::StringArray::fromTokens (entry.inside, "/", "");
                // The staging descriptor is borrowed, so the walk starts from a duplicate that
                // Descriptor may close.
                Descriptor folder (::fcntl (root->second, F_DUPFD_CLOEXEC, 0));

                // Stops before the entry's own name: "Oxbel.vst3/Contents/x.so" opens Oxbel.vst3,
                // then Contents. An entry of one segment gets the format's staging folder itself.
                for (int i = 0; i < segments.size() - 1 && folder.isOpen(); ++i)
                {
                    const auto* name = segments[i].toRawUTF8();

                    // A folder that is already there makes mkdirat fail, which is no error here:
                    // the open below decides, and the folder's mode is left alone.
                    if (makeWay && ::mkdirat (folder.get(), name, 0700) == 0)
                    {
                        Descriptor made (
                            ::openat (folder.get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));

                        // fchmod sets the mode exactly, where mkdirat's would be cut by the umask.
                        if (! made.isOpen() || ::fchmod (made.get(), 0755) != 0)
                            return {};
                    }

                    // Opened from the folder before it and without following links, so a symbolic
                    // link can't lead the walk elsewhere.
                    folder =
                        Descriptor (::openat (folder.get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
                }

                return folder;
            }

            bool place (const FileList::Entry& entry, const DeltaPlan::Step* step)
            {
                // Only the bundle's own entry may create folders on its way; for anything inside
                // the bundle a missing parent is an error.
                const auto bundleRoot = entry.inside == bundleInsideOf (entry);
                const auto parent = parentOf (entry, bundleRoot);
                const auto leaf = entry.inside.fromLastOccurrenceOf ("/", false, false);

                if (! parent.isOpen())
                    return refuse ("can't reach the folder of " + entry.path + ": " + systemErrorText());

                if (entry.type == FileList::Type::link)
                {
                    if (::symlinkat (entry.target.toRawUTF8(), parent.get(), leaf.toRawUTF8()) != 0)
                        return refuse ("can't write " + entry.path + ": " + systemErrorText());

                    return true;
                }

                if (entry.type == FileList::Type::folder)
                {
                    // Unlike in parentOf, a folder that already exists fails the build.
                    if (::mkdirat (parent.get(), leaf.toRawUTF8(), 0700) != 0)
                        return refuse ("can't write " + entry.path + ": " + systemErrorText());

                    Descriptor made (
                        ::openat (parent.get(), leaf.toRawUTF8(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));

                    if (! made.isOpen() || ::fchmod (made.get(), (mode_t) entry.writtenMode) != 0)
                        return refuse ("can't write " + entry.path + ": " + systemErrorText());

                    return true;
                }

                // O_EXCL refuses a path that is already there, so a second entry for it fails. The
                // descriptor must be readable too, because copy reads a reflink back through it.
                // The mode stays 0600 until the contents are complete.
                Descriptor out (::openat (parent.get(), leaf.toRawUTF8(),
                                          O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));

                if (! out.isOpen())
                    return refuse ("can't write " + entry.path + ": " + systemErrorText());

                // step isn't null here, since run refuses a file without one.
                const auto written = step->source == DeltaPlan::Source::copy    ? copy (entry, *step, out.get())
                                     : step->source == DeltaPlan::Source::patch ? patch (entry, *step, out.get())
                                                                                : fetch (entry, out.get());

                if (! written)
                    return false;

                // The close is checked too, as some file systems report a failed write only then.
                if (::fchmod (out.get(), (mode_t) entry.writtenMode) != 0 || ! out.close())
                    return refuse ("can't write " + entry.path + ": " + systemErrorText());

                return true;
            }

            juce::String bundleInsideOf (const FileList::Entry& entry) const
            {
                return job.list->bundles[entry.bundle].fromFirstOccurrenceOf ("/", false, false);
            }

            // A reflink where the file system shares blocks, else a copy; read back either way.
            bool copy (const FileList::Entry& entry, const DeltaPlan::Step& step, int out)
            {
                const auto source = job.installed->open (step.from);

                if (! source.isOpen())
                    return refuse ("the installed " + step.from + " is gone");

                // FICLONE fails where blocks can't be shared, for example across file systems; the
                // loop then copies the bytes from the start.
                if (::ioctl (out, FICLONE, source.get()) != 0)
                {
                    Sha256 digest;
                    juce::int64 total = 0;

                    for (;;)
                    {
                        const auto got = readSome (source.get(), block.get(), blockBytes);

                        if (got < 0)
                            return refuse ("can't read the installed " + step.from);

                        if (got == 0)
                            break;

                        total += got;

                        // Compared before writing, so a source that has grown since it was hashed
                        // stops at the first block past the length.
                        if (total > entry.file.size || ! writeAll (out, block.get(), (size_t) got))
                            return refuse ("the copy of " + entry.path + " is not the list's");

                        digest.update (block.get(), (size_t) got);
                    }

                    // The digest was taken from the bytes on their way through, so a source
                    // changed since planning is caught here.
                    if (total != entry.file.size || digest.finishHex() != entry.file.sha256)
                        return refuse ("the copy of " + entry.path + " is not the list's");
                }
                else if (! holds (out, entry.file.size, entry.file.sha256))
                {
                    return refuse ("the copy of " + entry.path + " is not the list's");
                }

                ++result.copied;
                return true;
            }

            // A file beside the list, fetched into an unnamed scratch file and checked whole.
            Descriptor fetched (const juce::String& path, const FileList::Blob& blob)
            {
                auto fd = scratchFile (job.scratch);

                if (! fd.isOpen())
                {
                    refuse ("can't write to the work folder: " + systemErrorText());
                    return {};
                }

                const auto address = DeltaBuilder::addressBeside (job.listAddress, path);

                if (! job.fetch (address, fd.get(), blob, cancel))
                {
                    refuse ("couldn't fetch " + address);
                    return {};
                }

                // Checked whatever fetch said, so that decode gets only bytes with the list's
                // digest. A blob that fails is left out of fetchedBytes.
                if (! holds (fd.get(), blob.size, blob.sha256))
                {
                    refuse (address + " is not the list's");
                    return {};
                }

                result.fetchedBytes += blob.size;
                return fd;
            }

            // The path comes from the digest of the finished file, while entry.copy describes the
            // compressed bytes.
            bool fetch (const FileList::Entry& entry, int out)
            {
                const auto in = fetched (FileList::copyPath (entry.file.sha256), entry.copy);

                if (! in.isOpen() || ! decode (entry, in.get(), out, nullptr, 0))
                    return false;

                ++result.fetched;
                return true;
            }

            // The installed file isn't hashed again: if it changed since planning, the decoded
            // file's digest won't match and decode refuses it.
            bool patch (const FileList::Entry& entry, const DeltaPlan::Step& step, int out)
            {
                const auto& p = entry.patches[(size_t) step.patch];
                const auto in = fetched (FileList::patchPath (p.from, entry.file.sha256), p.blob);

                if (! in.isOpen())
                    return false;

                const auto source = job.installed->open (step.from);
                struct stat info;

                if (! source.isOpen() || ::fstat (source.get(), &info) != 0)
                    return refuse ("the installed " + step.from + " is gone");

                if (info.st_size > DeltaBuilder::maxPatchSourceBytes)
                    return refuse ("the installed " + step.from + " is too large for a patch");

                // zstd refers to the prefix without copying it, so the mapping must live until
                // decode returns.
                const Mapping prefix (source.get(), (size_t) info.st_size);

                if (! prefix.isMapped())
                    return refuse ("can't map the installed " + step.from + ": " + systemErrorText());

                if (! decode (entry, in.get(), out, prefix.data(), (size_t) info.st_size))
                    return false;

                ++result.patched;
                return true;
            }

            // One zstd frame that declares the list's length, decoded up to that length and no further.
            bool decode (const FileList::Entry& entry, int in, int out, const void* prefix, size_t prefixBytes)
            {
                const auto wrong = [&]
                { return refuse ("the bytes for " + entry.path + " don't make the list's file"); };

                const auto header = ::pread (in, block.get(), frameHeaderBytes, 0);

                // zstd reports an unknown or unreadable length as one of the two largest 64-bit
                // values, so it fails this comparison like any wrong length. The seek is needed
                // because fetching and hashing moved the offset, which pread ignores.
                if (header <= 0
                    || ZSTD_getFrameContentSize (block.get(), (size_t) header) != (unsigned long long) entry.file.size
                    || ::lseek (in, 0, SEEK_SET) != 0)
                    return wrong();

                // One context for the whole build: its window stays allocated from file to file.
                if (context == nullptr)
                    context.reset (ZSTD_createDCtx());

                // The reset drops the last file's window limit and prefix, and any frame left
                // unfinished, so both must be set after it.
                if (context == nullptr
                    || ZSTD_isError (ZSTD_DCtx_reset (context.get(), ZSTD_reset_session_and_parameters))
                    || ZSTD_isError (ZSTD_DCtx_setParameter (
                        context.get(), ZSTD_d_windowLogMax, windowLogFor (entry.file.size + (juce::int64) prefixBytes)))
                    || (prefix != nullptr && ZSTD_isError (ZSTD_DCtx_refPrefix (context.get(), prefix, prefixBytes))))
                    return refuse ("can't start decoding " + entry.path);

                Sha256 digest;
                juce::int64 total = 0;
                ZSTD_inBuffer input { block.get(), 0, 0 };
                bool ended = false, outputWasFull = false;

                while (! ended)
                {
                    if (cancel.load())
                        return refuse ("cancelled");

                    // A full output may leave more to flush without reading any further.
                    if (input.pos == input.size && ! outputWasFull)
                    {
                        const auto got = readSome (in, block.get(), blockBytes);

                        if (got <= 0)
                            return wrong();

                        input = { block.get(), (size_t) got, 0 };
                    }

                    ZSTD_outBuffer decoded { output.get(), blockBytes, 0 };
                    const auto left = ZSTD_decompressStream (context.get(), &decoded, &input);

                    if (ZSTD_isError (left))
                        return wrong();

                    // A bomb stops here, at the first block past the length.
                    outputWasFull = decoded.pos == decoded.size;
                    total += (juce::int64) decoded.pos;

                    // For a file of 1,500,000 bytes a first full block brings the total to
                    // 1,048,576, leaving 451,424; a second full block makes 2,097,152 and is
                    // refused before it is written.
                    if (total > entry.file.size)
                        return wrong();

                    digest.update (output.get(), decoded.pos);

                    if (! writeAll (out, output.get(), decoded.pos))
                        return refuse ("can't write " + entry.path + ": " + systemErrorText());

                    // zstd returns 0 once the frame is complete and flushed. Bytes after it may
                    // sit in the buffer or still in the file, so both are looked at below.
                    ended = left == 0;
                }

                // One frame and nothing after it.
                if (input.pos != input.size || readSome (in, block.get(), 1) != 0 || total != entry.file.size
                    || digest.finishHex() != entry.file.sha256)
                    return wrong();

                return true;
            }
        };
    } // namespace

    // The query and fragment go first, since a slash in them would be taken for the path's last
    // one. "a/b/list?x=1/2" with "files/c.zst" gives "a/b/files/c.zst".
    juce::String DeltaBuilder::addressBeside (const juce::String& listAddress, const juce::String& path)
    {
        const auto plain =
            listAddress.upToFirstOccurrenceOf ("?", false, false).upToFirstOccurrenceOf ("#", false, false);
        return plain.upToLastOccurrenceOf ("/", true, false) + path;
    }

    DeltaBuilder::Result DeltaBuilder::build (const Job& job, const std::atomic<bool>& cancel)
    {
        // Builder uses these unchecked. A missing staging folder or scratch folder shows only when
        // an entry needs it.
        if (job.list == nullptr || job.plan == nullptr || job.installed == nullptr || ! job.fetch)
        {
            Result r;
            r.problem = "nothing to build from";
            return r;
        }

        return Builder (job, cancel).run();
    }
} // namespace vorcenter
