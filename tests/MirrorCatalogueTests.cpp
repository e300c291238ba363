// Where the catalogue comes from when the site has none to give: the mirrors, admitted alike.
#include "TestMessageLoop.h"
#include "TestRoots.h"
#include "TestSupport.h"
#include "trust/CatalogueFetch.h"

#include <gtest/gtest.h>

namespace vorcenter
{
    using testing_support::HttpTestServer;
    using testing_support::isoUtc;
    using testing_support::pumpUntil;
    using testing_support::RootKey;
    using testing_support::rootText;
    using testing_support::signatureLines;
    using testing_support::TempFolder;
    using Outcome = CatalogueFetch::Outcome;

    namespace
    {
        class MirrorCatalogue : public ::testing::Test
        {
        protected:
            static void put (const juce::File& folder, const juce::String& path, const juce::String& text)
            {
                const auto file = folder.getChildFile (path);
                ASSERT_TRUE (file.getParentDirectory().createDirectory());
                ASSERT_TRUE (file.replaceWithData (text.toRawUTF8(), text.getNumBytesAsUTF8()));
            }

            // A catalogue of one product, signed by the key, into a site's or a mirror's folder.
            static juce::String publish (const juce::File& folder,
                                         juce::int64 serial,
                                         const RootKey& signer,
                                         juce::RelativeTime expiresIn = juce::RelativeTime::days (7))
            {
                const auto text = R"({"serial":)" + juce::String (serial) + R"(,"expires":")"
                                  + isoUtc (juce::Time::getCurrentTime() + expiresIn)
                                  + R"(","products":[{"id":"oxb","name":"Oxbel","version":")" + juce::String (serial)
                                  + R"("}]})";
                put (folder, "center/manifest.json", text);
                put (folder, "center/manifest.json.sig", signatureLines (text, { &signer }));
                return text;
            }

            CatalogueFetch::Result
                fetch (const juce::String& siteAddress, const juce::String& trust, bool rootChain = false) const
            {
                std::optional<CatalogueFetch::Result> result;
                CatalogueFetch catalogueFetch (siteAddress, trust, config.get().getChildFile ("settings.json"),
                                               [&] (CatalogueFetch::Result r) { result = std::move (r); });
                MirrorList::Places places;
                places.environmentSet = true;
                places.environment = mirrors;
                catalogueFetch.setMirrors (places);

                if (rootChain)
                    catalogueFetch.keepRootChain();

                catalogueFetch.start();
                EXPECT_TRUE (pumpUntil ([&] { return result.has_value(); }, 40000));
                return result.value_or (CatalogueFetch::Result());
            }

            juce::String offlineSite() const
            {
                return "http://127.0.0.1:" + juce::String (testing_support::unusedPort());
            }

            juce::String fileAddress (const TempFolder& folder) const
            {
                return "file://" + folder.get().getFullPathName();
            }

            TempFolder config, site, first, second;
            HttpTestServer server { site.get() };
            const RootKey built = RootKey::make();
            juce::String mirrors;
        };

        TEST_F (MirrorCatalogue, TheSiteWhenItAnswersElseTheFirstMirrorThatIsAdmitted)
        {
            publish (site.get(), 5, built);
            publish (first.get(), 3, built);
            const auto current = publish (second.get(), 5, built);
            mirrors = fileAddress (first) + " " + fileAddress (second);

            // The site answers: its catalogue, and no mirror is read.
            const auto fromSite = fetch (server.url ({}), built.pair.publicKeyBase64);
            ASSERT_EQ (fromSite.outcome, Outcome::usable);
            EXPECT_EQ (fromSite.source, server.url ({}));
            EXPECT_EQ (fromSite.catalogue.serial, 5);

            // Offline: the first mirror holds an older catalogue than this machine has applied, and is
            // refused; the second's is taken, its exact bytes and signature with it.
            const auto fromMirror = fetch (offlineSite(), built.pair.publicKeyBase64);
            ASSERT_EQ (fromMirror.outcome, Outcome::usable);
            EXPECT_EQ (fromMirror.source, fileAddress (second));
            EXPECT_EQ (fromMirror.catalogue.serial, 5);
            EXPECT_EQ (fromMirror.admitted.bytes.toString(), current);
            EXPECT_EQ (fromMirror.admitted.signatures, signatureLines (current, { &built }));

            // Only the older one left: refused, so nothing can roll the machine back.
            mirrors = fileAddress (first);
            EXPECT_EQ (fetch (offlineSite(), built.pair.publicKeyBase64).outcome, Outcome::unverified);
        }

        TEST_F (MirrorCatalogue, AnExpiredOrForeignCatalogueOnAMirrorIsRefusedAsFromTheSite)
        {
            const auto other = RootKey::make();
            publish (first.get(), 7, built, juce::RelativeTime::hours (-1));
            publish (second.get(), 8, other);
            mirrors = fileAddress (first) + " " + fileAddress (second);
            EXPECT_EQ (fetch (offlineSite(), built.pair.publicKeyBase64).outcome, Outcome::unverified);

            // Missing altogether: offline, as the site is.
            mirrors = "file://" + site.get().getChildFile ("nothing here").getFullPathName();
            EXPECT_EQ (fetch (offlineSite(), built.pair.publicKeyBase64).outcome, Outcome::offline);

            // A build that takes catalogues unsigned takes none from a mirror.
            publish (first.get(), 9, built);
            mirrors = fileAddress (first);
            EXPECT_EQ (fetch (offlineSite(), {}).outcome, Outcome::offline);
        }

        // The roots come from the mirror too, and the whole chain is kept when asked for.
        TEST_F (MirrorCatalogue, RootsAreWalkedOnTheMirrorAndTheChainKept)
        {
            const auto r = RootKey::make(), c = RootKey::make();
            const auto root2 = rootText ({ 2, {}, { &r }, 1, { &c }, 1 });
            put (first.get(), "center/root/2.json", root2);
            put (first.get(), "center/root/2.json.sig", signatureLines (root2, { &built, &r }));
            publish (first.get(), 4, c);
            mirrors = fileAddress (first);

            const auto result = fetch (offlineSite(), built.pair.publicKeyBase64, true);
            ASSERT_EQ (result.outcome, Outcome::usable);
            ASSERT_EQ (result.roots.size(), 1u);
            EXPECT_EQ (result.roots[0].version, 2);
            EXPECT_EQ (result.roots[0].bytes.toString(), root2);
            EXPECT_EQ (result.roots[0].signatures, signatureLines (root2, { &built, &r }));

            // A chain that stops below the root this machine holds is refused, though the built-in
            // root alone would take the catalogue.
            first.get().getChildFile ("center/root/2.json").deleteFile();
            const auto text = publish (first.get(), 5, c);
            put (first.get(), "center/manifest.json.sig", signatureLines (text, { &built, &c }));
            EXPECT_EQ (fetch (offlineSite(), built.pair.publicKeyBase64, true).outcome, Outcome::unverified);
            EXPECT_EQ (fetch (offlineSite(), built.pair.publicKeyBase64).outcome, Outcome::usable);
        }
    } // namespace
} // namespace vorcenter
