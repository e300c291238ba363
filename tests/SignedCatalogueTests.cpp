/*
 * Runs a whole MainComponent against a local HTTP server and a settings file in a temporary
 * folder, to pin down which catalogues it accepts. A test writes a catalogue and its signature
 * below center/ in the served folder, builds or refreshes a screen, pumps the message loop until
 * the status leaves "checking...", then compares status, cards and stored serial. The highest
 * accepted serial is the state that carries over: through the settings file from one screen to the
 * next, or in memory while that file can't be used. The last test adds a chain of root files, made
 * by running the catalogue tool as a separate program.
 */
#include "TestMessageLoop.h"
#include "TestRoots.h"
#include "TestSupport.h"
#include "screen/MainComponent.h"
#include "trust/Ed25519.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <sys/stat.h>

namespace vorcenter
{

    using testing_support::HttpTestServer;
    using testing_support::pumpUntil;
    using testing_support::ScopedEnv;
    using testing_support::TempFolder;
    using testing_support::TempHome;

    namespace
    {
        // Both texts are compared whole with the screen's status, so rewording them in the screen
        // fails the tests here.
        const juce::String unverified = "couldn't verify the catalogue - press refresh to try again";
        const juce::String upToDate = "up to date with vorlane";

        // The placeholders are in capitals and replace() is case sensitive by default, so the keys
        // "serial", "expires" and "name" survive and only the values change.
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
            // The byte count leaves out the terminating zero, so the signature covers just the
            // bytes that publish() writes.
            return Ed25519::sign (text.toRawUTF8(), text.getNumBytesAsUTF8(), privateKey);
        }

        // A site on a real server, a temporary home with its own configuration folder, and a key pair.
        class SignedCatalogueTest : public ::testing::Test
        {
        protected:
            // The catalogue goes out through replaceWithData, byte for byte as sign() saw it. A
            // signature that is empty means none at all.
            void publish (const juce::String& catalogue, const juce::String& signature) const
            {
                auto file = root.get().getChildFile ("center/manifest.json");
                file.getParentDirectory().createDirectory();
                file.replaceWithData (catalogue.toRawUTF8(), catalogue.getNumBytesAsUTF8());
                // Only the last extension is replaced: manifest.json becomes manifest.json.sig.
                auto sig = file.withFileExtension ("json.sig");
                // The tests reuse one folder, so a signature from an earlier publish has to be
                // removed or it would be served beside the new catalogue.
                if (signature.isEmpty())
                    sig.deleteFile();
                else
                    sig.replaceWithText (signature + "\n");
            }

            // Each call builds a new screen, which starts fetching without a refresh(), and
            // destroys it on return. What a later call knows of earlier serials therefore comes
            // from the settings file. The result of the wait is not checked: if the status never
            // changes, the caller compares "checking..." and fails.
            juce::String fetchWith (const juce::String& publicKey) const
            {
                MainComponent screen (server.url (""), publicKey);
                pumpUntil ([&] { return screen.getStatus() != "checking..."; });
                return screen.getStatus();
            }

            // This has to match the path the screen works out for itself from XDG_CONFIG_HOME, or
            // the serial checks would look at the wrong file.
            juce::File settings() const { return config.get().getChildFile ("Vorlane Center/settings.json"); }

            static juce::Time now() { return juce::Time::getCurrentTime(); }

            TempHome home;
            TempFolder config;
            // Members are built in the order declared, so config must stand above this line, which
            // reads its path. They are destroyed in reverse, so this one goes before the folder it
            // names.
            ScopedEnv configHome { "XDG_CONFIG_HOME", config.get().getFullPathName() };
            TempFolder root;
            // The folder is declared first for the same reason, and outlives the server that is
            // given it.
            HttpTestServer server { root.get() };
            Ed25519::KeyPair key = Ed25519::generate();
            // No screen is ever given this public key, so what it signs is well formed but comes
            // from the wrong signer.
            Ed25519::KeyPair otherKey = Ed25519::generate();
        };

        // Each row is one publish and one new screen. The serial remembered goes 5, stays 5
        // through the refusals, rises to 9 and stays there.
        TEST_F (SignedCatalogueTest, SignaturesSerialsAndExpiry)
        {
            const auto week = juce::RelativeTime::days (7);
            // Built once and reused, because the text holds a time and a signature fits only the
            // exact bytes it was made from.
            const auto good = signedCatalogue (5, now() + week);

            struct Case
            {
                const char* what;
                juce::String catalogue, signature;
                juce::String expected;
                // The highest serial on disk once this row has run, earlier rows included, so a
                // refused row repeats the value of the row before it.
                juce::int64 serialAfter;
            };

            // Flips the lowest bit of one byte. The index counts characters but is used as a byte
            // offset, which agrees only for ASCII text such as this. At the start of "2.3.1" it
            // turns '2' (0x32) into '3' (0x33), so the catalogue is still good JSON, with version
            // 3.3.1, and its signature no longer fits.
            auto flipped = [] (juce::String text, int index)
            {
                auto bytes = juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8());
                bytes[(size_t) index] = (char) (bytes[(size_t) index] ^ 0x01);
                return bytes.toString();
            };

            // Rows depend on those above them. The lower serial, 4, carries a good signature and
            // is refused because 5 is remembered. The expired row uses 9, which equals the
            // remembered serial and so passes that rule, leaving the date to refuse it. The row
            // without an expiry has serial 10 for the same reason. An hour past the expiry is too
            // late, two minutes are not.
            const Case cases[] = {
                { "valid", good, sign (good, key.privateKeyPem), upToDate, 5 },
                { "one byte changed in the catalogue", flipped (good, good.indexOf ("2.3.1")),
                  sign (good, key.privateKeyPem), unverified, 5 },
                { "one byte changed in the signature", good, flipped (sign (good, key.privateKeyPem), 3), unverified,
                  5 },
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
                  sign (R"({"expires":"2999-01-01T00:00:00Z","products":[{"id":"a","version":"1"}]})",
                        key.privateKeyPem),
                  unverified, 9 },
                { "no expiry", R"({"serial":10,"products":[{"id":"a","version":"1"}]})",
                  sign (R"({"serial":10,"products":[{"id":"a","version":"1"}]})", key.privateKeyPem), unverified, 9 },
            };

            // The cases run in order against one settings file, as one user's refreshes would.
            for (auto& testCase : cases)
            {
                SCOPED_TRACE (testCase.what);
                // Publishing comes first because the screen fetches as soon as it is built.
                publish (testCase.catalogue, testCase.signature);
                EXPECT_EQ (fetchWith (key.publicKeyBase64), testCase.expected);
                // The screen is gone by now, so a new Settings object can only report what reached
                // the file.
                EXPECT_EQ (Settings (settings()).highestSerial(), testCase.serialAfter);
            }
        }

        TEST_F (SignedCatalogueTest, RefusedCatalogueKeepsTheCardsShown)
        {
            const auto good = signedCatalogue (3, now() + juce::RelativeTime::days (1));
            publish (good, sign (good, key.privateKeyPem));

            MainComponent screen (server.url (""), key.publicKeyBase64);
            ASSERT_TRUE (pumpUntil ([&] { return screen.getStatus() == upToDate; }));
            ASSERT_EQ (screen.getCards().size(), 1u);
            // Kept only to compare addresses later: the same pointer shows that the card was left
            // in place, not rebuilt with equal contents. It is never dereferenced.
            const auto* card = screen.getCards()[0].get();

            // A forged catalogue with another product: nothing of it is applied, or even parsed.
            std::atomic<int> parses { 0 };
            // Set after the first load, so that its parse isn't counted. The counter is atomic, so
            // the probe may run on another thread.
            screen.getCatalogueFetch().setParseProbe ([&] { ++parses; });
            // Serial 4 is above the accepted 3 and the expiry is a day away, which leaves the
            // signature as the reason to refuse it.
            const auto forged = signedCatalogue (4, now() + juce::RelativeTime::days (1), "Evil");
            publish (forged, sign (forged, otherKey.privateKeyPem));
            screen.refresh();
            // This wait needs refresh() to set "checking..." before it returns. Otherwise the
            // status of the previous fetch could end it at once.
            ASSERT_TRUE (pumpUntil ([&] { return screen.getStatus() != "checking..."; }));
            EXPECT_EQ (screen.getStatus(), unverified);
            EXPECT_EQ (parses.load(), 0);
            ASSERT_EQ (screen.getCards().size(), 1u);
            EXPECT_EQ (screen.getCards()[0].get(), card);
            EXPECT_EQ (screen.getCatalogue().products[0].name, "Oxbel");

            // No catalogue at all is still offline, not unverified.
            root.get().getChildFile ("center/manifest.json").deleteFile();
            screen.refresh();
            ASSERT_TRUE (pumpUntil ([&] { return screen.getStatus() != "checking..."; }));
            EXPECT_EQ (screen.getStatus(), "offline - press refresh to try again");
            // Still zero after both refreshes, since the counter is never reset.
            EXPECT_EQ (parses.load(), 0);
        }

        // The catalogue has neither serial nor expiry, which a screen with a key refuses, yet here
        // it is taken.
        TEST_F (SignedCatalogueTest, BuildWithoutAKeyTakesTheCatalogueUnsigned)
        {
            publish (R"({"products":[{"id":"a","version":"1"}]})", {});
            EXPECT_EQ (fetchWith ({}), upToDate);
            EXPECT_FALSE (settings().exists());
            // The status alone can't tell a signature that was missing from one that was never
            // asked for, so the server's request list is checked.
            EXPECT_FALSE (server.requests().contains ("/center/manifest.json.sig"));
        }

        // What lies at a path, without following a link: to show that a file was left as it was.
        juce::String stateOf (const juce::File& file)
        {
            const auto path = file.getFullPathName();
            struct stat info
            {};

            // lstat describes the link itself, where stat would describe its target. ENOENT means
            // nothing is there. A file in place of the parent folder gives ENOTDIR instead, and so
            // "unreachable".
            if (::lstat (path.toRawUTF8(), &info) != 0)
                return errno == ENOENT ? "absent" : "unreachable";

            if (S_ISLNK (info.st_mode))
                return "link to " + file.getLinkedTarget().getFullPathName();

            // Pipes and links are answered before anything is read, because opening a pipe that
            // has no writer blocks.
            if (S_ISFIFO (info.st_mode))
                return "pipe";

            // The contents are part of the answer, so a rewritten file no longer compares equal.
            if (S_ISREG (info.st_mode))
                return "file holding " + file.loadFileAsString();

            return "something else";
        }

        // Settings that can't be used never stop the application: it warns once and goes on, with the
        // highest serial of the run kept in memory, and never replaces the file.
        TEST_F (SignedCatalogueTest, UnusableSettingsWarnOnceAndNeverFailOpen)
        {
            auto publishSigned = [this] (juce::int64 serial)
            {
                const auto catalogue = signedCatalogue (serial, now() + juce::RelativeTime::days (1));
                publish (catalogue, sign (catalogue, key.privateKeyPem));
            };

            // Creates the folder each time, because every row of the loop below ends by deleting
            // it.
            auto write = [this] (const juce::String& text)
            {
                settings().getParentDirectory().createDirectory();
                settings().replaceWithText (text);
            };

            struct Case
            {
                const char* what;
                std::function<void()> spoil;
            };

            // The two JSON rows that mention serial 9 are set against a published 7: were the 9
            // believed, 7 would be refused. The oversized one is complete JSON, 21 bytes and 65536
            // spaces, 65557 in all, so its size is the only thing wrong with it.
            const Case cases[] = {
                { "not json", [&] { write ("{{{"); } },
                { "cut short", [&] { write (R"({"catalogueSerial":9)"); } },
                { "over 64 KiB",
                  [&] { write (R"({"catalogueSerial":9})" + juce::String::repeatedString (" ", 64 * 1024)); } },
                { "a pipe",
                  [this]
                  {
                      settings().getParentDirectory().createDirectory();
                      // A failed ASSERT returns from this lambda only, not from the test, so the
                      // loop would carry on.
                      ASSERT_EQ (::mkfifo (settings().getFullPathName().toRawUTF8(), 0600), 0);
                  } },
                { "a link to a device",
                  [this]
                  {
                      settings().getParentDirectory().createDirectory();
                      // Reading this device never reaches an end, so a load without a limit would
                      // not finish.
                      ASSERT_TRUE (juce::File ("/dev/zero").createSymbolicLink (settings(), true));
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
                // Taken after the spoiling and before the screen exists, so any difference later
                // is the screen's doing.
                const auto before = stateOf (settings());

                publishSigned (7);
                // One screen lives through the serials 7, 8 and 5, because the remembered serial
                // goes with it: the next row's new screen accepts 7 again after this row's 8.
                MainComponent screen (server.url (""), key.publicKeyBase64);
                ASSERT_TRUE (pumpUntil ([&] { return screen.getStatus() != "checking..."; }));
                EXPECT_EQ (screen.getStatus(), "up to date with vorlane - couldn't use the settings file");
                EXPECT_EQ (screen.getCards().size(), 1u);

                // Once a run.
                publishSigned (8);
                screen.refresh();
                ASSERT_TRUE (pumpUntil ([&] { return screen.getStatus() != "checking..."; }));
                EXPECT_EQ (screen.getStatus(), upToDate);

                // Serial 5 is below the 8 just accepted, and the file can't have supplied that 8,
                // so the refusal comes from memory.
                publishSigned (5);
                screen.refresh();
                ASSERT_TRUE (pumpUntil ([&] { return screen.getStatus() != "checking..."; }));
                EXPECT_EQ (screen.getStatus(), unverified);

                EXPECT_EQ (stateOf (settings()), before);
                // One entry is the spoiled file itself; a second would be a temporary file or a
                // copy left behind. Where the folder is a file there is nothing to count.
                EXPECT_EQ (
                    settings().getParentDirectory().getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"),
                    settings().getParentDirectory().isDirectory() ? 1 : 0);

                // Clears the path whether it is a folder or a file, so the next row starts with
                // nothing there.
                settings().getParentDirectory().deleteRecursively();
                settings().getParentDirectory().deleteFile();
            }
        }

        TEST_F (SignedCatalogueTest, SettingsThatCantBeWrittenStillRefuseALowerSerialThatRun)
        {
            // Kept in a variable so that the same bytes can be published again at the end.
            const auto nine = signedCatalogue (9, now() + juce::RelativeTime::days (1));
            publish (nine, sign (nine, key.privateKeyPem));

            MainComponent screen (server.url (""), key.publicKeyBase64);
            {
                // As a full disk: the settings can be read (there are none) but not written.
                testing_support::ScopedFileSizeLimit full (4);
                // The limit has to last through this wait, in which the first serial is stored,
                // and end before the next publish(), which writes files of its own.
                ASSERT_TRUE (pumpUntil ([&] { return screen.getStatus() != "checking..."; }));
            }
            EXPECT_EQ (screen.getStatus(), "up to date with vorlane - couldn't use the settings file");
            // A write that fails part way must not leave a partial or temporary file.
            EXPECT_EQ (settings().getParentDirectory().getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"),
                       0);

            const auto five = signedCatalogue (5, now() + juce::RelativeTime::days (1));
            publish (five, sign (five, key.privateKeyPem));
            screen.refresh();
            ASSERT_TRUE (pumpUntil ([&] { return screen.getStatus() != "checking..."; }));
            EXPECT_EQ (screen.getStatus(), unverified);
            EXPECT_EQ (screen.getCatalogue().serial, 9);

            publish (nine, sign (nine, key.privateKeyPem));
            screen.refresh();
            ASSERT_TRUE (pumpUntil ([&] { return screen.getStatus() != "checking..."; }));
            EXPECT_EQ (screen.getStatus(), upToDate);
            // The serial didn't rise in this last fetch, yet it is on disk now: a save that failed
            // is made good by a later refresh of the same run.
            EXPECT_EQ (Settings (settings()).highestSerial(), 9);
        }

        // A rotation and a revocation made with the maker's tool, as the screen sees them: each root
        // taken in turn, a catalogue signed by the revoked key refused with the cards left as they
        // were, and a build that embeds the newest root trusting what it says.
        TEST_F (SignedCatalogueTest, RotationAndRevocationMadeWithTheTool)
        {
            // Holds the private keys and stays apart from the served folder. Only what upload()
            // copies can be fetched.
            TempFolder maker;
            // File names in the arguments are relative to the maker's folder. A failure is an
            // EXPECT because ASSERT can't be used in a lambda that returns a value.
            const auto tool = [&] (const juce::StringArray& arguments)
            {
                const auto run = testing_support::runProgram (maker.get(), VORLANE_CATALOGUE_TOOL, arguments);
                EXPECT_EQ (run.exitCode, 0) << arguments.joinIntoString (" ") << ": " << run.err;
                return run.out.trim();
            };
            const auto upload = [&] (const juce::String& name)
            {
                for (const auto& file : { name, name + ".sig" })
                {
                    const auto target = root.get().getChildFile ("center/" + file);
                    target.getParentDirectory().createDirectory();
                    ASSERT_TRUE (maker.get().getChildFile (file).copyFileTo (target));
                }
            };
            // The old signature goes first, so the one uploaded was made for this text by this
            // signer alone.
            const auto release = [&] (juce::int64 serial, const char* signer)
            {
                const auto text = signedCatalogue (serial, now() + juce::RelativeTime::days (7));
                maker.get().getChildFile ("manifest.json.sig").deleteFile();
                maker.get().getChildFile ("manifest.json").replaceWithData (text.toRawUTF8(), text.getNumBytesAsUTF8());
                tool ({ "sign", "manifest.json", signer });
                upload ("manifest.json");
            };

            // For keygen the trimmed output is the public key, which later calls pass on, while
            // the file named holds the private one for signing.
            const auto built = tool ({ "keygen", "built.pem" });
            const auto r1 = tool ({ "keygen", "r1.pem" });
            const auto c1 = tool ({ "keygen", "c1.pem" }), c2 = tool ({ "keygen", "c2.pem" });
            const auto expires = testing_support::isoUtc (now() + juce::RelativeTime::days (365));
            ASSERT_TRUE (maker.get().getChildFile ("root").createDirectory());

            tool ({ "root", "root/2.json", "--after-key", built, "--root-key", r1, "--catalogue-key", c1, "--expires",
                    expires });
            // Root 2 takes over from the embedded key, so it is signed by that key as well as by
            // the root key it names.
            tool ({ "sign", "root/2.json", "built.pem" });
            tool ({ "sign", "root/2.json", "r1.pem" });
            upload ("root/2.json");
            release (5, "c1.pem");

            // The screen is given only the first key, yet the catalogue is signed by c1. Accepting
            // it means root 2 was fetched and followed.
            MainComponent screen (server.url (""), built);
            ASSERT_TRUE (pumpUntil ([&] { return screen.getStatus() != "checking..."; }));
            EXPECT_EQ (screen.getStatus(), upToDate);
            ASSERT_EQ (screen.getCards().size(), 1u);
            const auto* card = screen.getCards()[0].get();

            // c1 is stolen: root 3 drops it, signed by the root key of root 2 alone.
            tool ({ "root", "root/3.json", "--after", "root/2.json", "--root-key", r1, "--catalogue-key", c2,
                    "--expires", expires });
            tool ({ "sign", "root/3.json", "r1.pem" });
            upload ("root/3.json");

            // Both releases carry serial 6, above the accepted 5, so the signer alone decides.
            const struct
            {
                const char* signer;
                juce::String status;
            } releases[] = { { "c1.pem", unverified }, { "c2.pem", upToDate } };

            for (const auto& r : releases)
            {
                SCOPED_TRACE (r.signer);
                release (6, r.signer);
                screen.refresh();
                ASSERT_TRUE (pumpUntil ([&] { return screen.getStatus() != "checking..."; }));
                EXPECT_EQ (screen.getStatus(), r.status);
                ASSERT_EQ (screen.getCards().size(), 1u);

                // Only a refusal promises the same card object; an accepted catalogue may replace
                // it.
                if (r.status == unverified)
                {
                    EXPECT_EQ (screen.getCards()[0].get(), card);
                }
            }

            // The match includes the space after the colon, so it depends on how the stored root
            // is laid out.
            EXPECT_TRUE (RootStore::fileBeside (settings()).loadFileAsString().contains ("\"version\": 3"));

            // A build that embeds root 3, on a machine that never walked: c2 signs, c1 doesn't.
            TempFolder otherConfig;
            // The new folder is empty, so neither a serial nor a root is remembered. settings()
            // still points into the fixture's folder.
            ScopedEnv otherHome { "XDG_CONFIG_HOME", otherConfig.get().getFullPathName() };
            const auto root3 = maker.get().getChildFile ("root/3.json").loadFileAsString();
            // The whole root document is passed where other tests pass a bare key. The release
            // still being served is serial 6, signed by c2.
            EXPECT_EQ (fetchWith (root3), upToDate);
            // Serial 7 is higher than the 6 just accepted, so it can't be the reason for the
            // refusal.
            release (7, "c1.pem");
            EXPECT_EQ (fetchWith (root3), unverified);
        }
    } // namespace
} // namespace vorcenter
