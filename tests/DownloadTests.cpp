/*
 * Runs product cards through whole downloads against a local HTTP server: a press leads to a
 * request, the bytes gather in a partial file, the digest is checked, and a match puts the package
 * in the work folder and hands it to xdg-open. The fixture supplies a temporary home, the server
 * and a recording opener on PATH, and its helpers build products, pump the message loop and read
 * back what the opener was given. Tests then compare the card's message and buttons, the files on
 * disk and the server's record of requests. Cards work asynchronously, so a test has to pump until
 * the card is idle before it looks at a result. One plain test checks without a server how file
 * names are taken from addresses.
 */
#include "TestMessageLoop.h"
#include "TestSupport.h"

#include "CardTesting.h"
#include "catalogue/Catalogue.h"
#include "catalogue/PackageFileName.h"
#include "products/DeliveryNames.h"
#include "products/PartialFile.h"
#include "style/Fonts.h"

#include <gtest/gtest.h>
#include <juce_cryptography/juce_cryptography.h>

#include <dirent.h>
#include <set>
#include <thread>
#include <unistd.h>

namespace vorcenter
{

    using testing_support::contentsOf;
    using testing_support::fileMode;

    using testing_support::threadCount;

    using testing_support::patternBytes;

    namespace
    {
        // The card's messages are compared word for word. A transfer that breaks after bytes have
        // arrived reads as failed, while a refused connection or an address that gives no usable
        // file name reads as not started.
        const juce::String verified = "finish in the installer, then refresh";
        const juce::String notVerified = "download didn't verify - try again";
        const juce::String failed = "download failed - check your connection";
        const juce::String notStarted = "download couldn't start - check your connection";

        juce::String sha256Of (const juce::MemoryBlock& block)
        {
            return juce::SHA256 (block).toHexString().toLowerCase();
        }

        // TCP connections that this process holds open to a port on this machine, in any state.
        int connectionsTo (int port)
        {
            // The kernel names a socket's descriptor link "socket:[12345]", and the number in
            // brackets is the inode that the connection table lists as well. Collecting these
            // first lets the table be narrowed down to this process. If the folder can't be opened
            // the set stays empty and the result is 0.
            std::set<juce::String> ownSockets;

            if (auto* fds = ::opendir ("/proc/self/fd"))
            {
                while (auto* entry = ::readdir (fds))
                {
                    // readlink writes no terminating zero, so the buffer starts out zeroed and the
                    // call is given one byte less than its size.
                    char link[256] = {};
                    const auto path = "/proc/self/fd/" + juce::String (entry->d_name);

                    if (::readlink (path.toRawUTF8(), link, sizeof (link) - 1) > 0
                        && juce::String (link).startsWith ("socket:["))
                        ownSockets.insert (juce::String (link)
                                               .fromFirstOccurrenceOf ("[", false, false)
                                               .upToFirstOccurrenceOf ("]", false, false));
                }

                ::closedir (fds);
            }

            // This table covers the IPv4 connections of the whole network namespace, other
            // processes included, hence the match on inodes below. A connection already closed
            // here may linger in the table, but no descriptor leads to it any more and it isn't
            // counted.
            juce::StringArray lines;
            juce::File ("/proc/self/net/tcp").readLines (lines);
            int count = 0;

            for (int i = 1; i < lines.size(); ++i)
            {
                // The columns are padded with runs of spaces, which split into empty tokens.
                // Without removing them the fixed indices below would point at the wrong columns.
                auto fields = juce::StringArray::fromTokens (lines[i], " ", {});
                fields.removeEmptyStrings();

                if (fields.size() < 10)
                    continue;

                // The third column is the far end as hexadecimal address and port: "0100007F:1F90"
                // gives port 8080. Matching the far end counts the client's side and not the ends
                // accepted on that port.
                const auto remotePort = fields[2].fromLastOccurrenceOf (":", false, false).getHexValue32();

                // The tenth column is the socket's inode.
                if (remotePort == port && ownSockets.count (fields[9]) > 0)
                    ++count;
            }

            return count;
        }

        //==============================================================================
        // A temporary home with its work folder, a real HTTP server, and a stand-in xdg-open
        // first on PATH that records what it is asked to open.
        class DownloadTest : public ::testing::Test
        {
        protected:
            // Creates the folder while the members are being initialised, so that the server below
            // is given a root that exists.
            static juce::File madeFolder (const juce::File& folder)
            {
                folder.createDirectory();
                return folder;
            }

            // Puts a package on the server and gives its digest.
            juce::String addPackage (const juce::String& name, size_t size, int seed = 1)
            {
                // The bytes follow from size and seed alone, so a test can build them again with
                // patternBytes to compare a finished download. Another seed gives a package of the
                // same length with other content.
                const auto bytes = patternBytes (size, seed);
                serverRoot.getChildFile (name).replaceWithData (bytes.getData(), bytes.getSize());
                return sha256Of (bytes);
            }

            Product product (const juce::String& pkgUrl,
                             const juce::String& pkgSha256,
                             const juce::String& demoUrl = {},
                             const juce::String& demoSha256 = {}) const
            {
                // The fixed id and version matter where an address gives no file name, since the
                // name is then built from them. Tests often pass a demo address that the server
                // has no file for, just to have a demo button whose hiding and return can be
                // checked.
                Product p;
                p.id = "oxb";
                p.name = "Oxbel";
                p.tagline = "a bell that bends";
                p.version = "1.2.0";
                p.downloads.package.url = pkgUrl;
                p.downloads.package.sha256 = pkgSha256;
                p.downloads.demo.url = demoUrl;
                p.downloads.demo.sha256 = demoSha256;
                return p;
            }

            std::unique_ptr<testing_support::ModelCard> card (Product p)
            {
                auto c = std::make_unique<testing_support::ModelCard> (fonts, std::move (p));
                c->setBounds (0, 0, 480, 74);
                return c;
            }

            static bool finish (ProductCard& c, int timeoutMs = 20000)
            {
                // True as soon as the card is idle, false when the time runs out. A card that
                // hasn't started yet is idle too, so after triggerClick, which only posts the
                // click, a test first waits for the request to reach the server.
                return testing_support::pumpUntil ([&c] { return ! c.isDownloading(); }, timeoutMs);
            }

            // The calls xdg-open received, once the children have had time to write them down.
            std::vector<juce::StringArray> openerCalls (size_t expected) const
            {
                // Waits up to five seconds for the expected number of calls, then 200 ms more so
                // that a surplus call shows up too. With 0 expected the first wait ends at once
                // and the 200 ms are the whole check. The log keeps growing within a test, so the
                // numbers include earlier downloads.
                testing_support::pumpUntil (
                    [&] { return testing_support::readRecordedCalls (openerLog).size() >= expected; }, 5000);
                testing_support::pumpFor (200);
                return testing_support::readRecordedCalls (openerLog);
            }

            juce::File inWorkFolder (const juce::String& name) const { return workFolder.getChildFile (name); }

            juce::File partialOf (const Product& p) const
            {
                // Goes through the same order and key as a delivery does, so the name depends on
                // the address and the digest. A test must pass the exact address, query included,
                // to find the file.
                const auto order = Delivery::Order::of (p, Delivery::Kind::package);
                return workFolder.getChildFile (DeliveryNames::partialFile (order.fileName, Delivery::keyOf (order)));
            }

            // The order of these members matters, since each is built from those above it: the
            // tool is written before its folder goes in front of PATH, and the server starts once
            // its root exists. Destruction runs backwards, so the server and the PATH change go
            // before the folders they use.
            testing_support::TempHome home;
            testing_support::TempFolder scratch;
            juce::File serverRoot = madeFolder (scratch.get().getChildFile ("www"));
            juce::File bin = scratch.get().getChildFile ("bin");
            juce::File openerLog = scratch.get().getChildFile ("xdg-open.log");
            juce::File opener = testing_support::writeRecordingTool (bin, "xdg-open", openerLog);
            testing_support::ScopedPathPrefix pathPrefix { bin };
            testing_support::HttpTestServer server { serverRoot };
            // Only a path: the folder isn't made here, so its creation and its permissions are
            // left to the code under test.
            juce::File workFolder = home.get().getChildFile (".cache").getChildFile ("Vorlane Center");
            Fonts fonts;
        };

        //==============================================================================
        TEST_F (DownloadTest, VerifiedPackageLandsInThePrivateWorkFolderAndGoesToTheInstaller)
        {
            const auto sha = addPackage ("Oxbel-1.2.0.deb", 200 * 1024);
            // The server has no /demo.deb; the address is there to make the demo button visible
            // once the card is idle.
            auto c = card (product (server.url ("/Oxbel-1.2.0.deb"), sha, server.url ("/demo.deb"), sha));

            c->beginDownload (false);
            ASSERT_TRUE (finish (*c));

            const auto package = inWorkFolder ("Oxbel-1.2.0.deb");
            EXPECT_EQ (c->getTarget(), package);
            EXPECT_TRUE (contentsOf (package) == patternBytes (200 * 1024, 1));
            // Owner only: no other user can list the folder or swap a package between the check
            // and the installer.
            EXPECT_EQ (fileMode (workFolder), 0700);
            EXPECT_EQ (c->getMessage(), verified);
            EXPECT_DOUBLE_EQ (c->getProgress(), 1.0);

            const auto calls = openerCalls (1);
            ASSERT_EQ (calls.size(), 1u);
            // The opener gets a single argument, the package's full path, even though that path
            // has a space in its folder name.
            EXPECT_EQ (calls[0], juce::StringArray (package.getFullPathName()));

            // Idle again: the installed version is only read anew by the main screen's refresh.
            EXPECT_FALSE (c->getProgressBar().isVisible());
            EXPECT_TRUE (c->getActionButton().isEnabled());
            EXPECT_EQ (c->getActionButton().getButtonText(), "INSTALL");
            EXPECT_TRUE (c->getDemoButton().isVisible());
            EXPECT_FALSE (c->getRemoveButton().isVisible());

            // So the main action downloads the package anew, replacing the copy that is there.
            package.replaceWithText ("stale");
            c->getActionButton().triggerClick();
            // The click is delivered later by the message loop. Without this wait finish would
            // find the card still idle from the first download and return before the second began.
            ASSERT_TRUE (testing_support::pumpUntil ([&] { return server.requests().size() == 2; }));
            ASSERT_TRUE (finish (*c));
            EXPECT_EQ (c->getMessage(), verified);
            EXPECT_TRUE (contentsOf (package) == patternBytes (200 * 1024, 1));
            // Two in all: one call from the first download and one from this.
            EXPECT_EQ (openerCalls (2).size(), 2u);
            EXPECT_EQ (server.requests(), juce::StringArray ({ "/Oxbel-1.2.0.deb", "/Oxbel-1.2.0.deb" }));
        }

        TEST_F (DownloadTest, PackageThatDoesNotMatchItsDigestIsDeleted)
        {
            const auto sha = addPackage ("p.deb", 64 * 1024);

            struct Case
            {
                const char* what;
                juce::String digest;
            };

            // The digest is compared as it stands: nothing is trimmed, a shortened one is no
            // match, and an empty one doesn't mean that the check is skipped. The last three are
            // near misses of the right digest, which a lenient comparison would let through.
            const Case cases[] = {
                { "another file's digest", sha256Of (patternBytes (64 * 1024, 2)) },
                { "empty digest", {} },
                { "spaces around it", " " + sha + " " },
                { "line feed behind it", sha + "\n" },
                { "one digit short", sha.dropLastCharacters (1) },
            };

            for (auto& testCase : cases)
            {
                SCOPED_TRACE (testCase.what);
                auto c = card (product (server.url ("/p.deb"), testCase.digest, server.url ("/demo.deb")));

                c->beginDownload (false);
                ASSERT_TRUE (finish (*c));

                EXPECT_EQ (c->getMessage(), notVerified);
                EXPECT_FALSE (inWorkFolder ("p.deb").exists());
                EXPECT_FALSE (c->getProgressBar().isVisible());
                EXPECT_TRUE (c->getActionButton().isEnabled());
                EXPECT_TRUE (c->getDemoButton().isVisible());
            }

            // One request for each of the five cases shows that the package was really fetched
            // each time and turned down by its digest, not by an earlier look at the digest's
            // form.
            EXPECT_EQ (server.requests().size(), (int) std::size (cases));
            EXPECT_TRUE (openerCalls (0).empty());
        }

        TEST_F (DownloadTest, UpperCaseDigestInTheCatalogueMatches)
        {
            const auto sha = addPackage ("p.deb", 64 * 1024);
            // The replacement minds upper and lower case, so "URL" and "SHA" hit the two
            // placeholder values and leave the keys pkgUrl and pkgSha256 as they are.
            const auto text =
                juce::String (R"({ "schema": 1, "products": [ { "id": "oxb", "name": "Oxbel", "version": "1.2.0",
                                             "pkgUrl": "URL", "pkgSha256": "SHA" } ] })")
                    .replace ("URL", server.url ("/p.deb"))
                    .replace ("SHA", sha.toUpperCase());

            auto catalogue = parseCatalogue (text);
            ASSERT_EQ (catalogue.products.size(), 1u);

            auto c = card (catalogue.products[0]);
            c->beginDownload (false);
            ASSERT_TRUE (finish (*c));

            EXPECT_EQ (c->getMessage(), verified);
            EXPECT_TRUE (inWorkFolder ("p.deb").existsAsFile());
            EXPECT_EQ (openerCalls (1).size(), 1u);
        }

        TEST_F (DownloadTest, ErrorPageIsSavedLikeAPackageAndThenFailsToVerify)
        {
            const auto sha = addPackage ("elsewhere.deb", 64 * 1024);
            // Has to be, byte for byte, the body that the test server sends for a path it doesn't
            // know; the second half of the test hashes it and would fail otherwise.
            const juce::String errorPage = "<html>not found</html>";

            auto c = card (product (server.url ("/missing.deb"), sha));
            c->beginDownload (false);
            ASSERT_TRUE (finish (*c));
            EXPECT_EQ (c->getMessage(), notVerified);
            EXPECT_FALSE (inWorkFolder ("missing.deb").exists());

            // The status is not looked at: what the server sent is what got hashed.
            auto pageCard =
                card (product (server.url ("/missing.deb"),
                               sha256Of (juce::MemoryBlock (errorPage.toRawUTF8(), errorPage.getNumBytesAsUTF8()))));
            // Same address as before, but this time the digest is that of the error page's own
            // bytes, so the outcome turns on the digest alone.
            pageCard->beginDownload (false);
            ASSERT_TRUE (finish (*pageCard));
            EXPECT_EQ (pageCard->getMessage(), verified);
            EXPECT_EQ (inWorkFolder ("missing.deb").loadFileAsString(), errorPage);
        }

        // The server drops the connection at 60 %: the card fails and keeps what arrived, and the next
        // press asks only for the rest, whether the server honours ranges or starts over.
        TEST_F (DownloadTest, BrokenDownloadResumesOnTheNextPress)
        {
            constexpr int size = 400 * 1024;
            // 409600 * 6 / 10 is 245760. Multiplying first keeps the division exact.
            constexpr int cut = size * 6 / 10;
            const auto sha = addPackage ("p.deb", size);

            struct Case
            {
                const char* what;
                juce::String path;
                bool resumes;
            };

            const Case cases[] = {
                { "ranges honoured", "/closeonce/" + juce::String (cut) + "/p.deb", true },
                { "ranges ignored", "/closeonce/" + juce::String (cut) + "/norange/p.deb", false },
            };

            for (auto& testCase : cases)
            {
                SCOPED_TRACE (testCase.what);
                const auto address = server.url (testCase.path);
                auto c = card (product (address, sha));
                // The two cases have different addresses and so different partial files: the
                // second can't pick up anything from the first.
                const auto partial = partialOf (c->getProduct());

                c->beginDownload (false);
                ASSERT_TRUE (finish (*c));
                EXPECT_EQ (c->getMessage(), failed);
                EXPECT_FALSE (inWorkFolder ("p.deb").exists()); // a half file never carries the name
                ASSERT_TRUE (partial.existsAsFile());
                // Every byte that arrived before the break is on disk, which is what lets the next
                // request start at exactly this offset.
                EXPECT_EQ (partial.getSize(), cut);
                EXPECT_TRUE (c->getActionButton().isEnabled());

                c->beginDownload (false);
                ASSERT_TRUE (c->isDownloading());
                ASSERT_TRUE (finish (*c));

                // Both cases ask for "bytes=245760-". In the second the server answers with the
                // whole file, and the card has to start over instead of appending; the comparison
                // with the full pattern below would show a wrong join.
                EXPECT_EQ (server.ranges().strings.getLast(), "bytes=" + juce::String (cut) + "-");
                EXPECT_EQ (c->getMessage(), verified);
                EXPECT_TRUE (contentsOf (inWorkFolder ("p.deb")) == patternBytes (size, 1));
                EXPECT_FALSE (partial.exists());
                EXPECT_EQ (openerCalls (1).size(), 1u);
                EXPECT_EQ (c->getProgress(), 1.0);
                juce::ignoreUnused (testCase.resumes);

                // The next case expects no package before its first download breaks, and exactly
                // one opener call at its end, so the package and the log of this one have to go.
                inWorkFolder ("p.deb").deleteFile();
                openerLog.deleteFile();
            }
        }

        // A partial file belongs to one address and one digest.
        TEST_F (DownloadTest, PartialFileIsNeverReusedForAnotherAddressOrDigest)
        {
            const auto sha = addPackage ("p.deb", 64 * 1024);
            // The address and digest of the download further down; the other names are compared
            // with this one.
            const auto base = partialOf (product (server.url ("/p.deb"), sha));

            EXPECT_NE (partialOf (product (server.url ("/other/p.deb"), sha)), base);
            EXPECT_NE (partialOf (product (server.url ("/p.deb"), sha256Of (patternBytes (9, 9)))), base);
            EXPECT_EQ (base.getParentDirectory(), workFolder);
            EXPECT_TRUE (base.getFileName().startsWithChar ('.'));

            // Garbage left under another digest's partial name plays no part in this download.
            workFolder.createDirectory();
            // Same address and file name, but another digest, so this leftover differs from the
            // real partial file only by its key.
            const auto foreign = partialOf (product (server.url ("/p.deb"), "00"));
            foreign.replaceWithText ("garbage that would spoil the digest");
            // The leftover gets the file that goes with a partial one as well, so that it isn't
            // passed over merely for lacking it.
            foreign.getSiblingFile (PartialFile::validatorNameFor (foreign.getFileName())).replaceWithText ("\"x\"");

            auto c = card (product (server.url ("/p.deb"), sha));
            c->beginDownload (false);
            ASSERT_TRUE (finish (*c));
            EXPECT_EQ (c->getMessage(), verified);
            // An empty entry means that the request asked for no range: the download began at the
            // first byte.
            EXPECT_TRUE (server.ranges().strings.getLast().isEmpty());
        }

        TEST_F (DownloadTest, DownloadThatCannotStartSaysSoAndTouchesNothingOutside)
        {
            const auto refused = "http://127.0.0.1:" + juce::String (testing_support::unusedPort());

            struct Case
            {
                const char* what;
                juce::String url;
                juce::String id;
            };

            // Apart from the first, each case would yield a name that leads out of the work
            // folder. JUCE takes a path that begins with a tilde as absolute, so such a name
            // wouldn't be joined to the folder at all. An address ending in a slash falls back on
            // the product's id, which is how the last two get their names.
            const Case cases[] = {
                { "nobody listens", refused + "/p.deb", "oxb" },
                { "dot dot", server.url ("/pkgs/.."), "oxb" },
                { "three dots", server.url ("/pkgs/..."), "oxb" },
                { "one dot", server.url ("/pkgs/."), "oxb" },
                { "tilde", server.url ("/~x.deb"), "oxb" },
                { "tilde alone", server.url ("/~"), "oxb" },
                { "id climbs out", server.url ("/pkgs/"), "../../oxb" },
                { "id is a tilde", server.url ("/pkgs/"), "~" },
            };

            for (auto& testCase : cases)
            {
                SCOPED_TRACE (testCase.what);
                auto p = product (testCase.url, "00", server.url ("/demo.deb"));
                // Replaced after the product is built, since the helper sets a fixed id.
                p.id = testCase.id;
                auto c = card (p);

                c->beginDownload (false);
                ASSERT_TRUE (finish (*c));

                EXPECT_EQ (c->getMessage(), notStarted);
                EXPECT_FALSE (c->getProgressBar().isVisible());
                EXPECT_TRUE (c->getActionButton().isEnabled());
                EXPECT_TRUE (c->getDemoButton().isVisible());
            }

            // Seven of the cases point at this server, and none got as far as a request: the name
            // is judged before anything is sent.
            EXPECT_TRUE (server.requests().isEmpty());

            // Whatever the outcome, nothing of ours was written outside the work folder, and nothing
            // with content inside it. (Desktop libraries keep caches of their own in the home folder.)
            const auto ours = [this] (const juce::File& f)
            {
                return ! f.isAChildOf (workFolder) && f != workFolder
                       && (f.getFileName().contains ("oxb") || f.getFileName().endsWith (".deb"));
            };
            // The home folder is searched through all its levels, its parent only at the top,
            // where a name that climbs too far would land. The id "../../oxb" seen from the work
            // folder leads to the home folder itself.
            for (const auto& root : { home.get(), home.get().getParentDirectory() })
                for (const auto& f : root.findChildFiles (juce::File::findFilesAndDirectories, root == home.get(), "*"))
                    EXPECT_FALSE (ours (f)) << f.getFullPathName();
            for (const auto& f : workFolder.findChildFiles (juce::File::findFilesAndDirectories, true, "*"))
                EXPECT_EQ (f.getSize(), 0) << f.getFullPathName();
            EXPECT_TRUE (openerCalls (0).empty());
            testing_support::expectWorkingFolderEmpty();
        }

        // The bytes arrive beside the package, so an earlier package stays until a verified one replaces it.
        TEST_F (DownloadTest, EarlierPackageStaysUntilAVerifiedOneReplacesIt)
        {
            const auto old = inWorkFolder ("p.deb");
            // Creates the missing parent folders as well; the work folder doesn't exist yet at
            // this point.
            ASSERT_TRUE (old.create().wasOk());
            old.replaceWithText ("an earlier download");

            auto c =
                card (product ("http://127.0.0.1:" + juce::String (testing_support::unusedPort()) + "/p.deb", "00"));
            c->beginDownload (false);
            ASSERT_TRUE (finish (*c));
            EXPECT_EQ (c->getMessage(), notStarted);
            EXPECT_EQ (old.loadFileAsString(), "an earlier download");

            const auto sha = addPackage ("p.deb", 64 * 1024);
            // Three downloads aim at the same file name: one that can't connect, one whose bytes
            // don't match and one that is right. Only the last may touch the earlier package. The
            // wrong and the right digest also lead to separate partial files, so the third doesn't
            // build on the second.
            auto wrong = card (product (server.url ("/p.deb"), sha256Of (patternBytes (10, 3))));
            wrong->beginDownload (false);
            ASSERT_TRUE (finish (*wrong));
            EXPECT_EQ (wrong->getMessage(), notVerified);
            EXPECT_EQ (old.loadFileAsString(), "an earlier download");

            auto right = card (product (server.url ("/p.deb"), sha));
            right->beginDownload (false);
            ASSERT_TRUE (finish (*right));
            EXPECT_EQ (right->getMessage(), verified);
            EXPECT_TRUE (contentsOf (old) == patternBytes (64 * 1024, 1));
        }

        TEST_F (DownloadTest, ServerWithoutLengthLeavesProgressAtZeroAndStillVerifies)
        {
            const auto sha = addPackage ("p.deb", 300 * 1024);
            // Without a length the total is unknown, so no fraction can be given.
            auto c = card (product (server.url ("/nolength/p.deb"), sha));

            c->beginDownload (false);
            ASSERT_TRUE (c->isDownloading());

            double highest = 0.0;
            const auto watch = [&]
            {
                // Sampled at every check while the loop is pumped, so that a value that rises for
                // a moment and falls back can be noticed, not just the one left at the end.
                highest = juce::jmax (highest, c->getProgress());
                return ! c->isDownloading();
            };

            ASSERT_TRUE (testing_support::pumpUntil (watch, 20000));

            EXPECT_EQ (highest, 0.0);
            // Stays at 0 even after success, unlike a download of known length, which ends at 1.
            // The message, not the bar, tells that it is done.
            EXPECT_EQ (c->getProgress(), 0.0);
            EXPECT_EQ (c->getMessage(), verified);
            EXPECT_TRUE (contentsOf (inWorkFolder ("p.deb")) == patternBytes (300 * 1024, 1));
        }

        //==============================================================================
        TEST (PackageFileName, LastSegmentOrNamedFromTheProduct)
        {
            Product p;
            p.id = "oxb";
            p.version = "1.2.0";

            struct Case
            {
                const char* url;
                bool demo;
                const char* expected;
            };

            // Query and fragment are cut off before the last slash is looked for: in
            // "?token=abc&user=x/y" the slash would otherwise give the name "y". Percent escapes
            // are kept as written, so "%2e%2e" doesn't turn into "..". A name made only of dots or
            // starting with a tilde gives an empty string, which means there is no usable name,
            // while dots inside one, as in "a..b", are fine.
            const Case cases[] = {
                { "https://vorlane.com/dl/Oxbel-1.2.0.pkg", false, "Oxbel-1.2.0.pkg" },
                { "https://vorlane.com/dl/OxbelDemo.pkg", true, "OxbelDemo.pkg" },
                { "https://vorlane.com/dl/", false, "oxb-1.2.0.pkg" },
                { "https://vorlane.com/dl/", true, "oxb-Demo.pkg" },
                { "https://vorlane.com/dl/?token=abc", false, "oxb-1.2.0.pkg" },
                { "https://vorlane.com/dl/Oxbel.pkg?token=abc&user=x/y", false, "Oxbel.pkg" },
                { "https://vorlane.com/dl/Oxbel.pkg#part", true, "Oxbel.pkg" },
                { "https://vorlane.com/dl/Oxbel%201.pkg", false, "Oxbel%201.pkg" },
                { "https://vorlane.com/dl/%2e%2e", false, "%2e%2e" },
                { "https://vorlane.com/dl/a..b", false, "a..b" },
                { "https://vorlane.com/dl/..", false, "" },
                { "https://vorlane.com/dl/.", true, "" },
                { "https://vorlane.com/dl/....", false, "" },
                { "https://vorlane.com/dl/~x.pkg", false, "" },
                { "https://vorlane.com/dl/~", false, "" },
            };

            for (auto& testCase : cases)
            {
                SCOPED_TRACE (juce::String (testCase.url) + (testCase.demo ? " (demo)" : ""));
                EXPECT_EQ (packageFileName (p, testCase.url, testCase.demo), testCase.expected);
            }

            // A name built from the product is held to the same rule.
            p.id = "../oxb";
            // Joined with the version this would be "../oxb-1.2.0.pkg", a path that climbs out of
            // the folder.
            EXPECT_EQ (packageFileName (p, "https://vorlane.com/dl/", false), "");
            p.id = "~oxb";
            EXPECT_EQ (packageFileName (p, "https://vorlane.com/dl/", true), "");
        }

        TEST_F (DownloadTest, AddressEndingInSlashNamesTheFilesFromTheProduct)
        {
            // The test server answers a path behind the file's name with the file itself.
            const auto pkgSha = addPackage ("full.pkg", 64 * 1024, 1);
            const auto demoSha = addPackage ("demo.pkg", 64 * 1024, 2);
            // Both addresses end in a slash, so their last segment is empty and the names come
            // from the id: "oxb-1.2.0.pkg" and "oxb-Demo.pkg". The two packages have different
            // seeds, so a mix-up between them would show in the content.
            auto c = card (product (server.url ("/full.pkg/"), pkgSha, server.url ("/demo.pkg/"), demoSha));

#if JUCE_LINUX
            // Those names are macOS packages: a product without a Linux build offers them nowhere here.
            EXPECT_FALSE (c->getActionButton().isVisible());
            EXPECT_FALSE (c->getDemoButton().isVisible());
            EXPECT_EQ (c->getMessage(), "not available for linux");
            // The hidden buttons aren't the only barrier: a direct start of either kind has to be
            // ignored as well.
            c->beginDownload (true);
            c->beginDownload (false);
            EXPECT_FALSE (c->isDownloading());
            EXPECT_TRUE (server.requests().isEmpty());
            // Everything below runs on the other platforms only.
            return;
#endif

            c->getDemoButton().triggerClick();
            // As with every click here, the request is awaited first, because finish would be
            // satisfied by a card that hasn't begun.
            ASSERT_TRUE (testing_support::pumpUntil ([&] { return server.requests().size() == 1; }));
            ASSERT_TRUE (finish (*c));
            EXPECT_EQ (c->getMessage(), verified);
            EXPECT_TRUE (contentsOf (inWorkFolder ("oxb-Demo.pkg")) == patternBytes (64 * 1024, 2));

            c->getActionButton().triggerClick();
            ASSERT_TRUE (testing_support::pumpUntil ([&] { return server.requests().size() == 2; }));
            ASSERT_TRUE (finish (*c));
            EXPECT_EQ (c->getMessage(), verified);
            EXPECT_TRUE (contentsOf (inWorkFolder ("oxb-1.2.0.pkg")) == patternBytes (64 * 1024, 1));

            const auto calls = openerCalls (2);
            ASSERT_EQ (calls.size(), 2u);
            // In the order of the clicks, demo first.
            EXPECT_EQ (calls[0], juce::StringArray (inWorkFolder ("oxb-Demo.pkg").getFullPathName()));
            EXPECT_EQ (calls[1], juce::StringArray (inWorkFolder ("oxb-1.2.0.pkg").getFullPathName()));
        }

        TEST_F (DownloadTest, QueryGoesToTheServerButNotIntoTheFileName)
        {
            const auto sha = addPackage ("p.deb", 64 * 1024);
            auto c = card (product (server.url ("/p.deb?token=a1b2&user=me"), sha));

            c->beginDownload (false);
            ASSERT_TRUE (finish (*c));

            EXPECT_EQ (c->getMessage(), verified);
            EXPECT_TRUE (inWorkFolder ("p.deb").existsAsFile());
            // The server saw the address whole, query included, while the file is just "p.deb".
            EXPECT_EQ (server.requests(), juce::StringArray ("/p.deb?token=a1b2&user=me"));
        }

        //==============================================================================
        TEST_F (DownloadTest, StateWhileDownloading)
        {
            const auto sha = addPackage ("p.deb", 256 * 1024);

            struct Case
            {
                const char* what;
                juce::String installed;
                juce::String text, style;
            };

            const Case cases[] = {
                { "not installed", {}, "INSTALL", "solid" },
                { "older installed", "1.0.0", "UPDATE", "solid" },
            };

            for (auto& testCase : cases)
            {
                SCOPED_TRACE (testCase.what);
                // The server sends this size in 16 chunks, so at 60 ms apiece the transfer lasts
                // about a second, long enough for the checks below to run while it is under way.
                auto c = card (product (server.url ("/slow/p.deb?ms=60"), sha, server.url ("/demo.deb")));
                c->setInstalled ({ testCase.installed });
                // Without a Linux build there is nothing to remove on Linux.
                ASSERT_TRUE (c->getRemoveButton().isVisible() || c->getDemoButton().isVisible()
                             || (testing_support::onLinux && testCase.installed.isNotEmpty()));

                // The server lives through both cases, so its requests are counted from here.
                const auto requestsBefore = server.requests().size();
                c->beginDownload (false);
                // Nothing has been pumped since the start, so this and the checks below show that
                // the card changes its state within beginDownload itself.
                ASSERT_TRUE (c->isDownloading());

                EXPECT_FALSE (c->getActionButton().isEnabled());
                EXPECT_EQ (c->getActionButton().getButtonText(), testCase.text);
                EXPECT_EQ (c->getActionButton().getProperties()["style"].toString(), testCase.style);
                EXPECT_FALSE (c->getRemoveButton().isVisible());
                EXPECT_FALSE (c->getDemoButton().isVisible());
                EXPECT_TRUE (c->getProgressBar().isVisible());
                EXPECT_EQ (c->getMessage(), "downloading...");

                // A second start while one runs does nothing at all.
                c->beginDownload (true);
                c->beginDownload (false);

                // Nor does the main screen's refresh bring the buttons back.
                c->update();
                EXPECT_FALSE (c->getActionButton().isEnabled());
                EXPECT_FALSE (c->getRemoveButton().isVisible());
                EXPECT_FALSE (c->getDemoButton().isVisible());
                EXPECT_TRUE (c->getProgressBar().isVisible());

                // The bar moves while the bytes come in.
                EXPECT_TRUE (
                    testing_support::pumpUntil ([&] { return c->getProgress() > 0.0 && c->getProgress() < 1.0; }));
                EXPECT_TRUE (c->isDownloading());

                ASSERT_TRUE (finish (*c));
                EXPECT_EQ (c->getMessage(), verified);
                // One more request, not three: the two further starts sent nothing, neither for
                // the demo nor for the package.
                EXPECT_EQ (server.requests().size(), requestsBefore + 1);
            }
        }

        TEST_F (DownloadTest, TwoCardsDownloadSideBySide)
        {
            const auto shaA = addPackage ("a.deb", 256 * 1024, 1);
            addPackage ("b.deb", 256 * 1024, 2);

            auto a = card (product (server.url ("/slow/a.deb?ms=40"), shaA));
            // At 16 chunks 40 ms apart each transfer takes more than half a second, so the two
            // overlap.
            auto bProduct = product (server.url ("/slow/b.deb?ms=40"), shaA); // a's digest: b can't match it
            bProduct.id = "oxc";
            auto b = card (bProduct);

            a->beginDownload (false);
            b->beginDownload (false);
            EXPECT_TRUE (a->isDownloading() && b->isDownloading());

            // Waits for both at once, since either may end first.
            ASSERT_TRUE (
                testing_support::pumpUntil ([&] { return ! a->isDownloading() && ! b->isDownloading(); }, 20000));

            EXPECT_EQ (a->getMessage(), verified);
            EXPECT_EQ (b->getMessage(), notVerified);
            EXPECT_TRUE (contentsOf (inWorkFolder ("a.deb")) == patternBytes (256 * 1024, 1));
            EXPECT_FALSE (inWorkFolder ("b.deb").exists());

            const auto calls = openerCalls (1);
            // Only the package that matched reaches the opener; the other card's failure neither
            // stops it nor adds a call.
            ASSERT_EQ (calls.size(), 1u);
            EXPECT_EQ (calls[0], juce::StringArray (inWorkFolder ("a.deb").getFullPathName()));
        }

        TEST_F (DownloadTest, DestroyedCardStopsItsTransfer)
        {
            // 16 chunks 3 s apart: the transfer would run for most of a minute.
            const auto sha = addPackage ("p.deb", 256 * 1024);

            // One whole download first, so that the timer thread and whatever else lives on exists already.
            auto warmUp = card (product (server.url ("/p.deb"), sha));
            warmUp->beginDownload (false);
            ASSERT_TRUE (finish (*warmUp));
            openerCalls (1);
            // The baseline for the comparison below. Threads that start with the first download
            // and stay would otherwise look like a leak of the second.
            const auto threadsBefore = threadCount();

            auto c = card (product (server.url ("/slow/p.deb?ms=3000"), sha));
            c->beginDownload (false);
            ASSERT_TRUE (c->isDownloading());
            // Time enough to connect and receive the first bytes, yet far from the second chunk at
            // three seconds.
            testing_support::pumpFor (300);

            EXPECT_EQ (connectionsTo (server.port()), 1);
            EXPECT_GT (threadCount(), threadsBefore);

            const auto started = juce::Time::getMillisecondCounterHiRes();
            // The next chunk may be almost three seconds off, so staying under one second means
            // that the waiting read is broken off and not sat out.
            c.reset();
            const auto destroyMs = juce::Time::getMillisecondCounterHiRes() - started;

            // The transfer's thread is joined before the card is gone.
            EXPECT_LT (destroyMs, 1000.0);
            // Looked at straight away, with no pumping in between: the socket has to be closed by
            // the time the destructor returns.
            EXPECT_EQ (connectionsTo (server.port()), 0);
            // Not an exact match, because a background thread of the first download may have ended
            // in the meantime.
            EXPECT_LE (threadCount(), threadsBefore);

            // What arrived stays for a later resume, under a name that is not the package's.
            const auto partial = partialOf (product (server.url ("/slow/p.deb?ms=3000"), sha));
            EXPECT_TRUE (partial.existsAsFile());
            EXPECT_GT (partial.getSize(), 0);
            EXPECT_LT (partial.getSize(), (juce::int64) 256 * 1024);
            // The one call is that of the first, complete download.
            EXPECT_EQ (openerCalls (1).size(), 1u);
        }

        // "cancel" ends the transfer within a second and keeps what arrived; the next press resumes it.
        TEST_F (DownloadTest, CancelStopsTheTransferAndTheNextPressResumes)
        {
            const auto sha = addPackage ("p.deb", 256 * 1024);
            // On the first request the server sends 65536 bytes and then goes quiet, so the
            // transfer can't finish by itself before it is cancelled.
            auto c = card (product (server.url ("/stallonce/65536/p.deb"), sha));
            const auto partial = partialOf (c->getProduct());

            c->beginDownload (false);
            ASSERT_TRUE (c->getCancelButton().isVisible());
            // Some bytes have to be in before the cancel, or there would be nothing to resume.
            ASSERT_TRUE (testing_support::pumpUntil ([&] { return c->getProgress() > 0.0; }));

            const auto started = juce::Time::getMillisecondCounterHiRes();
            c->getCancelButton().triggerClick();
            // Pumps until the socket itself is closed, which is a stronger sign than the card's
            // state: a card could look idle while its transfer still hung on.
            ASSERT_TRUE (testing_support::pumpUntil ([&] { return connectionsTo (server.port()) == 0; }, 1000));
            EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - started, 1000.0);

            EXPECT_FALSE (c->isDownloading());
            EXPECT_EQ (c->getMessage(), "download stopped - press again to resume");
            EXPECT_FALSE (c->getCancelButton().isVisible());
            EXPECT_FALSE (c->getProgressBar().isVisible());
            EXPECT_TRUE (c->getActionButton().isEnabled());
            const auto kept = partial.getSize();
            EXPECT_EQ (kept, 65536);
            EXPECT_TRUE (openerCalls (0).empty());

            c->getActionButton().triggerClick();
            ASSERT_TRUE (testing_support::pumpUntil ([&] { return server.requests().size() == 2; }));
            ASSERT_TRUE (finish (*c));
            // Entry 0 belongs to the stalled request and entry 1 to this one, which asks for
            // "bytes=65536-".
            EXPECT_EQ (server.ranges()[1], "bytes=" + juce::String (kept) + "-");
            EXPECT_EQ (c->getMessage(), verified);
            EXPECT_TRUE (contentsOf (inWorkFolder ("p.deb")) == patternBytes (256 * 1024, 1));
            EXPECT_EQ (openerCalls (1).size(), 1u);
        }

        //==============================================================================
        // A full disk: the write fails part way. That is no connection problem, and the half file goes.
        TEST_F (DownloadTest, WriteThatFailsSaysSoAndRemovesThePartialFile)
        {
            const auto sha = addPackage ("p.deb", 2 * 1024 * 1024);
            auto c = card (product (server.url ("/p.deb"), sha));
            const auto partial = partialOf (c->getProduct());

            {
                // The package is eight times the limit, so the write fails after a good start. The
                // limit ends with this block, before the checks and the opener's log are dealt
                // with.
                testing_support::ScopedFileSizeLimit limit (256 * 1024);
                c->beginDownload (false);
                ASSERT_TRUE (finish (*c));
            }

            EXPECT_EQ (c->getMessage(), "download failed - couldn't write to " + workFolder.getFullPathName());
            // Unlike a broken connection, a failed write leaves nothing to resume: on a full disk
            // the half file would only go on taking up room. The file that goes with it is removed
            // too.
            EXPECT_FALSE (partial.exists());
            EXPECT_FALSE (partial.getSiblingFile (PartialFile::validatorNameFor (partial.getFileName())).exists());
            EXPECT_FALSE (inWorkFolder ("p.deb").exists());
            EXPECT_TRUE (c->getActionButton().isEnabled());
            EXPECT_TRUE (openerCalls (0).empty());
        }

        // Two products whose packages share a file name: side by side they don't spoil each other's
        // bytes, and the second never replaces the first, which may still be open in the installer.
        TEST_F (DownloadTest, ProductsWithTheSameFileNameKeepTheirOwnPackages)
        {
            // The names given to addPackage below contain these folders, so they are made first.
            serverRoot.getChildFile ("a").createDirectory();
            serverRoot.getChildFile ("b").createDirectory();
            const auto shaA = addPackage ("a/installer.deb", 300 * 1024, 1);
            const auto shaB = addPackage ("b/installer.deb", 300 * 1024, 2);

            // One model, one delivery: it knows which product each package it placed belongs to.
            auto bProduct = product (server.url ("/slow/b/installer.deb?ms=20"), shaB);
            bProduct.id = "frn";
            // Declared before the cards and so destroyed after them. The other tests give each
            // card a model of its own through card(); with two separate ones neither delivery
            // would know of the other's package.
            AppliedProducts model;
            model.prepare();
            model.apply ({ product (server.url ("/slow/a/installer.deb?ms=20"), shaA), bProduct });
            auto a = std::make_unique<ProductCard> (fonts, model, "oxb");
            auto b = std::make_unique<ProductCard> (fonts, model, "frn");

            a->beginDownload (false);
            b->beginDownload (false);
            ASSERT_TRUE (
                testing_support::pumpUntil ([&] { return ! a->isDownloading() && ! b->isDownloading(); }, 20000));

            EXPECT_EQ (a->getMessage(), verified);
            EXPECT_EQ (b->getMessage(), verified);
            // Both addresses end in "installer.deb", so one of the packages has to be placed under
            // a different name.
            EXPECT_NE (a->getTarget(), b->getTarget());
            EXPECT_TRUE (contentsOf (a->getTarget()) == patternBytes (300 * 1024, 1));
            EXPECT_TRUE (contentsOf (b->getTarget()) == patternBytes (300 * 1024, 2));
            EXPECT_EQ (openerCalls (2).size(), 2u);

            // The same product again replaces its own package.
            const auto first = a->getTarget();
            a->beginDownload (false);
            ASSERT_TRUE (finish (*a));
            // The file is there already, but it belongs to this product, so it is replaced in
            // place and not set aside under another name.
            EXPECT_EQ (a->getTarget(), first);
        }

        //==============================================================================
        TEST_F (DownloadTest, RefusedOpenerNamesThePackageToOpenByHand)
        {
            const auto sha = addPackage ("p.deb", 64 * 1024);
            testing_support::TempFolder emptyBin;
            // Replaces the whole PATH, the fixture's folder included, so neither the recording
            // tool nor a real xdg-open can be found. The old value comes back before the empty
            // folder is deleted.
            testing_support::ScopedEnv path ("PATH", emptyBin.get().getFullPathName());

            auto c = card (product (server.url ("/p.deb"), sha));
            c->beginDownload (false);
            ASSERT_TRUE (finish (*c));

            const auto package = inWorkFolder ("p.deb");
            // The download itself succeeded and was verified, so the package stays and the message
            // gives its full path.
            EXPECT_EQ (c->getMessage(), "couldn't open the installer - open " + package.getFullPathName());
            EXPECT_TRUE (package.existsAsFile());
            EXPECT_TRUE (c->getActionButton().isEnabled());
            EXPECT_TRUE (openerCalls (0).empty());
        }

        // A server that answers with headers and then says nothing more. The framework waits for the
        // first bytes of the body before it hands over a task, with no time-out: on the message
        // thread that would freeze the window for good.
        TEST_F (DownloadTest, SilentServerDoesNotFreezeTheMessageThread)
        {
            // A server of its own, held by pointer, so that the test can take it down in the
            // middle; the fixture's server lasts until the test ends.
            auto stalled = std::make_unique<testing_support::HttpTestServer> (serverRoot);
            auto c = card (product (stalled->url ("/stall"), "00"));

            // Ends the wait from outside after a while, so that a failure here does not hang the run.
            juce::WaitableEvent returned;
            const auto endTheWait = [&]
            {
                // Waits up to eight seconds for beginDownload to return. If it doesn't, taking the
                // server down ends the connection and frees the message thread, and the time check
                // below then fails instead of the run hanging.
                if (! returned.wait (8000))
                    stalled.reset();
            };
            std::thread watchdog (endTheWait);

            const auto started = juce::Time::getMillisecondCounterHiRes();
            c->beginDownload (false);
            const auto blockedMs = juce::Time::getMillisecondCounterHiRes() - started;
            returned.signal();
            // Joined before the first check and before stalled is used again: the other thread may
            // reset the same pointer, and a std::thread destroyed unjoined would end the whole
            // program.
            watchdog.join();

            // Well below the eight seconds, so a start that came back only because the server was
            // taken down can't pass.
            EXPECT_LT (blockedMs, 2000.0);
            EXPECT_EQ (c->getMessage(), "downloading...");

            // The card stays responsive and goes away without waiting for the silent server.
            testing_support::pumpFor (500);
            EXPECT_TRUE (c->isDownloading());
            const auto destroyStarted = juce::Time::getMillisecondCounterHiRes();
            // The server is still silent here, so the destructor can't count on any answer to end
            // its wait.
            c.reset();
            EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - destroyStarted, 2000.0);

            // Once the server goes, the abandoned connection is let go without a card to return to.
            stalled.reset();
            // Keeps the loop running so that anything the dropped connection still posts is
            // delivered now, with the card gone, and trouble from it shows within this test.
            testing_support::pumpFor (1500);
        }

    } // namespace
} // namespace vorcenter
