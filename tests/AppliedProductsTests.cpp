// The model of the products without a window: presses, a real server's answers, and what each
// product's job goes through; the queue; and every route of removal.
#include "TestArchives.h"
#include "TestMessageLoop.h"
#include "TestSupport.h"

#include "net/Sha256.h"
#include "products/AppliedProducts.h"
#include "products/PluginFolders.h"
#include "products/Receipt.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace vorcenter
{

    using testing_support::Entry;
    using testing_support::pumpUntil;
    using Stage = AppliedProducts::Job::Stage;
    using Kind = AppliedProducts::Answer::Kind;

    namespace
    {
        const juce::String installed = "installed - rescan plug-ins in your host";

        juce::String sha256Of (const juce::File& file)
        {
            juce::MemoryBlock bytes;
            file.loadFileAsData (bytes);
            Sha256 sha;
            sha.update (bytes.getData(), bytes.getSize());
            return sha.finishHex();
        }

        const char* stageName (Stage stage)
        {
            switch (stage)
            {
                case Stage::none:
                    return "none";
                case Stage::waiting:
                    return "waiting";
                case Stage::downloading:
                    return "downloading";
                case Stage::verifying:
                    return "verifying";
                case Stage::installing:
                    return "installing";
                case Stage::done:
                    return "done";
                case Stage::failed:
                    return "failed";
            }

            return "?";
        }

        // Every state a product's job shows, in order, each once: "downloading: downloading...".
        class Recorder : public AppliedProducts::Listener
        {
        public:
            explicit Recorder (AppliedProducts& m) : model (m) { model.addListener (this); }
            ~Recorder() override { model.removeListener (this); }

            void productChanged (const AppliedProducts::Entry& e) override
            {
                auto& seen = states[e.product.id];
                const auto state = juce::String (stageName (e.job.stage)) + ": " + e.job.message;

                if (e.job.stage != Stage::none && (seen.isEmpty() || seen[seen.size() - 1] != state))
                    seen.add (state);

                if (e.job.stage == Stage::done || e.job.stage == Stage::failed)
                    ended.addIfNotAlreadyThere (e.product.id);

                int running = 0;
                for (const auto& other : model.getEntries())
                    running += other.job.stage == Stage::downloading ? 1 : 0;
                mostDownloading = juce::jmax (mostDownloading, running);
            }

            std::map<juce::String, juce::StringArray> states;
            juce::StringArray ended; // in the order the jobs ended
            int mostDownloading = 0;

        private:
            AppliedProducts& model;
        };

        // Standard input at its end for the object's lifetime: a script that asks reads nothing.
        class NoInput
        {
        public:
            NoInput() : saved (::dup (0))
            {
                const auto null = ::open ("/dev/null", O_RDONLY | O_CLOEXEC);
                ::dup2 (null, 0);
                ::close (null);
            }
            ~NoInput()
            {
                ::dup2 (saved, 0);
                ::close (saved);
            }

        private:
            int saved;
        };

        class AppliedProductsTest : public ::testing::Test
        {
        protected:
            testing_support::TempHome home;
            testing_support::ScopedEnv data { "XDG_DATA_HOME",
                                              home.get().getChildFile (".local/share").getFullPathName() };
            testing_support::TempFolder www;
            testing_support::HttpTestServer server { www.get() };

            juce::File vst3() const { return home.get().getChildFile (".vst3"); }

            // A Linux archive of a product: a VST3 bundle that says its version.
            juce::File archive (const juce::String& name, const juce::String& version)
            {
                const auto file = www.get().getChildFile (name);
                testing_support::writeArchive (
                    file, testing_support::Format::tarGz,
                    { { "vst3/" + name.upToFirstOccurrenceOf ("-", false, false).toStdString()
                            + ".vst3/Contents/Resources/moduleinfo.json",
                        Entry::Type::file, ("{\"Version\": \"" + version + "\"}\n").toStdString() },
                      { "vst3/" + name.upToFirstOccurrenceOf ("-", false, false).toStdString()
                            + ".vst3/Contents/x86_64-linux/x.so",
                        Entry::Type::file, std::string (64 * 1024, 'x'), 0755 } });
                return file;
            }

            // A product whose Linux build is the archive Name-version.tar.gz, fetched through path
            // (a prefix of the test server's, such as "/slow/").
            Product product (const juce::String& id,
                             const juce::String& name,
                             const juce::String& version,
                             const juce::String& prefix = "/",
                             const juce::String& query = {})
            {
                const auto file = archive (name + "-" + version + ".tar.gz", version);
                Product p;
                p.id = id;
                p.name = name;
                p.version = version;
                LinuxRelease release;
                release.downloads.package.url = server.url (prefix + file.getFileName() + query);
                release.downloads.package.sha256 = sha256Of (file);
                release.downloads.package.size = file.getSize();
                release.bundles.add ("vst3/" + name + ".vst3");
                p.linuxRelease = release;
                return p;
            }

            static AppliedProducts::Settings settings (bool here = false, bool yes = false)
            {
                AppliedProducts::Settings s;
                s.removeHere = here;
                s.yes = yes;
                return s;
            }

            static bool settled (const AppliedProducts& model)
            {
                return model.knowsEveryInstalledCopy() && ! model.isBusy();
            }
        };

        // A press, what the server answers, and the states the product's job goes through.
        TEST_F (AppliedProductsTest, PressesAndAnswersTakeEachJobThroughItsStates)
        {
            struct Case
            {
                const char* what;
                const char* prefix; // how the server answers the package
                bool wrongDigest, demo;
                // In order; a state not listed may come between, and a quick transfer may end
                // before it is seen downloading.
                juce::StringArray states;
            };

            const juce::String demoInstalled = "done: demo installed - rescan plug-ins in your host";
            const juce::String notVerified = "failed: download didn't verify - try again";
            const Case cases[] = {
                { "a package", "/", false, false, { "done: " + installed } },
                { "a slow one", "/slow/", false, false, { "downloading: downloading...", "done: " + installed } },
                { "a demo", "/", false, true, { demoInstalled } },
                { "a wrong digest", "/", true, false, { notVerified } },
                { "an error page", "/status/404/", false, false, { notVerified } },
                { "a connection that keeps breaking resumes",
                  "/closeafter/50000/",
                  false,
                  false,
                  { "done: " + installed } },
                { "no server", "", false, false, { "failed: download couldn't start - check your connection" } },
            };

            for (const auto& c : cases)
            {
                SCOPED_TRACE (c.what);
                auto p = product ("oxb", "Oxbel", "2.0", c.prefix,
                                  juce::String (c.prefix) == "/slow/" ? "?ms=20&chunk=8192" : "");

                if (juce::String (c.what) == "no server")
                    p.linuxRelease->downloads.package.url =
                        "http://127.0.0.1:" + juce::String (testing_support::unusedPort()) + "/x.tar.gz";
                if (c.wrongDigest)
                    p.linuxRelease->downloads.package.sha256 = juce::String::repeatedString ("0", 64);
                if (c.demo)
                    p.linuxRelease->downloads.demo = p.linuxRelease->downloads.package;

                AppliedProducts model (settings());
                Recorder recorder (model);
                model.apply ({ p });
                ASSERT_TRUE (pumpUntil ([&] { return model.knowsEveryInstalledCopy(); }));

                const auto answer = c.demo ? model.demo ("oxb") : model.install ("oxb");
                EXPECT_EQ (answer.kind, Kind::started);
                // A refused connection may have ended the transfer already: the job is under way all the same.
                EXPECT_TRUE (model.find ("oxb")->job.isActive());
                ASSERT_TRUE (pumpUntil ([&] { return settled (model); }, 30000));

                const auto& seen = recorder.states["oxb"];
                int at = 0;
                for (const auto& state : c.states)
                {
                    const auto found = seen.indexOf (state, false, at);
                    EXPECT_GE (found, 0) << state << " in " << seen.joinIntoString (" | ");
                    at = juce::jmax (at, found + 1);
                }

                EXPECT_EQ (seen[seen.size() - 1], c.states[c.states.size() - 1]) << seen.joinIntoString (" | ");

                // Installed: the probe has looked again, and the product is up to date.
                const auto* entry = model.find ("oxb");
                const auto wentIn = c.states[c.states.size() - 1].startsWith ("done");
                ASSERT_TRUE (pumpUntil ([&] { return entry->installed.version.isNotEmpty() == wentIn; }));
                EXPECT_EQ (entry->state().action() == ProductState::Action::install, ! wentIn || c.demo);

                vst3().deleteRecursively();
                PluginFolders::forThisUser().receipts().deleteRecursively();
            }
        }

        // What a product may not do here is refused at once, in the card's words, and starts nothing.
        TEST_F (AppliedProductsTest, RefusalsStartNothing)
        {
            Product mac;
            mac.id = "mac";
            mac.name = "Macly";
            mac.version = "1.0";
            mac.downloads.package.url = server.url ("/Macly-1.0.pkg");
            mac.downloads.demo.url = server.url ("/Macly-demo.dmg");
            mac.downloads.uninstaller.url = server.url ("/uninstall-macly.command");

            Product deb = mac;
            deb.id = "deb";
            deb.downloads.package.url = server.url ("/deb_1.0_amd64.deb");
            deb.downloads.demo.url = {};

            AppliedProducts model (settings (true));
            model.apply ({ mac, deb, product ("oxb", "Oxbel", "2.0") });
            ASSERT_TRUE (pumpUntil ([&] { return model.knowsEveryInstalledCopy(); }));

            const auto* m = model.find ("mac");
            EXPECT_EQ (m->state().action(), ProductState::Action::unavailable);
            EXPECT_EQ (m->state().actionText(), "not available for linux");
            EXPECT_FALSE (m->state().canInstall());
            EXPECT_FALSE (m->state().offersDemo());
            EXPECT_EQ (model.install ("mac").text, "not available for linux");
            EXPECT_EQ (model.demo ("mac").text, "not available for linux");
            EXPECT_EQ (model.remove ("mac").text, "it has no uninstaller for linux");

            // A top-level .deb is still offered, and has no uninstaller here: the package manager has.
            EXPECT_EQ (model.find ("deb")->state().action(), ProductState::Action::install);
            EXPECT_TRUE (model.find ("deb")->state().canInstall());
            EXPECT_EQ (model.remove ("deb").text, "it has no uninstaller for linux");

            EXPECT_EQ (model.demo ("oxb").text, "the catalogue has no demo of it");
            EXPECT_EQ (model.install ("nope").text, "not in the catalogue");
            EXPECT_EQ (model.remove ("oxb").text, "nothing of it is installed in your folders");
            EXPECT_EQ (model.updateAll(), 0);

            EXPECT_FALSE (model.isBusy());
            EXPECT_TRUE (server.requests().isEmpty()) << server.requests().joinIntoString (" ");
        }

        // Four updates: three download at once and the fourth waits; a waiting one leaves the line on
        // cancel and is never fetched; the installs go in the order asked for, even when the first
        // asked is the last to arrive.
        TEST_F (AppliedProductsTest, UpdateAllQueuesThreeAtOnceAndInstallsInOrder)
        {
            // Installed at 1.0 each, from our receipts.
            const juce::StringArray names { "Alder", "Birch", "Cedar", "Damson", "Elm" };
            std::vector<Product> products;

            for (const auto& name : names)
            {
                const auto id = name.toLowerCase();
                AppliedProducts first (settings());
                first.apply ({ product (id, name, "1.0") });
                ASSERT_TRUE (pumpUntil ([&] { return first.knowsEveryInstalledCopy(); }));
                ASSERT_EQ (first.install (id).kind, Kind::started);
                ASSERT_TRUE (pumpUntil ([&] { return settled (first); }, 30000));
                ASSERT_EQ (first.find (id)->job.stage, Stage::done) << first.find (id)->job.message;
            }

            // Alder comes last; the rest after a second, Elm not at all (it is taken out of the line).
            // A package this small would otherwise arrive at once, and a transfer that has ended frees
            // its place before the line is looked at.
            for (const auto& name : names)
                products.push_back (
                    product (name.toLowerCase(), name, "2.0", name == "Alder" ? "/delay/2500/" : "/delay/1000/"));

            // Not installed: offers INSTALL, which "update all" leaves alone.
            products.push_back (product ("fir", "Fir", "2.0"));

            AppliedProducts model (settings());
            Recorder recorder (model);
            model.apply (products);
            ASSERT_TRUE (pumpUntil ([&] { return model.knowsEveryInstalledCopy(); }));
            EXPECT_EQ (model.updatesOffered(), 5);

            EXPECT_EQ (model.updateAll(), 5);
            EXPECT_EQ (model.updatesOffered(), 0);
            EXPECT_EQ (model.find ("fir")->job.stage, Stage::none);

            int downloading = 0, waiting = 0;
            for (const auto& e : model.getEntries())
            {
                downloading += e.job.stage == Stage::downloading ? 1 : 0;
                waiting += e.job.stage == Stage::waiting ? 1 : 0;
            }
            EXPECT_EQ (downloading, 3);
            EXPECT_EQ (waiting, 2);
            EXPECT_EQ (model.find ("elm")->job.message, "waiting...");

            EXPECT_TRUE (model.cancel ("elm"));
            EXPECT_EQ (model.find ("elm")->job.stage, Stage::none);
            EXPECT_EQ (model.find ("elm")->job.message, "");

            ASSERT_TRUE (pumpUntil ([&] { return settled (model); }, 60000));
            EXPECT_LE (recorder.mostDownloading, 3);
            EXPECT_EQ (recorder.ended, juce::StringArray ("alder", "birch", "cedar", "damson"));

            for (const auto& id : recorder.ended)
                EXPECT_EQ (model.find (id)->job.message, installed) << id;

            EXPECT_TRUE (recorder.states["alder"].contains ("downloading: downloading..."));

            EXPECT_TRUE (recorder.states["damson"].contains ("waiting: waiting..."));
            EXPECT_FALSE (server.requests().joinIntoString (" ").contains ("Elm-2.0")) << "taken out of the line";
            EXPECT_FALSE (server.requests().joinIntoString (" ").contains ("Fir-2.0")) << "not an update";
        }

        // Two products on one package share its transfer, and the queue counts it once.
        TEST_F (AppliedProductsTest, TwoProductsOnOnePackageShareItsTransfer)
        {
            auto a = product ("a", "Alder", "2.0", "/delay/500/");
            auto b = a;
            b.id = "b";

            AppliedProducts model (settings());
            model.apply ({ a, b });
            ASSERT_TRUE (pumpUntil ([&] { return model.knowsEveryInstalledCopy(); }));
            EXPECT_EQ (model.install ("a").kind, Kind::started);
            EXPECT_EQ (model.install ("b").kind, Kind::started);
            ASSERT_TRUE (pumpUntil ([&] { return settled (model); }, 30000));

            EXPECT_EQ (model.find ("a")->job.message, installed);
            EXPECT_EQ (model.find ("b")->job.message, installed);
            EXPECT_EQ (server.requests().size(), 1) << server.requests().joinIntoString (" ");
        }

        //==============================================================================
        // Removal: only what our receipt lists goes; another vendor's bundle of the same name stays.
        TEST_F (AppliedProductsTest, RemovalTakesOnlyWhatOurReceiptLists)
        {
            // Fern is another vendor's, in the user's folder under the name the catalogue gives.
            auto fern = product ("frn", "Fern", "1.0");
            const auto foreign = vst3().getChildFile ("Fern.vst3/Contents/Resources/moduleinfo.json");
            ASSERT_TRUE (foreign.create().wasOk());
            foreign.replaceWithText ("{\"Version\": \"0.9\"}");

            AppliedProducts model (settings (true, true));
            Recorder recorder (model);
            model.apply ({ product ("oxb", "Oxbel", "2.0"), fern });
            ASSERT_TRUE (pumpUntil ([&] { return model.knowsEveryInstalledCopy(); }));
            ASSERT_EQ (model.install ("oxb").kind, Kind::started);
            ASSERT_TRUE (pumpUntil ([&] { return settled (model); }, 30000));
            model.lookAgain();
            ASSERT_TRUE (pumpUntil ([&] { return model.find ("oxb")->installed.removalScript.isNotEmpty(); }));

            // Found installed, but nothing of it is ours: it says so and touches nothing.
            EXPECT_EQ (model.find ("frn")->installed.version, "0.9");
            EXPECT_EQ (model.find ("frn")->removal(), Removal::Route::none);
            const auto refused = model.remove ("frn");
            EXPECT_EQ (refused.kind, Kind::failed);
            EXPECT_EQ (refused.text, "nothing of it is installed in your folders");
            EXPECT_TRUE (foreign.existsAsFile());

            // Ours, with --yes: removed, and said so only because it is gone.
            EXPECT_EQ (model.find ("oxb")->removal(), Removal::Route::receiptScript);
            const NoInput noInput;
            const auto removed = model.remove ("oxb");
            EXPECT_EQ (removed.kind, Kind::started);
            EXPECT_EQ (removed.text, "removed");
            EXPECT_FALSE (vst3().getChildFile ("Oxbel.vst3").exists());
            EXPECT_FALSE (Receipt::fileFor (PluginFolders::forThisUser().receipts(), "oxb").exists());
            EXPECT_TRUE (foreign.existsAsFile());
            ASSERT_TRUE (pumpUntil ([&] { return model.find ("oxb")->installed.version.isEmpty(); }));
        }

        // Without --yes the script asks; with no answer nothing goes, and "removed" is not said.
        TEST_F (AppliedProductsTest, RemovedIsSaidOnlyWhenSomethingWent)
        {
            AppliedProducts model (settings (true, false));
            model.apply ({ product ("oxb", "Oxbel", "2.0") });
            ASSERT_TRUE (pumpUntil ([&] { return model.knowsEveryInstalledCopy(); }));
            ASSERT_EQ (model.install ("oxb").kind, Kind::started);
            ASSERT_TRUE (pumpUntil ([&] { return settled (model); }, 30000));
            model.lookAgain();
            ASSERT_TRUE (pumpUntil ([&] { return model.find ("oxb")->installed.removalScript.isNotEmpty(); }));

            const NoInput noInput;
            const auto declined = model.remove ("oxb");
            EXPECT_EQ (declined.kind, Kind::failed);
            EXPECT_EQ (declined.text, "not removed (the uninstaller ended with status 1)");
            EXPECT_TRUE (vst3().getChildFile ("Oxbel.vst3").isDirectory());
        }

        // A product's own uninstaller may ask whatever it is given: with --yes it is neither fetched
        // nor run; without, one that ends well but leaves the product in place hasn't removed it.
        TEST_F (AppliedProductsTest, AScriptThatCantHonourYesIsNotRunWithIt)
        {
            const auto script = www.get().getChildFile ("uninstall-oxb.command");
            script.replaceWithText ("#!/bin/bash\necho Cancelled.\nexit 0\n", false, false, "\n");

            auto oxbel = product ("oxb", "Oxbel", "2.0");
            oxbel.linuxRelease->downloads.uninstaller.url = server.url ("/uninstall-oxb.command");
            oxbel.linuxRelease->downloads.uninstaller.sha256 = sha256Of (script);

            {
                AppliedProducts installer (settings());
                installer.apply ({ oxbel });
                ASSERT_TRUE (pumpUntil ([&] { return installer.knowsEveryInstalledCopy(); }));
                ASSERT_EQ (installer.install ("oxb").kind, Kind::started);
                ASSERT_TRUE (pumpUntil ([&] { return settled (installer); }, 30000));
            }

            const NoInput noInput;

            for (const auto yes : { true, false })
            {
                SCOPED_TRACE (yes ? "--yes" : "asked");
                AppliedProducts model (settings (true, yes));
                model.apply ({ oxbel });
                ASSERT_TRUE (pumpUntil ([&] { return model.knowsEveryInstalledCopy(); }));
                EXPECT_EQ (model.find ("oxb")->removal(), Removal::Route::ownScript);

                const auto answer = model.remove ("oxb");

                if (yes)
                {
                    EXPECT_EQ (answer.kind, Kind::failed);
                    EXPECT_EQ (answer.text, "its uninstaller asks before it removes anything - run it without --yes");
                    EXPECT_FALSE (server.requests().contains ("/uninstall-oxb.command"));
                    continue;
                }

                EXPECT_EQ (answer.kind, Kind::started);
                ASSERT_TRUE (pumpUntil ([&] { return ! model.isBusy(); }, 30000));
                EXPECT_EQ (model.find ("oxb")->job.stage, Stage::failed);
                EXPECT_EQ (model.find ("oxb")->job.message, "not removed - the uninstaller left it in place");
                EXPECT_TRUE (vst3().getChildFile ("Oxbel.vst3").isDirectory());
            }
        }

        // A catalogue applied again lets a job whose download is the same carry on, and stops one
        // whose download changed.
        TEST_F (AppliedProductsTest, ARefreshKeepsAJobWhoseDownloadIsTheSame)
        {
            const auto slow = product ("oxb", "Oxbel", "2.0", "/slow/", "?ms=30&chunk=4096");
            auto other = slow;
            other.id = "tal";
            other.name = "Tallow";

            AppliedProducts model (settings());
            model.apply ({ slow, other });
            ASSERT_TRUE (pumpUntil ([&] { return model.knowsEveryInstalledCopy(); }));
            ASSERT_EQ (model.install ("oxb").kind, Kind::started);
            ASSERT_EQ (model.install ("tal").kind, Kind::started);

            auto changedTallow = other;
            changedTallow.linuxRelease->downloads.package.sha256 = juce::String::repeatedString ("1", 64);
            model.apply ({ slow, changedTallow });

            EXPECT_TRUE (model.find ("oxb")->job.isActive());
            EXPECT_FALSE (model.find ("tal")->job.isActive());
            ASSERT_TRUE (pumpUntil ([&] { return ! model.isBusy(); }, 30000));
            EXPECT_EQ (model.find ("oxb")->job.message, installed);
        }
    } // namespace
} // namespace vorcenter
