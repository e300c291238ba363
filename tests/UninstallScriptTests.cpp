#include "TestSupport.h"

#include <BinaryData.h>
#include <gtest/gtest.h>

#include <cstring>
#include <map>

namespace vorcenter
{

    namespace
    {
        // Takes a code point, so that characters such as U+2500, the horizontal box line, can be
        // given as numbers and the source stays plain ASCII.
        juce::String repeated (juce::juce_wchar c, int times)
        {
            return juce::String::repeatedString (juce::String::charToString (c), times);
        }

        // The items in the home folder that the script removes, in the order it removes them.
        const juce::StringArray homeItems { "Library/Audio/Plug-Ins/Components/Oxbel.component",
                                            "Library/Audio/Plug-Ins/VST3/Oxbel.vst3",
                                            "Library/Application Support/Vorlane/Oxbel",
                                            "Library/Preferences/Oxbel.settings",
                                            "Library/Preferences/com.vorlane.Oxbel.plist" };

        // Kept apart from homeItems because the script treats it differently: it is removed
        // without sudo and without a line in the output.
        const char* const auCache = "Library/Caches/AudioUnitCache/com.apple.audiounits.cache";

        // The prompt ends without a line break, and the answer, coming from a file, is not echoed.
        // Whatever the script prints next therefore follows directly, as in "Continue? [y/N]
        // Cancelled."
        const juce::String introduction =
            "Oxbel uninstaller\n" + repeated (0x2500, 16) + "\n" + "\n" + "This removes:\n"
            + "  /Library/Audio/Plug-Ins/Components/Oxbel.component\n" + "  /Library/Audio/Plug-Ins/VST3/Oxbel.vst3\n"
            + "  the same two in your home Library (if present)\n"
            + "  the Oxbel settings file and the install receipt\n" + "\n" + "Continue? [y/N] ";

        // The leading line break ends the line that the prompt left open.
        const juce::String permission = "\nYour Mac password is needed to remove files from /Library.\n";

        // Gives the exact output of a run that went through. The paths must come in the order of
        // removal; with no paths and no receipt, the "Removing" line is followed directly by the
        // blank line and "Done." The text ends without a line break, as the script then waits for
        // return.
        juce::String completeRun (const juce::StringArray& removedPaths, bool receiptCleared)
        {
            juce::String text = introduction + permission + "\nRemoving" + juce::String::charToString (0x2026) + "\n";

            for (auto& path : removedPaths)
                text << "  removed  " << path << "\n";

            if (receiptCleared)
                text << "  cleared  install receipt\n";

            return text
                   + "\n"
                     "Done.\n"
                     "\n"
                     "Restart Logic / Ableton. In Ableton you may also need\n"
                     "Settings > Plug-Ins > Rescan to clear it from the browser.\n"
                     "\n"
                     "Press return to close.";
        }

        struct ScriptRun
        {
            // Stays at -1 if bash could not be started or did not end in time, so such a run
            // cannot be taken for a success.
            int exitCode = -1;
            juce::String output; // standard output and error together
        };

        // The embedded script in a temporary HOME, with stand-ins first on PATH for every tool that
        // would reach beyond it: sudo only ever removes inside the temporary HOME, pkgutil, killall
        // and clear only record their calls.
        class UninstallRig
        {
        public:
            UninstallRig()
            {
                // Comes from the embedded bytes, so the runs test what is built into the program.
                // The file needs no execute permission, because bash is given it as an argument.
                script.replaceWithData (BinaryData::UninstallOXB_command,
                                        (size_t) BinaryData::UninstallOXB_commandSize);
                testing_support::writeRecordingTool (tools, "killall", log ("killall"), 0);
                testing_support::writeRecordingTool (tools, "clear", log ("clear"), 0);
            }

            juce::File inHome (const juce::String& relativePath) const
            {
                return home.get().getChildFile (relativePath);
            }

            // Bundles and folders get a file inside, so that only a recursive removal takes them away.
            void install (const juce::String& relativePath) const
            {
                auto item = inHome (relativePath);

                // The extension decides between file and folder: com.vorlane.Oxbel.plist becomes a
                // file, while Oxbel.vst3 and the plain folder Oxbel become folders holding
                // Contents/Info.plist.
                if (item.hasFileExtension ("settings;plist;cache"))
                {
                    // Creating the file also makes the missing parent folders, which the writing
                    // that follows relies on.
                    item.create();
                    item.replaceWithText ("<plist/>");
                }
                else
                {
                    item.getChildFile ("Contents/Info.plist").create();
                }
            }

            // refusedRemoval: a path whose removal fails, as for an item that is in use or locked.
            ScriptRun run (const juce::String& answers,
                           bool rightsGranted = true,
                           bool receiptExists = true,
                           const juce::File& refusedRemoval = {})
            {
                // sudo and pkgutil are written anew for each run, before bash starts, because
                // their behaviour depends on this run's arguments.
                writeSudo (rightsGranted ? 0 : 1, refusedRemoval);
                // The exit status tells the script whether there was a receipt: with 1 it must
                // leave out the "cleared" line.
                testing_support::writeRecordingTool (tools, "pkgutil", log ("pkgutil"), receiptExists ? 0 : 1);
                answerFile.replaceWithData (answers.toRawUTF8(), answers.getNumBytesAsUTF8());

                // Test-only shell: it gets the two fixed temporary paths as positional arguments, nothing else.
                juce::ChildProcess bash;
                ScriptRun result;

                // ChildProcess offers no way to feed standard input, so an outer shell redirects
                // it from the answer file. After -c and its command, the first argument becomes $0
                // and the next $1; the quotes keep the space in the script's name intact. exec
                // replaces the outer shell, so the exit code is the script's own.
                if (! bash.start (juce::StringArray { "/bin/bash", "-c", "exec /bin/bash \"$0\" < \"$1\"",
                                                      script.getFullPathName(), answerFile.getFullPathName() },
                                  juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
                    return result;

                // Reads until the script closes its output, and does so before waiting for the
                // exit: a process whose pipe is full cannot end while nobody reads.
                result.output = bash.readAllProcessOutput();

                if (bash.waitForProcessToFinish (20000))
                    result.exitCode = (int) bash.getExitCode();
                else
                    bash.kill();

                return result;
            }

            // Each call is one array of arguments, in the order of the calls. A tool that was
            // never called gives an empty list, on which the tests for cancelled and refused runs
            // rely.
            std::vector<juce::StringArray> calls (const juce::String& tool) const
            {
                return testing_support::readRecordedCalls (log (tool));
            }

            testing_support::TempHome home;

        private:
            juce::File log (const juce::String& tool) const { return work.get().getChildFile (tool + ".log"); }

            void writeSudo (int statusOfV, const juce::File& refusedRemoval) const
            {
                const auto homePath = home.get().getFullPathName();
                const auto refusedPath = refusedRemoval.getFullPathName();

                // Both go into the stand-in as quoted case patterns.
                if ((homePath + refusedPath).containsAnyOf ("'*?[]\\"))
                    ADD_FAILURE() << "unexpected characters in " << homePath << " or " << refusedPath;

                const juce::String text =
                    "#!/bin/sh\n"
                    "printf '%s\\n' \"$@\" -- >> '"
                    + log ("sudo").getFullPathName() + "'\n" + "[ \"$1\" = -v ] && exit " + juce::String (statusOfV)
                    + "\n" + "if [ \"$1\" = rm ] && [ \"$2\" = -rf ] && [ $# -eq 3 ]; then\n" + "  case \"$3\" in\n"
                    + "    *..*) exit 1 ;;\n"
                    + (refusedPath.isEmpty() ? juce::String() : "    '" + refusedPath + "') exit 1 ;;\n") + "    '"
                    + homePath + "'/*) exec /bin/rm -rf \"$3\" ;;\n" + "  esac\n" + "  exit 1\n" + "fi\n"
                    + "[ \"$1\" = pkgutil ] && exec \"$@\"\n" + "exit 1\n";

                const auto sudo = tools.getChildFile ("sudo");
                sudo.replaceWithData (text.toRawUTF8(), text.getNumBytesAsUTF8());
                // Without this the shell would not run the file as the sudo it finds on PATH.
                sudo.setExecutePermission (true);
            }

            // The order of these members matters: the paths are built from work, and pathPrefix
            // needs tools. Being last, pathPrefix is also destroyed first, so PATH no longer names
            // the folder when it goes away.
            testing_support::TempFolder work;
            juce::File tools = work.get().getChildFile ("bin");
            // The space in the name is a test of its own for the quoting on the way to bash.
            juce::File script = work.get().getChildFile ("Uninstall Oxbel.command");
            juce::File answerFile = work.get().getChildFile ("answers.txt");
            testing_support::ScopedPathPrefix pathPrefix { tools };
        };

        //==============================================================================
        TEST (UninstallScript, OnlyAPlainYesGoesOn)
        {
            struct Case
            {
                const char* answer;
                bool goesOn;
            };

            // Blanks and tabs around the answer don't count, but the word must be y or yes, wholly
            // in lower or wholly in upper case, so "Yes" cancels. In the last case a read without
            // -r would swallow the backslash and turn ye\s into yes.
            const Case cases[] = {
                { "y", true },      { "Y", true },      { "yes", true },         { "YES", true },  { "  y", true },
                { "YES\t", true },  { " yes  ", true }, { "Yes", false },        { "", false },    { "   ", false },
                { "n", false },     { "no", false },    { "yes please", false }, { "y y", false }, { "yy", false },
                { "ye\\s", false }, // read raw: the backslash stays
            };

            for (auto& c : cases)
            {
                SCOPED_TRACE (juce::String ("answer \"") + c.answer + "\"");
                // A fresh rig for each case, since the logs are appended to and a run that goes on
                // removes the items.
                UninstallRig rig;

                for (auto& item : homeItems)
                    rig.install (item);

                // The first line break ends the answer; the second is the return that the script
                // waits for before it closes.
                const auto run = rig.run (juce::String (c.answer) + "\n\n");
                EXPECT_EQ (run.exitCode, 0);

                if (c.goesOn)
                {
                    EXPECT_TRUE (run.output.startsWith (introduction + permission));
                    EXPECT_TRUE (run.output.contains ("\nRemoving" + juce::String::charToString (0x2026) + "\n"));
                    EXPECT_TRUE (run.output.contains ("\nDone.\n"));
                    EXPECT_FALSE (rig.inHome (homeItems[0]).exists());
                }
                else
                {
                    // Cancelling is no error: the exit code is 0 as well, and nothing may be
                    // printed after this line.
                    EXPECT_EQ (run.output, introduction + "Cancelled.\n");
                    EXPECT_TRUE (rig.calls ("sudo").empty());
                    EXPECT_TRUE (rig.calls ("pkgutil").empty());
                    EXPECT_TRUE (rig.calls ("killall").empty());

                    for (auto& item : homeItems)
                        EXPECT_TRUE (rig.inHome (item).exists()) << item;
                }
            }
        }

        TEST (UninstallScript, RefusedRightsRemoveNothing)
        {
            UninstallRig rig;

            for (auto& item : homeItems)
                rig.install (item);

            // The cache is removed without sudo, so refused rights would not protect it by
            // themselves; the script has to stop before it gets there.
            rig.install (auCache);

            const auto run = rig.run ("y\n\n", false);

            EXPECT_EQ (run.exitCode, 1);
            EXPECT_EQ (run.output, introduction + permission + "Could not get permission. Nothing was removed.\n");
            // The single call shows that the rights are asked for before any removal is tried.
            EXPECT_EQ (rig.calls ("sudo"), std::vector<juce::StringArray> { juce::StringArray ("-v") });
            EXPECT_TRUE (rig.calls ("pkgutil").empty());
            EXPECT_TRUE (rig.calls ("killall").empty());
            EXPECT_TRUE (rig.inHome (auCache).existsAsFile());

            for (auto& item : homeItems)
                EXPECT_TRUE (rig.inHome (item).exists()) << item;
        }

        TEST (UninstallScript, RemovesEveryLeftoverInTheHomeFolderAndNothingBeside)
        {
            UninstallRig rig;

            for (auto& item : homeItems)
                rig.install (item);

            rig.install (auCache);

            // Neighbours of the same names' folders that must survive.
            const juce::StringArray neighbours { "Library/Audio/Plug-Ins/VST3/Tallow.vst3",
                                                 "Library/Application Support/Vorlane/Tallow",
                                                 "Library/Preferences/com.vorlane.Tallow.plist",
                                                 "Library/Caches/AudioUnitCache/other.cache" };
            for (auto& item : neighbours)
                rig.install (item);

            // Built in the order of homeItems, which has to be the script's own order, since both
            // the output and the sudo calls are compared with it.
            juce::StringArray removedPaths;
            for (auto& item : homeItems)
                removedPaths.add (rig.inHome (item).getFullPathName());

            const auto run = rig.run ("y\n\n");

            EXPECT_EQ (run.exitCode, 0);
            EXPECT_EQ (run.output, completeRun (removedPaths, true));

            for (auto& item : homeItems)
                EXPECT_FALSE (rig.inHome (item).exists()) << item;

            for (auto& item : neighbours)
                EXPECT_TRUE (rig.inHome (item).exists()) << item;

            // Checked on its own, because neither the output nor the sudo log mentions the cache.
            EXPECT_FALSE (rig.inHome (auCache).exists());

            // Comparing the whole list checks the order too: first the rights, then one rm for
            // each item, then the receipt. An extra or repeated call would fail as well.
            std::vector<juce::StringArray> expectedSudo { juce::StringArray ("-v") };
            for (auto& path : removedPaths)
                expectedSudo.push_back (juce::StringArray ("rm", "-rf", path));
            expectedSudo.push_back (juce::StringArray ("pkgutil", "--forget", "com.vorlane.oxb"));

            EXPECT_EQ (rig.calls ("sudo"), expectedSudo);
            EXPECT_EQ (rig.calls ("pkgutil"),
                       std::vector<juce::StringArray> { juce::StringArray ("--forget", "com.vorlane.oxb") });
            // This call is absent from the sudo log, so the script makes it with the user's own
            // rights.
            EXPECT_EQ (rig.calls ("killall"),
                       std::vector<juce::StringArray> { juce::StringArray ("-9", "AudioComponentRegistrar") });
            EXPECT_EQ (rig.calls ("clear").size(), 1u);
        }

        TEST (UninstallScript, AbsentItemsAndAMissingReceiptPassInSilence)
        {
            struct Case
            {
                juce::StringArray installed;
                bool receiptExists;
            };

            // The cases run from nothing installed to mixtures, with and without a receipt, so
            // neither can hide a message that belongs to the other.
            const Case cases[] = {
                { {}, true },
                { {}, false },
                { { homeItems[1], homeItems[4] }, false },
                { { homeItems[0], homeItems[2], homeItems[3] }, true },
            };

            for (auto& c : cases)
            {
                SCOPED_TRACE (c.installed.joinIntoString (", ") + (c.receiptExists ? " with" : " without")
                              + " a receipt");
                UninstallRig rig;

                juce::StringArray removedPaths;
                // Going through homeItems and not through c.installed keeps removedPaths in the
                // script's order, however a case lists its items.
                for (auto& item : homeItems)
                {
                    if (c.installed.contains (item))
                    {
                        rig.install (item);
                        removedPaths.add (rig.inHome (item).getFullPathName());
                    }
                }

                const auto run = rig.run ("Y\n\n", true, c.receiptExists);

                EXPECT_EQ (run.exitCode, 0);
                EXPECT_EQ (run.output, completeRun (removedPaths, c.receiptExists));
                // The two extra calls are -v and pkgutil --forget, and the latter is made even
                // when there is no receipt. With two items installed that makes 4 calls, so absent
                // items cause no rm at all.
                EXPECT_EQ (rig.calls ("sudo").size(), (size_t) removedPaths.size() + 2);
                EXPECT_EQ (rig.calls ("killall").size(), 1u);
            }
        }

        TEST (UninstallScript, AFailedRemovalIsNotReportedAndTheRestGoesOn)
        {
            UninstallRig rig;

            for (auto& item : homeItems)
                rig.install (item);

            juce::StringArray removedPaths;
            // The path that will be refused is left out, because the script may report only what
            // is really gone.
            for (auto& item : homeItems)
                if (item != homeItems[1])
                    removedPaths.add (rig.inHome (item).getFullPathName());

            // The item refused is the second of five, so the three after it show that the script
            // carries on.
            const auto run = rig.run ("y\n\n", true, true, rig.inHome (homeItems[1]));

            // One failed removal does not change the exit code, which stays 0.
            EXPECT_EQ (run.exitCode, 0);
            EXPECT_EQ (run.output, completeRun (removedPaths, true));
            EXPECT_TRUE (rig.inHome (homeItems[1]).exists());
        }

        TEST (UninstallScript, ADanglingLinkCountsAsSomethingToRemove)
        {
            UninstallRig rig;
            const auto settings = rig.inHome (homeItems[3]);
            // The link needs an existing folder to be created in, and the temporary home has none
            // of the Library folders until something makes them.
            settings.getParentDirectory().createDirectory();
            // Nothing exists at "nowhere". A plain existence test follows the link and reports it
            // absent, so the script has to look for the link itself.
            ASSERT_TRUE (rig.inHome ("nowhere").createSymbolicLink (settings, false));

            const auto run = rig.run ("y\n\n");

            EXPECT_EQ (run.output, completeRun (juce::StringArray (settings.getFullPathName()), true));
            // Asks for the link and not for existence, since exists() follows it and would say no
            // even if the link were still there.
            EXPECT_FALSE (settings.isSymbolicLink());
        }

        //==============================================================================
        TEST (UninstallScript, ResourceBytesAreAsShipped)
        {
            const juce::String text =
                juce::String::fromUTF8 (BinaryData::UninstallOXB_command, BinaryData::UninstallOXB_commandSize);

            juce::MemoryBlock onDisk;
            ASSERT_TRUE (juce::File (VORLANE_RESOURCES_DIR "/UninstallOXB.command").loadFileAsData (onDisk));
            // Compares raw bytes, so even a change of line endings or encoding on the way into the
            // binary would be seen.
            EXPECT_TRUE (
                onDisk
                == juce::MemoryBlock (BinaryData::UninstallOXB_command, (size_t) BinaryData::UninstallOXB_commandSize));

            EXPECT_TRUE (juce::CharPointer_UTF8::isValidString (BinaryData::UninstallOXB_command,
                                                                BinaryData::UninstallOXB_commandSize));
            EXPECT_TRUE (text.startsWith ("#!/bin/bash\n"));
            EXPECT_TRUE (text.endsWithChar ('\n'));
            // A carriage return would become part of the commands, and of the interpreter's name
            // in the first line.
            EXPECT_FALSE (text.containsChar ('\r'));
            // Equal lengths mean that there is no zero byte inside the script, where C string
            // functions would cut it short.
            EXPECT_EQ ((int) std::strlen (BinaryData::UninstallOXB_command), BinaryData::UninstallOXB_commandSize);

            std::map<juce::juce_wchar, int> nonAscii;
            for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
                if (*p > 127)
                    ++nonAscii[*p];

            // The 130 box lines are two rules of 57 and the 16 under the title that the script
            // prints; the dash and the ellipsis occur once each. Any other character above 127,
            // such as a curly quote in a command, fails the comparison.
            EXPECT_EQ (nonAscii,
                       (std::map<juce::juce_wchar, int> { { 0x2500, 57 + 57 + 16 }, { 0x2014, 1 }, { 0x2026, 1 } }));

            // No quote characters are given, so the quotes in the script's echo lines cannot join
            // several lines into one token.
            auto lines = juce::StringArray::fromTokens (text, "\n", {});
            const auto rule = "# " + repeated (0x2500, 57);
            EXPECT_EQ (lines[1], rule);
            EXPECT_EQ (lines[2], "#  Oxbel " + juce::String::charToString (0x2014) + " Uninstaller" + repeated (' ', 25)
                                     + "Vorlane");
            EXPECT_EQ (lines[3], "#  Removes the AU + VST3 plugin and all of its leftovers.");
            EXPECT_EQ (lines[4], rule);
            EXPECT_TRUE (lines.contains ("echo \"" + repeated (0x2500, 16) + "\""));
            EXPECT_TRUE (lines.contains ("echo \"Removing" + juce::String::charToString (0x2026) + "\""));

            // The order of the steps around the answer, and the comments that explain the two system steps.
            const auto setU = lines.indexOf ("set -u");
            EXPECT_GT (setU, 4);
            EXPECT_EQ (lines[setU + 1], "clear");
            // The -r is what keeps a backslash in the answer, as the case ye\s above needs.
            EXPECT_TRUE (lines.contains ("read -r ans"));
            EXPECT_TRUE (lines.contains ("# forget the installer receipt so a future install is clean"));
            EXPECT_TRUE (lines.contains ("# drop the Audio Unit cache so Logic stops listing Oxbel"));
        }
    } // namespace
} // namespace vorcenter
