#include "TestSupport.h"

#include "products/ProductCard.h"
#include "style/Fonts.h"

#include <BinaryData.h>
#include <gtest/gtest.h>

using testing_support::contentsOf;

namespace
{
    const juce::String opened = "uninstaller opened in Terminal - it asks before touching anything";

    juce::MemoryBlock script()
    {
        return { BinaryData::UninstallOXB_command, (size_t) BinaryData::UninstallOXB_commandSize };
    }

    bool isExecutableByOwner (const juce::File& file)
    {
        return (testing_support::fileMode (file) & 0100) != 0;
    }

    // A temporary home and a stand-in x-terminal-emulator first on PATH that records its calls.
    class UninstallerTest : public ::testing::Test
    {
    protected:
        std::unique_ptr<ProductCard> card (const juce::String& name)
        {
            vorcenter::Product p;
            p.id = "oxb";
            p.name = name;
            p.version = "1.2.0";
            p.pkgUrl = "https://vorlane.com/dl/Oxbel.pkg";
            auto c = std::make_unique<ProductCard> (fonts, std::move (p));
            c->installed = "1.0.0";
            c->refreshAction();
            return c;
        }

        std::vector<juce::StringArray> terminalCalls (size_t expected) const
        {
            testing_support::pumpUntil (
                [&] { return testing_support::readRecordedCalls (terminalLog).size() >= expected; }, 5000);
            testing_support::pumpFor (200);
            return testing_support::readRecordedCalls (terminalLog);
        }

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
        c->getRemoveButton().triggerClick();
        const auto calls = terminalCalls (1);

        const auto file = workFolder.getChildFile ("Uninstall Oxbel.command");
        EXPECT_TRUE (contentsOf (file) == script());
        EXPECT_TRUE (isExecutableByOwner (file));
        EXPECT_EQ (c->getMessage(), opened);

        ASSERT_EQ (calls.size(), 1u);
        EXPECT_EQ (calls[0], juce::StringArray (juce::String ("-e"), file.getFullPathName()));

        // Nothing else on the card moves until the main screen's refresh.
        EXPECT_EQ (c->getActionButton().getButtonText(), "UPDATE");
        EXPECT_TRUE (c->getActionButton().isEnabled());
        EXPECT_TRUE (c->getRemoveButton().isVisible());
    }

    TEST_F (UninstallerTest, AnyNameLandsDirectlyInTheWorkFolderWithTheSameScript)
    {
        struct Case
        {
            const char* name;
            const char* fileName;
        };

        const Case cases[] = {
            { "Tidal Verb", "Uninstall Tidal Verb.command" },
            { "Ox/bel", "Uninstall Oxbel.command" },
            { "../../../Oxbel", "Uninstall ......Oxbel.command" },
            { "..", "Uninstall ...command" },
            { "/", "Uninstall .command" },
            { "$(touch pwned) `touch pwned2` \"q\" 'a'", "Uninstall $(touch pwned) `touch pwned2` q 'a'.command" },
        };

        // Where a shell, had one seen the name, would have left its files.
        const auto previousDirectory = juce::File::getCurrentWorkingDirectory();
        scratch.get().setAsCurrentWorkingDirectory();

        size_t expectedCalls = 0;

        for (auto& testCase : cases)
        {
            SCOPED_TRACE (testCase.name);
            auto c = card (testCase.name);
            c->runUninstaller();
            const auto calls = terminalCalls (++expectedCalls);

            const auto file = workFolder.getChildFile (testCase.fileName);
            EXPECT_EQ (c->getMessage(), opened);
            EXPECT_TRUE (contentsOf (file) == script());
            EXPECT_TRUE (isExecutableByOwner (file));
            ASSERT_EQ (calls.size(), expectedCalls);
            EXPECT_EQ (calls.back(), juce::StringArray (juce::String ("-e"), file.getFullPathName()));
        }

        previousDirectory.setAsCurrentWorkingDirectory();

        // Only the scripts, in the work folder and nowhere else.
        EXPECT_EQ (workFolder.findChildFiles (juce::File::findFilesAndDirectories, true, "*").size(),
                   (int) std::size (cases));
        // (Desktop libraries may keep caches of their own in the home folder.)
        for (const auto& f : home.get().findChildFiles (juce::File::findFiles, true, "Uninstall*"))
            EXPECT_TRUE (f.isAChildOf (workFolder)) << f.getFullPathName();
        EXPECT_FALSE (scratch.get().getChildFile ("pwned").exists());
        EXPECT_FALSE (scratch.get().getChildFile ("pwned2").exists());
    }

    TEST_F (UninstallerTest, EarlierCopyIsReplaced)
    {
        const auto file = workFolder.getChildFile ("Uninstall Oxbel.command");
        ASSERT_TRUE (file.create().wasOk());
        const juce::MemoryBlock longer (script().getSize() * 2, true);
        file.replaceWithData (longer.getData(), longer.getSize());
        ::chmod (file.getFullPathName().toRawUTF8(), 0644);

        auto c = card ("Oxbel");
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

        const auto file = workFolder.getChildFile ("Uninstall Oxbel.command");
        EXPECT_EQ (c->getMessage(), "couldn't open Terminal - run " + file.getFullPathName());
        EXPECT_TRUE (contentsOf (file) == script());
        EXPECT_TRUE (isExecutableByOwner (file));
    }

    TEST_F (UninstallerTest, ScriptThatCannotBeWrittenIsNotOpened)
    {
        // A folder that isn't empty in the script's place: the write fails even for root.
        const auto file = workFolder.getChildFile ("Uninstall Oxbel.command");
        ASSERT_TRUE (file.getChildFile ("keep").create().wasOk());

        auto c = card ("Oxbel");
        c->runUninstaller();

        EXPECT_EQ (c->getMessage(), "couldn't open Terminal - run " + file.getFullPathName());
        EXPECT_TRUE (terminalCalls (0).empty());
    }
} // namespace
