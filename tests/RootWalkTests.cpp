#include "TestMessageLoop.h"
#include "TestRoots.h"
#include "TestSupport.h"
#include "trust/CatalogueFetch.h"

#include <gtest/gtest.h>

#include <limits>
#include <map>

namespace vorcenter
{
    using testing_support::HttpTestServer;
    using testing_support::isoUtc;
    using testing_support::pumpUntil;
    using testing_support::RootContents;
    using testing_support::RootKey;
    using testing_support::rootText;
    using testing_support::signatureLines;
    using testing_support::TempFolder;
    using Outcome = CatalogueFetch::Outcome;

    namespace
    {
        // A site on the real test server, a configuration folder, and a build that trusts one key.
        class RootWalk : public ::testing::Test
        {
        protected:
            void put (const juce::String& path, const juce::String& text) const
            {
                const auto file = site.get().getChildFile (path);
                ASSERT_TRUE (file.getParentDirectory().createDirectory());
                ASSERT_TRUE (file.replaceWithData (text.toRawUTF8(), text.getNumBytesAsUTF8()));
            }

            // Root n, signed by each signer in turn.
            void publishRoot (juce::int64 n,
                              const RootContents& contents,
                              const std::vector<const RootKey*>& signers) const
            {
                const auto text = rootText (contents);
                put ("center/root/" + juce::String (n) + ".json", text);
                put ("center/root/" + juce::String (n) + ".json.sig", signatureLines (text, signers));
            }

            void publishCatalogue (juce::int64 serial, const std::vector<const RootKey*>& signers) const
            {
                const auto text = R"({"serial":)" + juce::String (serial) + R"(,"expires":")"
                                  + isoUtc (juce::Time::getCurrentTime() + juce::RelativeTime::days (7))
                                  + R"(","products":[{"id":"oxb","name":"Oxbel","version":"1"}]})";
                put ("center/manifest.json", text);
                put ("center/manifest.json.sig", signatureLines (text, signers));
            }

            Outcome fetch (const juce::String& path = {}, int timeLimitMs = 0) const
            {
                std::optional<Outcome> outcome;
                CatalogueFetch catalogueFetch (server.url (path), built.pair.publicKeyBase64, settingsFile(),
                                               [&] (CatalogueFetch::Result result) { outcome = result.outcome; });

                if (timeLimitMs > 0)
                    catalogueFetch.setTimeLimit (timeLimitMs);

                catalogueFetch.start();
                EXPECT_TRUE (pumpUntil ([&] { return outcome.has_value(); }, 40000));
                return outcome.value_or (Outcome::offline);
            }

            juce::File settingsFile() const { return config.get().getChildFile ("Vorlane Center/settings.json"); }

            std::optional<Root> storedRoot() const
            {
                juce::String problem;
                return Root::parse (testing_support::contentsOf (RootStore::fileBeside (settingsFile())), problem);
            }

            // The version of the root kept beside the settings; 0 when there is none.
            juce::int64 storedVersion() const
            {
                const auto root = storedRoot();
                return root ? root->version : 0;
            }

            // The roots asked for since the last call, by name.
            juce::StringArray rootsAskedFor()
            {
                juce::StringArray asked;
                const auto all = server.requests();

                for (int i = requestsSeen; i < all.size(); ++i)
                    if (all[i].contains ("/center/root/") && ! all[i].endsWith (".sig"))
                        asked.add (all[i].fromLastOccurrenceOf ("/", false, false));

                requestsSeen = all.size();
                return asked;
            }

            TempFolder config, site;
            HttpTestServer server { site.get() };
            const RootKey built = RootKey::make(); // the key the application was built with
            const RootKey r1 = RootKey::make(), r2 = RootKey::make(), c1 = RootKey::make(), c2 = RootKey::make();
            int requestsSeen = 0;
        };

        // Rotation: root 2 hands the catalogue to a new key and the roots to two others. Revocation:
        // root 3 drops that catalogue key. Each root is kept, and never asked for again.
        TEST_F (RootWalk, FollowsARotationAndARevocationAndKeepsEachRoot)
        {
            publishCatalogue (5, { &built });
            EXPECT_EQ (fetch(), Outcome::usable);
            EXPECT_EQ (rootsAskedFor(), juce::StringArray ("2.json"));
            EXPECT_EQ (storedVersion(), 0);

            publishRoot (2, { 2, {}, { &r1, &r2 }, 2, { &c1 }, 1 }, { &built, &r1, &r2 });
            publishCatalogue (3, { &c1 });
            EXPECT_EQ (fetch(), Outcome::usable) << "a lower serial, under a new set of catalogue keys";
            EXPECT_EQ (rootsAskedFor(), juce::StringArray ({ "2.json", "3.json" }));
            EXPECT_EQ (storedVersion(), 2);

            publishCatalogue (6, { &built });
            EXPECT_EQ (fetch(), Outcome::unverified) << "the built-in key no longer signs catalogues";
            EXPECT_EQ (rootsAskedFor(), juce::StringArray ("3.json"));

            publishRoot (3, { 3, {}, { &r1, &r2 }, 2, { &c2 }, 1 }, { &r1, &r2 });
            publishCatalogue (7, { &c1 });
            EXPECT_EQ (fetch(), Outcome::unverified) << "signed by the revoked key";
            EXPECT_EQ (storedVersion(), 3);

            publishCatalogue (7, { &c2 });
            EXPECT_EQ (fetch(), Outcome::usable);
            EXPECT_EQ (rootsAskedFor(), juce::StringArray ({ "3.json", "4.json", "4.json" }));
            EXPECT_EQ (Settings (settingsFile()).highestSerial (storedRoot()->catalogue.keyIds), 7);
        }

        // Every refused root leaves the one before it as the newest: nothing is kept, nothing is applied.
        TEST_F (RootWalk, RefusesARootThatFailsAnyPartOfTheRule)
        {
            const RootContents next { 2, {}, { &r1, &r2 }, 2, { &c1 }, 1 };
            const auto sound = rootText (next);
            const auto lapsed = rootText ({ 2,
                                            isoUtc (juce::Time::getCurrentTime() - juce::RelativeTime::hours (1)),
                                            { &r1, &r2 },
                                            2,
                                            { &c1 },
                                            1 });

            const struct
            {
                const char* what;
                juce::String text, signatures;
                juce::int64 kept;
            } cases[] = {
                { "signed only by the old key", sound, signatureLines (sound, { &built }), 0 },
                { "signed only by the new keys", sound, signatureLines (sound, { &r1, &r2 }), 0 },
                { "one new key listed twice", sound, signatureLines (sound, { &built, &r1, &r1 }), 0 },
                { "a version that skips", rootText ({ 3, {}, { &r1 }, 1, { &c1 }, 1 }),
                  signatureLines (rootText ({ 3, {}, { &r1 }, 1, { &c1 }, 1 }), { &built, &r1 }), 0 },
                { "a version that repeats", rootText ({ 1, {}, { &r1 }, 1, { &c1 }, 1 }),
                  signatureLines (rootText ({ 1, {}, { &r1 }, 1, { &c1 }, 1 }), { &built, &r1 }), 0 },
                { "over 64 KiB", sound.paddedRight (' ', 64 * 1024 + 1),
                  signatureLines (sound.paddedRight (' ', 64 * 1024 + 1), { &built, &r1, &r2 }), 0 },
                { "no signatures", sound, {}, 0 },
                { "an expired newest root", lapsed, signatureLines (lapsed, { &built, &r1, &r2 }), 2 },
            };

            publishCatalogue (5, { &c1 });

            for (const auto& c : cases)
            {
                SCOPED_TRACE (c.what);
                put ("center/root/2.json", c.text);
                put ("center/root/2.json.sig", c.signatures);
                EXPECT_EQ (fetch(), Outcome::unverified);
                EXPECT_EQ (storedVersion(), c.kept);
                EXPECT_FALSE (settingsFile().exists());
                ASSERT_TRUE (config.get().deleteRecursively());
            }

            // At the size cap and signed by both sets, the same root is taken.
            const auto padded = sound.paddedRight (' ', 64 * 1024);
            put ("center/root/2.json", padded);
            put ("center/root/2.json.sig", signatureLines (padded, { &built, &r1, &r2 }));
            EXPECT_EQ (fetch(), Outcome::usable);
            EXPECT_EQ (storedVersion(), 2);
        }

        // A chain longer than one fetch may walk is taken over two fetches, 64 roots at most each.
        TEST_F (RootWalk, WalksAtMostSixtyFourRootsAFetch)
        {
            std::vector<RootKey> keys;
            keys.reserve (66);

            for (int version = 2; version <= 66; ++version)
            {
                keys.push_back (RootKey::make());
                const auto* previous = version == 2 ? &built : &keys[keys.size() - 2];
                publishRoot (version, { version, {}, { &keys.back() }, 1, { &keys.back() }, 1 },
                             { previous, &keys.back() });
            }

            publishCatalogue (1, { &keys.back() });

            EXPECT_EQ (fetch(), Outcome::unverified);
            const auto asked = rootsAskedFor();
            EXPECT_EQ (asked.size(), 64);
            EXPECT_EQ (asked[63], "65.json");
            EXPECT_EQ (storedVersion(), 65);

            EXPECT_EQ (fetch(), Outcome::usable);
            EXPECT_EQ (rootsAskedFor(), juce::StringArray ({ "66.json", "67.json" }));
            EXPECT_EQ (storedVersion(), 66);
        }

        // A root that never finishes arriving ends the fetch within its time limit, and is not kept.
        TEST_F (RootWalk, ATrickledRootRunsOutOfTime)
        {
            publishRoot (2, { 2, {}, { &r1 }, 1, { &c1 }, 1 }, { &built, &r1 });
            publishCatalogue (5, { &c1 });

            const auto started = juce::Time::getMillisecondCounterHiRes();
            EXPECT_EQ (fetch ("/stallafter/100", 1500), Outcome::unverified);
            EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - started, 4000.0);
            EXPECT_EQ (storedVersion(), 0);
            EXPECT_EQ (rootsAskedFor(), juce::StringArray ("2.json"));

            EXPECT_EQ (fetch(), Outcome::usable);
            EXPECT_EQ (storedVersion(), 2);
        }

        // Behind a company's proxy every request of a fetch goes through it, roots, catalogue and
        // signatures alike; an address that no_proxy names goes straight to the site.
        TEST_F (RootWalk, EveryRequestGoesThroughTheEnvironmentsProxy)
        {
            publishRoot (2, { 2, {}, { &r1 }, 1, { &c1 }, 1 }, { &built, &r1 });
            publishCatalogue (5, { &c1 });
            testing_support::ProxyTestServer proxy;
            const auto down = "http://127.0.0.1:" + juce::String (testing_support::unusedPort());

            const struct
            {
                const char* what;
                std::map<juce::String, juce::String> environment;
                Outcome expected;
                bool throughProxy;
            } cases[] = {
                { "through http_proxy", { { "http_proxy", proxy.address() } }, Outcome::usable, true },
                { "exempt by no_proxy",
                  { { "http_proxy", proxy.address() }, { "no_proxy", "127.0.0.1" } },
                  Outcome::usable,
                  false },
                { "a proxy that is down", { { "http_proxy", down } }, Outcome::offline, false },
            };

            for (const auto& c : cases)
            {
                SCOPED_TRACE (c.what);
                const auto servedBefore = server.requests().size();
                const auto proxiedBefore = proxy.requests().size();
                {
                    const testing_support::ScopedProxyEnvironment environment (c.environment);
                    EXPECT_EQ (fetch(), c.expected);
                }

                // The fetch asks for the catalogue and its signatures at once: their order is not fixed.
                auto served = server.requests(), proxied = proxy.requests();
                served.removeRange (0, servedBefore);
                proxied.removeRange (0, proxiedBefore);
                juce::StringArray expected;

                for (const auto& path : served)
                    expected.add ("GET " + server.url (path));

                served.sort (false);
                proxied.sort (false);
                expected.sort (false);
                EXPECT_EQ (served.contains ("/center/manifest.json.sig"), c.expected == Outcome::usable);
                EXPECT_EQ (proxied, c.throughProxy ? expected : juce::StringArray());
            }
        }

        // Once root 3 is kept, a site gone back to the chain before it freezes nothing: the walk asks
        // for root 4 alone, and catalogues signed for root 2 are refused.
        TEST_F (RootWalk, AStoredRootHoldsWhenTheSiteGoesBack)
        {
            publishRoot (2, { 2, {}, { &r1 }, 1, { &c1 }, 1 }, { &built, &r1 });
            publishRoot (3, { 3, {}, { &r2 }, 1, { &c2 }, 1 }, { &r1, &r2 });
            publishCatalogue (5, { &c2 });
            ASSERT_EQ (fetch(), Outcome::usable);
            ASSERT_EQ (storedVersion(), 3);
            rootsAskedFor();

            ASSERT_TRUE (site.get().getChildFile ("center/root/3.json").deleteFile());
            ASSERT_TRUE (site.get().getChildFile ("center/root/3.json.sig").deleteFile());

            for (const auto* signer : { &c1, &built })
            {
                publishCatalogue (9, { signer });
                EXPECT_EQ (fetch(), Outcome::unverified);
                EXPECT_EQ (rootsAskedFor(), juce::StringArray ("4.json"));
                EXPECT_EQ (storedVersion(), 3);
            }
        }

        // A thief with the built-in key signs a huge serial, which a build can't tell from the maker's.
        // Once the maker rotates the catalogue key, the serial starts again and the thief's is refused.
        TEST_F (RootWalk, AHugeSerialFromAStolenKeyIsOutlivedByARotation)
        {
            const auto huge = std::numeric_limits<juce::int64>::max();
            publishCatalogue (huge, { &built });
            ASSERT_EQ (fetch(), Outcome::usable);

            publishCatalogue (10, { &built });
            EXPECT_EQ (fetch(), Outcome::unverified) << "frozen out under the stolen key";

            publishRoot (2, { 2, {}, { &r1, &r2 }, 2, { &c1 }, 1 }, { &built, &r1, &r2 });
            publishCatalogue (10, { &c1 });
            EXPECT_EQ (fetch(), Outcome::usable);

            publishCatalogue (huge, { &built });
            EXPECT_EQ (fetch(), Outcome::unverified);

            publishCatalogue (9, { &c1 });
            EXPECT_EQ (fetch(), Outcome::unverified) << "within one set of keys, no going back";

            publishCatalogue (11, { &c1 });
            EXPECT_EQ (fetch(), Outcome::usable);
        }

        // A root that only adds a catalogue key keeps the serial: an older catalogue signed by the
        // kept key is refused as before. A later root that keeps neither starts the count again.
        TEST_F (RootWalk, ARootThatAddsACatalogueKeyKeepsTheSerial)
        {
            publishCatalogue (10, { &built });
            ASSERT_EQ (fetch(), Outcome::usable);

            publishRoot (2, { 2, {}, { &built }, 1, { &built, &c1 }, 1 }, { &built });
            publishCatalogue (5, { &built });
            EXPECT_EQ (fetch(), Outcome::unverified) << "an older catalogue of the kept key";
            EXPECT_EQ (storedVersion(), 2);

            publishCatalogue (9, { &c1 });
            EXPECT_EQ (fetch(), Outcome::unverified) << "lower, signed by the added key";

            publishCatalogue (10, { &built });
            EXPECT_EQ (fetch(), Outcome::usable) << "the same serial";

            publishCatalogue (11, { &c1 });
            EXPECT_EQ (fetch(), Outcome::usable);

            publishCatalogue (10, { &built });
            EXPECT_EQ (fetch(), Outcome::unverified);

            // Root 3 drops the built-in key and keeps the added one: the serial still holds.
            publishRoot (3, { 3, {}, { &built }, 1, { &c1, &c2 }, 1 }, { &built });
            publishCatalogue (6, { &c2 });
            EXPECT_EQ (fetch(), Outcome::unverified);
            EXPECT_EQ (storedVersion(), 3);

            // Root 4 keeps none of them: the count starts again.
            publishRoot (4, { 4, {}, { &built }, 1, { &r1 }, 1 }, { &built });
            publishCatalogue (1, { &r1 });
            EXPECT_EQ (fetch(), Outcome::usable);
            EXPECT_EQ (storedVersion(), 4);
        }

        // Stores such as S3 and CloudFront answer 403 for a file that isn't there, and some sites
        // 410: each ends the walk as 404 does. Any other answer is no root, and nothing is applied.
        TEST_F (RootWalk, A403Or410EndsTheWalkAsA404Does)
        {
            publishRoot (2, { 2, {}, { &r1 }, 1, { &c1 }, 1 }, { &built, &r1 });
            publishCatalogue (5, { &c1 });

            const struct
            {
                int status;
                Outcome expected;
            } cases[] = {
                { 404, Outcome::usable },     { 403, Outcome::usable },     { 410, Outcome::usable },
                { 401, Outcome::unverified }, { 500, Outcome::unverified }, { 503, Outcome::unverified },
            };

            for (const auto& c : cases)
            {
                SCOPED_TRACE (c.status);
                ASSERT_TRUE (config.get().deleteRecursively());
                const auto missing = "/missing/" + juce::String (c.status);
                EXPECT_EQ (fetch (missing), c.expected);
                EXPECT_EQ (storedVersion(), 2);
                EXPECT_EQ (rootsAskedFor(), juce::StringArray ({ "2.json", "3.json" }));
                EXPECT_EQ (server.requests().contains (missing + "/center/manifest.json"),
                           c.expected == Outcome::usable);
            }
        }

        // A kept root is never replaced by a lower one, and a file that isn't one is never replaced.
        TEST (RootStore, NeverLowersAndNeverReplacesWhatItCantRead)
        {
            const auto built = RootKey::make(), a = RootKey::make();
            TempFolder folder;
            const auto file = folder.get().getChildFile ("root.json");
            // One expiry for all, so that a root made twice is the same bytes even across a second.
            const auto expires =
                testing_support::isoUtc (juce::Time::getCurrentTime() + juce::RelativeTime::days (365));
            const auto rootOf = [&] (juce::int64 version)
            {
                juce::String problem;
                const auto text = rootText ({ version, expires, { &a }, 1, { &a }, 1 });
                return *Root::parse ({ text.toRawUTF8(), text.getNumBytesAsUTF8() }, problem);
            };

            {
                RootStore store (file, Root::fromKey (built.pair.publicKeyBase64));
                EXPECT_EQ (store.newest()->version, 1);
                store.remember (rootOf (3));
                store.remember (rootOf (2));
                EXPECT_EQ (store.newest()->version, 3);
                EXPECT_FALSE (store.takeWarning());
            }

            EXPECT_EQ (RootStore (file, Root::fromKey (built.pair.publicKeyBase64)).newest()->version, 3);
            EXPECT_TRUE (testing_support::contentsOf (file) == rootOf (3).bytes);

            // Cut short: the run goes on with what it knows, warns once, and leaves the file alone.
            file.replaceWithText ("{\"version\": 9");
            RootStore store (file, Root::fromKey (built.pair.publicKeyBase64));
            store.remember (rootOf (4));
            EXPECT_EQ (store.newest()->version, 4);
            EXPECT_TRUE (store.takeWarning());
            EXPECT_FALSE (store.takeWarning());
            EXPECT_EQ (file.loadFileAsString(), "{\"version\": 9");
        }
    } // namespace
} // namespace vorcenter
