/*
 * Makes a release from three real archives with the maker's tool, then builds 2.0 from an
 * installed 1.0 and compares it with a plain unpack. The data goes from the tool's list through
 * FileList to the hashes of InstalledFiles, from there to DeltaPlan, and then DeltaBuilder writes
 * into staging folders with patches from a local server. On the way the catalogue's record of the
 * list is checked. A second test has the tool turn down a bad archive, an unknown product and
 * wrong command lines, told apart by exit code.
 */
#include "TestArchives.h"
#include "TestSupport.h"

#include "catalogue/Catalogue.h"
#include "files/Descriptor.h"
#include "net/Sha256.h"
#include "products/DeltaBuilder.h"
#include "products/DeltaPlan.h"
#include "products/FileList.h"
#include "products/InstalledFiles.h"
#include "products/TransferFetch.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <map>
#include <sys/stat.h>

namespace vorcenter
{

    // A release made with the maker's tool from real archives, then built by the application's own
    // builder from the installed earlier version: the same bundles as a plain unpack of the new archive.

    namespace
    {
        using testing_support::Entry;
        using testing_support::randomText;

        // Handed to FileList::read, and the same two paths as in the catalogue text, so both have
        // to change together.
        const juce::StringArray oxbelBundles { "vst3/Oxbel.vst3", "clap/Oxbel.clap" };

        // One version of the product: a library rebuilt a little each time, a resource that never
        // changes, and a file that only the newest one has. The archive lists no folder inside the bundle.
        std::vector<Entry> version (int number)
        {
            auto library = randomText (1, 200000);
            // "build 1!" is 8 characters, so the size stays 200000 and two versions differ in the
            // single byte at offset 1006. This is what keeps the patches tiny.
            library.replace (1000, 8, "build " + std::to_string (number) + "!");
            const auto tag = std::to_string (number);

            // "./clap/Oxbel.clap" names the same file as the bundle "clap/Oxbel.clap", so the tool
            // has to cope with the leading "./". Contents and the folders in it have no entries
            // and come into being through the paths of their files.
            std::vector<Entry> entries {
                { "vst3/", Entry::Type::folder, "", 0755 },
                { "vst3/Oxbel.vst3/", Entry::Type::folder, "", 0755 },
                { "vst3/Oxbel.vst3/Contents/x86_64-linux/Oxbel.so", Entry::Type::file, library, 0755 },
                { "vst3/Oxbel.vst3/Contents/Resources/moduleinfo.json", Entry::Type::file,
                  "{\"Name\": \"Oxbel\", \"Version\": \"" + tag + ".0\"}\n", 0644 },
                { "vst3/Oxbel.vst3/Contents/Resources/same.png", Entry::Type::file, randomText (2, 30000), 0644 },
                { "vst3/Oxbel.vst3/Contents/latest", Entry::Type::link, "x86_64-linux/Oxbel.so" },
                { "./clap/Oxbel.clap", Entry::Type::file, randomText (3, 50000) + "CLAP " + tag, 0755 },
            };

            // Versions 0 and 1 have no such file, so there is nothing to copy or patch it from,
            // and an update to 2 has to fetch it whole.
            if (number >= 2)
                entries.push_back (
                    { "vst3/Oxbel.vst3/Contents/Resources/new.txt", Entry::Type::file, "new in 2", 0644 });

            return entries;
        }

        // Every path below a folder with its kind, permission bits, and bytes or target.
        std::map<juce::String, juce::String> tree (const juce::File& folder)
        {
            std::map<juce::String, juce::String> items;

            for (const auto& entry :
                 juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFilesAndDirectories))
            {
                const auto& file = entry.getFile();
                // lstat describes the link itself, without which "latest" would be taken for the
                // library it points to.
                struct stat info = {};
                ::lstat (file.getFullPathName().toRawUTF8(), &info);
                // Masks off the file type and keeps the permission bits, written in hexadecimal:
                // 0755 becomes "1ed" and 0644 becomes "1a4".
                const auto mode = " " + juce::String::toHexString ((int) (info.st_mode & 07777)) + " ";

                // A link is compared by its target and without its mode. Files carry mode and
                // hash, folders their mode, so a wrong permission shows up as a difference.
                items[file.getRelativePathFrom (folder)] =
                    S_ISLNK (info.st_mode)   ? "link " + file.getNativeLinkedTarget()
                    : S_ISREG (info.st_mode) ? "file" + mode + Sha256::ofFile (file)
                                             : "folder" + mode;
            }

            return items;
        }

        void unpack (const juce::File& archive, const juce::File& into)
        {
            // These ASSERTs leave the helper and not the test that called it, which goes on with
            // the failure recorded.
            ASSERT_TRUE (into.createDirectory());
            const auto run = testing_support::runProgram (into, "tar", { "-xzf", archive.getFullPathName() });
            ASSERT_EQ (run.exitCode, 0) << run.err;
        }

        TEST (DeltaRelease, BuildsFromTheReleaseWhatAPlainUnpackOfTheNewArchiveHolds)
        {
            testing_support::TempFolder temp;
            const auto packages = temp.get().getChildFile ("packages");
            ASSERT_TRUE (packages.createDirectory());

            // Version 2 is the release, while 0 and 1 are the earlier versions it gets patches
            // from.
            for (const auto number : { 0, 1, 2 })
                testing_support::writeArchive (
                    packages.getChildFile ("Oxbel-" + juce::String (number) + ".0-linux.tar.gz"),
                    testing_support::Format::tarGz, version (number));

            const auto catalogue = temp.get().getChildFile ("c.json");
            // The product "brk" is there to show that the tool leaves other entries alone. The
            // layout with its indents matters as well, since a check below looks at the text.
            catalogue.replaceWithText (R"({"products": [
  {"id": "brk", "version": "1.0", "linux": {"pkgUrl": "https://v.example/dl/Bracken.tar.gz", "bundles": ["vst3/Bracken.vst3"]}},
  {"id": "oxb", "version": "2.0",
   "linux": {
     "pkgUrl": "https://v.example/dl/Oxbel-2.0-linux.tar.gz",
     "bundles": ["vst3/Oxbel.vst3", "clap/Oxbel.clap"]
   }}
]}
)",
                                       false, false, "\n");

            // The new package comes first and the earlier ones follow. Its name also gives the
            // names of the .delta folder and the list.
            const auto released =
                testing_support::runProgram (temp.get(), VORLANE_CATALOGUE_TOOL,
                                             { "release", "c.json", "oxb", "packages/Oxbel-2.0-linux.tar.gz",
                                               "packages/Oxbel-1.0-linux.tar.gz", "packages/Oxbel-0.0-linux.tar.gz" });
            ASSERT_EQ (released.exitCode, 0) << released.out << released.err;
            EXPECT_TRUE (released.err.isEmpty()) << released.err;

            // The list beside the package, and the catalogue's record of it; the other product untouched.
            const auto folder = packages.getChildFile ("Oxbel-2.0-linux.delta");
            const auto listFile = folder.getChildFile ("Oxbel-2.0-linux.files.json");
            ASSERT_TRUE (listFile.existsAsFile());

            const auto read = parseCatalogue (catalogue.loadFileAsString());
            ASSERT_EQ (read.products.size(), 2u);
            EXPECT_TRUE (read.products[0].linuxRelease->downloads.files.url.isEmpty());
            // A reference into read, which therefore has to stay in scope. It is compared again
            // after the digest run.
            const auto& record = read.products[1].linuxRelease->downloads.files;
            // The list's address is the package's own with the file name replaced, so the two have
            // to be uploaded to the same place.
            EXPECT_EQ (record.url, "https://v.example/dl/Oxbel-2.0-linux.files.json");
            EXPECT_EQ (record.sha256, Sha256::ofFile (listFile));
            EXPECT_EQ (record.size, listFile.getSize());
            // Compares text and not parsed values: the new member stands on its own line with the
            // five spaces of the line above it.
            EXPECT_TRUE (catalogue.loadFileAsString().contains (
                "\"pkgUrl\": \"https://v.example/dl/Oxbel-2.0-linux.tar.gz\",\n     \"filesUrl\": "))
                << catalogue.loadFileAsString();

            // digest finds the list where release left it, and has nothing to change in its record.
            const auto digested =
                testing_support::runProgram (temp.get(), VORLANE_CATALOGUE_TOOL, { "digest", "c.json", "packages" });
            EXPECT_EQ (digested.exitCode, 0) << digested.err;
            // A mention of filesUrl in the output would mean that digest had something to say
            // about the record that release wrote.
            EXPECT_FALSE (digested.err.contains ("filesUrl")) << digested.err;
            EXPECT_EQ (parseCatalogue (catalogue.loadFileAsString()).products[1].linuxRelease->downloads.files, record);

            juce::MemoryBlock bytes;
            ASSERT_TRUE (listFile.loadFileAsData (bytes));
            juce::String problem;
            // The list is read for the product, version and bundles that are expected, and problem
            // tells why if it does not fit.
            const auto list = FileList::read (bytes.getData(), bytes.getSize(), oxbelBundles, problem, "oxb", "2.0");
            ASSERT_TRUE (list.has_value()) << problem;

            // The library changed from both earlier versions: a patch from each.
            const auto library = std::find_if (list->entries.begin(), list->entries.end(),
                                               [] (const FileList::Entry& e) { return e.path.endsWith ("Oxbel.so"); });
            ASSERT_NE (library, list->entries.end());
            // One patch from 0.0 and one from 1.0, as the library differs in both.
            EXPECT_EQ (library->patches.size(), 2u);
            // A patch for a single changed byte must be less than a tenth of the whole file's
            // download.
            EXPECT_LT (library->patches[0].blob.size, library->copy.size / 10);

            // The earlier version installed; the new one built from it against a server of the folder.
            const auto installedRoot = temp.get().getChildFile ("installed");
            unpack (packages.getChildFile ("Oxbel-1.0-linux.tar.gz"), installedRoot);
            // Each bundle is paired with the folder that holds it, not with the bundle's own path.
            const InstalledFiles installed ({ { "vst3/Oxbel.vst3", installedRoot.getChildFile ("vst3") },
                                              { "clap/Oxbel.clap", installedRoot.getChildFile ("clap") } });

            const std::atomic<bool> cancel { false };
            // The hashes tell the plan which files can be copied or patched, and the package's
            // size is what it weighs the delta against. The cast comes before the shift because 1
            // << 33 does not fit in an int.
            const auto plan =
                DeltaPlan::make (*list, installed.hash (*list, cancel),
                                 packages.getChildFile ("Oxbel-2.0-linux.tar.gz").getSize(), (juce::int64) 1 << 33);

            const auto staging = temp.get().getChildFile ("staging"), work = temp.get().getChildFile ("work");
            // The builder gets open folders, so these have to exist first, one for each format.
            ASSERT_TRUE (staging.getChildFile ("vst3").createDirectory()
                         && staging.getChildFile ("clap").createDirectory() && work.createDirectory());
            const auto openFolder = [] (const juce::File& f)
            { return Descriptor (::open (f.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); };
            // The job below takes the bare descriptor numbers, so these objects have to live until
            // build() has returned.
            const auto vst3 = openFolder (staging.getChildFile ("vst3")),
                       clap = openFolder (staging.getChildFile ("clap")), scratch = openFolder (work);

            testing_support::HttpTestServer server (folder);
            // list, plan and installed are passed as pointers to objects of this test, which have
            // to outlive the build.
            DeltaBuilder::Job job;
            job.list = &*list;
            job.plan = &plan;
            job.installed = &installed;
            // The address on the test server, not the one in the catalogue. The server's root is
            // the .delta folder, so the patches lie beside the list as they would on a site.
            job.listAddress = server.url ("/" + listFile.getFileName());
            // Keyed by the first part of a bundle's path, so "vst3/Oxbel.vst3" goes into the
            // folder under "vst3".
            job.staging = { { "vst3", vst3.get() }, { "clap", clap.get() } };
            job.scratch = scratch.get();
            job.fetch = TransferFetch();

            const auto built = DeltaBuilder::build (job, cancel);
            ASSERT_TRUE (built.built) << built.problem;
            // These three counts add up to the five files of version 2. The link is in none of
            // them.
            EXPECT_EQ (built.copied, 1); // same.png
            EXPECT_EQ (built.patched, 3); // the library, the module info and the CLAP file
            EXPECT_EQ (built.fetched, 1); // new.txt
            // What was fetched matches the plan to the byte, so nothing was fetched twice or left
            // out.
            EXPECT_EQ (built.fetchedBytes, plan.plannedBytes);
            // The plan must stay under a tenth of the package, and must not advise the full
            // package instead.
            EXPECT_LT (plan.plannedBytes * 10, plan.fullBytes) << plan.plannedBytes << " of " << plan.fullBytes;
            EXPECT_FALSE (plan.fallBack) << plan.why;

            const auto plain = temp.get().getChildFile ("plain");
            unpack (packages.getChildFile ("Oxbel-2.0-linux.tar.gz"), plain);
            EXPECT_EQ (tree (staging), tree (plain));
            // Six folders, five files and one link. The fixed number also rules out that two empty
            // trees were found equal.
            EXPECT_EQ (tree (staging).size(), 12u);
        }

        TEST (DeltaRelease, RefusesAnArchiveTheApplicationWouldRefuse)
        {
            testing_support::TempFolder temp;
            auto entries = version (2);
            // Lies under vst3/ but outside Oxbel.vst3, so it belongs to no bundle the catalogue
            // names.
            entries.push_back ({ "vst3/README.txt", Entry::Type::file, "beside the bundle", 0644 });
            testing_support::writeArchive (temp.get().getChildFile ("Oxbel-2.0-linux.tar.gz"),
                                           testing_support::Format::tarGz, entries);
            // Kept in a variable so that the catalogue can be compared with it afterwards.
            const juce::String text = R"({"products": [{"id": "oxb", "version": "2.0", "linux": {
                "pkgUrl": "https://v.example/dl/Oxbel-2.0-linux.tar.gz", "bundles": ["vst3/Oxbel.vst3", "clap/Oxbel.clap"]}}]})";
            const auto catalogue = temp.get().getChildFile ("c.json");
            catalogue.replaceWithText (text, false, false, "\n");

            const auto run = testing_support::runProgram (temp.get(), VORLANE_CATALOGUE_TOOL,
                                                          { "release", "c.json", "oxb", "Oxbel-2.0-linux.tar.gz" });
            // Exit code 1 stands for a command that was understood but could not be carried out,
            // and 2 for a wrong command line.
            EXPECT_EQ (run.exitCode, 1);
            EXPECT_TRUE (run.err.contains ("vst3/README.txt")) << run.err;
            // A refused release must leave the catalogue exactly as it was, with no half-written
            // record.
            EXPECT_EQ (catalogue.loadFileAsString(), text);

            // A wrong command line.
            EXPECT_EQ (testing_support::runProgram (temp.get(), VORLANE_CATALOGUE_TOOL, { "release", "c.json", "oxb" })
                           .exitCode,
                       2);
            // Five packages are too many. None of these files exists, yet the code is 2 and not 1,
            // so the arguments are counted before a file is opened.
            EXPECT_EQ (testing_support::runProgram (temp.get(), VORLANE_CATALOGUE_TOOL,
                                                    { "release", "c.json", "oxb", "a", "b", "c", "d", "e" })
                           .exitCode,
                       2);
            // The command line is well formed, but this catalogue has no product "brk", so the
            // code is 1.
            EXPECT_EQ (testing_support::runProgram (temp.get(), VORLANE_CATALOGUE_TOOL,
                                                    { "release", "c.json", "brk", "Oxbel-2.0-linux.tar.gz" })
                           .exitCode,
                       1);
        }
    } // namespace
} // namespace vorcenter
