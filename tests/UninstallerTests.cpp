#include "TestMessageLoop.h"
#include "TestSupport.h"

#include "CardTesting.h"
#include "net/Sha256.h"
#include "style/Fonts.h"

#include <gtest/gtest.h>

namespace vorcenter
{

    using testing_support::contentsOf;

    namespace
    {
        // The exact message after a successful hand-over. Tests compare the whole text, so a new
        // wording in the card has to be repeated here.
        const juce::String opened = "uninstaller opened in Terminal - it asks before touching anything";

        // The path stays one argument of its own, so the space in the work folder's name doesn't
        // split it.
        juce::StringArray terminalArguments (const juce::File& script)
        {
            return { "-e", "/bin/bash", script.getFullPathName() };
        }

        // What the probe made of our receipt: the script that removes what it lists.
        const juce::String receiptScript = "#!/bin/bash\n# Made from our receipt: it removes what the receipt lists.\n"
                                           "echo removing\n";

        // The length is counted in UTF-8 bytes without the terminating null, so it can be compared
        // with the bytes of a file.
        juce::MemoryBlock script()
        {
            return { receiptScript.toRawUTF8(), receiptScript.getNumBytesAsUTF8() };
        }

        // Octal 0100 is the owner's execute bit: a mode of 0755 passes, 0644 doesn't.
        bool isExecutableByOwner (const juce::File& file)
        {
            return (testing_support::fileMode (file) & 0100) != 0;
        }

        // A temporary home and a stand-in x-terminal-emulator first on PATH that records its calls.
        class UninstallerTest : public ::testing::Test
        {
        protected:
            // An installed product; with a Linux build by default, whose removal the receipt's script does.
            std::unique_ptr<testing_support::ModelCard> card (const juce::String& name,
                                                              const juce::String& uninstallUrl = {},
                                                              const juce::String& uninstallSha = {},
                                                              const juce::String& id = "oxb",
                                                              bool linuxBuild = true,
                                                              const juce::String& removal = receiptScript)
            {
                Product p;
                p.id = id;
                p.name = name;
                p.version = "1.2.0";
                // A macOS package on purpose: it leaves the Linux release as the only thing that
                // makes the product available here.
                p.downloads.package.url = "https://vorlane.com/dl/Oxbel.pkg";

                // The same uninstaller address goes to one of two places: the Linux release if
                // there is one, otherwise the product's own downloads, where it counts as a macOS
                // uninstaller.
                if (linuxBuild)
                {
                    LinuxRelease release;
                    release.downloads.package.url = "https://vorlane.com/dl/Oxbel-linux.tar.gz";
                    release.downloads.uninstaller.url = uninstallUrl;
                    release.downloads.uninstaller.sha256 = uninstallSha;
                    release.bundles.add ("vst3/Oxbel.vst3");
                    p.linuxRelease = release;
                }
                else
                {
                    p.downloads.uninstaller.url = uninstallUrl;
                    p.downloads.uninstaller.sha256 = uninstallSha;
                }

                // The installed 1.0.0 is older than the product's 1.2.0, which is why the action
                // button reads "UPDATE". Without a Linux build the removal script is dropped,
                // whatever the caller passed.
                return std::make_unique<testing_support::ModelCard> (
                    fonts, p, InstalledCopy { "1.0.0", false, linuxBuild ? removal : juce::String() });
            }

            std::vector<juce::StringArray> terminalCalls (size_t expected) const
            {
                // With an expected count of 0 this condition holds at once. On a time-out the
                // result is shorter than expected, so callers check the size before they index
                // into it.
                testing_support::pumpUntil (
                    [&] { return testing_support::readRecordedCalls (terminalLog).size() >= expected; }, 5000);
                // Gives a surplus call time to arrive. When no call is expected, this wait is what
                // makes an empty log mean something.
                testing_support::pumpFor (200);
                return testing_support::readRecordedCalls (terminalLog);
            }

            // Declaration order matters here, because members are initialised from top to bottom:
            // the tool is written into a folder under scratch, the PATH prefix needs that folder,
            // and the work folder's path comes from home. Destruction runs the other way, so PATH
            // is dealt with before the folders go.
            testing_support::TempHome home;
            testing_support::TempFolder scratch;
            juce::File bin = scratch.get().getChildFile ("bin");
            juce::File terminalLog = scratch.get().getChildFile ("terminal.log");
            juce::File terminal = testing_support::writeRecordingTool (bin, "x-terminal-emulator", terminalLog);
            testing_support::ScopedPathPrefix pathPrefix { bin };
            juce::File workFolder = home.get().getChildFile (".cache").getChildFile ("Vorlane Center");
            Fonts fonts;
        };

        TEST_F (UninstallerTest, WritesTheScriptAndOpensItInATerminal)
        {
            auto c = card ("Oxbel");
            // Goes through the button instead of calling runUninstaller(), so the click's
            // connection to it is covered as well.
            c->getRemoveButton().triggerClick();
            const auto calls = terminalCalls (1);

            const auto file = workFolder.getChildFile ("uninstall-oxb.command");
            EXPECT_TRUE (contentsOf (file) == script());
            EXPECT_TRUE (isExecutableByOwner (file));
            EXPECT_EQ (c->getMessage(), opened);

            // Fatal on purpose, since calls[0] would be out of range on an empty log.
            ASSERT_EQ (calls.size(), 1u);
            EXPECT_EQ (calls[0], terminalArguments (file));

            // Nothing else on the card moves until the main screen's refresh.
            EXPECT_EQ (c->getActionButton().getButtonText(), "UPDATE");
            EXPECT_TRUE (c->getActionButton().isEnabled());
            EXPECT_TRUE (c->getRemoveButton().isVisible());
        }

        // On Linux a product is removed by the script made from our receipt, or by its own; a product
        // without a Linux build has no uninstaller here, and one with nothing of ours installed has none.
        TEST_F (UninstallerTest, RemoveIsOfferedOnlyWhereARouteExists)
        {
            struct Case
            {
                const char* what;
                bool linuxBuild;
                const char* removal; // what the probe made of our receipt
                const char* uninstallUrl;
                bool offered;
            };

            // The last row does have an uninstaller address, but card() stores it outside any
            // Linux release, so it must not open a route.
            const Case cases[] = {
                { "our receipt", true, "#!/bin/bash\n", "", true },
                { "nothing of ours", true, "", "", false },
                { "its own uninstaller", true, "", "https://vorlane.com/dl/uninstall-tallow.command", true },
                { "no Linux build", false, "", "", false },
                { "no Linux build, a macOS uninstaller", false, "", "https://vorlane.com/dl/u.command", false },
            };

            for (auto& testCase : cases)
            {
                SCOPED_TRACE (testCase.what);
                auto c = card ("Oxbel", testCase.uninstallUrl, {}, "oxb", testCase.linuxBuild, testCase.removal);
                EXPECT_EQ (c->hasUninstaller(), testCase.offered);
                EXPECT_EQ (c->getRemoveButton().isVisible(), testCase.offered);

                if (! testCase.offered)
                {
                    // Asking for a removal that isn't offered must do nothing but explain itself,
                    // and with a Linux build not even that: the message stays empty.
                    c->runUninstaller();
                    EXPECT_EQ (c->getMessage(), testCase.linuxBuild ? "" : "not available for linux");
                }

                // Not installed: never offered.
                c->setInstalled ({});
                EXPECT_FALSE (c->getRemoveButton().isVisible());
            }

            // One check after the loop is enough, because all cases share the id "oxb" and the
            // same log. The offered cases are never run, so not even they may leave a trace.
            EXPECT_TRUE (terminalCalls (0).empty());
            EXPECT_FALSE (workFolder.getChildFile ("uninstall-oxb.command").exists());
        }

        // A product's own script comes from the catalogue, is checked like a package, and wins over the
        // built-in one. It is named after the product's id, one name per id, in letters, digits, "."
        // and "-" and "_" escapes: directly in the work folder, and nothing a shell reads specially.
        TEST_F (UninstallerTest, OwnScriptIsDownloadedVerifiedAndOpened)
        {
            testing_support::TempFolder www;
            const juce::String own = "#!/bin/bash\necho removing\n";
            // The digest below is taken from the string, so the file must hold the same bytes: no
            // UTF-16, no byte order mark and plain "\n" line ends.
            www.get().getChildFile ("u.command").replaceWithText (own, false, false, "\n");
            testing_support::HttpTestServer server (www.get());
            Sha256 sha;
            sha.update (own.toRawUTF8(), own.getNumBytesAsUTF8());
            const auto digest = sha.finishHex();

            struct Case
            {
                const char* id;
                const char* fileName;
            };

            // Each byte outside the allowed set becomes "_" and two hex digits, so "/" (0x2F)
            // turns into "_2F". The underscore is escaped too, as "_5F"; otherwise "Ox/bel" and
            // "Ox_2Fbel" would end up in the same file. The last id shows that bytes count, not
            // characters: its accented letter is the two bytes C3 A9.
            const Case cases[] = {
                { "oxb", "uninstall-oxb.command" },
                { "Oxbel", "uninstall-Oxbel.command" },
                { "Ox/bel", "uninstall-Ox_2Fbel.command" },
                { "Ox_2Fbel", "uninstall-Ox_5F2Fbel.command" },
                { "tidal verb", "uninstall-tidal_20verb.command" },
                { "../../../Tallow", "uninstall-.._2F.._2F.._2FTallow.command" },
                { "$(x) `y`", "uninstall-_24_28x_29_20_60y_60.command" },
                { "\xc3\xa9\n", "uninstall-_C3_A9_0A.command" },
            };

            // The log keeps the calls of earlier cases, so the expected number grows by one in
            // each pass.
            size_t expectedCalls = 0;

            for (auto& testCase : cases)
            {
                SCOPED_TRACE (testCase.id);
                auto c = card ("Oxbel", server.url ("/u.command"), digest, juce::String::fromUTF8 (testCase.id));
                c->runUninstaller();
                // Read before the message loop is pumped, while the download is still under way.
                EXPECT_EQ (c->getMessage(), "downloading...");
                ASSERT_TRUE (testing_support::pumpUntil ([&] { return ! c->isDownloading(); }));
                const auto calls = terminalCalls (++expectedCalls);

                const auto file = workFolder.getChildFile (testCase.fileName);
                EXPECT_EQ (c->getMessage(), opened);
                EXPECT_EQ (file.loadFileAsString(), own);
                EXPECT_TRUE (isExecutableByOwner (file));
                ASSERT_EQ (calls.size(), expectedCalls);
                EXPECT_EQ (calls.back(), terminalArguments (file));
                // Opening the script isn't the removal itself: the installed copy is unchanged, so
                // the button stays.
                EXPECT_TRUE (c->getRemoveButton().isVisible());
            }

            // A script that does not match its digest is deleted and never opened.
            auto wrong = card ("Tallow", server.url ("/u.command"), juce::String::repeatedString ("ab", 32), "tallow");
            // "ab" repeated 32 times makes 64 hex digits, the length of a SHA-256 digest, so it is
            // well formed and fails only in the comparison.
            wrong->runUninstaller();
            ASSERT_TRUE (testing_support::pumpUntil ([&] { return ! wrong->isDownloading(); }));
            EXPECT_EQ (wrong->getMessage(), "download didn't verify - try again");
            EXPECT_FALSE (workFolder.getChildFile ("uninstall-tallow.command").exists());

            // Nothing is served at this address, and the card reports it just as it reports a
            // wrong digest.
            auto missing = card ("Tallow", server.url ("/gone.command"), digest, "tallow");
            missing->runUninstaller();
            ASSERT_TRUE (testing_support::pumpUntil ([&] { return ! missing->isDownloading(); }));
            EXPECT_EQ (missing->getMessage(), "download didn't verify - try again");
            // Waits once more, so a late call from either failed attempt would be counted.
            EXPECT_EQ (terminalCalls (expectedCalls).size(), expectedCalls);

            // Only the scripts, in the work folder and nowhere else.
            EXPECT_EQ (workFolder.findChildFiles (juce::File::findFiles, true, "*").size(), (int) std::size (cases));
            // Ids such as "../../../Tallow" would land elsewhere in the home folder if they were
            // used unescaped.
            for (const auto& f : home.get().findChildFiles (juce::File::findFiles, true, "uninstall*"))
                EXPECT_TRUE (f.isAChildOf (workFolder)) << f.getFullPathName();
            testing_support::expectWorkingFolderEmpty();
        }

        TEST_F (UninstallerTest, EarlierCopyIsReplaced)
        {
            const auto file = workFolder.getChildFile ("uninstall-oxb.command");
            ASSERT_TRUE (file.create().wasOk());
            // Twice the script's length, so that writing over the file without truncating it would
            // leave a tail and fail the byte comparison.
            const juce::MemoryBlock longer (script().getSize() * 2, true);
            file.replaceWithData (longer.getData(), longer.getSize());
            ::chmod (file.getFullPathName().toRawUTF8(), 0644);

            auto c = card ("Oxbel");
            // The first run replaces a longer file without execute permission, the second one the
            // script the card has just written.
            c->runUninstaller();
            c->runUninstaller();

            EXPECT_TRUE (contentsOf (file) == script());
            EXPECT_TRUE (isExecutableByOwner (file));
            EXPECT_EQ (c->getMessage(), opened);
            EXPECT_EQ (terminalCalls (2).size(), 2u);
        }

        TEST_F (UninstallerTest, WithoutATerminalItNamesTheScriptToRunByHand)
        {
            testing_support::TempFolder emptyBin;
            testing_support::ScopedEnv path ("PATH", emptyBin.get().getFullPathName());

            auto c = card ("Oxbel");
            c->runUninstaller();

            const auto file = workFolder.getChildFile ("uninstall-oxb.command");
            EXPECT_EQ (c->getMessage(), "couldn't open Terminal - run " + file.getFullPathName());
            // The message sends the user to this file, so it has to stay in place, complete and
            // executable, although nothing opened it.
            EXPECT_TRUE (contentsOf (file) == script());
            EXPECT_TRUE (isExecutableByOwner (file));
        }

        TEST_F (UninstallerTest, ScriptThatCannotBeWrittenIsNotOpened)
        {
            // A folder that isn't empty in the script's place: the write fails even for root.
            const auto file = workFolder.getChildFile ("uninstall-oxb.command");
            ASSERT_TRUE (file.getChildFile ("keep").create().wasOk());

            auto c = card ("Oxbel");
            c->runUninstaller();

            EXPECT_EQ (c->getMessage(), "couldn't open Terminal - run " + file.getFullPathName());
            EXPECT_TRUE (terminalCalls (0).empty());
        }

        // A full disk: a script cut short must neither run nor be left in place.
        TEST_F (UninstallerTest, ScriptThatDoesNotFitIsNotOpened)
        {
            const auto file = workFolder.getChildFile ("uninstall-oxb.command");
            auto c = card ("Oxbel");
            {
                // The script is 86 bytes long, so it doesn't fit into 64. The inner scope lifts
                // the limit before the checks, and the card is built before it applies.
                testing_support::ScopedFileSizeLimit limit (64);
                c->runUninstaller();
            }

            EXPECT_EQ (c->getMessage(), "couldn't open Terminal - run " + file.getFullPathName());
            EXPECT_FALSE (file.exists());
            EXPECT_TRUE (terminalCalls (0).empty());
            // Looks at the whole folder, so a partial file under some other name is caught too.
            EXPECT_TRUE (workFolder.findChildFiles (juce::File::findFilesAndDirectories, false, "*").isEmpty());
        }
    } // namespace
} // namespace vorcenter
