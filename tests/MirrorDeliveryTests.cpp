// Downloads from mirrors before the site, and a mirror made from the site: nginx serves the mirror.
#include "MirrorTesting.h"
#include "TestMessageLoop.h"
#include "TestRoots.h"
#include "TestSupport.h"

#include "net/Sha256.h"
#include "products/Delivery.h"
#include "products/MirrorMaker.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace vorcenter
{
    using testing_support::HttpTestServer;
    using testing_support::NginxTestServer;
    using testing_support::patternBytes;
    using testing_support::pumpUntil;
    using testing_support::TempFolder;

    namespace
    {
        constexpr size_t packageSize = 256 * 1024;

        // Hashes the whole block in one go and gives the digest as hex text, the form in which
        // both the order below and the catalogue's Sha256 fields carry it.
        juce::String sha256Of (const juce::MemoryBlock& block)
        {
            Sha256 sha;
            sha.update (block.getData(), block.getSize());
            return sha.finishHex();
        }

        // Writes the bytes under the folder, making parent folders first and replacing what was
        // there. It returns void because gtest's ASSERT macros need that; a failure ends only this
        // helper, and the calling test runs on with the failure recorded.
        void put (const juce::File& folder, const juce::String& path, const juce::MemoryBlock& bytes)
        {
            const auto file = folder.getChildFile (path);
            ASSERT_TRUE (file.getParentDirectory().createDirectory());
            ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
        }

        // With environmentSet the mirror list comes from this text. Several addresses are parted
        // by a space, and the tests rely on their being tried in that order.
        MirrorList::Places listOf (const juce::String& addresses)
        {
            MirrorList::Places places;
            places.environmentSet = true;
            places.environment = addresses;
            return places;
        }

        // A site on the test server, a mirror folder that nginx serves, and a delivery that tries the mirrors.
        class MirrorDelivery : public ::testing::Test
        {
        protected:
            // The digest and size are those of the genuine bytes, whatever a test puts on the
            // mirror. The address is the site's own plus a path, and that path is what the mirror
            // folder repeats.
            Delivery::Order order (const juce::String& siteAddress) const
            {
                Product p;
                p.id = "oxb";
                p.name = "Oxbel";
                p.version = "1.2.0";
                p.downloads.package = { siteAddress + "/dl/Oxbel-1.2.0.pkg", genuineDigest, (juce::int64) packageSize };
                return Delivery::Order::of (p, Delivery::Kind::package);
            }

            // Turns the asynchronous delivery into a plain call: it pumps the message loop until
            // the callback has filled the outcome, for at most 60000 ms. A ticket of 0 means the
            // request was not taken up. After a timeout the caller gets a default Outcome along
            // with the recorded failure.
            Delivery::Outcome deliver (Delivery& delivery, const Delivery::Order& o) const
            {
                std::optional<Delivery::Outcome> outcome;
                const auto request = delivery.start (o, [&] (const Delivery::Outcome& got) { outcome = got; });
                EXPECT_NE (request.ticket, 0) << request.message;
                EXPECT_TRUE (pumpUntil ([&] { return outcome.has_value(); }, 60000));
                return outcome.value_or (Delivery::Outcome());
            }

            // Members are built from the top down and destroyed from the bottom up, so the order
            // of these declarations matters: folders come before the content put in them, and
            // content before the servers that serve it.
            testing_support::TempHome home;
            TempFolder site, mirror, work;
            // Both blocks have the same length and differ only in their pattern, so a wrong file
            // can't be told by its size; the digest has to find it.
            const juce::MemoryBlock genuine = patternBytes (packageSize, 1), wrong = patternBytes (packageSize, 2);
            const juce::String genuineDigest = sha256Of (genuine);
            // A member only so that its initialiser runs at this point: the package is on the site
            // before the server below starts. The lambda returns true because a member needs a
            // value.
            const bool placed = [this]
            {
                put (site.get(), "dl/Oxbel-1.2.0.pkg", genuine);
                return true;
            }();
            HttpTestServer server { site.get() };
            NginxTestServer nginx { mirror.get() };
        };

        // Each row gives the requests the site should see: 0 when the mirror's bytes match the
        // order's digest, 1 when they are wrong or missing. In all five rows the delivery must
        // still end with the genuine package.
        TEST_F (MirrorDelivery, AGoodMirrorSparesTheSiteAndAWrongOneCostsOneTry)
        {
            const struct
            {
                const char* what;
                const juce::MemoryBlock* onMirror; // nullptr: not there
                bool fromFolder; // a file:// mirror instead of nginx
                int siteRequests;
            } cases[] = {
                { "genuine on nginx", &genuine, false, 0 },   { "genuine in a folder", &genuine, true, 0 },
                { "wrong bytes on nginx", &wrong, false, 1 }, { "wrong bytes in a folder", &wrong, true, 1 },
                { "missing on nginx", nullptr, false, 1 },
            };

            for (const auto& c : cases)
            {
                SCOPED_TRACE (c.what);
                // The rows share one mirror folder, so the file of the row before is taken away
                // first. Without this the last row, where the file should be missing, would find
                // the wrong bytes left by the fourth.
                mirror.get().getChildFile ("dl/Oxbel-1.2.0.pkg").deleteFile();

                if (c.onMirror != nullptr)
                    put (mirror.get(), "dl/Oxbel-1.2.0.pkg", *c.onMirror);

                // Both servers log requests across the whole loop, so each row compares against
                // the count at its start. In the third row, for example, the site goes from 0 to 1
                // and nginx from 1 to 2.
                const auto siteBefore = server.requests().size();
                const auto mirrorBefore = nginx.requests().size();
                // Every row gets a work folder named after itself, so a package delivered by an
                // earlier row can't stand in for this one's download.
                Delivery delivery (work.get().getChildFile (c.what), Delivery::Limits(),
                                   Delivery::Opening::leaveForCaller);
                delivery.useMirrors (server.url ({}), listOf (c.fromFolder ? "file://" + mirror.get().getFullPathName()
                                                                           : nginx.url ("/")));
                const auto outcome = deliver (delivery, order (server.url ({})));

                EXPECT_TRUE (outcome.delivered) << outcome.message;
                EXPECT_EQ (testing_support::contentsOf (outcome.file), genuine);
                EXPECT_EQ (server.requests().size() - siteBefore, c.siteRequests);
                // A missing file still costs nginx one request, since it has to be asked to answer
                // that the file isn't there. Only a folder mirror leaves its log untouched.
                EXPECT_EQ (nginx.requests().size() - mirrorBefore, c.fromFolder ? 0 : 1);

                // Nothing of the mirror's answer is left beside the package.
                for (const auto& left : delivery.getFolder().findChildFiles (juce::File::findFiles, false, "*.part*"))
                    ADD_FAILURE() << left.getFullPathName();
            }
        }

        // The first address has no listener, so connecting to it fails and the second mirror must
        // supply the package. The site's log stays empty until the order with a query is made.
        TEST_F (MirrorDelivery, ARefusedMirrorIsPassedOverAndAnAddressOffTheLayoutGoesToTheSite)
        {
            Delivery delivery (work.get(), Delivery::Limits(), Delivery::Opening::leaveForCaller);
            delivery.useMirrors (
                server.url ({}),
                listOf ("http://127.0.0.1:" + juce::String (testing_support::unusedPort()) + " " + nginx.url ({})));
            put (mirror.get(), "dl/Oxbel-1.2.0.pkg", genuine);
            EXPECT_TRUE (deliver (delivery, order (server.url ({}))).delivered);
            EXPECT_EQ (server.requests().size(), 0);

            // With a query the address has no place on a mirror: the site alone is asked.
            auto withQuery = order (server.url ({}));
            withQuery.address += "?v=2";
            // A name of its own keeps this delivery apart from the package the first one left in
            // the same work folder.
            withQuery.fileName = "Oxbel-q.pkg";
            EXPECT_TRUE (deliver (delivery, withQuery).delivered);
            EXPECT_EQ (server.requests(), juce::StringArray ("/dl/Oxbel-1.2.0.pkg?v=2"));
        }

        // Bytes that came from a mirror are continued from that mirror alone, never from the site.
        TEST_F (MirrorDelivery, AResumeContinuesFromTheSameSourceOnly)
        {
            // This mirror has its own server, so its log of ranges holds nothing but the two
            // attempts made here.
            TempFolder flaky;
            put (flaky.get(), "dl/Oxbel-1.2.0.pkg", genuine);
            HttpTestServer flakyServer (flaky.get());
            const auto offlineSite = "http://127.0.0.1:" + juce::String (testing_support::unusedPort());
            const auto mirrorAddress = flakyServer.url ("/closeonce/100000");

            Delivery delivery (work.get(), Delivery::Limits(), Delivery::Opening::leaveForCaller);
            delivery.useMirrors (offlineSite, listOf (mirrorAddress));
            // The same order is used for both attempts, with the same delivery and work folder, so
            // that the second can find what the first left behind.
            const auto o = order (offlineSite);

            // The mirror breaks off, the site can't be reached: the mirror's bytes wait under a name of their own.
            const auto first = deliver (delivery, o);
            EXPECT_FALSE (first.delivered);
            // This is the name under which a partial download from the site would wait. It must
            // stay free, or a later attempt could join the mirror's bytes to the site's.
            EXPECT_FALSE (delivery.partialFileFor (o).exists());

            const auto second = deliver (delivery, o);
            EXPECT_TRUE (second.delivered) << second.message;
            EXPECT_EQ (testing_support::contentsOf (second.file), genuine);
            // Two requests in all: the first asks for the file from its start, the second for a
            // range. A range beginning at 0 would be a fresh download, so the start must be
            // something else; the contents checked above show that the two pieces fit together.
            ASSERT_EQ (flakyServer.ranges().size(), 2);
            EXPECT_EQ (flakyServer.ranges()[0], "");
            EXPECT_TRUE (flakyServer.ranges()[1].startsWith ("bytes=")) << flakyServer.ranges()[1];
            EXPECT_NE (flakyServer.ranges()[1], "bytes=0-");
        }
    } // namespace
} // namespace vorcenter

namespace vorcenter
{
    namespace
    {
        using testing_support::RootKey;
        using testing_support::signatureLines;

        // A keyed site with a second root, two products for two systems, one package on another host.
        class MirrorMaking : public ::testing::Test
        {
        protected:
            // Puts a signed catalogue on the site and returns its exact text for comparison. Each
            // call raises the serial, so a second publish in one test is newer than the first. It
            // is signed with c alone, which the maker can accept only by way of root 2.
            juce::String publish (bool withBracken)
            {
                const auto expires =
                    testing_support::isoUtc (juce::Time::getCurrentTime() + juce::RelativeTime::days (7));
                // Gives three JSON members without braces or a trailing comma, so that the caller
                // can join them. For the key pkg and the mac block they are pkgUrl, pkgSha256 and
                // pkgSize, the last being 1000.
                const auto download = [] (const char* key, const juce::String& url, const juce::MemoryBlock& bytes)
                {
                    return "\"" + juce::String (key) + "Url\":\"" + url + "\",\"" + key + "Sha256\":\""
                           + sha256Of (bytes) + "\",\"" + key + "Size\":" + juce::String ((int) bytes.getSize());
                };

                juce::String text = "{\"serial\":" + juce::String (++serial) + ",\"expires\":\"" + expires
                                    + "\",\"products\":[{\"id\":\"oxb\",\"name\":\"Oxbel\",\"version\":\"2\","
                                    + download ("pkg", server.url ("/dl/Oxbel-2.pkg"), mac) + ",\"linux\":{"
                                    + download ("pkg", server.url ("/dl/Oxbel-2.tar.gz"), linuxPackage) + ","
                                    + download ("demo", server.url ("/dl/Oxbel-2-demo.tar.gz"), demo)
                                    + ",\"bundles\":[\"clap/Oxbel.clap\"]}}";

                // This package lies on the other server, and its address is escaped:
                // Bracken%201.tar.gz is the file "Bracken 1.tar.gz". Leaving the product out later
                // is what gives pruning something to remove.
                if (withBracken)
                    text << ",{\"id\":\"brk\",\"name\":\"Bracken\",\"version\":\"1\",\"linux\":{"
                         << download ("pkg", cdn.url ("/files/Bracken%201.tar.gz"), bracken)
                         << ",\"bundles\":[\"clap/Bracken.clap\"]}}";

                text << "]}";
                put (site.get(), "center/manifest.json",
                     juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8()));
                // The signature covers the exact bytes, so it is made only after the closing
                // brackets are in place.
                const auto sig = signatureLines (text, { &c });
                put (site.get(), "center/manifest.json.sig",
                     juce::MemoryBlock (sig.toRawUTF8(), sig.getNumBytesAsUTF8()));
                return text;
            }

            // Trust starts from the built-in key alone, and the settings file is the same for
            // every run within a test, as it would be on one machine.
            MirrorMaker::Summary make (bool prune)
            {
                return testing_support::makeMirror (server.url ({}), built.pair.publicKeyBase64,
                                                    config.get().getChildFile ("settings.json"), mirror.get(), prune);
            }

            juce::MemoryBlock at (const juce::String& path) const
            {
                return testing_support::contentsOf (mirror.get().getChildFile (path));
            }

            TempFolder config, site, elsewhere, mirror;
            // Sizes and patterns all differ, so a file saved under another's name shows up when
            // contents are compared.
            const juce::MemoryBlock mac = patternBytes (1000, 3), linuxPackage = patternBytes (300000, 4),
                                    demo = patternBytes (2000, 5), bracken = patternBytes (5000, 6);
            HttpTestServer server { site.get() }, cdn { elsewhere.get() };
            const RootKey built = RootKey::make(), r = RootKey::make(), c = RootKey::make();
            juce::int64 serial = 0;
            juce::String root2;

            // Root 2 names r as its root key and c as the catalogue's key. It is signed by built,
            // which vouches for the change, and by r, its own key. No catalogue is published here;
            // each test does that itself.
            void SetUp() override
            {
                put (site.get(), "dl/Oxbel-2.pkg", mac);
                put (site.get(), "dl/Oxbel-2.tar.gz", linuxPackage);
                put (site.get(), "dl/Oxbel-2-demo.tar.gz", demo);
                put (elsewhere.get(), "files/Bracken 1.tar.gz", bracken);
                root2 = testing_support::rootText ({ 2, {}, { &r }, 1, { &c }, 1 });
                const auto sig = signatureLines (root2, { &built, &r });
                put (site.get(), "center/root/2.json",
                     juce::MemoryBlock (root2.toRawUTF8(), root2.getNumBytesAsUTF8()));
                put (site.get(), "center/root/2.json.sig",
                     juce::MemoryBlock (sig.toRawUTF8(), sig.getNumBytesAsUTF8()));
            }
        };

        TEST_F (MirrorMaking, WritesTheSitesLayoutAndASecondRunFetchesNothing)
        {
            const auto catalogue = publish (true);
            const auto first = make (false);
            EXPECT_EQ (first.outcome, MirrorMaker::Outcome::done) << first.problems.joinIntoString ("\n");
            // Only packages count as fetched: three of Oxbel's and one of Bracken's, 1000 + 300000
            // + 2000 + 5000 = 308000 bytes. The catalogue, the root and their signatures are not
            // in the figures.
            EXPECT_EQ (first.fetched, 4);
            EXPECT_EQ (first.kept, 0);
            EXPECT_EQ (first.bytesFetched,
                       (juce::int64) (mac.getSize() + linuxPackage.getSize() + demo.getSize() + bracken.getSize()));

            EXPECT_EQ (at ("dl/Oxbel-2.pkg"), mac);
            EXPECT_EQ (at ("dl/Oxbel-2.tar.gz"), linuxPackage);
            EXPECT_EQ (at ("dl/Oxbel-2-demo.tar.gz"), demo);
            // A file from another host goes under center/hosts in a folder named host_port, with
            // its path unescaped. The site's own files keep the paths they have there.
            EXPECT_EQ (at ("center/hosts/127.0.0.1_" + juce::String (cdn.port()) + "/files/Bracken 1.tar.gz"), bracken);
            EXPECT_EQ (at ("center/manifest.json").toString(), catalogue);
            EXPECT_EQ (at ("center/manifest.json.sig"),
                       testing_support::contentsOf (site.get().getChildFile ("center/manifest.json.sig")));
            EXPECT_EQ (at ("center/root/2.json").toString(), root2);
            EXPECT_EQ (at ("center/root/2.json.sig"),
                       testing_support::contentsOf (site.get().getChildFile ("center/root/2.json.sig")));
            // Readable by everyone, so that a web server running as another user can serve the
            // folder.
            EXPECT_EQ (testing_support::fileMode (mirror.get().getChildFile ("dl/Oxbel-2.tar.gz")), 0644);

            const auto siteBefore = server.requests().size();
            const auto second = make (false);
            EXPECT_EQ (second.outcome, MirrorMaker::Outcome::done);
            EXPECT_EQ (second.fetched, 0);
            EXPECT_EQ (second.kept, 4);

            // The second run may ask the site again for the catalogue and the roots, all under
            // /center/, but for no package. The loop starts at the old count, so it looks only at
            // the requests of that run.
            for (int i = siteBefore; i < server.requests().size(); ++i)
                EXPECT_TRUE (server.requests()[i].startsWith ("/center/")) << server.requests()[i];

            // A file gone wrong in the folder is fetched again, and only that one.
            put (mirror.get(), "dl/Oxbel-2-demo.tar.gz", mac);
            const auto third = make (false);
            EXPECT_EQ (third.fetched, 1);
            EXPECT_EQ (at ("dl/Oxbel-2-demo.tar.gz"), demo);
        }

        TEST_F (MirrorMaking, PruneRemovesOnlyWhatItWroteAndTheCatalogueNoLongerNames)
        {
            publish (true);
            ASSERT_EQ (make (false).outcome, MirrorMaker::Outcome::done);

            // Built at run time because the port is known only once the server has started.
            const auto brackenPath = "center/hosts/127.0.0.1_" + juce::String (cdn.port()) + "/files/Bracken 1.tar.gz";
            put (mirror.get(), "index.html", juce::MemoryBlock ("the lab's page", 14));

            // In the place of a file it wrote, a link to something of someone else's.
            TempFolder outside;
            // If the maker wrote or removed through the link, this file outside the mirror would
            // change; its text is checked at the end.
            const auto precious = outside.get().getChildFile ("precious");
            precious.replaceWithText ("keep me");
            mirror.get().getChildFile ("dl/Oxbel-2-demo.tar.gz").deleteFile();
            ASSERT_EQ (::symlink (precious.getFullPathName().toRawUTF8(),
                                  mirror.get().getChildFile ("dl/Oxbel-2-demo.tar.gz").getFullPathName().toRawUTF8()),
                       0);

            // The new catalogue drops Bracken but still names all three Oxbel files, so its
            // package is the only one pruning may take.
            publish (false);
            const auto kept = make (false);
            EXPECT_TRUE (mirror.get().getChildFile (brackenPath).existsAsFile()) << "without --prune nothing goes";
            EXPECT_EQ (kept.removed, 0);

            const auto pruned = make (true);
            // One file goes, Bracken's package. The page index.html is not in the catalogue
            // either, but the maker didn't write it, so it stays.
            EXPECT_EQ (pruned.removed, 1);
            EXPECT_FALSE (mirror.get().getChildFile (brackenPath).exists());
            EXPECT_TRUE (mirror.get().getChildFile ("index.html").existsAsFile());
            EXPECT_EQ (precious.loadFileAsString(), "keep me");
            EXPECT_EQ (at ("dl/Oxbel-2-demo.tar.gz"), demo) << "the link was replaced by the verified file";
        }

        TEST_F (MirrorMaking, ACatalogueThatIsNotAdmittedWritesNothing)
        {
            const auto text = publish (true);
            const auto other = RootKey::make();
            const auto sig = signatureLines (text, { &other });
            // This replaces the valid signature publish has just written, so it has to come after
            // it. The catalogue's text is unchanged; only the signer is one that no root names.
            put (site.get(), "center/manifest.json.sig", juce::MemoryBlock (sig.toRawUTF8(), sig.getNumBytesAsUTF8()));
            EXPECT_EQ (make (false).outcome, MirrorMaker::Outcome::catalogueUnverified);
            // Folders are counted too, so not even the root chain or an empty center folder may
            // appear before the catalogue is admitted.
            EXPECT_EQ (mirror.get().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
        }
    } // namespace
} // namespace vorcenter
