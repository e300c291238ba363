/*
 * Runs the catalogue tool as a separate process on small catalogues in temporary folders and
 * compares its exit code, its printed text and the file it leaves with what is expected. The check
 * tests go through one helper that writes a catalogue, runs the tool and looks for one warning.
 * The digest test compares the rewritten catalogue as text, reads it back with the application's
 * own parser, and runs the tool a second time on its own result.
 */
#include "TestSupport.h"

#include "catalogue/Catalogue.h"

#include <gtest/gtest.h>
#include <juce_cryptography/juce_cryptography.h>

namespace vorcenter
{

    // The maker's tool on a catalogue's "linux" objects.

    namespace
    {
        struct Run
        {
            // Stays -1 when the tool could not be started or was killed after the time limit, so a
            // comparison with 0 fails in both cases.
            int exitCode = -1;
            juce::String output; // standard output and error together
        };

        Run runTool (const juce::File& folder, const juce::StringArray& arguments)
        {
            // The shell takes the folder as $1, goes there, drops it with shift, and exec puts the
            // tool in the shell's place, so the exit code is the tool's own. The lone "sh" fills
            // $0. Paths travel as arguments and not inside the script text, so a space or quote in
            // them needs no escaping. If the cd fails, the tool is not run.
            juce::StringArray command { "/bin/sh",
                                        "-c",
                                        "cd \"$1\" && shift && exec \"$@\"",
                                        "sh",
                                        folder.getFullPathName(),
                                        VORLANE_CATALOGUE_TOOL };
            command.addArray (arguments);
            juce::ChildProcess process;
            Run run;

            if (! process.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
                return run;

            // Reading comes before waiting: the read lasts until the output ends, so a tool that
            // prints more than a pipe holds can't block on it. The 30 seconds below therefore
            // begin only once the output has closed.
            run.output = process.readAllProcessOutput();

            if (process.waitForProcessToFinish (30000))
                run.exitCode = (int) process.getExitCode();
            else
                process.kill();

            return run;
        }

        juce::String sha256Hex (const juce::String& content)
        {
            // Hashes the UTF-8 bytes, which are also what replaceWithText puts into the package
            // files, so the result can be compared with the tool's digest of the file.
            return juce::SHA256 (content.toRawUTF8(), content.getNumBytesAsUTF8()).toHexString();
        }

        // Sixteen digits four times make 64, the length of a SHA-256 in hex: well formed, though
        // it is the digest of no file here.
        const juce::String hex = juce::String::repeatedString ("0123456789abcdef", 4);

        // The text lands between the brackets of "bundles" as it is, so a caller may close the
        // array and add members to the "linux" object, as long as it opens another array for the
        // template's own bracket to close. HEX is replaced before BUNDLES, so a HEX inside the
        // given text stays and its caller must fill it in.
        juce::String catalogueWithBundles (const juce::String& bundles)
        {
            return juce::String (R"({"schema": 1, "products": [{"id": "oxb", "name": "Oxbel", "version": "2.0",
                   "pkgUrl": "https://v.example/Oxbel.pkg", "pkgSha256": "HEX",
                   "linux": {"pkgUrl": "https://v.example/Oxbel-linux.tar.gz", "pkgSha256": "HEX",
                             "bundles": [BUNDLES]}}]})")
                .replace ("HEX", hex)
                .replace ("BUNDLES", bundles);
        }

        // check on a catalogue passes with the warning about product 0 given, or with no word of what
        // unrelated names when none is given.
        void expectCheckWarning (const juce::String& catalogue, const juce::String& finding, const char* unrelated)
        {
            testing_support::TempFolder folder;
            folder.get().getChildFile ("c.json").replaceWithText (catalogue, false, false, "\n");
            const auto run = runTool (folder.get(), { "check", "c.json" });

            // A finding is a warning, not a failure: the exit code is 0 in every row, with or
            // without one.
            EXPECT_EQ (run.exitCode, 0) << run.output;

            if (finding.isEmpty())
                EXPECT_FALSE (run.output.contains (unrelated)) << run.output;
            else
                EXPECT_TRUE (run.output.contains ("c.json: warning: product 0 (oxb): " + finding)) << run.output;
        }

        TEST (LinuxCatalogueTool, CheckReportsBundlePathsThatCantBeInstalled)
        {
            // The first row holds a good path for each of three formats and must draw no warning.
            // The others break one rule each, down to the last, where an empty array counts as
            // having no bundles.
            const struct
            {
                const char* bundles;
                const char* finding; // empty: none about bundles
            } cases[] = {
                { R"("vst3/Oxbel.vst3", "clap/Oxbel.clap", "lv2/Oxbel.lv2")", "" },
                { R"("/usr/lib/vst3/Oxbel.vst3")", R"("linux" bundle "/usr/lib/vst3/Oxbel.vst3" is absolute)" },
                { R"("vst3/../../Oxbel.vst3")", R"("linux" bundle "vst3/../../Oxbel.vst3" holds "..")" },
                { R"("vst2/Oxbel.so")", R"("linux" bundle "vst2/Oxbel.so" names an unknown format)" },
                { R"("vst3/Oxbel")", R"("linux" bundle "vst3/Oxbel" is not a bundle in its format folder)" },
                { "", R"("linux" has no "bundles")" },
            };

            for (const auto& c : cases)
            {
                SCOPED_TRACE (c.bundles);
                expectCheckWarning (catalogueWithBundles (c.bundles), c.finding, "bundle");
            }
        }

        TEST (LinuxCatalogueTool, CheckReportsAFileListTheApplicationCantUse)
        {
            // The first row is complete; each later row leaves out or spoils one member of it.
            // 16777217 is one byte more than 16 * 1024 * 1024 = 16777216, so the size limit is
            // tried at its very edge.
            const struct
            {
                const char* members;
                const char* finding; // empty: none about the list
            } cases[] = {
                { R"("filesUrl": "https://v.example/Oxbel-linux.files.json", "filesSha256": "HEX", "filesSize": 4000)",
                  "" },
                { R"("filesUrl": "https://v.example/Oxbel-linux.files.json", "filesSha256": "HEX")",
                  R"("linux.filesUrl" has no "linux.filesSize")" },
                { R"("filesUrl": "https://v.example/Oxbel-linux.files.json", "filesSha256": "HEX", "filesSize": 16777217)",
                  R"("linux.filesSize" is over 16777216 bytes)" },
                { R"("filesUrl": "https://v.example/Oxbel-linux.files.json", "filesSize": 4000)",
                  R"("linux.filesUrl" has no "linux.filesSha256")" },
                { R"("filesUrl": "http://v.example/Oxbel-linux.files.json", "filesSha256": "HEX", "filesSize": 4000)",
                  R"("linux.filesUrl" is not an https address)" },
            };

            for (const auto& c : cases)
            {
                SCOPED_TRACE (c.members);
                // Closes the "bundles" array early, adds the row's members, and ends with a dummy
                // "x": [0 that takes the template's closing bracket. The result stays valid JSON
                // with the members inside the "linux" object.
                expectCheckWarning (catalogueWithBundles (R"("vst3/Oxbel.vst3"], )"
                                                          + juce::String (c.members).replace ("HEX", hex)
                                                          + ", \"x\": [0"),
                                    c.finding, "files");
            }

            // Without a package to fall back on.
            expectCheckWarning (
                R"({"products": [{"id": "oxb", "version": "2.0", "linux": {"bundles": ["vst3/Oxbel.vst3"],
                   "filesUrl": "https://v.example/Oxbel-linux.files.json", "filesSize": 10}}]})",
                R"("linux.filesUrl" has no "linux.pkgUrl" beside it)", "");
        }

        TEST (LinuxCatalogueTool, DigestFillsInTheLinuxDigestsAndSizes)
        {
            testing_support::TempFolder folder;
            const auto packages = folder.get().getChildFile ("packages");
            packages.createDirectory();
            // Both texts are plain ASCII, so length() is also the byte count that the sizes
            // expected below rely on: 19 for the archive and 6 for the demo.
            const juce::String archive = "linux archive bytes", demo = "a demo";
            packages.getChildFile ("Oxbel-linux.tar.gz").replaceWithText (archive, false, false, "\n");
            packages.getChildFile ("Demo-linux.zip").replaceWithText (demo, false, false, "\n");

            // One run has to do both kinds of edit: pkgSize is present but wrong, while pkgSha256,
            // demoSha256 and demoSize are missing. The rest of the text, down to its line breaks
            // and indents, must come through unchanged.
            const juce::String before = "{\"products\": [{\"id\": \"oxb\", \"version\": \"2.0\",\n"
                                        "  \"linux\": {\n"
                                        "    \"pkgUrl\": \"https://v.example/Oxbel-linux.tar.gz\",\n"
                                        "    \"pkgSize\": 1,\n"
                                        "    \"demoUrl\": \"https://v.example/Demo-linux.zip\",\n"
                                        "    \"bundles\": [\"vst3/Oxbel.vst3\"]\n"
                                        "  }\n"
                                        "}]}\n";
            const auto catalogue = folder.get().getChildFile ("c.json");
            catalogue.replaceWithText (before, false, false, "\n");

            const auto run = runTool (folder.get(), { "digest", "c.json", "packages" });
            EXPECT_EQ (run.exitCode, 0) << run.output;

            // The wrong size is replaced where it stands; the missing members follow their address.
            EXPECT_EQ (catalogue.loadFileAsString(),
                       before
                           .replace ("\"pkgUrl\": \"https://v.example/Oxbel-linux.tar.gz\",",
                                     "\"pkgUrl\": \"https://v.example/Oxbel-linux.tar.gz\",\n    \"pkgSha256\": \""
                                         + sha256Hex (archive) + "\",")
                           .replace ("\"pkgSize\": 1", "\"pkgSize\": " + juce::String (archive.length()))
                           .replace ("\"demoUrl\": \"https://v.example/Demo-linux.zip\",",
                                     "\"demoUrl\": \"https://v.example/Demo-linux.zip\",\n    \"demoSha256\": \""
                                         + sha256Hex (demo) + "\",\n    \"demoSize\": " + juce::String (demo.length())
                                         + ","));

            // Reading the result with the application's parser shows that the members landed
            // inside the "linux" object, where the application looks for them, and not merely
            // somewhere in the text.
            const auto read = parseCatalogue (catalogue.loadFileAsString());
            ASSERT_EQ (read.products.size(), 1u);
            const auto& release = *read.products[0].linuxRelease;
            EXPECT_EQ (release.downloads.package.sha256, sha256Hex (archive));
            EXPECT_EQ (release.downloads.package.size, archive.length());
            EXPECT_EQ (release.downloads.demo.sha256, sha256Hex (demo));
            EXPECT_EQ (release.downloads.demo.size, demo.length());

            // Nothing left to do the second time.
            const auto again = runTool (folder.get(), { "digest", "c.json", "packages" });
            EXPECT_EQ (again.exitCode, 0);
            EXPECT_TRUE (again.output.isEmpty()) << again.output;
        }
    } // namespace
} // namespace vorcenter
