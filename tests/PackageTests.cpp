// What the Debian package holds, installed from this build tree into a scratch root as CPack
// installs it: the list of files, the validators' verdicts, the icons' sizes, and man pages
// that name every option the programs know. scripts/package-check installs the package itself
// on a minimal Debian 12.
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

namespace
{
    using testing_support::ProgramRun;

    // The reverse-DNS id that the desktop entry, the metainfo and the icons share as file name.
    // The tests build paths from it, so a renamed id has to change in all of those together.
    const juce::String appId = "com.vorlane.center";

    // The install runs once for the suite and its tests read the same tree. The list test compares
    // that whole tree, so a file that another test left in it beforehand would show up there as an
    // extra entry.
    class PackageTest : public ::testing::Test
    {
    protected:
        static void SetUpTestSuite()
        {
            root = std::make_unique<testing_support::TempFolder>();
            // With sh -c, the first argument after the script becomes $0 and the next $1, so both
            // paths reach cmake as quoted values and may hold spaces. DESTDIR goes in front of the
            // prefix: /usr/bin lands in usr/bin under the scratch root, and the real /usr is not
            // touched.
            installed = testing_support::runProgram (root->get(), "/bin/sh",
                                                     { "-c", "DESTDIR=\"$0\" exec cmake --install \"$1\" --prefix /usr",
                                                       root->get().getFullPathName(), VORLANE_BUILD_DIR });
        }

        // Statics would otherwise live until the process exits; resetting the pointer here
        // destroys the TempFolder when the suite's last test is done.
        static void TearDownTestSuite() { root = nullptr; }

        // Paths are given relative to the scratch root, without a leading slash. It dereferences
        // root, so it works only between the suite's set-up and tear-down.
        static juce::File file (const juce::String& path) { return root->get().getChildFile (path); }

        static ProgramRun run (const juce::String& program, const juce::StringArray& arguments)
        {
            return testing_support::runProgram (root->get(), program, arguments);
        }

        // Lines of a gzip file, as man and Debian's tools read them.
        static juce::String gunzipped (const juce::String& path)
        {
            // With -dc gzip writes the text to its output and leaves the packed file in place. A
            // missing file gives empty output, which then fails the callers' contains checks.
            return run ("gzip", { "-dc", file (path).getFullPathName() }).out;
        }

        static inline std::unique_ptr<testing_support::TempFolder> root;
        // Kept rather than asserted during set-up: the list test checks the exit code and shows
        // cmake's error text.
        static inline ProgramRun installed;
    };

    TEST_F (PackageTest, HoldsExactlyTheProgramsAndTheirDesktopFiles)
    {
        ASSERT_EQ (installed.exitCode, 0) << installed.err;

        juce::StringArray found;
        // The search is recursive and takes files only, so an empty directory would not appear in
        // the list.
        for (const auto& entry : juce::RangedDirectoryIterator (root->get(), true, "*", juce::File::findFiles))
            found.add (entry.getFile().getRelativePathFrom (root->get()));
        // Directory order is arbitrary, so the list is sorted, with case respected, before it is
        // compared. The expected names must stand in the same character order: 128x128, 256x256,
        // then 48x48, because '1' < '2' < '4'.
        found.sort (false);

        EXPECT_EQ (found, juce::StringArray (
                              { "usr/bin/vorlane-catalogue", "usr/bin/vorlane-center",
                                "usr/share/applications/com.vorlane.center.desktop",
                                "usr/share/doc/vorlane-center/changelog.gz", "usr/share/doc/vorlane-center/copyright",
                                "usr/share/icons/hicolor/128x128/apps/com.vorlane.center.png",
                                "usr/share/icons/hicolor/256x256/apps/com.vorlane.center.png",
                                "usr/share/icons/hicolor/48x48/apps/com.vorlane.center.png",
                                "usr/share/man/man1/vorlane-catalogue.1.gz", "usr/share/man/man1/vorlane-center.1.gz",
                                "usr/share/metainfo/com.vorlane.center.metainfo.xml" }));

        EXPECT_TRUE (file ("usr/bin/vorlane-center").hasFileExtension ("")
                     && file ("usr/bin/vorlane-center").getFileName() == "vorlane-center");
    }

    TEST_F (PackageTest, DesktopEntryAndMetainfoPassTheirValidators)
    {
        const auto desktop =
            run ("desktop-file-validate", { file ("usr/share/applications/" + appId + ".desktop").getFullPathName() });
        EXPECT_EQ (desktop.exitCode, 0) << desktop.out << desktop.err;
        // The validator can print hints and still exit with 0, so silence is asked for as well.
        EXPECT_EQ (desktop.out + desktop.err, "");

        const auto entry = file ("usr/share/applications/" + appId + ".desktop").loadFileAsString();
        // A newline on both sides makes each check match a whole line: Exec=vorlane-center
        // followed by an argument would fail.
        EXPECT_TRUE (entry.contains ("\nCategories=AudioVideo;Audio;\n")) << entry;
        EXPECT_TRUE (entry.contains ("\nExec=vorlane-center\n")) << entry;
        EXPECT_TRUE (entry.contains ("\nIcon=" + appId + "\n")) << entry;

        // With --no-net the validator does not fetch the links in the file, so the result does not
        // depend on a network.
        const auto metainfo =
            run ("appstreamcli", { "validate", "--no-net", "--pedantic",
                                   file ("usr/share/metainfo/" + appId + ".metainfo.xml").getFullPathName() });
        EXPECT_EQ (metainfo.exitCode, 0) << metainfo.out << metainfo.err;
        EXPECT_TRUE (metainfo.out.contains ("Validation was successful")) << metainfo.out;

        const auto xml = file ("usr/share/metainfo/" + appId + ".metainfo.xml").loadFileAsString();
        // The version macro is a string literal that the compiler joins to its neighbours. The
        // closing quote is part of the match, so a build of 1.2 would not accept a release entry
        // for 1.2.1.
        EXPECT_TRUE (xml.contains ("<release version=\"" JUCE_APPLICATION_VERSION_STRING "\"")) << xml;
        EXPECT_TRUE (xml.contains ("/center/screenshot.png</image>")) << xml;
        // The launchable id must be the desktop file's own name, since that is how software
        // centres tie the metainfo to the installed entry.
        EXPECT_TRUE (xml.contains ("<launchable type=\"desktop-id\">" + appId + ".desktop</launchable>")) << xml;
    }

    TEST_F (PackageTest, IconsAreDrawnAtEachSize)
    {
        juce::MemoryBlock previous;

        for (const auto size : { 48, 128, 256 })
        {
            SCOPED_TRACE (size);
            const auto sizeName = juce::String (size) + "x" + juce::String (size);
            juce::MemoryBlock png;
            // An ASSERT leaves the whole test, so a missing icon also ends the checks of the sizes
            // after it.
            ASSERT_TRUE (file ("usr/share/icons/hicolor/" + sizeName + "/apps/" + appId + ".png").loadFileAsData (png));
            // The reads below go up to byte 23: 8 bytes of signature, 4 of chunk length, 4 of
            // chunk type, then 4 each for width and height. A shorter file has to stop here.
            ASSERT_GT (png.getSize(), 24u);

            // The PNG header's width and height, big-endian, after the signature and the chunk's head.
            const auto* bytes = static_cast<const unsigned char*> (png.getData());
            // Puts four bytes together, highest first: 0, 0, 1, 0 gives 1 << 8 = 256. The bytes
            // must be unsigned, or the 128 in the middle size would be read as a negative number.
            const auto at = [bytes] (int offset) {
                return (bytes[offset] << 24) | (bytes[offset + 1] << 16) | (bytes[offset + 2] << 8) | bytes[offset + 3];
            };
            EXPECT_EQ (juce::String::fromUTF8 ((const char*) bytes + 12, 4), "IHDR");
            EXPECT_EQ (at (16), size);
            EXPECT_EQ (at (20), size);
        }
    }

    TEST_F (PackageTest, ManPagesNameEveryOptionAndTheVersion)
    {
        // roff writes a minus as "\\-"; read as a reader of the page sees it.
        const auto center = gunzipped ("usr/share/man/man1/vorlane-center.1.gz").replace ("\\-", "-");
        const auto catalogue = gunzipped ("usr/share/man/man1/vorlane-catalogue.1.gz").replace ("\\-", "-");
        // The quotes belong to the match, so the version has to end where the build's version
        // ends.
        EXPECT_TRUE (center.contains ("\"vorlane-center " JUCE_APPLICATION_VERSION_STRING "\"")) << center;
        EXPECT_TRUE (catalogue.contains ("\"vorlane-catalogue " JUCE_APPLICATION_VERSION_STRING "\"")) << catalogue;

        // Every option the program's help names is in its man page (roff writes "-" as "\-").
        const auto help = run (file ("usr/bin/vorlane-center").getFullPathName(), { "--help" });
        // Without this stop, a program that failed and printed nothing would give an empty option
        // list, and the loop below would pass without checking a thing.
        ASSERT_EQ (help.exitCode, 0);
        juce::StringArray options;
        // Brackets, bars and punctuation split the text too, so "[-a|--all]" gives "-a" and
        // "--all". An equals sign does not split: "--name=VALUE" stays one token and must stand
        // like that in the page.
        options.addTokens (help.out, " \n[]|.,:;()", "");
        options.removeEmptyStrings();

        for (const auto& option : options)
        {
            if (option.startsWith ("-"))
            {
                EXPECT_TRUE (center.contains (option)) << option;
            }
        }

        const auto tool = run (file ("usr/bin/vorlane-catalogue").getFullPathName(), { "--help" });
        ASSERT_EQ (tool.exitCode, 0);
        juce::StringArray words;
        // A full stop is no separator here, so a file name with an extension stays whole. Empty
        // tokens may remain, as the test for "--" below passes over them.
        words.addTokens (tool.out, " \n[]|():;,", "");

        for (const auto& word : words)
        {
            if (word.startsWith ("--"))
            {
                EXPECT_TRUE (catalogue.contains (word)) << word;
            }
        }

        // The subcommands carry no dashes, so the loop above can't find them and they are listed
        // by hand; a new one has to be added here. The newline makes the name fill its .B line, so
        // a longer word that starts with "sign" is no match.
        for (const auto* command : { "check", "digest", "keygen", "sign", "root" })
            EXPECT_TRUE (catalogue.contains (".B " + juce::String (command) + "\n")) << command;

        // The changelog's newest entry is this version.
        EXPECT_TRUE (gunzipped ("usr/share/doc/vorlane-center/changelog.gz")
                         .startsWith ("vorlane-center (" JUCE_APPLICATION_VERSION_STRING ") "));
    }

    TEST_F (PackageTest, CopyrightIsMachineReadableWithBothLicences)
    {
        const auto copyright = file ("usr/share/doc/vorlane-center/copyright").loadFileAsString();
        // The format line has to be the very first one, as it is what marks the file as
        // machine-readable.
        EXPECT_TRUE (
            copyright.startsWith ("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"));
        EXPECT_TRUE (copyright.contains ("\nFiles: *\n")) << copyright;
        // The newline right after the name tells GPL-3 from GPL-3+, which would be a different
        // licence statement.
        EXPECT_TRUE (copyright.contains ("\nLicense: GPL-3\n")) << copyright;
        EXPECT_TRUE (copyright.contains ("/usr/share/common-licenses/GPL-3")) << copyright;
        EXPECT_TRUE (copyright.contains ("\nLicense: OFL-1.1\n")) << copyright;
        // The font licence's own heading must be in the file, whereas the GPL is referred to by
        // the path of the system's copy.
        EXPECT_TRUE (copyright.contains ("SIL OPEN FONT LICENSE Version 1.1")) << copyright;
    }

    // A release package is built to trust a catalogue key or a root, given now or in the last run's
    // settings; without either the script refuses before it installs or builds anything. It runs
    // from a copy, beside a stand-in for the step that would come next.
    TEST (PackageScript, RefusesToBuildAPackageThatTrustsNothing)
    {
        const testing_support::TempFolder tree;
        const auto scripts = tree.get().getChildFile ("scripts");
        ASSERT_TRUE (scripts.createDirectory());
        ASSERT_TRUE (juce::File (VORLANE_TEST_SUPPORT_DIR)
                         .getSiblingFile ("../scripts/package")
                         .copyFileTo (scripts.getChildFile ("package")));
        // Takes the place of the script's next step: its message and its exit code 3 show that the
        // check was passed, and nothing is installed. Plain text with "\n" endings and no
        // byte-order mark keeps "#!" as the first bytes, which the kernel needs to start it.
        ASSERT_TRUE (scripts.getChildFile ("install-deps")
                         .replaceWithText ("#!/bin/sh\necho 'past the check' >&2\nexit 3\n", false, false, "\n"));
        ASSERT_TRUE (scripts.getChildFile ("install-deps").setExecutePermission (true));
        ASSERT_TRUE (scripts.getChildFile ("package").setExecutePermission (true));

        // The settings of the last run, in the copy's own tree, so that a real build's cache has
        // no say in the result.
        const auto cache = tree.get().getChildFile ("build/package/CMakeCache.txt");
        const auto site = juce::String ("-DVORLANE_SITE_URL=https://vorlane.com");

        // Each case gives the script's arguments, the text of the last run's cache (empty for no
        // cache file) and whether the script should get past its check. The pair with an emptied
        // key shows the order of precedence: a key in the cache does not count once the arguments
        // set it to nothing.
        const struct
        {
            const char* what;
            juce::StringArray arguments;
            juce::String cached;
            bool builds;
        } cases[] = {
            { "nothing", {}, {}, false },
            { "a site alone", { site }, {}, false },
            { "an empty key", { site, "-DVORLANE_CATALOGUE_KEY=" }, {}, false },
            { "a key", { site, "-DVORLANE_CATALOGUE_KEY=a2V5" }, {}, true },
            { "a key with its type", { "-DVORLANE_CATALOGUE_KEY:STRING=a2V5" }, {}, true },
            { "a root", { "-D", "VORLANE_TRUST_ROOT=/keys/root.json" }, {}, true },
            { "the last run's key", { site }, "VORLANE_CATALOGUE_KEY:STRING=a2V5\n", true },
            { "the last run's root", {}, "VORLANE_TRUST_ROOT:FILEPATH=/keys/root.json\n", true },
            { "the last run's key, emptied now",
              { "-DVORLANE_CATALOGUE_KEY=" },
              "VORLANE_CATALOGUE_KEY:STRING=a2V5\n",
              false },
            { "an empty key in the last run",
              {},
              "VORLANE_CATALOGUE_KEY:STRING=\nVORLANE_TRUST_ROOT:FILEPATH=\n",
              false },
        };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.what);
            // Removes what an earlier case left, so that a case without cached text starts with no
            // cache file. For the first case there is nothing to delete, which is fine.
            cache.getParentDirectory().deleteRecursively();

            if (c.cached.isNotEmpty())
            {
                ASSERT_TRUE (cache.getParentDirectory().createDirectory());
                ASSERT_TRUE (cache.replaceWithText (c.cached, false, false, "\n"));
            }

            const auto run = testing_support::runProgram (
                tree.get(), scripts.getChildFile ("package").getFullPathName(), c.arguments);
            // Exit code 3 comes from the next step and 2 from the refusal, so a script that breaks
            // for some other reason is not taken for either. The two message checks below must
            // come out opposite to each other.
            EXPECT_EQ (run.exitCode, c.builds ? 3 : 2) << run.err;
            EXPECT_EQ (run.err.contains ("past the check"), c.builds) << run.err;
            EXPECT_EQ (run.err.contains ("a package that trusts nothing is not built"), ! c.builds) << run.err;
        }
    }
} // namespace
