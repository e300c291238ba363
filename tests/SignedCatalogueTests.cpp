#include "TestMessageLoop.h"
#include "TestSupport.h"
#include "app/MainComponent.h"
#include "net/Ed25519.h"

#include <gtest/gtest.h>

using testing_support::HttpTestServer;
using testing_support::pumpUntil;
using testing_support::ScopedEnv;
using testing_support::TempFolder;
using testing_support::TempHome;

namespace
{
    const juce::String unverified = "couldn't verify the catalogue - press refresh to try again";
    const juce::String upToDate = "up to date with vorlane";

    juce::String signedCatalogue (juce::int64 serial, juce::Time expires, const juce::String& productName = "Oxbel")
    {
        return juce::String (R"({"schema":1,"serial":SERIAL,"expires":"EXPIRES",)"
                             R"("products":[{"id":"oxb","name":"NAME","version":"2.3.1"}]})")
            .replace ("SERIAL", juce::String (serial))
            .replace ("EXPIRES", expires.formatted ("%Y-%m-%dT%H:%M:%SZ"))
            .replace ("NAME", productName);
    }

    juce::String sign (const juce::String& text, const juce::String& privateKey)
    {
        return net::Ed25519::sign (text.toRawUTF8(), text.getNumBytesAsUTF8(), privateKey);
    }

    // A site on a real server, a temporary home with its own configuration folder, and a key pair.
    class SignedCatalogueTest : public ::testing::Test
    {
    protected:
        void publish (const juce::String& catalogue, const juce::String& signature) const
        {
            auto file = root.get().getChildFile ("center/manifest.json");
            file.getParentDirectory().createDirectory();
            file.replaceWithData (catalogue.toRawUTF8(), catalogue.getNumBytesAsUTF8());
            auto sig = file.withFileExtension ("json.sig");
            if (signature.isEmpty())
                sig.deleteFile();
            else
                sig.replaceWithText (signature + "\n");
        }

        juce::String fetchWith (const juce::String& publicKey) const
        {
            MainComponent screen (server.url (""), publicKey);
            pumpUntil ([&] { return screen.getStatus() != "checking..."; });
            return screen.getStatus();
        }

        juce::File settings() const { return config.get().getChildFile ("Vorlane Center/settings.json"); }

        static juce::Time now() { return juce::Time::getCurrentTime(); }

        TempHome home;
        TempFolder config;
        ScopedEnv configHome { "XDG_CONFIG_HOME", config.get().getFullPathName() };
        TempFolder root;
        HttpTestServer server { root.get() };
        net::Ed25519::KeyPair key = net::Ed25519::generate();
        net::Ed25519::KeyPair otherKey = net::Ed25519::generate();
    };

    TEST_F (SignedCatalogueTest, SignaturesSerialsAndExpiry)
    {
        const auto week = juce::RelativeTime::days (7);
        const auto good = signedCatalogue (5, now() + week);

        struct Case
        {
            const char* what;
            juce::String catalogue, signature;
            juce::String expected;
            juce::int64 serialAfter;
        };

        auto flipped = [] (juce::String text, int index)
        {
            auto bytes = juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8());
            bytes[(size_t) index] = (char) (bytes[(size_t) index] ^ 0x01);
            return bytes.toString();
        };

        const Case cases[] = {
            { "valid", good, sign (good, key.privateKeyPem), upToDate, 5 },
            { "one byte changed in the catalogue", flipped (good, good.indexOf ("2.3.1")),
              sign (good, key.privateKeyPem), unverified, 5 },
            { "one byte changed in the signature", good, flipped (sign (good, key.privateKeyPem), 3), unverified, 5 },
            { "no signature", good, {}, unverified, 5 },
            { "signed with another key", good, sign (good, otherKey.privateKeyPem), unverified, 5 },
            { "a lower serial", signedCatalogue (4, now() + week),
              sign (signedCatalogue (4, now() + week), key.privateKeyPem), unverified, 5 },
            { "the same serial", good, sign (good, key.privateKeyPem), upToDate, 5 },
            { "a higher serial", signedCatalogue (9, now() + week),
              sign (signedCatalogue (9, now() + week), key.privateKeyPem), upToDate, 9 },
            { "expired", signedCatalogue (9, now() - juce::RelativeTime::hours (1)),
              sign (signedCatalogue (9, now() - juce::RelativeTime::hours (1)), key.privateKeyPem), unverified, 9 },
            { "expired within the allowed skew", signedCatalogue (9, now() - juce::RelativeTime::minutes (2)),
              sign (signedCatalogue (9, now() - juce::RelativeTime::minutes (2)), key.privateKeyPem), upToDate, 9 },
            { "no serial", R"({"expires":"2999-01-01T00:00:00Z","products":[{"id":"a","version":"1"}]})",
              sign (R"({"expires":"2999-01-01T00:00:00Z","products":[{"id":"a","version":"1"}]})", key.privateKeyPem),
              unverified, 9 },
            { "no expiry", R"({"serial":10,"products":[{"id":"a","version":"1"}]})",
              sign (R"({"serial":10,"products":[{"id":"a","version":"1"}]})", key.privateKeyPem), unverified, 9 },
        };

        // The cases run in order against one settings file, as one user's refreshes would.
        for (auto& testCase : cases)
        {
            SCOPED_TRACE (testCase.what);
            publish (testCase.catalogue, testCase.signature);
            EXPECT_EQ (fetchWith (key.publicKeyBase64), testCase.expected);
            CatalogueVerifier verifier (key.publicKeyBase64, settings());
            EXPECT_EQ (verifier.highestSerial(), testCase.serialAfter);
        }
    }

    TEST_F (SignedCatalogueTest, RefusedCatalogueKeepsTheCardsShown)
    {
        const auto good = signedCatalogue (3, now() + juce::RelativeTime::days (1));
        publish (good, sign (good, key.privateKeyPem));

        MainComponent screen (server.url (""), key.publicKeyBase64);
        ASSERT_TRUE (pumpUntil ([&] { return screen.getStatus() == upToDate; }));
        ASSERT_EQ (screen.getCards().size(), 1u);
        const auto* card = screen.getCards()[0].get();

        // A forged catalogue with another product: nothing of it is applied.
        const auto forged = signedCatalogue (4, now() + juce::RelativeTime::days (1), "Evil");
        publish (forged, sign (forged, otherKey.privateKeyPem));
        screen.refresh();
        ASSERT_TRUE (pumpUntil ([&] { return screen.getStatus() != "checking..."; }));
        EXPECT_EQ (screen.getStatus(), unverified);
        ASSERT_EQ (screen.getCards().size(), 1u);
        EXPECT_EQ (screen.getCards()[0].get(), card);
        EXPECT_EQ (screen.getManifest().products[0].name, "Oxbel");

        // No catalogue at all is still offline, not unverified.
        root.get().getChildFile ("center/manifest.json").deleteFile();
        screen.refresh();
        ASSERT_TRUE (pumpUntil ([&] { return screen.getStatus() != "checking..."; }));
        EXPECT_EQ (screen.getStatus(), "offline - press refresh to try again");
    }

    TEST_F (SignedCatalogueTest, BuildWithoutAKeyTakesTheCatalogueUnsigned)
    {
        publish (R"({"products":[{"id":"a","version":"1"}]})", {});
        EXPECT_EQ (fetchWith ({}), upToDate);
        EXPECT_FALSE (settings().exists());
        EXPECT_FALSE (server.requests().contains ("/center/manifest.json.sig"));
    }

    // Settings that can't be used never stop the application: it warns once and goes on as if
    // no serial had been seen.
    TEST_F (SignedCatalogueTest, UnusableSettingsWarnOnceAndGoOn)
    {
        const auto good = signedCatalogue (7, now() + juce::RelativeTime::days (1));
        publish (good, sign (good, key.privateKeyPem));

        struct Case
        {
            const char* what;
            std::function<void()> spoil;
        };

        const Case cases[] = {
            { "not json",
              [this]
              {
                  settings().getParentDirectory().createDirectory();
                  settings().replaceWithText ("{{{");
              } },
            // A file where the folder should be: neither read nor written.
            { "folder is a file",
              [this]
              {
                  settings().getParentDirectory().deleteRecursively();
                  settings().getParentDirectory().replaceWithText ("x");
              } },
        };

        for (auto& testCase : cases)
        {
            SCOPED_TRACE (testCase.what);
            testCase.spoil();

            MainComponent screen (server.url (""), key.publicKeyBase64);
            ASSERT_TRUE (pumpUntil ([&] { return screen.getStatus() != "checking..."; }));
            EXPECT_EQ (screen.getStatus(), "up to date with vorlane - couldn't use the settings file");
            EXPECT_EQ (screen.getCards().size(), 1u);

            screen.refresh();
            ASSERT_TRUE (pumpUntil ([&] { return screen.getStatus() != "checking..."; }));
            EXPECT_EQ (screen.getStatus(), upToDate);

            settings().getParentDirectory().deleteRecursively();
        }
    }
} // namespace
