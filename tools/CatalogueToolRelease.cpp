/*
 * Turns a new release archive into a folder of zstd copies, patches and a file list, then enters
 * the list in the catalogue. run finds the product and gives its release to a Maker, whose make
 * goes through the new archive twice: readNew builds the sorted list and an index by path,
 * writeFiles compresses the contents. Between the two, readEarlier uses that index to pick the
 * older files worth patching from and keeps them in a scratch folder for writeFiles. The list is
 * written after everything it names, and the catalogue is changed last.
 */
#include "tools/CatalogueToolRelease.h"

#include "catalogue/Catalogue.h"
#include "catalogue/LinuxRelease.h"
#include "files/WholeFile.h"
#include "net/Sha256.h"
#include "products/DeltaBuilder.h"
#include "products/FileList.h"
#include "products/InstallPlan.h"
#include "tools/CatalogueTool.h"
#include "tools/CatalogueToolDigest.h"
#include "tools/CatalogueToolFiles.h"

#include <archive.h>
#include <archive_entry.h>
#include <zstd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <set>

namespace vorcenter
{

    namespace
    {
        std::ostream& operator<< (std::ostream& stream, const juce::String& text)
        {
            return stream << text.toStdString();
        }

        // Lets a unique_ptr own a libarchive reader. archive_read_free closes the file too, so
        // each way out of forEachEntry releases both.
        struct ArchiveDeleter
        {
            void operator() (archive* a) const { archive_read_free (a); }
        };

        struct CCtxDeleter
        {
            void operator() (ZSTD_CCtx* c) const { ZSTD_freeCCtx (c); }
        };

        using Visit = std::function<bool (archive*, archive_entry*)>;

        // Every entry of an archive in its order, as the installer reads one.
        juce::Result forEachEntry (const juce::File& file, const Visit& visit)
        {
            // libarchive tells the format from the contents, not from the file's extension. Only
            // what is enabled here is recognised: tar or zip, with gzip or xz around it.
            const std::unique_ptr<archive, ArchiveDeleter> reader (archive_read_new());
            archive_read_support_format_tar (reader.get());
            archive_read_support_format_zip (reader.get());
            archive_read_support_filter_gzip (reader.get());
            archive_read_support_filter_xz (reader.get());

            if (archive_read_open_filename (reader.get(), file.getFullPathName().toRawUTF8(), 1 << 20) != ARCHIVE_OK)
                return juce::Result::fail ("can't read " + file.getFullPathName() + ": "
                                           + archive_error_string (reader.get()));

            for (;;)
            {
                // The entry belongs to the reader and is reused for the next header, so a visitor
                // has to copy whatever it wants to keep.
                archive_entry* entry = nullptr;
                const auto header = archive_read_next_header (reader.get(), &entry);

                if (header == ARCHIVE_EOF)
                    return juce::Result::ok();

                // libarchive's codes fall as things get worse: this stops at ARCHIVE_FAILED and
                // ARCHIVE_FATAL, while an entry that came with a mere warning is still visited.
                if (header < ARCHIVE_WARN)
                    return juce::Result::fail ("can't read " + file.getFullPathName() + ": "
                                               + archive_error_string (reader.get()));

                // A visitor returns true to go on, whether or not it read the data, since the next
                // header call skips what is left. False ends the walk and fails it.
                if (! visit (reader.get(), entry))
                    return juce::Result::fail (file.getFullPathName() + ": can't read the entry "
                                               + juce::String::fromUTF8 (archive_entry_pathname (entry)));
            }
        }

        // A file entry's bytes, whole.
        bool readData (archive* reader, juce::MemoryBlock& bytes)
        {
            // Callers pass the same block for entry after entry, and the loop below appends, so
            // the previous entry's bytes have to go first.
            bytes.reset();
            char block[1 << 16];

            for (;;)
            {
                const auto got = archive_read_data (reader, block, sizeof (block));

                if (got < 0)
                    return false;

                if (got == 0)
                    return true;

                // Checked before appending and against the bytes that really came out, not the
                // size in the header. A file of exactly maxFileBytes still passes.
                if ((juce::int64) bytes.getSize() + got > FileList::maxFileBytes)
                    return false;

                bytes.append (block, (size_t) got);
            }
        }

        juce::String sha256Of (const juce::MemoryBlock& bytes)
        {
            Sha256 digest;
            digest.update (bytes.getData(), bytes.getSize());
            return digest.finishHex();
        }

        // The path of an entry written plainly ("./vst3//x" is "vst3/x"), or empty when it climbs.
        juce::String plainPath (const char* path)
        {
            // libarchive gives null when it has no name it can offer as UTF-8. The empty result
            // matches nothing in the list, whose paths are made as format + "/" + inside.
            if (path == nullptr)
                return {};

            juce::StringArray kept;

            for (const auto& segment : juce::StringArray::fromTokens (juce::String::fromUTF8 (path), "/", ""))
            {
                // Refused wherever it stands, even if the path would stay inside: "vst3/a/../b"
                // gives an empty result, not "vst3/b".
                if (segment == "..")
                    return {};

                if (segment.isNotEmpty() && segment != ".")
                    kept.add (segment);
            }

            return kept.joinIntoString ("/");
        }

        // Smallest window that reaches from the prefix's start to the file's end.
        int windowLogFor (juce::int64 bytes)
        {
            // The result is the exponent of the first power of two that holds the bytes, from 10
            // up to 31. 1024 bytes give 10, 1025 give 11, and 5,000,000 give 23, because 2^22 is
            // 4,194,304 and 2^23 is 8,388,608.
            int log = 10; // zstd's smallest

            while (log < 31 && ((juce::int64) 1 << log) < bytes)
                ++log;

            return log;
        }

        // Makes one release. The index, the earlier digests, the totals and the set of written
        // files build up over a single call of make and aren't cleared, so each release takes a
        // Maker of its own.
        class Maker
        {
        public:
            Maker (const LinuxRelease& r, const juce::String& productId, const juce::String& productVersion)
                : release (r)
            {
                list.id = productId;
                list.version = productVersion;
                list.bundles = release.bundles;
            }

            // The order is fixed: readEarlier and writeFiles look paths up in the index that
            // readNew fills, and writeFiles needs the older files that readEarlier put in scratch.
            // With no earlier archives the list and the copies are still made, just without
            // patches.
            juce::Result make (const juce::File& newArchive,
                               const juce::Array<juce::File>& earlier,
                               const juce::File& folder,
                               const juce::File& listFile)
            {
                if (auto read = readNew (newArchive); read.failed())
                    return read;

                // Clears what an interrupted run may have left. readEarlier takes a file that
                // already bears the right digest as its name without looking inside, so leftovers
                // mustn't be there.
                const auto scratch = folder.getChildFile (".earlier");
                scratch.deleteRecursively();

                // Folders that exist already are accepted. What an earlier run left in files/ and
                // patches/ stays, and keep replaces those files whose names come up again.
                if (! scratch.createDirectory() || ! folder.getChildFile ("files").createDirectory()
                    || ! folder.getChildFile ("patches").createDirectory())
                    return juce::Result::fail ("can't make folders in " + folder.getFullPathName());

                // Set up before the first archive is read into scratch, so the older files are
                // removed on each return below, failed or not.
                const juce::ScopeGuard removeScratch { [&scratch] { scratch.deleteRecursively(); } };

                for (const auto& archiveFile : earlier)
                    if (auto read = readEarlier (archiveFile, scratch); read.failed())
                        return read;

                if (auto written = writeFiles (newArchive, folder, scratch); written.failed())
                    return written;

                // Has to come after writeFiles, which fills in the size and digest of each copy
                // and adds the patches.
                const auto text = list.toJson();
                juce::String problem;

                // Never a list that the application would refuse.
                if (! FileList::read (text.data(), text.size(), release.bundles, problem, list.id, list.version))
                    return juce::Result::fail ("the list would be refused: " + problem);

                return replaceWhole (listFile, text.data(), text.size(), 0644);
            }

            // run reads the list and the totals for its report once make has succeeded.
            FileList list;
            // Counted by list entry, not by file on disk: two paths with the same 1000 bytes add
            // 2000 to fileBytes, and their copy counts twice in copyBytes, though keep writes it
            // once.
            juce::int64 copyBytes = 0, patchBytes = 0, fileBytes = 0;
            int patches = 0;

        private:
            // Refers to the caller's object, which must outlive the Maker; in run it is part of
            // the parsed catalogue.
            const LinuxRelease& release;
            std::map<juce::String, size_t> indexOf; // the list's entries by path
            std::map<juce::String, std::set<juce::String>> sourcesOf; // earlier digests by path
            // Full paths written by this Maker, not those found in the folder from an earlier run.
            std::set<juce::String> writtenFiles;

            // Puts each entry through the InstallPlan, so that a package with an entry the plan
            // refuses fails here, and fills list.entries and indexOf from the rest. Copies and
            // patches are still missing from the entries afterwards.
            juce::Result readNew (const juce::File& archiveFile)
            {
                auto plan = InstallPlan::forBundles (release.bundles);

                if (! plan)
                    return juce::Result::fail ("the product's \"linux\" bundles are none the application installs");

                std::vector<FileList::Entry> entries;
                std::set<juce::String> paths;
                // Kept apart from the visitor's return value, because returning false would be
                // reported as an entry that can't be read. The walk goes on after a refusal, so
                // the last one found is the one named.
                juce::String refused;
                juce::MemoryBlock bytes;

                auto read = forEachEntry (
                    archiveFile,
                    [&] (archive* reader, archive_entry* header)
                    {
                        InstallPlan::Entry e;
                        // This and linkTarget point into memory that libarchive holds for the
                        // entry, good only during this visit; the list gets copies.
                        e.path = archive_entry_pathname_utf8 (header);
                        // Drops the file type bits and keeps the permissions with setuid, setgid
                        // and sticky: 0100755 becomes 0755.
                        e.mode = (unsigned int) archive_entry_mode (header) & 07777;
                        e.linkTarget = archive_entry_symlink_utf8 (header);
                        // A hard link in a tar can carry the type of a regular file, so the type
                        // alone wouldn't tell place about it.
                        e.hardLink = archive_entry_hardlink (header) != nullptr;
                        const auto type = archive_entry_filetype (header);
                        e.type = type == AE_IFREG   ? InstallPlan::Type::file
                                 : type == AE_IFDIR ? InstallPlan::Type::folder
                                 : type == AE_IFLNK ? InstallPlan::Type::link
                                                    : InstallPlan::Type::other;

                        const auto placed = plan->place (e);

                        if (placed.kind == InstallPlan::Destination::Kind::refuse)
                        {
                            refused =
                                juce::String::fromUTF8 (e.path != nullptr ? e.path : "") + " is not one to install";
                            return true;
                        }

                        const auto& bundle = plan->getBundles()[(size_t) placed.bundle];
                        // For example "vst3" and "Oxbel.vst3/Contents/x" give
                        // "vst3/Oxbel.vst3/Contents/x". It has to equal what plainPath makes of
                        // the entry's name, because writeFiles finds the entry that way and would
                        // otherwise pass the file over, leaving it without a copy.
                        const auto path = bundle.format + "/" + placed.inside;

                        // Folders on the way to a bundle are the client's to make.
                        if (placed.kind == InstallPlan::Destination::Kind::skip
                            || juce::StringArray::fromTokens (path, "/", "").size() < bundle.segments.size())
                            return true;

                        if (! paths.insert (path).second)
                        {
                            refused = path + " is in the archive twice";
                            return true;
                        }

                        FileList::Entry entry;
                        entry.path = path;
                        entry.type = e.type == InstallPlan::Type::file     ? FileList::Type::file
                                     : e.type == InstallPlan::Type::folder ? FileList::Type::folder
                                                                           : FileList::Type::link;

                        // A link is described by its target and gets no mode here. For the others
                        // the mask takes away write access for group and others as well as the
                        // special bits: 0664 becomes 0644, and 04775 becomes 0755.
                        if (entry.type == FileList::Type::link)
                            entry.target = juce::String::fromUTF8 (e.linkTarget);
                        else
                            entry.mode = placed.mode & 0755;

                        if (entry.type == FileList::Type::file)
                        {
                            if (! readData (reader, bytes))
                                return false;

                            // Size and digest of the file as installed, uncompressed. writeFiles
                            // checks its own reading against this digest and names the stored
                            // files by it.
                            entry.file = { (juce::int64) bytes.getSize(), sha256Of (bytes) };
                        }

                        entries.push_back (std::move (entry));
                        return true;
                    });

                if (read.failed())
                    return read;

                if (refused.isNotEmpty())
                    return juce::Result::fail (archiveFile.getFileName() + ": " + refused
                                               + ": the application would refuse the package");

                // Every folder inside a bundle is listed, those the archive leaves out too.
                for (const auto& bundle : plan->getBundles())
                {
                    // Walks a copy, because the loop adds the missing parents to paths itself.
                    for (const auto& known : std::set<juce::String> (paths))
                    {
                        // The slash keeps a neighbour with a longer name out: "vst3/A.vst3x/y"
                        // doesn't belong to the bundle "vst3/A.vst3".
                        if (! known.startsWith (bundle.path + "/"))
                            continue;

                        // Climbs from the entry to the bundle's own folder, included. From
                        // "vst3/Oxbel.vst3/Contents/x" it takes "vst3/Oxbel.vst3/Contents" and
                        // "vst3/Oxbel.vst3", then ends at "vst3", which is shorter than the
                        // bundle's path. Comparing lengths is enough, as each parent is a prefix
                        // of a path that begins with the bundle's.
                        for (auto parent = known.upToLastOccurrenceOf ("/", false, false);
                             parent.length() >= bundle.path.length();
                             parent = parent.upToLastOccurrenceOf ("/", false, false))
                        {
                            // A parent already present needs no further climb: either it came from
                            // the archive and has its own turn in this loop, or an earlier climb
                            // added it and went on from there.
                            if (! paths.insert (parent).second)
                                break;

                            FileList::Entry folder;
                            folder.path = parent;
                            folder.type = FileList::Type::folder;
                            folder.mode = 0755;
                            entries.push_back (std::move (folder));
                        }
                    }
                }

                // In the byte order of their paths, as the list is read.
                std::sort (entries.begin(), entries.end(),
                           [] (const FileList::Entry& a, const FileList::Entry& b)
                           { return std::strcmp (a.path.toRawUTF8(), b.path.toRawUTF8()) < 0; });

                list.entries = std::move (entries);

                // Positions are taken after the sort. Later steps change entries in place but must
                // not add, remove or reorder them, or the index would point at the wrong ones.
                for (size_t i = 0; i < list.entries.size(); ++i)
                    indexOf[list.entries[i].path] = i;

                return juce::Result::ok();
            }

            // The earlier versions of the files that changed, each kept once by its digest.
            juce::Result readEarlier (const juce::File& archiveFile, const juce::File& scratch)
            {
                juce::MemoryBlock bytes;

                return forEachEntry (archiveFile,
                                     [&] (archive* reader, archive_entry* header)
                                     {
                                         // Earlier archives don't go through the InstallPlan. An
                                         // entry counts only if the new list has a file at the
                                         // same path, so anything else in them is ignored.
                                         const auto path = plainPath (archive_entry_pathname_utf8 (header));
                                         const auto at = indexOf.find (path);

                                         // The size in the header, where there is one, spares
                                         // unpacking a file too large to patch from. Some entries
                                         // carry no size, so the limit is checked again on the
                                         // bytes read.
                                         if (archive_entry_filetype (header) != AE_IFREG || at == indexOf.end()
                                             || list.entries[at->second].type != FileList::Type::file
                                             || (archive_entry_size_is_set (header) != 0
                                                 && archive_entry_size (header) > DeltaBuilder::maxPatchSourceBytes))
                                             return true;

                                         if (! readData (reader, bytes))
                                             return false;

                                         const auto digest = sha256Of (bytes);
                                         const auto& now = list.entries[at->second];

                                         // An unchanged file needs no patch, and both the old and
                                         // the new one must be within the limit.
                                         if (digest == now.file.sha256
                                             || (juce::int64) bytes.getSize() > DeltaBuilder::maxPatchSourceBytes
                                             || now.file.size > DeltaBuilder::maxPatchSourceBytes)
                                             return true;

                                         // A set, so a version found in several earlier archives
                                         // gives one patch, and patches are listed in the order of
                                         // their digests whatever the order of the archives.
                                         sourcesOf[path].insert (digest);
                                         const auto kept = scratch.getChildFile (digest);
                                         // A file of this name already holds these bytes, perhaps
                                         // from another path or archive, so it isn't written
                                         // again.
                                         return kept.existsAsFile()
                                                || kept.replaceWithData (bytes.getData(), bytes.getSize());
                                     });
            }

            // Reads the new archive a second time, which means that only one of its files at a
            // time has to be held in memory. Fills in the copy and patches of each file entry and
            // adds to the totals.
            juce::Result writeFiles (const juce::File& archiveFile, const juce::File& folder, const juce::File& scratch)
            {
                const std::unique_ptr<ZSTD_CCtx, CCtxDeleter> context (ZSTD_createCCtx());
                juce::MemoryBlock bytes, packed, earlier;
                juce::String problem;

                auto read = forEachEntry (
                    archiveFile,
                    [&] (archive* reader, archive_entry* header)
                    {
                        const auto type = archive_entry_filetype (header);
                        const auto at = indexOf.find (plainPath (archive_entry_pathname_utf8 (header)));

                        if (type != AE_IFREG || at == indexOf.end())
                            return true;

                        auto& entry = list.entries[at->second];

                        // The archive could have changed since readNew. Without this check, other
                        // bytes would be stored under the digest of the first reading.
                        if (! readData (reader, bytes) || sha256Of (bytes) != entry.file.sha256)
                            return false;

                        fileBytes += entry.file.size;

                        if (! compress (context.get(), bytes, nullptr, packed))
                            return false;

                        // These describe the compressed bytes, whereas the name under which keep
                        // stores them comes from the digest of the uncompressed file.
                        entry.copy = { (juce::int64) packed.getSize(), sha256Of (packed) };
                        copyBytes += entry.copy.size;

                        if (! keep (folder.getChildFile (FileList::copyPath (entry.file.sha256)), packed, problem))
                            return false;

                        for (const auto& from : sourcesOf[entry.path])
                        {
                            // The framework appends what it loads.
                            earlier.reset();

                            // Overwrites packed, which is why the whole copy was stored, and its
                            // size noted in the entry, before this loop.
                            if (! scratch.getChildFile (from).loadFileAsData (earlier)
                                || ! compress (context.get(), bytes, &earlier, packed))
                                return false;

                            // With a copy of 1000 bytes and a share of 0.7, a patch of 699 bytes
                            // is kept and one of 700 is dropped; whoever has that earlier version
                            // then finds no patch from it in the list.
                            if ((double) packed.getSize()
                                >= CatalogueToolRelease::patchShare * (double) entry.copy.size)
                                continue;

                            entry.patches.push_back ({ from, { (juce::int64) packed.getSize(), sha256Of (packed) } });
                            patchBytes += (juce::int64) packed.getSize();
                            ++patches;

                            // The name takes both digests, since a patch is of use only together
                            // with the exact file it was made from.
                            if (! keep (folder.getChildFile (FileList::patchPath (from, entry.file.sha256)), packed,
                                        problem))
                                return false;
                        }

                        return true;
                    });

                // A visitor can only say that it failed, which forEachEntry reports as an
                // unreadable entry. If keep left a text about a failed write, that is the true
                // cause and goes first.
                return problem.isNotEmpty() ? juce::Result::fail (problem) : read;
            }

            // The file whole at level 19; against an earlier file's bytes, with long-distance matching
            // and a window that reaches back over all of them.
            static bool compress (ZSTD_CCtx* context,
                                  const juce::MemoryBlock& bytes,
                                  const juce::MemoryBlock* prefix,
                                  juce::MemoryBlock& packed)
            {
                // One context serves all files, with and without a prefix. The reset takes away
                // the window, the long-distance matching and the prefix of the call before, which
                // would otherwise carry over into a plain copy.
                ZSTD_CCtx_reset (context, ZSTD_reset_session_and_parameters);
                // Room for the worst case, so that data which doesn't compress still fits. The
                // block is cut to the real size at the end.
                packed.setSize (ZSTD_compressBound (bytes.getSize()), false);

                const auto set = [context] (ZSTD_cParameter parameter, int value)
                { return ! ZSTD_isError (ZSTD_CCtx_setParameter (context, parameter, value)); };

                if (! set (ZSTD_c_compressionLevel, CatalogueToolRelease::level) || ! set (ZSTD_c_contentSizeFlag, 1))
                    return false;

                // The window covers the earlier and the new file together, so that even the last
                // bytes can match the start of the earlier one: two files of 3 MiB make 6 MiB and
                // a window log of 23. zstd refers to the prefix without copying it, so it must
                // stay unchanged until ZSTD_compress2 returns, and unpacking needs the same bytes
                // as its prefix.
                if (prefix != nullptr
                    && (! set (ZSTD_c_enableLongDistanceMatching, 1)
                        || ! set (ZSTD_c_windowLog, windowLogFor ((juce::int64) (prefix->getSize() + bytes.getSize())))
                        || ZSTD_isError (ZSTD_CCtx_refPrefix (context, prefix->getData(), prefix->getSize()))))
                    return false;

                const auto written =
                    ZSTD_compress2 (context, packed.getData(), packed.getSize(), bytes.getData(), bytes.getSize());

                // zstd returns errors in the same size_t as the length, so this test has to come
                // before the value is used as a size.
                if (ZSTD_isError (written))
                    return false;

                packed.setSize (written);
                return true;
            }

            // Named by digest: two entries of one file write it once.
            bool keep (const juce::File& file, const juce::MemoryBlock& bytes, juce::String& problem)
            {
                // Already written in this run counts as success. The name goes in before the
                // write, which does no harm, as a failed write ends the whole run.
                if (! writtenFiles.insert (file.getFullPathName()).second)
                    return true;

                if (const auto written = replaceWhole (file, bytes.getData(), bytes.getSize(), 0644); written.failed())
                {
                    problem = file.getFullPathName() + ": " + written.getErrorMessage();
                    return false;
                }

                return true;
            }
        };
    } // namespace

    // Each failure goes through the fail lambda below: one line on err and CatalogueTool::failed.
    // The catalogue file stays as it was until the replacement near the end, although the folder
    // beside the archive may by then hold new files.
    int CatalogueToolRelease::run (const juce::File& catalogueFile,
                                   const juce::String& id,
                                   const juce::File& newArchive,
                                   const juce::Array<juce::File>& earlierArchives,
                                   std::ostream& out,
                                   std::ostream& err)
    {
        const auto name = catalogueFile.getFileName();
        const auto fail = [&err] (const juce::String& problem)
        {
            err << "vorlane-catalogue release: error: " << problem << "\n";
            return CatalogueTool::failed;
        };

        // Used twice: parsed now for the product, and edited by setFileList once the list is
        // written.
        juce::MemoryBlock bytes;

        if (const auto read = CatalogueToolFiles::read (catalogueFile, bytes); read.failed())
            return fail (name + ": " + read.getErrorMessage());

        const auto catalogue = parseCatalogue (bytes);
        // Asking for linuxRelease here is what allows it to be dereferenced below.
        const auto product = std::find_if (catalogue.products.begin(), catalogue.products.end(),
                                           [&id] (const Product& p) { return p.id == id && p.linuxRelease; });

        if (product == catalogue.products.end())
            return fail (name + ": no product " + id.quoted() + " with a \"linux\" object");

        // This and package refer into catalogue, which therefore has to live as long as the Maker.
        const auto& release = *product->linuxRelease;
        const auto& package = release.downloads.package.url;

        if (package.isEmpty())
            return fail (name + ": " + id + " has no \"linux.pkgUrl\": the list's address is made from it");

        if (! newArchive.existsAsFile())
            return fail (newArchive.getFullPathName() + " is not a file");

        const auto listName = listNameFor (newArchive.getFileName());
        const auto folder = newArchive.getSiblingFile (folderNameFor (listName));
        const auto listFile = folder.getChildFile (listName);

        // Just a warning, and the work goes on: the folder part of the address comes from the
        // package's URL, but the list's name comes from the archive given here.
        if (juce::URL (package).getFileName() != newArchive.getFileName())
            err << "vorlane-catalogue release: warning: \"linux.pkgUrl\" of " << id << " names "
                << juce::URL (package).getFileName().quoted() << ", not " << newArchive.getFileName().quoted() << "\n";

        if (! folder.createDirectory())
            return fail ("can't make " + folder.getFullPathName());

        Maker maker (release, id, product->version);

        if (const auto made = maker.make (newArchive, earlierArchives, folder, listFile); made.failed())
            return fail (made.getErrorMessage());

        // The query goes first, because a slash inside it would be taken for the last one of the
        // path. A URL ending in "/dl/Oxbel-2.4-linux.tar.gz?from=a/b" gives one ending in
        // "/dl/Oxbel-2.4-linux.files.json".
        const auto address =
            package.upToFirstOccurrenceOf ("?", false, false).upToLastOccurrenceOf ("/", true, false) + listName;
        const auto edited = CatalogueToolDigest::setFileList (bytes, { id, address, listFile });

        // An edit that succeeded but left something not found is a failure as well, and the
        // message joins both texts.
        if (edited.result.failed() || ! edited.notFound.isEmpty())
            return fail (name + ": " + edited.result.getErrorMessage() + edited.notFound.joinIntoString ("; "));

        // When the edit filled nothing in, the catalogue file isn't written at all.
        if (! edited.filled.empty())
            if (const auto written =
                    CatalogueToolFiles::replaceAtomically (catalogueFile, edited.text.getData(), edited.text.getSize());
                written.failed())
                return fail (name + ": " + written.getErrorMessage());

        // Folders and links are in the list too, but the report counts files alone.
        const auto files = std::count_if (maker.list.entries.begin(), maker.list.entries.end(),
                                          [] (const FileList::Entry& e) { return e.type == FileList::Type::file; });

        out << listFile.getFullPathName() << "\n"
            << "  " << juce::String ((juce::int64) files) << " files, " << juce::String (maker.fileBytes)
            << " bytes; compressed copies " << juce::String (maker.copyBytes) << " bytes; "
            << juce::String (maker.patches) << " patches, " << juce::String (maker.patchBytes) << " bytes\n"
            << "  upload the contents of " << folder.getFileName() << "/ beside the package; \"linux.filesUrl\" is "
            << address << "\n";
        return CatalogueTool::succeeded;
    }
} // namespace vorcenter
