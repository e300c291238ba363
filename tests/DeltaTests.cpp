#include "TestSupport.h"

#include "files/Descriptor.h"
#include "files/PrivateFolder.h"
#include "net/Sha256.h"
#include "products/DeltaBuilder.h"
#include "products/DeltaPlan.h"
#include "products/DeltaRefusals.h"
#include "products/FileList.h"
#include "products/InstalledFiles.h"
#include "products/TransferFetch.h"

#include <gtest/gtest.h>
#include <zstd.h>

#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace vorcenter
{

    // Updates that fetch only what changed: the release's file list, the plan, the installed files
    // that may be sources, and the bundles built from them against a real server.

    namespace
    {
        const juce::StringArray bundles { "clap/Oxbel.clap", "vst3/Oxbel.vst3" };

        juce::String sha256 (const std::string& bytes)
        {
            Sha256 digest;
            digest.update (bytes.data(), bytes.size());
            return digest.finishHex();
        }

        juce::String digestOf (char c)
        {
            return juce::String::repeatedString (juce::String::charToString (c), 64);
        }

        // One zstd frame, as the maker's tool writes them; against an earlier file's bytes when given.
        std::string zstd (const std::string& bytes, const std::string* prefix = nullptr, bool contentSize = true)
        {
            auto* context = ZSTD_createCCtx();
            ZSTD_CCtx_setParameter (context, ZSTD_c_compressionLevel, 19);
            ZSTD_CCtx_setParameter (context, ZSTD_c_contentSizeFlag, contentSize ? 1 : 0);

            if (prefix != nullptr)
            {
                ZSTD_CCtx_setParameter (context, ZSTD_c_enableLongDistanceMatching, 1);
                ZSTD_CCtx_refPrefix (context, prefix->data(), prefix->size());
            }

            std::string out (ZSTD_compressBound (bytes.size()), '\0');
            const auto written = ZSTD_compress2 (context, out.data(), out.size(), bytes.data(), bytes.size());
            ZSTD_freeCCtx (context);
            EXPECT_FALSE (ZSTD_isError (written));
            out.resize (written);
            return out;
        }

        std::string text (const juce::File& file)
        {
            juce::MemoryBlock bytes;
            file.loadFileAsData (bytes);
            return std::string (static_cast<const char*> (bytes.getData()), bytes.getSize());
        }

        // A list in the format's own words, entry by entry; each test changes what it needs.
        struct ListText
        {
            juce::String head = R"({"format": 1, "id": "oxb", "version": "2.0", "entries": [)";
            juce::StringArray entries {
                R"({"path": "clap/Oxbel.clap", "type": "file", "mode": 493, "size": 4, "sha256": "A", "copy": {"size": 13, "sha256": "B"}})",
                R"({"path": "vst3/Oxbel.vst3", "type": "folder", "mode": 493})",
                R"({"path": "vst3/Oxbel.vst3/Contents", "type": "folder", "mode": 448})",
                R"({"path": "vst3/Oxbel.vst3/Contents/latest", "type": "link", "target": "x86_64-linux/Oxbel.so"})",
                R"({"path": "vst3/Oxbel.vst3/Contents/x86_64-linux", "type": "folder", "mode": 493})",
                R"({"path": "vst3/Oxbel.vst3/Contents/x86_64-linux/Oxbel.so", "type": "file", "mode": 420, "size": 10, "sha256": "C", "copy": {"size": 9, "sha256": "D"}, "patches": [{"from": "E", "size": 5, "sha256": "F"}]})",
            };

            juce::String get() const
            {
                auto joined = head + entries.joinIntoString (",\n") + "]}";

                for (const auto c : juce::String ("ABCDEF"))
                    joined = joined.replace ("\"" + juce::String::charToString (c) + "\"",
                                             "\"" + digestOf ((char) juce::CharacterFunctions::toLowerCase (c)) + "\"");

                return joined;
            }
        };

        std::optional<FileList> readList (const juce::String& text, juce::String& problem)
        {
            return FileList::read (text.toRawUTF8(), text.getNumBytesAsUTF8(), bundles, problem, "oxb", "2.0");
        }

        //==============================================================================
        TEST (FileList, ReadsEveryEntryAndPlacesIt)
        {
            juce::String problem;
            const auto list = readList (ListText().get(), problem);
            ASSERT_TRUE (list.has_value()) << problem;

            ASSERT_EQ (list->entries.size(), 6u);
            const auto& clap = list->entries[0];
            EXPECT_EQ (clap.type, FileList::Type::file);
            EXPECT_EQ (clap.bundle, 0);
            EXPECT_EQ (clap.inside, "Oxbel.clap");
            EXPECT_EQ (clap.file.size, 4);
            EXPECT_EQ (clap.file.sha256, digestOf ('a'));
            EXPECT_EQ (clap.copy.size, 13);

            // The user's rights always, never others' beyond what the list gives.
            EXPECT_EQ (list->entries[2].writtenMode, 0700u);
            EXPECT_EQ (list->entries[5].writtenMode, 0644u);

            const auto& link = list->entries[3];
            EXPECT_EQ (link.type, FileList::Type::link);
            EXPECT_EQ (link.target, "x86_64-linux/Oxbel.so");
            EXPECT_EQ (link.inside, "Oxbel.vst3/Contents/latest");

            const auto& so = list->entries[5];
            ASSERT_EQ (so.patches.size(), 1u);
            EXPECT_EQ (so.patches[0].from, digestOf ('e'));
            EXPECT_EQ (so.patches[0].blob.size, 5);
            EXPECT_EQ (FileList::copyPath (so.file.sha256), "files/" + digestOf ('c') + ".zst");
            EXPECT_EQ (FileList::patchPath (so.patches[0].from, so.file.sha256),
                       "patches/" + digestOf ('e') + "-" + digestOf ('c') + ".zst");

            // What the maker's tool writes reads back the same.
            const auto written = list->toJson();
            const auto again = FileList::read (written.data(), written.size(), bundles, problem);
            ASSERT_TRUE (again.has_value()) << problem;
            EXPECT_EQ (again->toJson(), written);
        }

        TEST (FileList, RefusesAListThatIsNotStrictOrNotPlanned)
        {
            const struct
            {
                const char* what;
                const char* from;
                const char* to;
            } cases[] = {
                // not strict
                { "a trailing comma", R"("mode": 493})", R"("mode": 493,})" },
                { "single quotes", R"("type": "folder")", R"('type': 'folder')" },
                { "a duplicate member", R"("type": "folder", "mode": 493})",
                  R"("type": "folder", "mode": 493, "mode": 493})" },
                { "an unknown member", R"("type": "folder", "mode": 493})",
                  R"("type": "folder", "mode": 493, "owner": 0})" },
                { "a mode as text", R"("mode": 493})", R"("mode": "0755"})" },
                { "a fraction", R"("size": 4,)", R"("size": 4.5,)" },
                { "a negative size", R"("size": 4,)", R"("size": -4,)" },
                { "a null", R"("mode": 493})", R"("mode": null})" },
                { "ill-formed UTF-8", "\"vst3/Oxbel.vst3/Contents\"",
                  "\"vst3/Oxbel.vst3/Cont\xc3"
                  "ents\"" },
                { "a zero character", "\"vst3/Oxbel.vst3/Contents\"", "\"vst3/Oxbel.vst3/Contents\\u0000x\"" },
                { "an unknown type", R"("type": "folder", "mode": 448)", R"("type": "device", "mode": 448)" },
                { "a file without its copy", R"(, "copy": {"size": 13, "sha256": "B"})", "" },
                { "a folder with a size", R"("type": "folder", "mode": 448)",
                  R"("type": "folder", "mode": 448, "size": 1)" },
                { "a link with a mode", R"("type": "link",)", R"("type": "link", "mode": 511,)" },
                { "a digest in capitals", R"("sha256": "A")",
                  R"("sha256": "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA")" },
                { "a short digest", R"("sha256": "A")", R"("sha256": "aaaa")" },
                { "a patch from the file itself", R"("from": "E")", R"("from": "C")" },
                { "an empty copy", R"({"size": 13,)", R"({"size": 0,)" },
                { "trailing text", "]}", "]} x" },
                // not planned
                { "a mode above 0755", R"("mode": 448)", R"("mode": 511)" },
                { "a set-id mode", R"("mode": 448)", R"("mode": 2496)" },
                { "a path that climbs", "\"vst3/Oxbel.vst3/Contents\"", "\"vst3/Oxbel.vst3/../Contents\"" },
                { "an entry named .", "\"vst3/Oxbel.vst3/Contents\"", "\"vst3/Oxbel.vst3/./Contents\"" },
                { "an absolute path", "\"vst3/Oxbel.vst3\"", "\"/vst3/Oxbel.vst3\"" },
                { "a doubled slash", "\"vst3/Oxbel.vst3/Contents\"", "\"vst3/Oxbel.vst3//Contents\"" },
                { "a link out of its bundle", "\"x86_64-linux/Oxbel.so\"", "\"../../../.bashrc\"" },
                { "an absolute link", "\"x86_64-linux/Oxbel.so\"", "\"/etc/passwd\"" },
                { "a bundle the catalogue doesn't name", "\"clap/Oxbel.clap\"", "\"clap/Other.clap\"" },
                { "entries out of order", "\"vst3/Oxbel.vst3/Contents/latest\"", "\"vst3/Oxbel.vst3/Contents/zz\"" },
                { "a file whose folder is not listed", "\"vst3/Oxbel.vst3/Contents/latest\"",
                  "\"vst3/Oxbel.vst3/Contents/a/latest\"" },
                { "a folder on the way to a bundle", R"({"path": "vst3/Oxbel.vst3", )",
                  R"({"path": "vst3", "type": "folder", "mode": 493}, {"path": "vst3/Oxbel.vst3", )" },
                { "another format", R"("format": 1)", R"("format": 2)" },
                { "another product", R"("id": "oxb")", R"("id": "brk")" },
                { "another version", R"("version": "2.0")", R"("version": "1.9")" },
                { "no entries", R"(, "entries": [)", R"(, "other": [)" },
            };

            for (const auto& c : cases)
            {
                SCOPED_TRACE (c.what);
                const auto good = ListText().get();
                const auto from = ListText { "", { c.from } }.get().dropLastCharacters (2);
                const auto to = ListText { "", { c.to } }.get().dropLastCharacters (2);
                ASSERT_TRUE (good.contains (from));
                juce::String problem;
                EXPECT_FALSE (readList (good.replace (from, to), problem).has_value());
                EXPECT_TRUE (problem.isNotEmpty());
            }

            // Whole entries: every bundle listed, each path once, nothing below a link or a file, and
            // a bundle never a link.
            const struct
            {
                const char* what;
                int remove, insertAt;
                const char* add;
            } entryCases[] = {
                { "a bundle left out", 0, -1, nullptr },
                { "a path twice", -1, 6,
                  R"({"path": "vst3/Oxbel.vst3/Contents/x86_64-linux/Oxbel.so", "type": "folder", "mode": 493})" },
                { "something below a link", -1, 4,
                  R"({"path": "vst3/Oxbel.vst3/Contents/latest/x", "type": "folder", "mode": 493})" },
                { "something below a file", -1, 6,
                  R"({"path": "vst3/Oxbel.vst3/Contents/x86_64-linux/Oxbel.so/x", "type": "folder", "mode": 493})" },
                { "a bundle that is a link", 1, 1,
                  R"({"path": "vst3/Oxbel.vst3", "type": "link", "target": "Contents"})" },
            };

            for (const auto& c : entryCases)
            {
                SCOPED_TRACE (c.what);
                ListText list;

                if (c.remove >= 0)
                    list.entries.remove (c.remove);

                if (c.add != nullptr)
                    list.entries.insert (c.insertAt, c.add);

                juce::String problem;
                EXPECT_FALSE (readList (list.get(), problem).has_value());
                EXPECT_TRUE (problem.isNotEmpty());
            }
        }

        TEST (FileList, IsBoundedInLengthAndEntries)
        {
            const auto folders = [] (int count, int padding)
            {
                std::string text = R"({"format": 1, "id": "oxb", "version": "2.0", "entries": [)"
                                   R"({"path": "clap/Oxbel.clap", "type": "folder", "mode": 493},)"
                                   R"({"path": "vst3/Oxbel.vst3", "type": "folder", "mode": 493})";

                for (int i = 0; i < count; ++i)
                {
                    // In byte order: fixed width.
                    char name[32];
                    std::snprintf (name, sizeof (name), "%07d", i);
                    text += R"(,{"path":"vst3/Oxbel.vst3/)" + std::string (name) + R"(","type":"folder","mode":493})";
                }

                return text + "]}" + std::string ((size_t) padding, ' ');
            };

            const auto reads = [] (const std::string& text)
            {
                juce::String problem;
                const auto read =
                    FileList::read (text.data(), text.size(), { "clap/Oxbel.clap", "vst3/Oxbel.vst3" }, problem);
                return read.has_value() ? (int) read->entries.size() : -1;
            };

            // The bundles' own folders are two of the entries.
            EXPECT_EQ (reads (folders ((int) FileList::maxEntries - 2, 0)), (int) FileList::maxEntries);
            EXPECT_EQ (reads (folders ((int) FileList::maxEntries - 1, 0)), -1);

            const auto small = folders (10, 0);
            EXPECT_EQ (reads (small + std::string (FileList::maxBytes - small.size(), ' ')), 12);
            EXPECT_EQ (reads (small + std::string (FileList::maxBytes - small.size() + 1, ' ')), -1);
        }

        //==============================================================================
        // A list of files by path, with the digests that plans go by.
        FileList listOf (
            const std::vector<std::tuple<const char*, char, juce::int64, std::vector<std::pair<char, juce::int64>>>>&
                files)
        {
            FileList list;
            list.bundles = bundles;

            for (const auto& [path, digest, copySize, patches] : files)
            {
                FileList::Entry e;
                e.path = path;
                e.file = { 100, digestOf (digest) };
                e.copy = { copySize, digestOf ('z') };

                for (const auto& [from, size] : patches)
                    e.patches.push_back ({ digestOf (from), { size, digestOf ('y') } });

                list.entries.push_back (e);
            }

            return list;
        }

        TEST (DeltaPlan, TakesTheCheapestSourceForEachFile)
        {
            const auto list = listOf ({
                { "clap/Oxbel.clap", 'a', 50, {} }, // unchanged: copied
                { "vst3/Oxbel.vst3/moved", 'b', 50, {} }, // moved within our bundles: copied from where it is
                { "vst3/Oxbel.vst3/patched",
                  'c',
                  60,
                  { { '1', 20 }, { '2', 5 }, { '3', 1 } } }, // the smallest that applies
                { "vst3/Oxbel.vst3/changedByOthers",
                  'd',
                  70,
                  { { '4', 7 } } }, // its bytes aren't the release's: fetched
                { "vst3/Oxbel.vst3/new", 'e', 80, {} }, // fetched
                { "vst3/Oxbel.vst3/bigPatch", 'f', 10, { { '5', 10 } } }, // a patch no smaller: fetched
            });

            const DeltaPlan::Installed installed {
                { "clap/Oxbel.clap", digestOf ('a') },
                { "vst3/Oxbel.vst3/old-name", digestOf ('b') },
                { "vst3/Oxbel.vst3/patched", digestOf ('2') },
                { "vst3/Oxbel.vst3/changedByOthers", digestOf ('9') },
                { "vst3/Oxbel.vst3/bigPatch", digestOf ('5') },
                { "vst3/Other.vst3/new", digestOf ('e') }, // not in our bundles: never a source
            };

            const auto plan = DeltaPlan::make (list, installed, 1000, 1 << 20);
            ASSERT_EQ (plan.steps.size(), 6u);

            using Source = DeltaPlan::Source;
            const struct
            {
                Source source;
                const char* from;
                int patch;
                juce::int64 bytes;
            } expected[] = {
                { Source::copy, "clap/Oxbel.clap", -1, 0 },
                { Source::copy, "vst3/Oxbel.vst3/old-name", -1, 0 },
                { Source::patch, "vst3/Oxbel.vst3/patched", 1, 5 },
                { Source::fetch, "", -1, 70 },
                { Source::fetch, "", -1, 80 },
                { Source::fetch, "", -1, 10 },
            };

            for (size_t i = 0; i < plan.steps.size(); ++i)
            {
                SCOPED_TRACE (list.entries[i].path);
                EXPECT_EQ (plan.steps[i].entry, i);
                EXPECT_EQ (plan.steps[i].source, expected[i].source);
                EXPECT_EQ (plan.steps[i].from, expected[i].from);
                EXPECT_EQ (plan.steps[i].patch, expected[i].patch);
                EXPECT_EQ (plan.steps[i].bytes, expected[i].bytes);
            }

            EXPECT_EQ (plan.plannedBytes, 165);
            EXPECT_EQ (plan.unpackedBytes, 600);
            EXPECT_FALSE (plan.fallBack) << plan.why;
        }

        TEST (DeltaPlan, FallsBackWhenTheDeltaIsMostOfThePackage)
        {
            const auto list = listOf ({ { "clap/Oxbel.clap", 'a', 400, {} }, { "vst3/Oxbel.vst3/x", 'b', 400, {} } });

            EXPECT_FALSE (DeltaPlan::make (list, {}, 1000, 1 << 20).fallBack);
            EXPECT_TRUE (DeltaPlan::make (list, {}, 999, 1 << 20).fallBack);
            EXPECT_TRUE (DeltaPlan::make (list, {}, 0, 1 << 20).fallBack); // the size is unknown
            EXPECT_TRUE (DeltaPlan::make (list, {}, 1000, 199).fallBack); // more than the package may unpack to
            EXPECT_EQ (DeltaPlan::make (list, {}, 999, 1 << 20).plannedBytes, 800);

            // Everything there already: nothing to fetch.
            const auto none = DeltaPlan::make (
                list, { { "clap/Oxbel.clap", digestOf ('a') }, { "vst3/Oxbel.vst3/x", digestOf ('b') } }, 1000,
                1 << 20);
            EXPECT_EQ (none.plannedBytes, 0);
            EXPECT_FALSE (none.fallBack);
        }

        //==============================================================================
        // A release's site, the installed bundles of the one before it, and staging folders for the new
        // one, all in a temporary folder; the site on a real server.
        class DeltaBuild : public ::testing::Test
        {
        protected:
            struct Item
            {
                Item (std::string p, std::string b, int m = 0644, std::string i = {}, bool l = false)
                    : path (std::move (p)), bytes (std::move (b)), mode (m), installed (std::move (i)), link (l)
                {}

                std::string path; // a folder's ends with "/"
                std::string bytes; // a link's target, for a link
                int mode;
                std::string installed; // the bytes installed at its path now; none when empty
                bool link;
            };

            testing_support::TempFolder temp;
            juce::File site = temp.get().getChildFile ("site"), installedRoot = temp.get().getChildFile ("installed"),
                       stagingRoot = temp.get().getChildFile ("staging"), work = temp.get().getChildFile ("work");
            FileList list;
            std::unique_ptr<testing_support::HttpTestServer> server;

            void SetUp() override
            {
                for (const auto& folder :
                     { site.getChildFile ("files"), site.getChildFile ("patches"), installedRoot.getChildFile ("vst3"),
                       installedRoot.getChildFile ("clap"), stagingRoot.getChildFile ("vst3"),
                       stagingRoot.getChildFile ("clap"), work })
                    ASSERT_TRUE (folder.createDirectory());
            }

            juce::File installedFile (const std::string& path) const { return installedRoot.getChildFile (path); }
            juce::File siteFile (const juce::String& path) const { return site.getChildFile (path); }

            // The list, the site's files and the installed files; the list read as the client reads it.
            void publish (const std::vector<Item>& files)
            {
                FileList made;
                made.id = "oxb";
                made.version = "2.0";

                for (const auto& f : files)
                {
                    FileList::Entry e;
                    e.path = f.path;

                    if (f.link)
                    {
                        e.type = FileList::Type::link;
                        e.target = f.bytes;
                    }
                    else if (f.path.back() == '/')
                    {
                        e.type = FileList::Type::folder;
                        e.path = e.path.dropLastCharacters (1);
                        e.mode = 0755;
                        installedFile (f.path).createDirectory();
                    }
                    else
                    {
                        e.mode = (unsigned int) f.mode;
                        e.file = { (juce::int64) f.bytes.size(), sha256 (f.bytes) };
                        const auto packed = zstd (f.bytes);
                        e.copy = { (juce::int64) packed.size(), sha256 (packed) };
                        siteFile (FileList::copyPath (e.file.sha256)).replaceWithData (packed.data(), packed.size());

                        if (! f.installed.empty())
                        {
                            installedFile (f.path).replaceWithData (f.installed.data(), f.installed.size());

                            if (f.installed != f.bytes)
                            {
                                const auto patch = zstd (f.bytes, &f.installed);
                                e.patches.push_back (
                                    { sha256 (f.installed), { (juce::int64) patch.size(), sha256 (patch) } });
                                siteFile (FileList::patchPath (sha256 (f.installed), e.file.sha256))
                                    .replaceWithData (patch.data(), patch.size());
                            }
                        }
                    }

                    made.entries.push_back (e);
                }

                const auto json = made.toJson();
                siteFile ("Oxbel.files.json").replaceWithData (json.data(), json.size());
                juce::String problem;
                auto read = FileList::read (json.data(), json.size(), bundles, problem);
                ASSERT_TRUE (read.has_value()) << problem;
                list = std::move (*read);
            }

            InstalledFiles installed() const
            {
                return InstalledFiles ({ { "clap/Oxbel.clap", installedRoot.getChildFile ("clap") },
                                         { "vst3/Oxbel.vst3", installedRoot.getChildFile ("vst3") } });
            }

            // The plan as the installed files stand now.
            DeltaPlan planNow() const
            {
                const std::atomic<bool> cancel { false };
                return DeltaPlan::make (list, installed().hash (list, cancel), 1 << 30, (juce::int64) 1 << 33);
            }

            DeltaBuilder::Result build() { return build (planNow()); }

            DeltaBuilder::Result build (const DeltaPlan& plan)
            {
                if (server == nullptr)
                    server = std::make_unique<testing_support::HttpTestServer> (site);

                const auto ours = installed();
                const std::atomic<bool> cancel { false };

                const Descriptor vst3 (
                    ::open (stagingRoot.getChildFile ("vst3").getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY));
                const Descriptor clap (
                    ::open (stagingRoot.getChildFile ("clap").getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY));
                const Descriptor scratch (::open (work.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY));

                DeltaBuilder::Job job;
                job.list = &list;
                job.plan = &plan;
                job.installed = &ours;
                job.listAddress = server->url ("/Oxbel.files.json");
                job.staging = { { "vst3", vst3.get() }, { "clap", clap.get() } };
                job.scratch = scratch.get();
                job.fetch = TransferFetch();
                return DeltaBuilder::build (job, cancel);
            }

            static std::string lump (int seed, size_t size)
            {
                const auto block = testing_support::randomBytes (size, seed);
                return std::string (static_cast<const char*> (block.getData()), block.getSize());
            }
        };

        TEST_F (DeltaBuild, BuildsEachFileFromItsSourceAndFetchesOnlyWhatChanged)
        {
            const auto library = lump (1, 300000);
            auto rebuilt = library;
            rebuilt.replace (1000, 5, "NEWER"); // a rebuilt library: most of it as before
            const auto resource = lump (2, 4000), clap = lump (3, 20000);

            publish ({
                { "clap/Oxbel.clap", clap + "CLAP 2.0", 0755, clap + "CLAP 1.0" },
                { "vst3/Oxbel.vst3/", "" },
                { "vst3/Oxbel.vst3/Contents/", "" },
                { "vst3/Oxbel.vst3/Contents/Resources/", "" },
                { "vst3/Oxbel.vst3/Contents/Resources/new.txt", "a new file", 0600 },
                { "vst3/Oxbel.vst3/Contents/Resources/unchanged.png", resource, 0644, resource },
                { "vst3/Oxbel.vst3/Contents/latest", "x86_64-linux/Oxbel.so", 0, "", true },
                { "vst3/Oxbel.vst3/Contents/x86_64-linux/", "" },
                { "vst3/Oxbel.vst3/Contents/x86_64-linux/Oxbel.so", rebuilt, 0755, library },
            });

            const auto plan = planNow();
            const auto built = build (plan);
            ASSERT_TRUE (built.built) << built.problem;
            EXPECT_EQ (built.copied, 1);
            EXPECT_EQ (built.patched, 2);
            EXPECT_EQ (built.fetched, 1);
            EXPECT_EQ (built.fetchedBytes, plan.plannedBytes);

            // The patch of the library is a sliver of it.
            EXPECT_LT (built.fetchedBytes, 2000) << built.fetchedBytes;

            const auto staged = [this] (const char* path) { return stagingRoot.getChildFile (path); };
            EXPECT_TRUE (text (staged ("clap/Oxbel.clap")) == clap + "CLAP 2.0");
            EXPECT_TRUE (text (staged ("vst3/Oxbel.vst3/Contents/x86_64-linux/Oxbel.so")) == rebuilt);
            EXPECT_TRUE (text (staged ("vst3/Oxbel.vst3/Contents/Resources/unchanged.png")) == resource);
            EXPECT_EQ (text (staged ("vst3/Oxbel.vst3/Contents/Resources/new.txt")), "a new file");
            EXPECT_EQ (staged ("vst3/Oxbel.vst3/Contents/latest").getNativeLinkedTarget(), "x86_64-linux/Oxbel.so");
            EXPECT_EQ (testing_support::fileMode (staged ("vst3/Oxbel.vst3/Contents/x86_64-linux/Oxbel.so")), 0755);
            EXPECT_EQ (testing_support::fileMode (staged ("vst3/Oxbel.vst3/Contents/Resources/new.txt")), 0600);
            EXPECT_EQ (testing_support::fileMode (staged ("vst3/Oxbel.vst3/Contents")), 0755);

            // Nothing for the unchanged file; nothing left in the work folder.
            const auto asked = server->requests();
            EXPECT_EQ (asked.size(), 3) << asked.joinIntoString (" ");
            EXPECT_FALSE (asked.joinIntoString (" ").contains (sha256 (resource)));
            EXPECT_EQ (work.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
        }

        TEST_F (DeltaBuild, FetchesTheFileWhenAnotherProgramChangedTheInstalledOne)
        {
            publish ({ { "clap/Oxbel.clap", lump (3, 5000), 0755, lump (4, 5000) }, { "vst3/Oxbel.vst3/", "" } });

            // Changed since its receipt: its digest is none the list has a patch from.
            installedFile ("clap/Oxbel.clap").replaceWithText ("patched by hand");

            const auto plan = planNow();
            const auto built = build (plan);
            ASSERT_TRUE (built.built) << built.problem;
            EXPECT_EQ (plan.steps[0].source, DeltaPlan::Source::fetch);
            EXPECT_EQ (built.fetched, 1);
            EXPECT_EQ (built.patched, 0);
            EXPECT_TRUE (text (stagingRoot.getChildFile ("clap/Oxbel.clap")) == lump (3, 5000));
        }

        TEST_F (DeltaBuild, AnInstalledLinkOrFileOutsideOurBundlesIsNoSource)
        {
            const auto bytes = lump (5, 8000);
            publish ({ { "clap/Oxbel.clap", bytes, 0755 },
                       { "vst3/Oxbel.vst3/", "" },
                       { "vst3/Oxbel.vst3/a", bytes, 0644 },
                       { "vst3/Oxbel.vst3/b", bytes, 0644 } });

            // The release's bytes, but behind a link, in a bundle of someone else's, or as a fifo.
            const auto elsewhere = temp.get().getChildFile ("elsewhere");
            elsewhere.replaceWithData (bytes.data(), bytes.size());
            ASSERT_TRUE (elsewhere.createSymbolicLink (installedFile ("clap/Oxbel.clap"), true));
            ASSERT_TRUE (installedFile ("vst3/Other.vst3").createDirectory());
            installedFile ("vst3/Other.vst3/a").replaceWithData (bytes.data(), bytes.size());
            ASSERT_EQ (::mkfifo (installedFile ("vst3/Oxbel.vst3/a").getFullPathName().toRawUTF8(), 0600), 0);
            const auto linkedFolder = temp.get().getChildFile ("linked");
            ASSERT_TRUE (linkedFolder.createDirectory());
            linkedFolder.getChildFile ("b").replaceWithData (bytes.data(), bytes.size());

            const std::atomic<bool> cancel { false };
            EXPECT_TRUE (installed().hash (list, cancel).empty());
            EXPECT_FALSE (installed().open ("vst3/Other.vst3/a").isOpen());
            EXPECT_FALSE (installed().open ("vst3/Oxbel.vst3/../Other.vst3/a").isOpen());

            // A bundle that is itself a link.
            ASSERT_TRUE (installedFile ("vst3/Oxbel.vst3").deleteRecursively());
            ASSERT_TRUE (linkedFolder.createSymbolicLink (installedFile ("vst3/Oxbel.vst3"), true));
            EXPECT_TRUE (installed().hash (list, cancel).empty());

            const auto built = build();
            ASSERT_TRUE (built.built) << built.problem;
            EXPECT_EQ (built.fetched, 3);
            EXPECT_EQ (built.copied, 0);
        }

        TEST_F (DeltaBuild, OnlyTheReceiptsBundlesWhereTheUsersFoldersPutThemAreOurs)
        {
            PluginFolders folders;
            folders.home = temp.get();
            Receipt receipt;
            receipt.bundles = { folders.userFolder ("vst3").getChildFile ("Oxbel.vst3").getFullPathName(),
                                "/usr/lib/clap/Oxbel.clap", // not where we install
                                folders.userFolder ("vst3").getChildFile ("Gone.vst3").getFullPathName() };

            const auto ours = InstalledFiles::ofReceipt (receipt, folders, bundles);
            ASSERT_EQ (ours.getBundles().size(), 1u);
            EXPECT_EQ (ours.getBundles()[0].path, "vst3/Oxbel.vst3");
            EXPECT_EQ (ours.getBundles()[0].formatFolder, temp.get().getChildFile (".vst3"));
        }

        TEST_F (DeltaBuild, FailsWhenAFileIsNotTheLists)
        {
            const auto library = lump (6, 100000);
            auto rebuilt = library;
            rebuilt.replace (500, 3, "NEW");

            const auto patchFile = [this]
            {
                const auto& so = list.entries[2];
                return siteFile (FileList::patchPath (so.patches[0].from, so.file.sha256));
            };

            const struct
            {
                const char* what;
                std::function<void()> spoil;
            } cases[] = {
                { "a patch whose result doesn't match",
                  [&]
                  {
                      // Made against the new bytes themselves, it passes its own digest and decodes to the
                      // right length, but from the installed file it makes that file again.
                      const auto copy = rebuilt;
                      const auto wrong = zstd (rebuilt, &copy);
                      patchFile().replaceWithData (wrong.data(), wrong.size());
                      list.entries[2].patches[0].blob = { (juce::int64) wrong.size(), sha256 (wrong) };
                  } },
                { "a patch that isn't the list's", [&] { patchFile().appendText ("x"); } },
                { "a server that answers 404 for one patch", [&] { patchFile().deleteFile(); } },
                { "an installed file that changed after it was hashed",
                  [&] { installedFile ("clap/Oxbel.clap").appendText ("x"); } },
            };

            for (const auto& c : cases)
            {
                SCOPED_TRACE (c.what);
                stagingRoot.deleteRecursively();
                installedRoot.deleteRecursively();
                SetUp();
                publish ({ { "clap/Oxbel.clap", "same", 0755, "same" },
                           { "vst3/Oxbel.vst3/", "" },
                           { "vst3/Oxbel.vst3/Oxbel.so", rebuilt, 0755, library } });

                // Spoiled once the plan is made: what the plan went by no longer holds.
                const auto plan = planNow();
                ASSERT_FALSE (plan.fallBack);
                c.spoil();

                const auto built = build (plan);
                EXPECT_FALSE (built.built);
                EXPECT_TRUE (built.problem.isNotEmpty());
            }
        }

        TEST_F (DeltaBuild, RefusesACompressedCopyThatDecodesPastItsSize)
        {
            // The copy of a small file that holds far more: its header declares the true length, or
            // none at all.
            const std::string bomb (8 << 20, 'x');

            for (const auto contentSize : { true, false })
            {
                SCOPED_TRACE (contentSize);
                stagingRoot.deleteRecursively();
                SetUp();
                publish ({ { "clap/Oxbel.clap", "small", 0755 }, { "vst3/Oxbel.vst3/", "" } });

                const auto packed = zstd (bomb, nullptr, contentSize);
                auto& entry = list.entries[0];
                entry.copy = { (juce::int64) packed.size(), sha256 (packed) };
                siteFile (FileList::copyPath (entry.file.sha256)).replaceWithData (packed.data(), packed.size());

                const auto built = build();
                EXPECT_FALSE (built.built);
                EXPECT_LE (stagingRoot.getChildFile ("clap/Oxbel.clap").getSize(), 5);
            }
        }

        //==============================================================================
        TEST (DeltaRefusals, AVersionRefusedOnceStaysRefused)
        {
            testing_support::TempFolder temp;
            const PrivateFolder work (temp.get().getChildFile ("work"));
            ASSERT_TRUE (work.isUsable());

            EXPECT_FALSE (DeltaRefusals::isRefused (work, "oxb", "2.0"));
            EXPECT_TRUE (DeltaRefusals::refuse (work, "oxb", "2.0"));
            EXPECT_TRUE (DeltaRefusals::isRefused (work, "oxb", "2.0"));
            EXPECT_FALSE (DeltaRefusals::isRefused (work, "oxb", "2.1"));
            EXPECT_FALSE (DeltaRefusals::isRefused (work, "brk", "2.0"));

            // Names differ when ids and versions do, however they split.
            EXPECT_NE (DeltaRefusals::markerName ("a+b", "c"), DeltaRefusals::markerName ("a", "b+c"));
            EXPECT_NE (DeltaRefusals::markerName ("a_2Bb", "c"), DeltaRefusals::markerName ("a+b", "c"));
            EXPECT_FALSE (DeltaRefusals::markerName ("../x", "/y").containsChar ('/'));
        }
    } // namespace
} // namespace vorcenter
