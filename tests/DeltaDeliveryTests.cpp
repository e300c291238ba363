/*
 * Updates an installed 1.0 to 2.0 through Delivery in a temporary home, against a local HTTP
 * server, and checks the installed bundles, the receipt and which addresses were asked for. The
 * fixture's constructor has to run in order: archives, catalogue, the maker's tool, the copy
 * beside the package, then the install of 1.0. Tests then spoil something on the site, call
 * update(), and compare the result with what tar unpacks. DeltaMirror puts signed metadata and an
 * nginx mirror on top of the same site. The last test runs the update in a child process, so that
 * it can be killed midway.
 */
#include "MirrorTesting.h"
#include "TestArchives.h"
#include "TestMessageLoop.h"
#include "TestRoots.h"
#include "TestSupport.h"

#include "catalogue/Catalogue.h"
#include "catalogue/ProductForSystem.h"
#include "files/PrivateFolder.h"
#include "net/Sha256.h"
#include "products/ArchiveInstaller.h"
#include "products/Delivery.h"
#include "products/DeltaRefusals.h"
#include "products/MirrorMaker.h"
#include "products/Receipt.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <map>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace vorcenter
{

    // An update through the delivery when the release has a file list made with the maker's tool:
    // only the list and what changed are fetched, and on any failure the full package.

    namespace
    {
        using testing_support::Entry;
        using testing_support::randomText;

        // The catalogue text and the tar comparisons below spell out these same two paths, so a
        // change here has to be made there too.
        const juce::StringArray bundles { "vst3/Oxbel.vst3", "clap/Oxbel.clap" };

        // A large library rebuilt a little, a resource that never changes, and a CLAP file.
        std::vector<Entry> release (int number)
        {
            // The same arguments give both releases the same text, so the libraries differ only
            // where the next line writes.
            auto library = randomText (11, 400000);
            // The new text is exactly 8 characters for a one-digit number, so the length stays
            // 400000 and releases 1 and 2 differ in the one byte at offset 5006. A two-digit
            // number would write 9 characters over 8 and shift the rest.
            library.replace (5000, 8, "build " + std::to_string (number) + "!");

            // Between two releases the library, the module info and the last character of the CLAP
            // file change, while same.png does not. An update by delta therefore has both patches
            // to fetch and a file it can take from the installed bundle.
            return {
                { "vst3/", Entry::Type::folder, "", 0755 },
                { "vst3/Oxbel.vst3/", Entry::Type::folder, "", 0755 },
                { "vst3/Oxbel.vst3/Contents/x86_64-linux/Oxbel.so", Entry::Type::file, library, 0755 },
                { "vst3/Oxbel.vst3/Contents/Resources/moduleinfo.json", Entry::Type::file,
                  "{\"Name\": \"Oxbel\", \"Version\": \"" + std::to_string (number) + ".0\"}\n", 0644 },
                { "vst3/Oxbel.vst3/Contents/Resources/same.png", Entry::Type::file, randomText (12, 60000), 0644 },
                { "clap/Oxbel.clap", Entry::Type::file, randomText (13, 50000) + "CLAP " + std::to_string (number),
                  0755 },
            };
        }

        // Every path below a folder with its kind and bytes or target.
        std::map<juce::String, juce::String> tree (const juce::File& folder)
        {
            // Keyed by relative path, so comparing two of these maps finds missing and extra
            // entries as well as changed ones.
            std::map<juce::String, juce::String> items;

            for (const auto& entry :
                 juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFilesAndDirectories))
            {
                const auto& file = entry.getFile();
                // lstat looks at a link itself instead of its target. Zeroed first, so a failed
                // call leaves a mode that is no regular file.
                struct stat info = {};
                ::lstat (file.getFullPathName().toRawUTF8(), &info);
                // A regular file is compared by its SHA-256. Anything else is just "other", so a
                // folder counts by its path, and permission bits play no part.
                items[file.getRelativePathFrom (folder)] =
                    S_ISREG (info.st_mode) ? "file " + Sha256::ofFile (file) : juce::String ("other");
            }

            return items;
        }

        // Holds a home, a site and a product ready to update. When a test body starts, 1.0 is
        // installed and the site offers 2.0 with its list and patches.
        class DeltaDeliveryTest : public ::testing::Test
        {
        protected:
            // XDG_DATA_HOME is pointed into the temporary home before anything is installed, so
            // that the user's real data folder stays out of the tests. The checks here are EXPECT
            // because GoogleTest's ASSERT macros cannot be used in a constructor.
            DeltaDeliveryTest()
                : data ("XDG_DATA_HOME", home.get().getChildFile (".local/share").getFullPathName()), server (www.get())
            {
                // Both archives have to exist before the catalogue is written, which takes the
                // hash and size of the second, and before the tool reads them.
                for (const auto number : { 1, 2 })
                    testing_support::writeArchive (packageFile (number), testing_support::Format::tarGz,
                                                   release (number));

                const auto catalogue = www.get().getChildFile ("c.json");
                // Written without any record of a file list. The tool adds that to this same file
                // in the next step.
                catalogue.replaceWithText (
                    juce::String (R"({"products": [{"id": "oxb", "name": "Oxbel", "version": "2.0", "linux": {)")
                        + "\"pkgUrl\": \"" + server.url ("/Oxbel-2.0-linux.tar.gz") + "\", \"pkgSha256\": \""
                        + Sha256::ofFile (packageFile (2))
                        + "\", \"pkgSize\": " + juce::String (packageFile (2).getSize())
                        + R"(, "bundles": ["vst3/Oxbel.vst3", "clap/Oxbel.clap"]}}]})",
                    false, false, "\n");

                // The new package comes first and the earlier one after it, as the version to make
                // patches from. The tool runs inside the site's folder, so the names are relative
                // to it.
                const auto made = testing_support::runProgram (
                    www.get(), VORLANE_CATALOGUE_TOOL,
                    { "release", "c.json", "oxb", "Oxbel-2.0-linux.tar.gz", "Oxbel-1.0-linux.tar.gz" });
                EXPECT_EQ (made.exitCode, 0) << made.out << made.err;

                // The release's folder uploads beside the package as it is.
                const auto folder = www.get().getChildFile ("Oxbel-2.0-linux.delta");
                // Copies the folder's contents, not the folder, so the list is served as
                // /Oxbel-2.0-linux.files.json and the patches below /patches/. The original folder
                // stays, and releaseFiles() reads it.
                EXPECT_TRUE (folder.copyDirectoryTo (www.get()));

                // Read after the tool has run. An earlier read would give a product without the
                // list's address, and updates would have no delta to try.
                const auto read = parseCatalogue (catalogue.loadFileAsString());
                EXPECT_EQ (read.products.size(), 1u);

                // The EXPECT above does not stop the constructor, and front() of an empty vector
                // is undefined.
                if (! read.products.empty())
                    product = forThisSystem (read.products.front());

                installEarlier();
            }

            // The earlier version installed in full, with its receipt.
            void installEarlier() const
            {
                // Tests call this again to go from 2.0 back to 1.0, so it has to work over an
                // installed newer version too. The descriptor belongs to this method and stays
                // open until install() has returned.
                const auto fd = ::open (packageFile (1).getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
                ArchiveInstaller::Package package;
                package.fd = fd;
                package.id = "oxb";
                package.version = "1.0";
                package.bundles = bundles;
                package.size = packageFile (1).getSize();
                // The installer watches a cancel flag. This one stays false, so the install runs
                // to its end.
                const std::atomic<bool> cancel { false };
                EXPECT_EQ (ArchiveInstaller (PluginFolders::forThisUser()).install (package, cancel).outcome,
                           ArchiveInstaller::Outcome::installed);
                ::close (fd);
            }

            juce::File packageFile (int number) const
            {
                // For 2 this gives Oxbel-2.0-linux.tar.gz, the name that the catalogue's address,
                // the tool's arguments and the request checks write out in full.
                return www.get().getChildFile ("Oxbel-" + juce::String (number) + ".0-linux.tar.gz");
            }

            // Through the mirrors at these addresses when any are given.
            Delivery::Outcome update (const juce::String& mirrors = {})
            {
                // A new Delivery for each call, as after a restart of the application: the second
                // update in a test goes by what the first left on disk.
                Delivery delivery;

                if (mirrors.isNotEmpty())
                {
                    MirrorList::Places places;
                    // Hands the mirrors over as if they had come from the environment, without
                    // changing the real one for the rest of the process.
                    places.environmentSet = true;
                    places.environment = mirrors;
                    delivery.useMirrors (server.url ({}), places);
                }

                // Empty until the callback has come, which keeps "not finished yet" apart from an
                // outcome that says the delivery failed.
                std::optional<Delivery::Outcome> outcome;
                const auto request = delivery.start (Delivery::Order::of (product, Delivery::Kind::package),
                                                     [&outcome] (const Delivery::Outcome& o) { outcome = o; });
                // A ticket of 0 means the order was not taken, and the message then says why.
                EXPECT_NE (request.ticket, 0) << request.message;
                // The callback needs the message loop to run, so this pumps it for up to 60
                // seconds instead of sleeping.
                EXPECT_TRUE (testing_support::pumpUntil ([&] { return outcome.has_value(); }, 60000));
                // After a timeout the caller gets a default outcome and carries on. The failure is
                // already recorded above.
                return outcome.value_or (Delivery::Outcome());
            }

            // The user's bundles hold exactly what a plain unpack of the new package holds.
            void expectNewRelease()
            {
                // A test may come here twice. The folder then exists already, and tar writes the
                // same files over the first ones.
                const auto plain = www.get().getChildFile ("plain");
                ASSERT_TRUE (plain.createDirectory());
                // tar serves as an independent reference, so the expected tree does not come from
                // the code under test.
                const auto run =
                    testing_support::runProgram (plain, "tar", { "-xzf", packageFile (2).getFullPathName() });
                // An ASSERT here leaves this method alone. The calling test goes on, with the
                // failure recorded.
                ASSERT_EQ (run.exitCode, 0) << run.err;
                // The VST3 bundle is a folder and is compared as a tree. The CLAP bundle is a
                // single file, so its hash is enough.
                EXPECT_EQ (tree (home.get().getChildFile (".vst3/Oxbel.vst3")),
                           tree (plain.getChildFile ("vst3/Oxbel.vst3")));
                EXPECT_EQ (Sha256::ofFile (home.get().getChildFile (".clap/Oxbel.clap")),
                           Sha256::ofFile (plain.getChildFile ("clap/Oxbel.clap")));

                // The receipt has to move on together with the bundles, otherwise 2.0 would lie
                // there recorded as 1.0.
                const auto receipt = Receipt::read (PluginFolders::forThisUser().receipts(), "oxb");
                ASSERT_TRUE (receipt.has_value());
                EXPECT_EQ (receipt->version, "2.0");
            }

            bool refused() const
            {
                // Reads the record from the work folder on disk and does not ask a Delivery, so it
                // shows what the next update will find.
                const PrivateFolder work (home.get().getChildFile (".cache/Vorlane Center"));
                return DeltaRefusals::isRefused (work, "oxb", "2.0");
            }

            testing_support::TempHome home;
            testing_support::ScopedEnv data;
            testing_support::TempFolder www;
            testing_support::HttpTestServer server;
            Product product;
        };

        TEST_F (DeltaDeliveryTest, AnUpdateFetchesTheListAndWhatChangedButNoPackage)
        {
            // Without a recorded list the update would simply fetch the package, and the checks
            // below would fail for a reason that has nothing to do with the delta.
            ASSERT_TRUE (product.linuxRelease && product.linuxRelease->downloads.files.url.isNotEmpty());
            const auto outcome = update();

            EXPECT_TRUE (outcome.delivered);
            EXPECT_EQ (outcome.message, "installed - rescan plug-ins in your host");
            expectNewRelease();

            const auto requests = server.requests();
            EXPECT_FALSE (requests.contains ("/Oxbel-2.0-linux.tar.gz")) << requests.joinIntoString (" ");
            EXPECT_TRUE (requests.contains ("/Oxbel-2.0-linux.files.json")) << requests.joinIntoString (" ");
            // The full size is reported even though the package was not fetched, so that the
            // saving can be worked out.
            EXPECT_EQ (outcome.fullBytes, packageFile (2).getSize());
            EXPECT_GT (outcome.fetchedBytes, 0);
            // Less than a quarter of the package. Multiplying avoids the rounding of a
            // whole-number division: 100000 fetched bytes need a package of more than 400000.
            EXPECT_LT (outcome.fetchedBytes * 4, outcome.fullBytes) << outcome.fetchedBytes;
            EXPECT_FALSE (refused());

            // No package, partial file or scratch file stays in the work folder.
            for (const auto& entry : juce::RangedDirectoryIterator (home.get().getChildFile (".cache/Vorlane Center"),
                                                                    false, "*", juce::File::findFilesAndDirectories))
                ADD_FAILURE() << "left in the work folder: " << entry.getFile().getFileName();
        }

        // A delta that fails midway still ends in an installed 2.0, by way of the full package,
        // and the failure is remembered for that id and version.
        TEST_F (DeltaDeliveryTest, AMissingPatchFetchesTheFullPackageAndThatDeltaIsNotTriedAgain)
        {
            const auto patches = www.get().getChildFile ("patches");
            const auto found = patches.findChildFiles (juce::File::findFiles, false, "*.zst");
            // Were nothing found here, nothing would be deleted and the update would succeed by
            // delta, proving nothing about the fallback.
            ASSERT_FALSE (found.isEmpty());

            for (const auto& patch : found)
                ASSERT_TRUE (patch.deleteFile()); // the server answers 404

            const auto outcome = update();
            EXPECT_TRUE (outcome.delivered) << outcome.message;
            // The same message as after an update by delta: the user is not told which way was
            // taken.
            EXPECT_EQ (outcome.message, "installed - rescan plug-ins in your host");
            expectNewRelease();
            EXPECT_TRUE (server.requests().contains ("/Oxbel-2.0-linux.tar.gz"));
            EXPECT_TRUE (refused());
            EXPECT_EQ (outcome.fullBytes, packageFile (2).getSize());
            // At least the whole package was fetched. What the failed delta had already taken,
            // such as the list, may come on top.
            EXPECT_GE (outcome.fetchedBytes, outcome.fullBytes);

            // Back to the earlier version: the next update of 2.0 asks for no list.
            installEarlier();

            // The server keeps its requests for the whole test, so this takes the list as asked
            // for once if it appears at all. Should the second update ask again, the count below
            // becomes 2 and the test fails.
            const auto listsBefore = server.requests().indexOf ("/Oxbel-2.0-linux.files.json") >= 0 ? 1 : 0;
            EXPECT_TRUE (update().delivered);
            int lists = 0;
            for (const auto& r : server.requests())
                lists += r == "/Oxbel-2.0-linux.files.json" ? 1 : 0;
            EXPECT_EQ (lists, listsBefore);
            expectNewRelease();
        }

        TEST_F (DeltaDeliveryTest, AListThatIsNotAsTheCatalogueSaysFallsBack)
        {
            // One added space leaves the JSON with the same meaning, but the file is a byte longer
            // than the catalogue says and its hash differs. The list has to be turned down before
            // its content matters.
            www.get().getChildFile ("Oxbel-2.0-linux.files.json").appendText (" ");
            const auto outcome = update();
            EXPECT_TRUE (outcome.delivered) << outcome.message;
            expectNewRelease();
            EXPECT_TRUE (server.requests().contains ("/Oxbel-2.0-linux.tar.gz"));
            EXPECT_TRUE (refused());
        }
        // The release published as a signed site, and a mirror of it made by MirrorMaker that nginx serves.
        class DeltaMirror : public DeltaDeliveryTest
        {
        protected:
            // Runs after the base constructor, so c.json already carries the list's record and the
            // signed manifest will too. Here ASSERT can be used, and a failure keeps the test body
            // from running.
            void SetUp() override
            {
                // The chain starts at built, whose public key make() gives to the mirror maker.
                // Root 2 is signed by built and by r, and names c, which signs the manifest below.
                const auto root2 = testing_support::rootText ({ 2, {}, { &r }, 1, { &c }, 1 });
                put ("center/root/2.json", root2);
                put ("center/root/2.json.sig", testing_support::signatureLines (root2, { &built, &r }));

                // Counted from now, so the manifest is still valid whenever the tests are run.
                const auto expires =
                    testing_support::isoUtc (juce::Time::getCurrentTime() + juce::RelativeTime::days (7));
                // Trimmed so that the first character is the opening brace, which the next lines
                // check and then replace.
                const auto released = www.get().getChildFile ("c.json").loadFileAsString().trim();
                ASSERT_TRUE (released.startsWith ("{"));
                // Puts two members in front of the existing ones: {"products": ...} becomes
                // {"serial": 1, "expires": "...", "products": ...}. substring (1) drops the old
                // brace.
                const auto text = "{\"serial\": 1, \"expires\": \"" + expires + "\", " + released.substring (1);
                put ("center/manifest.json", text);
                put ("center/manifest.json.sig", testing_support::signatureLines (text, { &c }));
            }

            void put (const juce::String& path, const juce::String& text) const
            {
                const auto file = www.get().getChildFile (path);
                ASSERT_TRUE (file.getParentDirectory().createDirectory());
                // The null line ending writes the text unchanged. The signatures are made over
                // exactly this text, so converted line ends would make them fail.
                ASSERT_TRUE (file.replaceWithText (text, false, false, nullptr));
            }

            MirrorMaker::Summary make (bool prune = false)
            {
                // The settings file lies in a folder of its own, away from the site and the
                // mirror, so it does not turn up among the files of either.
                return testing_support::makeMirror (server.url ({}), built.pair.publicKeyBase64,
                                                    config.get().getChildFile ("settings.json"), mirror.get(), prune);
            }

            // Every file and patch the release's folder holds, by its path beside the list.
            juce::StringArray releaseFiles() const
            {
                // Reads the tool's own folder and not the site's root, where copies lie among
                // other files. As the contents were copied to the root, these relative paths hold
                // on the site and on the mirror alike.
                const auto folder = www.get().getChildFile ("Oxbel-2.0-linux.delta");
                juce::StringArray paths;

                // The pattern leaves out the list itself, which is a .json file. The first mirror
                // test therefore counts it separately.
                for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*.zst", juce::File::findFiles))
                    paths.add (entry.getFile().getRelativePathFrom (folder));

                // A folder is read in no fixed order, so sorting makes the result the same from
                // run to run.
                paths.sort (false);
                return paths;
            }

            // The mirror folder has to be declared before nginx, which is started with its path.
            testing_support::TempFolder config, mirror;
            testing_support::NginxTestServer nginx { mirror.get() };
            const testing_support::RootKey built = testing_support::RootKey::make(),
                                           r = testing_support::RootKey::make(), c = testing_support::RootKey::make();
        };

        TEST_F (DeltaMirror, HoldsTheListWithTheFilesAndPatchesItNamesAndASecondRunFetchesAndPrunesNothing)
        {
            const auto paths = releaseFiles();
            ASSERT_FALSE (paths.isEmpty());

            const auto first = make();
            EXPECT_EQ (first.outcome, MirrorMaker::Outcome::done) << first.problems.joinIntoString ("\n");
            EXPECT_EQ (first.fetched, 2 + paths.size()); // the package, the list and what it names
            EXPECT_EQ (first.kept, 0);

            const auto list = "Oxbel-2.0-linux.files.json";
            EXPECT_EQ (Sha256::ofFile (mirror.get().getChildFile (list)),
                       Sha256::ofFile (www.get().getChildFile (list)));
            // Whole files and patches both end in .zst and differ by their folder. The two checks
            // after the loop make sure that the release holds some of each, so neither kind goes
            // untested.
            int patches = 0;

            for (const auto& path : paths)
            {
                EXPECT_EQ (Sha256::ofFile (mirror.get().getChildFile (path)),
                           Sha256::ofFile (www.get().getChildFile (path)))
                    << path;
                patches += path.startsWith ("patches/") ? 1 : 0;
            }

            EXPECT_GT (patches, 0);
            EXPECT_GT (paths.size(), patches);

            const auto before = server.requests().size();
            // Pruning is on this time, so a file that the maker did not count as named by the list
            // would be removed.
            const auto second = make (true);
            EXPECT_EQ (second.outcome, MirrorMaker::Outcome::done) << second.problems.joinIntoString ("\n");
            EXPECT_EQ (second.fetched, 0);
            EXPECT_EQ (second.kept, 2 + paths.size());

            // Recorded as the mirror's own, and not pruned while the list names them.
            EXPECT_EQ (second.removed, 0);
            // Each path has to be in the mirror's record as well as on disk.
            const auto record =
                juce::StringArray::fromLines (mirror.get().getChildFile (MirrorMaker::recordPath).loadFileAsString());

            for (const auto& path : paths)
            {
                EXPECT_TRUE (record.contains (path)) << path;
                EXPECT_TRUE (mirror.get().getChildFile (path).existsAsFile()) << path;
            }

            // The second run may ask the site for the signed metadata below /center/. A package,
            // list or patch among these requests would mean something was fetched twice.
            for (int i = before; i < server.requests().size(); ++i)
                EXPECT_TRUE (server.requests()[i].startsWith ("/center/")) << server.requests()[i];
        }

        TEST_F (DeltaMirror, AMirrorThatHoldsAWrongFileIsPassedOverForThatFileAlone)
        {
            ASSERT_EQ (make().outcome, MirrorMaker::Outcome::done);

            // What an update takes from the mirror when all is well.
            const auto mirrorBefore = nginx.requests().size();
            ASSERT_TRUE (update (nginx.url ("/")).delivered);
            juce::StringArray used;

            // The first update shows which files this step from 1.0 to 2.0 really needs, since
            // spoiling one that is not needed would prove nothing. substring (1) turns
            // "/patches/x.zst" into a path below the mirror folder.
            for (int i = mirrorBefore; i < nginx.requests().size(); ++i)
                if (nginx.requests()[i].endsWith (".zst"))
                    used.add (nginx.requests()[i].substring (1));

            // Back to 1.0, so that the updates below need the same files again.
            installEarlier();

            // The cases below use the entries at 0 and 1.
            ASSERT_GE (used.size(), 2) << used.joinIntoString (" ");

            // Each case spoils another of them.
            const struct
            {
                const char* what;
                // index picks the file from used, and extraBytes is added to its length. With 0
                // the size still fits and the hash alone can tell; with 100 the file is also too
                // long.
                int index, extraBytes;
            } cases[] = { { "wrong bytes of the same length", 0, 0 }, { "a longer file", 1, 100 } };

            for (const auto& kind : cases)
            {
                SCOPED_TRACE (kind.what);
                const auto spoilt = used[kind.index];
                ASSERT_TRUE (spoilt.isNotEmpty());
                const auto file = mirror.get().getChildFile (spoilt);
                const auto size = (size_t) file.getSize() + (size_t) kind.extraBytes;
                ASSERT_TRUE (file.replaceWithData (testing_support::randomBytes (size, 99).getData(), size));

                const auto siteBefore = server.requests().size();
                const auto outcome = update (nginx.url ("/"));
                EXPECT_TRUE (outcome.delivered) << outcome.message;
                expectNewRelease();
                // A bad copy on a mirror says nothing against the release, so the delta must not
                // be marked as refused.
                EXPECT_FALSE (refused());

                juce::StringArray fromSite;

                for (int i = siteBefore; i < server.requests().size(); ++i)
                    fromSite.add (server.requests()[i]);

                EXPECT_FALSE (fromSite.contains ("/Oxbel-2.0-linux.tar.gz")) << fromSite.joinIntoString (" ");
                EXPECT_TRUE (nginx.requests().contains ("/" + spoilt)) << nginx.requests().joinIntoString (" ");

                // That file alone came from the site.
                EXPECT_EQ (fromSite, juce::StringArray ("/" + spoilt));

                // Undoes both changes, the installed 2.0 and the spoilt file, so that the next
                // case again starts from 1.0 with a good mirror.
                installEarlier();
                ASSERT_TRUE (www.get().getChildFile (spoilt).copyFileTo (file));
            }
        }

        // An update by delta killed at any moment leaves the earlier bundles or the new ones, whole, with
        // the receipt of what is there.
        TEST_F (DeltaDeliveryTest, AnUpdateKilledAtAnyMomentIsWhollyOldOrWhollyNew)
        {
            const auto folders = PluginFolders::forThisUser();
            const auto unpacked = [&] (int number)
            {
                const auto plain = www.get().getChildFile ("plain-" + juce::String (number));
                plain.createDirectory();
                testing_support::runProgram (plain, "tar", { "-xzf", packageFile (number).getFullPathName() });
                return tree (plain.getChildFile ("vst3/Oxbel.vst3"));
            };
            // Both trees are taken before the first kill and serve as the two permitted states.
            const std::map<juce::String, std::map<juce::String, juce::String>> trees { { "1.0", unpacked (1) },
                                                                                       { "2.0", unpacked (2) } };
            // Names the version whose tree equals the installed VST3 bundle in full. A missing
            // bundle or a blend of both versions matches neither and gives "mixed".
            const auto installed = [&]
            {
                const auto now = tree (home.get().getChildFile (".vst3/Oxbel.vst3"));
                for (const auto& t : trees)
                    if (t.second == now)
                        return t.first;
                return juce::String ("mixed");
            };

            const auto work = home.get().getChildFile ("work");
            ASSERT_TRUE (work.createDirectory());
            ::chmod (work.getFullPathName().toRawUTF8(), 0700);
            const auto& files = product.linuxRelease->downloads.files;

            // Starts an update in a process of its own and kills it after the given time. Returns
            // whether it had finished by itself, and the milliseconds it took.
            const auto run = [&] (double killAfterMs)
            {
                juce::ChildProcess runner;
                // The arguments go by position: work folder, the list's address, hash and size,
                // the full package's size, id, version, and then the bundles.
                juce::StringArray command { VORLANE_INSTALL_RUNNER,
                                            "--delta",
                                            work.getFullPathName(),
                                            files.url,
                                            files.sha256,
                                            juce::String (files.size),
                                            juce::String (packageFile (2).getSize()),
                                            "oxb",
                                            "2.0" };
                command.addArray (bundles);
                // The 0 asks for none of the runner's output, so no unread pipe can fill up and
                // hold it back.
                EXPECT_TRUE (runner.start (command, 0));
                const auto started = juce::Time::getMillisecondCounterHiRes();
                const auto elapsed = [&] { return juce::Time::getMillisecondCounterHiRes() - started; };

                while (runner.isRunning() && elapsed() < killAfterMs)
                    juce::Thread::sleep (1);

                // Has to be read before the kill, after which the runner is gone in either case.
                const auto finished = ! runner.isRunning();
                runner.kill();
                // Waits until the process has ended, so that nothing is still writing while the
                // folders are looked at.
                runner.waitForProcessToFinish (5000);
                return std::make_pair (finished, elapsed());
            };

            // One run without a kill shows that the runner works and measures how long an update
            // takes, which sets the range of the kill times.
            const auto whole = run (60000.0);
            ASSERT_TRUE (whole.first);
            ASSERT_EQ (installed(), "2.0");
            installEarlier();

            // A fixed seed gives the same fractions in each run of the test, though the moments
            // still depend on the measured time.
            juce::Random random (20261218);
            int cutOff = 0, cutAfterPlacing = 0;

            for (int round = 0; round < 30; ++round)
            {
                // nextDouble() lies from 0 up to but not including 1, so the kill falls within the
                // length of a whole update: with 200 ms and 0.25 it comes after 50 ms.
                const auto ended = run (whole.second * random.nextDouble()).first;
                // Clears up after the cut-off run before anything is judged. The checks below are
                // about the state after this step.
                ArchiveInstaller (folders).clearLeftovers();

                const auto now = installed();
                const auto receipt = Receipt::read (folders.receipts(), "oxb");
                SCOPED_TRACE ("round " + juce::String (round) + ": found " + now);
                ASSERT_TRUE (now == "1.0" || now == "2.0");
                ASSERT_TRUE (receipt.has_value());
                // Bundles and receipt must agree: new bundles with the old receipt, or the
                // reverse, fail here.
                EXPECT_EQ (receipt->version, now);

                for (const auto& format : { ".vst3", ".clap" })
                    for (const auto& entry : juce::RangedDirectoryIterator (
                             home.get().getChildFile (format), false,
                             juce::String (ArchiveInstaller::stagingPrefix) + "*", juce::File::findFilesAndDirectories))
                        ADD_FAILURE() << "left behind: " << entry.getFile().getFullPathName();

                cutOff += ended ? 0 : 1;
                // Counts the runs that were killed although the new bundles were already in place.
                cutAfterPlacing += ! ended && now == "2.0" ? 1 : 0;

                // After a round that left 1.0 the start is already right, and the next update runs
                // on what the kill left.
                if (now == "2.0")
                    installEarlier();
            }

            // If nearly all runs finished before their kill, the rounds would show little, so at
            // least 10 of the 30 must have been cut off.
            EXPECT_GE (cutOff, 10);
            std::printf ("kills: %d of 30 cut off (%d found the new bundles); a whole update by delta took %.0f ms\n",
                         cutOff, cutAfterPlacing, whole.second);
        }
    } // namespace
} // namespace vorcenter
