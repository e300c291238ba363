/*
 * Checks that addresses, files and scripts reach the desktop's tools unchanged, and that the
 * processes started for them are cleaned up. Each test writes small shell scripts into a temporary
 * folder and points PATH at it, so the opener starts these in place of the real tools. The scripts
 * run on their own, so a test first waits for their log or marker file and only then reads it. The
 * last two tests count ended children through /proc, which ties them to Linux.
 */
#include "TestMessageLoop.h"
#include "TestSupport.h"
#include "desktop/Opener.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace vorcenter
{

    using testing_support::pumpUntil;
    using testing_support::readRecordedCalls;
    using testing_support::ScopedEnv;
    using testing_support::ScopedPathPrefix;
    using testing_support::TempFolder;
    using testing_support::TempHome;
    using testing_support::writeRecordingTool;

    // The platform layer's Linux side: these tests start stand-ins for the desktop's tools.

    namespace
    {
        // Reads the stat file of each process, such as "812 (sh) Z 640 ...". The name in brackets
        // may itself hold spaces and brackets, so the text is cut after the last ")", leaving the
        // state first and the parent's id second. A process that vanishes meanwhile gives an empty
        // text and is passed over by the size check.
        int childZombies()
        {
            // Children of ours that ended and were never reaped.
            int zombies = 0;
            const auto self = juce::String (getpid());
            for (const auto& entry :
                 juce::RangedDirectoryIterator (juce::File ("/proc"), false, "*", juce::File::findDirectories))
            {
                const auto stat = entry.getFile().getChildFile ("stat").loadFileAsString();
                const auto fields =
                    juce::StringArray::fromTokens (stat.fromLastOccurrenceOf (")", false, false).trim(), " ", "");
                if (fields.size() > 2 && fields[0] == "Z" && fields[1] == self)
                    ++zombies;
            }
            return zombies;
        }

        // Writes the bytes as they are, because replaceWithText would by default turn line ends
        // into CR LF and so spoil the #! line. The executable bit is needed for the tool to be
        // started by name.
        juce::File writeTool (const juce::File& folder, const juce::String& name, const juce::String& script)
        {
            folder.createDirectory();
            const auto tool = folder.getChildFile (name);
            tool.replaceWithData (script.toRawUTF8(), script.getNumBytesAsUTF8());
            tool.setExecutePermission (true);
            return tool;
        }

        // Stand-ins for terminals that behave as the real ones do with the words after their -e.
        struct TerminalKind
        {
            const char* what;
            const char* script;
        };

        // Both scripts drop everything up to -e and exit with 2 if nothing follows. The second one
        // leaves $1 unquoted when it is the only word, so a whole command line passed as one word
        // would break at the spaces in a path. Passing the program and the path as separate words
        // works with both.
        const TerminalKind terminalKinds[] = {
            { "like xterm, which runs the words as they are", "#!/bin/sh\n"
                                                              "while [ $# -gt 0 ] && [ \"$1\" != -e ]; do shift; done\n"
                                                              "[ $# -gt 1 ] || exit 2\n"
                                                              "shift\n"
                                                              "exec \"$@\"\n" },
            { "like Debian's wrappers, which split a lone word at spaces",
              "#!/bin/sh\n"
              "while [ $# -gt 0 ] && [ \"$1\" != -e ]; do shift; done\n"
              "[ $# -gt 1 ] || exit 2\n"
              "shift\n"
              "[ $# -eq 1 ] && exec $1\n"
              "exec \"$@\"\n" },
        };
    } // namespace

    TEST (Opener, AddressReachesTheToolAsOneUnchangedArgument)
    {
        TempFolder bin, scratch;
        const auto log = bin.get().getChildFile ("calls.log");
        writeRecordingTool (bin.get(), "xdg-open", log);
        ScopedPathPrefix path (bin.get());

        // Exists only if a shell interprets the address below, which tries a command substitution,
        // backticks and a closing quote followed by a command.
        const auto marker = scratch.get().getChildFile ("pwned");
        const auto address = "https://example.invalid/m?a=$(touch " + marker.getFullPathName() + ")&b=`touch "
                             + marker.getFullPathName() + "`&c=\"'; touch " + marker.getFullPathName() + " #";

        EXPECT_TRUE (openAddress (address));
        ASSERT_TRUE (pumpUntil ([&] { return readRecordedCalls (log).size() == 1; }));
        EXPECT_EQ (readRecordedCalls (log)[0], juce::StringArray (address));

        // A stray touch could finish after the call was logged, so it gets a moment before the
        // marker's absence counts.
        juce::Thread::sleep (200);
        EXPECT_FALSE (marker.exists());
    }

    TEST (Opener, FilesAndTerminalGetTheFullPathAsOneArgument)
    {
        TempFolder bin, scratch;
        const auto log = bin.get().getChildFile ("calls.log");
        writeRecordingTool (bin.get(), "xdg-open", log);
        writeRecordingTool (bin.get(), "x-terminal-emulator", log);
        ScopedPathPrefix path (bin.get());

        // Spaces, a substitution, backticks and quotes in a file name would all show up as changed
        // or split arguments if a shell came between.
        const auto file = scratch.get().getChildFile ("Uninstall $(x) `y` \"z\".command");
        EXPECT_TRUE (openFile (file));
        // Both tools share one log, so the first call must be recorded before the second starts;
        // otherwise calls[0] and calls[1] could change places.
        ASSERT_TRUE (pumpUntil ([&] { return readRecordedCalls (log).size() == 1; }));
        EXPECT_TRUE (openInTerminal (file));
        ASSERT_TRUE (pumpUntil ([&] { return readRecordedCalls (log).size() == 2; }));

        const auto calls = readRecordedCalls (log);
        EXPECT_EQ (calls[0], juce::StringArray (file.getFullPathName()));
        EXPECT_EQ (calls[1], juce::StringArray ("-e", "/bin/bash", file.getFullPathName()));
    }

    TEST (Opener, ScriptWithSpacesInItsPathRunsInEitherKindOfTerminal)
    {
        for (const auto& kind : terminalKinds)
        {
            SCOPED_TRACE (kind.what);
            TempFolder bin, scratch;
            writeTool (bin.get(), "x-terminal-emulator", kind.script);
            ScopedPathPrefix path (bin.get());

            // Not executable: the terminal hands it to bash. The marker holds the path the script saw.
            const auto folder = scratch.get().getChildFile ("Vorlane Center");
            const auto script = folder.getChildFile ("Uninstall Oxbel.command");
            const auto marker = folder.getChildFile ("ran");
            folder.createDirectory();
            script.replaceWithText ("#!/bin/bash\nprintf '%s' \"$0\" > \"${0%/*}/ran.part\"\nmv \"${0%/*}/ran.part\" "
                                    "\"${0%/*}/ran\"\n",
                                    false, false, "\n");

            ASSERT_TRUE (openInTerminal (script));
            ASSERT_TRUE (pumpUntil ([&] { return marker.existsAsFile(); })) << "the script did not run";
            EXPECT_EQ (marker.loadFileAsString(), script.getFullPathName());
        }
    }

    TEST (Opener, TerminalFallsBackInAFixedOrderWithoutXTerminalEmulator)
    {
        // Each case takes away the winner of the one before, down to a folder with no terminal at
        // all. Most lists name the expected winner last, and the option differs too:
        // gnome-terminal takes --, xfce4-terminal -x, the others -e.
        const struct
        {
            juce::StringArray onPath;
            const char* started; // nullptr: none
            const char* runOption;
        } cases[] = {
            { { "x-terminal-emulator", "gnome-terminal", "konsole", "xfce4-terminal", "xterm" },
              "x-terminal-emulator",
              "-e" },
            { { "xterm", "xfce4-terminal", "konsole", "gnome-terminal" }, "gnome-terminal", "--" },
            { { "xterm", "xfce4-terminal", "konsole" }, "konsole", "-e" },
            { { "xterm", "xfce4-terminal" }, "xfce4-terminal", "-x" },
            { { "xterm" }, "xterm", "-e" },
            { { "xdg-open", "x-www-browser" }, nullptr, nullptr },
        };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.onPath.joinIntoString (" "));
            TempFolder bin;
            const auto logOf = [&] (const juce::String& tool) { return bin.get().getChildFile (tool + ".log"); };

            // Each writes its arguments into its own log, one a line ("--" among them).
            for (const auto& tool : c.onPath)
                writeTool (bin.get(), tool,
                           "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + logOf (tool).getFullPathName() + ".part'\n/bin/mv '"
                               + logOf (tool).getFullPathName() + ".part' '" + logOf (tool).getFullPathName() + "'\n");

            // Nothing of the machine's own; mv is found by its full path in the stand-ins.
            ScopedEnv path ("PATH", bin.get().getFullPathName());
            const juce::File script ("/opt/Vorlane Center/Uninstall Oxbel.command");

            // xdg-open and a browser are no terminals, so the call must fail. The checks below
            // would use the null name, hence the continue.
            if (c.started == nullptr)
            {
                EXPECT_FALSE (openInTerminal (script));
                continue;
            }

            ASSERT_TRUE (openInTerminal (script));
            ASSERT_TRUE (pumpUntil ([&] { return logOf (c.started).existsAsFile(); }));
            // The end is trimmed first so that the last line break does not add an empty entry.
            EXPECT_EQ (juce::StringArray::fromLines (logOf (c.started).loadFileAsString().trimEnd()),
                       juce::StringArray (c.runOption, "/bin/bash", script.getFullPathName()));

            // Only the chosen terminal may run; a second one would run the script twice.
            for (const auto& tool : c.onPath)
                EXPECT_TRUE (tool == c.started || ! logOf (tool).exists()) << tool << " was started too";
        }
    }

    TEST (Opener, ReportsAToolThatIsNotThere)
    {
        // PATH names this folder alone, so no tool can be found and each call has to say so in its
        // return value.
        TempFolder empty;
        ScopedEnv path ("PATH", empty.get().getFullPathName());

        EXPECT_FALSE (openAddress ("https://example.invalid"));
        EXPECT_FALSE (openFile (juce::File ("/nonexistent.pkg")));
        EXPECT_FALSE (openInTerminal (juce::File ("/nonexistent.command")));
    }

    TEST (Opener, LeavesNoZombies)
    {
        TempFolder bin;
        const auto log = bin.get().getChildFile ("calls.log");
        writeRecordingTool (bin.get(), "xdg-open", log);
        ScopedPathPrefix path (bin.get());

        // Started back to back without waiting, so several children can be pending at once.
        for (int i = 0; i < 5; ++i)
            ASSERT_TRUE (openAddress ("https://example.invalid/" + juce::String (i)));

        // A child still running is no zombie, so a count of 0 means something only after all five
        // have run.
        ASSERT_TRUE (pumpUntil ([&] { return readRecordedCalls (log).size() == 5; }));
        // Reaping takes place some time after a tool ends, so the count is polled for up to 5000
        // ms. It covers all children of this process, not only these five.
        EXPECT_TRUE (pumpUntil ([&] { return childZombies() == 0; }, 5000));
    }

    TEST (Opener, LeavesOtherChildrenToTheirOwners)
    {
        TempFolder bin;
        const auto log = bin.get().getChildFile ("calls.log");
        writeRecordingTool (bin.get(), "xdg-open", log);
        ScopedPathPrefix path (bin.get());

        // A child that its owner waits for: its exit status must still be there for the owner.
        juce::ChildProcess owned;
        // The status 3 cannot be mistaken for an ordinary success, which would be 0.
        ASSERT_TRUE (owned.start (juce::StringArray ({ "/bin/sh", "-c", "exit 3" }), 0));
        // From here the child has ended but nobody has collected it, the state in which a careless
        // reaper would take it.
        ASSERT_TRUE (pumpUntil ([&] { return childZombies() == 1; }));

        // Gives the opener a child of its own to reap while the other one waits.
        ASSERT_TRUE (openAddress ("https://example.invalid/"));
        ASSERT_TRUE (pumpUntil ([&] { return readRecordedCalls (log).size() == 1; }));
        testing_support::pumpFor (500); // time for the reaper to go over its children a few times

        ASSERT_TRUE (owned.waitForProcessToFinish (5000));
        // A status can be collected only once. Had the opener waited for any child instead of its
        // own, the 3 would be gone by now.
        EXPECT_EQ (owned.getExitCode(), 3u);
    }
} // namespace vorcenter
