#include "TestSupport.h"
#include "platform/Opener.h"
#include "platform/WorkFolder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

using testing_support::pumpUntil;
using testing_support::readRecordedCalls;
using testing_support::ScopedEnv;
using testing_support::ScopedPathPrefix;
using testing_support::TempFolder;
using testing_support::TempHome;
using testing_support::writeRecordingTool;

namespace
{
    int childZombies()
    {
        // Children of ours that ended and were never reaped.
        int zombies = 0;
        const auto self = juce::String (getpid());
        for (const auto& entry :
             juce::RangedDirectoryIterator (juce::File ("/proc"), false, "*", juce::File::findDirectories))
        {
            const auto stat = entry.getFile().getChildFile ("stat").loadFileAsString();
            const auto fields = juce::StringArray::fromTokens (stat.fromLastOccurrenceOf (")", false, false), " ", "");
            if (fields.size() > 2 && fields[0] == "Z" && fields[1] == self)
                ++zombies;
        }
        return zombies;
    }
} // namespace

TEST (Opener, AddressReachesTheToolAsOneUnchangedArgument)
{
    TempFolder bin, scratch;
    const auto log = bin.get().getChildFile ("calls.log");
    writeRecordingTool (bin.get(), "xdg-open", log);
    ScopedPathPrefix path (bin.get());

    const auto marker = scratch.get().getChildFile ("pwned");
    const auto address = "https://example.invalid/m?a=$(touch " + marker.getFullPathName() + ")&b=`touch "
                         + marker.getFullPathName() + "`&c=\"'; touch " + marker.getFullPathName() + " #";

    EXPECT_TRUE (platform::openAddress (address));
    ASSERT_TRUE (pumpUntil ([&] { return readRecordedCalls (log).size() == 1; }));
    EXPECT_EQ (readRecordedCalls (log)[0], juce::StringArray (address));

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

    const auto file = scratch.get().getChildFile ("Uninstall $(x) `y` \"z\".command");
    EXPECT_TRUE (platform::openFile (file));
    ASSERT_TRUE (pumpUntil ([&] { return readRecordedCalls (log).size() == 1; }));
    EXPECT_TRUE (platform::openInTerminal (file));
    ASSERT_TRUE (pumpUntil ([&] { return readRecordedCalls (log).size() == 2; }));

    const auto calls = readRecordedCalls (log);
    EXPECT_EQ (calls[0], juce::StringArray (file.getFullPathName()));
    EXPECT_EQ (calls[1], juce::StringArray ("-e", file.getFullPathName()));
}

TEST (Opener, ReportsAToolThatIsNotThere)
{
    TempFolder empty;
    ScopedEnv path ("PATH", empty.get().getFullPathName());

    EXPECT_FALSE (platform::openAddress ("https://example.invalid"));
    EXPECT_FALSE (platform::openFile (juce::File ("/nonexistent.pkg")));
    EXPECT_FALSE (platform::openInTerminal (juce::File ("/nonexistent.command")));
}

TEST (Opener, LeavesNoZombies)
{
    TempFolder bin;
    const auto log = bin.get().getChildFile ("calls.log");
    writeRecordingTool (bin.get(), "xdg-open", log);
    ScopedPathPrefix path (bin.get());

    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE (platform::openAddress ("https://example.invalid/" + juce::String (i)));

    ASSERT_TRUE (pumpUntil ([&] { return readRecordedCalls (log).size() == 5; }));
    EXPECT_TRUE (pumpUntil ([&] { return childZombies() == 0; }, 5000));
}

TEST (WorkFolder, IsPrivateToTheUserInTheCacheFolder)
{
    TempHome home;
    const auto folder = platform::makeWorkFolder();
    EXPECT_EQ (folder, home.get().getChildFile (".cache/Vorlane Center"));
    ASSERT_TRUE (folder.isDirectory());

    EXPECT_EQ (testing_support::fileMode (folder), 0700);

    // A folder left with looser rights is tightened.
    chmod (folder.getFullPathName().toRawUTF8(), 0777);
    platform::makeWorkFolder();
    EXPECT_EQ (testing_support::fileMode (folder), 0700);
}

TEST (WorkFolder, FallsBackToTheHomeCacheWithoutXdgCacheHome)
{
    TempHome home;
    ScopedEnv relative ("XDG_CACHE_HOME", "relative/path");
    EXPECT_EQ (platform::makeWorkFolder(), home.get().getChildFile (".cache/Vorlane Center"));
}
