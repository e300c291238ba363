// Downloads from mirrors before the site, and a mirror made from the site: nginx serves the mirror.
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

        juce::String sha256Of (const juce::MemoryBlock& block)
        {
            Sha256 sha;
            sha.update (block.getData(), block.getSize());
            return sha.finishHex();
        }

        void put (const juce::File& folder, const juce::String& path, const juce::MemoryBlock& bytes)
        {
            const auto file = folder.getChildFile (path);
            ASSERT_TRUE (file.getParentDirectory().createDirectory());
            ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
        }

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
            Delivery::Order order (const juce::String& siteAddress) const
            {
                Product p;
                p.id = "oxb";
                p.name = "Oxbel";
                p.version = "1.2.0";
                p.downloads.package = { siteAddress + "/dl/Oxbel-1.2.0.pkg", genuineDigest, (juce::int64) packageSize };
                return Delivery::Order::of (p, Delivery::Kind::package);
            }

            Delivery::Outcome deliver (Delivery& delivery, const Delivery::Order& o) const
            {
                std::optional<Delivery::Outcome> outcome;
                const auto request = delivery.start (o, [&] (const Delivery::Outcome& got) { outcome = got; });
                EXPECT_NE (request.ticket, 0) << request.message;
                EXPECT_TRUE (pumpUntil ([&] { return outcome.has_value(); }, 60000));
                return outcome.value_or (Delivery::Outcome());
            }

            testing_support::TempHome home;
            TempFolder site, mirror, work;
            const juce::MemoryBlock genuine = patternBytes (packageSize, 1), wrong = patternBytes (packageSize, 2);
            const juce::String genuineDigest = sha256Of (genuine);
            const bool placed = [this]
            {
                put (site.get(), "dl/Oxbel-1.2.0.pkg", genuine);
                return true;
            }();
            HttpTestServer server { site.get() };
            NginxTestServer nginx { mirror.get() };
        };

        TEST_F (MirrorDelivery, AGoodMirrorSparesTheSiteAndAWrongOneCostsOneTry)
        {
            const struct
            {
                const char* what;
                const juce::MemoryBlock* onMirror; // nullptr: not there
                bool fromFolder; // a file:// mirror instead of nginx
                int siteRequests;
            } cases[] = {
                { "genuine on nginx", &genuine, false, 0 },
                { "genuine in a folder", &genuine, true, 0 },
                { "wrong bytes on nginx", &wrong, false, 1 },
                { "wrong bytes in a folder", &wrong, true, 1 },
                { "missing on nginx", nullptr, false, 1 },
            };

            for (const auto& c : cases)
            {
                SCOPED_TRACE (c.what);
                mirror.get().getChildFile ("dl/Oxbel-1.2.0.pkg").deleteFile();

                if (c.onMirror != nullptr)
                    put (mirror.get(), "dl/Oxbel-1.2.0.pkg", *c.onMirror);

                const auto siteBefore = server.requests().size();
                const auto mirrorBefore = nginx.requests().size();
                Delivery delivery (work.get().getChildFile (c.what));
                delivery.openNothing();
                delivery.useMirrors (server.url ({}), listOf (c.fromFolder ? "file://" + mirror.get().getFullPathName()
                                                                           : nginx.url ("/")));
                const auto outcome = deliver (delivery, order (server.url ({})));

                EXPECT_TRUE (outcome.delivered) << outcome.message;
                EXPECT_EQ (testing_support::contentsOf (outcome.file), genuine);
                EXPECT_EQ (server.requests().size() - siteBefore, c.siteRequests);
                EXPECT_EQ (nginx.requests().size() - mirrorBefore, c.fromFolder ? 0 : 1);

                // Nothing of the mirror's answer is left beside the package.
                for (const auto& left : delivery.getFolder().findChildFiles (juce::File::findFiles, false, "*.part*"))
                    ADD_FAILURE() << left.getFullPathName();
            }
        }

        TEST_F (MirrorDelivery, ARefusedMirrorIsPassedOverAndAnAddressOffTheLayoutGoesToTheSite)
        {
            Delivery delivery (work.get());
            delivery.openNothing();
            delivery.useMirrors (server.url ({}), listOf ("http://127.0.0.1:" + juce::String (testing_support::unusedPort())
                                                          + " " + nginx.url ({})));
            put (mirror.get(), "dl/Oxbel-1.2.0.pkg", genuine);
            EXPECT_TRUE (deliver (delivery, order (server.url ({}))).delivered);
            EXPECT_EQ (server.requests().size(), 0);

            // With a query the address has no place on a mirror: the site alone is asked.
            auto withQuery = order (server.url ({}));
            withQuery.address += "?v=2";
            withQuery.fileName = "Oxbel-q.pkg";
            EXPECT_TRUE (deliver (delivery, withQuery).delivered);
            EXPECT_EQ (server.requests(), juce::StringArray ("/dl/Oxbel-1.2.0.pkg?v=2"));
        }

        // Bytes that came from a mirror are continued from that mirror alone, never from the site.
        TEST_F (MirrorDelivery, AResumeContinuesFromTheSameSourceOnly)
        {
            TempFolder flaky;
            put (flaky.get(), "dl/Oxbel-1.2.0.pkg", genuine);
            HttpTestServer flakyServer (flaky.get());
            const auto offlineSite = "http://127.0.0.1:" + juce::String (testing_support::unusedPort());
            const auto mirrorAddress = flakyServer.url ("/closeonce/100000");

            Delivery delivery (work.get());
            delivery.openNothing();
            delivery.useMirrors (offlineSite, listOf (mirrorAddress));
            const auto o = order (offlineSite);

            // The mirror breaks off, the site can't be reached: the mirror's bytes wait under a name of their own.
            const auto first = deliver (delivery, o);
            EXPECT_FALSE (first.delivered);
            EXPECT_FALSE (delivery.partialFileFor (o).exists());

            const auto second = deliver (delivery, o);
            EXPECT_TRUE (second.delivered) << second.message;
            EXPECT_EQ (testing_support::contentsOf (second.file), genuine);
            ASSERT_EQ (flakyServer.ranges().size(), 2);
            EXPECT_EQ (flakyServer.ranges()[0], "");
            EXPECT_TRUE (flakyServer.ranges()[1].startsWith ("bytes=")) << flakyServer.ranges()[1];
            EXPECT_NE (flakyServer.ranges()[1], "bytes=0-");
        }
    } // namespace
} // namespace vorcenter
