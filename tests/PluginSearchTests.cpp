#include "TestSupport.h"

#include "products/Lv2Version.h"
#include "products/PluginFolders.h"
#include "products/Receipt.h"
#include "products/TurtleCheck.h"
#include "products/Versions.h"
#include "products/WorkFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <sys/stat.h>

namespace vorcenter
{

    // Where installed copies are looked for (the user's folder, the hosts' search paths, the
    // system's), and what is read there: VST3 module info, LV2 Turtle files through lilv, and for
    // CLAP nothing but our receipt. Real files in a temporary home; a real library stands where a
    // plug-in's code would be, and marks it if anything loads it.

    namespace
    {
        using testing_support::ScopedEnv;
        using testing_support::TempFolder;
        using testing_support::TempHome;

        // Ends in a blank line, the first one in any text that starts with these prefixes. The
        // case with two plug-ins cuts its second manifest there, to append it without repeating
        // the prefixes.
        const juce::String prefixes = "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                                      "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
                                      "@prefix dman: <http://lv2plug.in/ns/ext/dynmanifest#> .\n\n";

        // Carries its own angle brackets, so it can be pasted into Turtle as the subject of a
        // statement.
        const juce::String oxbelUri = "<http://vorlane.com/plugins/oxbel>";

        // A manifest as makers write them: the plug-in, its code, and where its description lies.
        juce::String manifestFor (const juce::String& seeAlso = "<oxbel.ttl>", const juce::String& uri = oxbelUri)
        {
            // seeAlso is pasted in as it stands, brackets included, so a caller can pass several
            // files separated by commas, or go on with more properties. "<oxbel.ttl>" followed by
            // versioned (5, 1) puts minor version 5 and micro version 1 into the manifest itself,
            // and the closing " ." still ends the statement.
            return prefixes + uri + " a lv2:Plugin ;\n    lv2:binary <oxbel.so> ;\n    rdfs:seeAlso " + seeAlso
                   + " .\n";
        }

        juce::String describedAs (const juce::String& versionLines, const juce::String& uri = oxbelUri)
        {
            // versionLines follows the port's closing bracket, so it must be empty or begin with
            // ";". The port is a blank node one level deep, but it stands beside what follows and
            // not around it: a label nested 64 deep still makes the whole text 64 deep.
            return prefixes + uri + " a lv2:Plugin ;\n    lv2:port [ a lv2:InputPort , lv2:AudioPort ;\n"
                   + "        lv2:index 0 ; lv2:symbol \"in\" ; lv2:name \"In\" ] " + versionLines + " .\n";
        }

        juce::String versioned (int minor, int micro)
        {
            // Begins with ";" because it continues a statement, and ends without punctuation so
            // that the caller can add another property or close it. versioned (4, 2) is what the
            // tests expect to read back as "4.2".
            return ";\n    lv2:minorVersion " + juce::String (minor) + " ;\n    lv2:microVersion "
                   + juce::String (micro);
        }

        // Returns nothing because GoogleTest's ASSERT macros only work in a void function. A
        // failure here ends this helper alone: it is recorded, but the calling test carries on.
        void write (const juce::File& file, const juce::String& text)
        {
            ASSERT_TRUE (file.getParentDirectory().createDirectory());
            // No Unicode encoding, no byte order mark and bare line feeds, so that the file has
            // exactly as many bytes as the text. JUCE's default line ending adds a carriage return
            // to each line, which would push a description padded to exactly maxTurtleBytes over
            // the bound.
            ASSERT_TRUE (file.replaceWithText (text, false, false, "\n"));
        }

        // An LV2 bundle with its manifest, its description and a file where its code would be.
        void writeLv2Bundle (const juce::File& bundle, int minor, int micro)
        {
            write (bundle.getChildFile ("manifest.ttl"), manifestFor());
            write (bundle.getChildFile ("oxbel.ttl"), describedAs (versioned (minor, micro)));
            // Three letters are no loadable library, which is enough where only the Turtle is
            // read. The test about loading code copies a real library over this file.
            write (bundle.getChildFile ("oxbel.so"), "ELF");
        }

        // Turtle text led by a comment that makes it size bytes long.
        juce::String paddedTo (size_t size, const juce::String& text)
        {
            // The 3 counts the "# " before the filler and the line feed after it: for a size of
            // 100 and a text of 40 bytes, 57 x's are added, and 57 + 3 + 40 = 100. size must be at
            // least the text's bytes plus 3, since the subtraction is unsigned and would wrap
            // round. The filler is a comment, so the size is all that changes for a parser.
            return "# " + juce::String::repeatedString ("x", (int) (size - text.getNumBytesAsUTF8() - 3)) + "\n" + text;
        }

        // Keeps the order of the files, because the order of the search is what the tests compare.
        juce::StringArray pathsOf (const juce::Array<juce::File>& files)
        {
            juce::StringArray paths;

            for (const auto& file : files)
                paths.add (file.getFullPathName());

            return paths;
        }

        // The version goes into the JSON unescaped, so it must not hold quotes or backslashes. No
        // binary is written: the module info is all the bundle has.
        void writeVst3Bundle (const juce::File& bundle, const juce::String& version)
        {
            write (bundle.getChildFile ("Contents/Resources/moduleinfo.json"),
                   "{ \"Name\": \"Oxbel\", \"Version\": \"" + version + "\" }");
        }

        // Whatever the probe leaves in the work folder, where it keeps its copies of Turtle files.
        juce::StringArray leftInWorkFolder()
        {
            juce::StringArray names;

            // Folders are listed as well as files, so a folder of copies left behind shows up by
            // its own name without a look inside it.
            for (const auto& entry :
                 juce::RangedDirectoryIterator (workFolderPath(), false, "*", juce::File::findFilesAndDirectories))
                names.add (entry.getFile().getFileName());

            return names;
        }

        // A stuck probe fails the run rather than hanging it.
        juce::String probeWithin (const std::function<juce::String()>& probe)
        {
            // The async policy forces a real thread. A deferred call would make wait_for return at
            // once with a status other than ready, and a probe that is fine would be taken for a
            // stuck one.
            auto probing = std::async (std::launch::async, probe);

            if (probing.wait_for (std::chrono::seconds (20)) != std::future_status::ready)
            {
                ADD_FAILURE() << "the probe did not return";
                // Leaving by return or exception would run the destructor of the future, which
                // waits for the thread to finish and so would hang on the very probe that is
                // stuck. _Exit ends the process without running destructors.
                std::_Exit (1);
            }

            // Hands on the probe's result, or rethrows in the test's own thread whatever the probe
            // threw.
            return probing.get();
        }

        // GoogleTest builds a new fixture for each test, so files and host paths don't pass from
        // one test to another. They do pass between the cases of one table, which is why the loops
        // set or clear them each time round.
        class PluginSearchTest : public ::testing::Test
        {
        protected:
            PluginSearchTest()
            {
                folders.home = home.get();
                folders.dataHome = home.get().getChildFile (".local/share");
                // The order counts: /usr/local/lib is searched before /usr/lib, and the expected
                // lists below rely on it.
                folders.systemLibraries = { system.get().getChildFile ("usr/local/lib"),
                                            system.get().getChildFile ("usr/lib") };
            }

            // Each bundle is given as its format and file name, such as "lv2/Oxbel.lv2". The
            // version 2.0 is one that no test here expects back, so a probe that merely repeated
            // the product's own version would fail.
            Product product (const juce::StringArray& bundles) const
            {
                Product p;
                p.id = "oxb";
                p.name = "Oxbel";
                p.version = "2.0";
                // linuxRelease is optional and starts out empty, so it has to be created before
                // its bundles can be set.
                p.linuxRelease.emplace().bundles = bundles;
                return p;
            }

            // The probe, which must leave none of its copies behind.
            juce::String installed (const juce::StringArray& bundles)
            {
                const auto version = probeWithin ([&] { return installedLinuxVersion (product (bundles), folders); });
                // EXPECT and not ASSERT, because a function that returns a value can't use ASSERT.
                // The version is still returned when this check fails.
                EXPECT_EQ (leftInWorkFolder(), juce::StringArray());
                return version;
            }

            // Asks about one named bundle in one folder, without going through the list of search
            // folders as installed does, and with the same check for leftover copies.
            juce::String lv2Version (const juce::File& folder, const juce::String& bundle = "Oxbel.lv2")
            {
                const auto version = probeWithin ([&] { return lv2BundleVersion (folder, bundle); });
                EXPECT_EQ (leftInWorkFolder(), juce::StringArray());
                return version;
            }

            TempHome home;
            // system plays the root of the file system. elsewhere is outside the user's and the
            // system's folders, so the search has a reason to look there only when a host path
            // names it.
            TempFolder system, elsewhere;
            PluginFolders folders;
        };

        //==============================================================================
        TEST_F (PluginSearchTest, HostPathsAreSearchedAfterTheUsersFolderAndBeforeTheSystems)
        {
            // None of these folders is created, and the paths in the cases needn't exist either:
            // searchFolders is checked here for the list it makes, not for what is on disk.
            const auto user = home.get().getChildFile (".vst3").getFullPathName();
            const auto local = system.get().getChildFile ("usr/local/lib/vst3").getFullPathName();
            const auto usr = system.get().getChildFile ("usr/lib/vst3").getFullPathName();

            // Forty distinct folders, more than the bound lets through. The numbers in their names
            // show both where the list was cut and whether its order was kept.
            juce::StringArray many;

            for (int i = 0; i < 40; ++i)
                many.add ("/p" + juce::String (i));

            // The slash and maxFolderPathLength - 1 letters make a path exactly as long as the
            // bound, which is kept. One more letter makes tooLong, which is dropped while the
            // entries after it are still read.
            const auto longest = "/" + juce::String::repeatedString ("d", PluginFolders::maxFolderPathLength - 1);
            const auto tooLong = longest + "d";

            // Each case gives a host path as a plug-in host would have it in its environment, and
            // the whole list expected from it. "vst3::./x:/a:~/.vst3:../y:" splits into seven
            // entries, two of them empty, and only "/a" is absolute, so it alone lands between the
            // user's folder and the system's. Where the host path names a system folder itself,
            // that folder moves up to the place where it was named and doesn't come again at the
            // end.
            const struct
            {
                const char* what;
                juce::String vst3Path;
                juce::StringArray expected;
            } cases[] = {
                { "no host path", "", { user, local, usr } },
                { "two folders, in their order", "/b:/a", { user, "/b", "/a", local, usr } },
                { "relative, empty and home-relative entries are ignored",
                  "vst3::./x:/a:~/.vst3:../y:",
                  { user, "/a", local, usr } },
                { "a trailing slash names the same folder once", "/a/:/a", { user, "/a", local, usr } },
                { "the user's and the system's folders are searched once, where first named",
                  user + ":" + usr + ":/a",
                  { user, usr, "/a", local } },
                { "only the first sixteen folders", many.joinIntoString (":"),
                  [&]
                  {
                      juce::StringArray first { user };

                      // Uses the constant, so that the expected list follows the bound if it
                      // changes, as long as the bound stays within the forty folders made above.
                      for (int i = 0; i < PluginFolders::maxHostFolders; ++i)
                          first.add (many[i]);

                      // The system's folders come after the cut and are not counted against the
                      // bound on host folders.
                      first.addArray (juce::StringArray { local, usr });
                      return first;
                  }() },
                { "a path too long for a folder is passed over",
                  tooLong + ":" + longest + ":/a",
                  { user, longest, "/a", local, usr } },
                { "a host path too long to read is not read",
                  "/a:" + juce::String::repeatedString ("/", PluginFolders::maxHostPathLength),
                  { user, local, usr } },
            };

            for (const auto& c : cases)
            {
                SCOPED_TRACE (c.what);
                // Replaces the path of the case before, so the cases don't add up.
                folders.hostPaths.set ("vst3", c.vst3Path);
                EXPECT_EQ (pathsOf (folders.searchFolders ("vst3")), c.expected);
            }

            // Each format has its own path, and the process's environment is where they come from.
            const ScopedEnv vst3 ("VST3_PATH", "/v1:/v2"), clap ("CLAP_PATH", "/c"), lv2 ("LV2_PATH", "/l:rel");
            // Has to be called while the ScopedEnv objects above are alive, since it takes the
            // host paths from the environment.
            const auto ours = PluginFolders::forThisUser();
            EXPECT_EQ (pathsOf (ours.hostFolders ("vst3")), (juce::StringArray { "/v1", "/v2" }));
            EXPECT_EQ (pathsOf (ours.hostFolders ("clap")), (juce::StringArray { "/c" }));
            // The relative entry "rel" is dropped here as well, so the rule is not one for VST3
            // alone.
            EXPECT_EQ (pathsOf (ours.hostFolders ("lv2")), (juce::StringArray { "/l" }));
            // Index 1 is the first host folder. Index 0 is the user's own, which comes before it.
            EXPECT_EQ (ours.searchFolders ("lv2")[1].getFullPathName(), "/l");
        }

        // Each format is found in each place, and the first place that has a version wins; a link
        // out of a search folder is never taken, so the next place is looked at instead.
        TEST_F (PluginSearchTest, EachFormatIsFoundInTheFirstPlaceThatHasIt)
        {
            // Two folders for the host path: the first will hold only a link, the second a real
            // bundle.
            const auto linkedAway = elsewhere.get().getChildFile ("first");
            const auto hostSecond = elsewhere.get().getChildFile ("second");

            for (const juce::String format : { "vst3", "lv2" })
            {
                SCOPED_TRACE (format);
                const auto name = "Oxbel." + format;
                // The three places in the order they are searched. The usr/local/lib folder gets
                // no bundle, so finding the last one also shows that a system folder without the
                // bundle is passed over.
                const auto places =
                    juce::Array<juce::File> { home.get().getChildFile ("." + format), hostSecond.getChildFile (format),
                                              system.get().getChildFile ("usr/lib/" + format) };
                // Written as they are into the VST3 bundles. The LV2 bundles get i + 1 for both
                // minor and micro version, which reads back as the same "1.1", "2.2" and "3.3".
                const char* versions[] = { "1.1", "2.2", "3.3" };

                // The first folder of the host path holds only a link to a bundle elsewhere.
                const auto away = elsewhere.get().getChildFile ("away").getChildFile (format).getChildFile (name);
                folders.hostPaths.set (format, linkedAway.getChildFile (format).getFullPathName() + ":"
                                                   + places[1].getFullPathName());

                for (int i = 0; i < places.size(); ++i)
                {
                    const auto bundle = places[i].getChildFile (name);

                    if (format == "vst3")
                        writeVst3Bundle (bundle, versions[i]);
                    else
                        writeLv2Bundle (bundle, i + 1, i + 1);
                }

                // 9.9 is found nowhere else, so if the link were followed, the second check below
                // would give "9.9" in place of "2.2".
                if (format == "vst3")
                    writeVst3Bundle (away, "9.9");
                else
                    writeLv2Bundle (away, 9, 9);

                ASSERT_TRUE (linkedAway.getChildFile (format).createDirectory());
                // The link is made at the path passed in and points to away. The folder that holds
                // it must exist first, hence the line above.
                ASSERT_TRUE (away.createSymbolicLink (linkedAway.getChildFile (format).getChildFile (name), true));

                // Deleting the places from the front lets each later one show in turn. After the
                // third deletion only the link is left, so the empty version at the end shows that
                // it isn't used even as a last resort.
                EXPECT_EQ (installed ({ format + "/" + name }), "1.1");
                places[0].deleteRecursively();
                EXPECT_EQ (installed ({ format + "/" + name }), "2.2");
                places[1].deleteRecursively();
                EXPECT_EQ (installed ({ format + "/" + name }), "3.3");
                places[2].deleteRecursively();
                EXPECT_EQ (installed ({ format + "/" + name }), "");
            }
        }

        //==============================================================================
        TEST_F (PluginSearchTest, AnLv2VersionIsReadFromTheBundlesTurtleFiles)
        {
            const auto folder = home.get().getChildFile (".lv2");
            const auto bundle = folder.getChildFile ("Oxbel.lv2");
            const auto outside = elsewhere.get().getChildFile ("oxbel.ttl");
            // Version 6.6 is given to descriptions that lie outside the bundle or below it, never
            // to the one directly in it. A 6.6 in a failure message therefore tells that a file
            // was read from a place that doesn't count.
            write (outside, describedAs (versioned (6, 6)));

            // "another" sorts before "oxbel", so by URI this plug-in comes first. Its description
            // has no version, and the search has to go on to the second plug-in to find 4.2.
            const auto otherUri = juce::String ("<http://vorlane.com/plugins/another>");
            const auto description = describedAs (versioned (4, 2));
            juce::String manyFiles;

            // Names exactly maxTurtleFiles files. The case that uses the list adds oxbel.ttl at
            // its end, one file more than the bound, and expects no version although oxbel.ttl
            // holds one.
            for (int i = 0; i < maxTurtleFiles; ++i)
                manyFiles << (i > 0 ? ", " : "") << "<part" << i << ".ttl>";

            const struct
            {
                const char* what;
                // An empty text means that the file isn't written at all, which leaves its name
                // free for arrange to put a link or a FIFO there.
                juce::String manifest, description;
                // Runs after the manifest and the description are written and just before the
                // probe. Cases that need nothing more leave it empty, and the loop tests for that
                // before the call.
                std::function<void()> arrange;
                juce::String expected;
            } cases[] = {
                { "the description's minor and micro versions",
                  manifestFor(),
                  describedAs (versioned (4, 2)),
                  {},
                  "4.2" },
                { "versions in the manifest itself",
                  manifestFor ("<oxbel.ttl>" + versioned (5, 1)),
                  describedAs (""),
                  {},
                  "5.1" },
                { "no micro version counts 0", manifestFor(), describedAs (";\n    lv2:minorVersion 4"), {}, "4.0" },
                { "no minor version is no version", manifestFor(), describedAs (";\n    lv2:microVersion 2"), {}, "" },
                { "a version that is text is none",
                  manifestFor(),
                  describedAs (";\n    lv2:minorVersion \"4\" ;\n    lv2:microVersion \"2\""),
                  {},
                  "" },
                { "the first plug-in, by URI, that has a version",
                  manifestFor() + "\n"
                      + manifestFor ("<another.ttl>", otherUri).fromFirstOccurrenceOf ("\n\n", false, false),
                  describedAs (versioned (4, 2)),
                  [&] { write (bundle.getChildFile ("another.ttl"), describedAs ("", otherUri)); }, "4.2" },
                { "Turtle that breaks before the version",
                  manifestFor(),
                  description.replace ("a lv2:Plugin ;", "a lv2:Plugin ; }"),
                  {},
                  "" },
                { "a description just within the bound",
                  manifestFor(),
                  paddedTo (maxTurtleBytes, description),
                  {},
                  "4.2" },
                { "a description over the bound", manifestFor(), paddedTo (maxTurtleBytes + 1, description), {}, "" },
                { "a manifest over the bound", paddedTo (maxTurtleBytes + 1, manifestFor()), description, {}, "" },
                { "a description elsewhere, by its absolute path",
                  manifestFor ("<" + juce::URL (outside).toString (false) + ">"),
                  describedAs (versioned (4, 2)),
                  {},
                  "" },
                { "a description above the bundle", manifestFor ("<../oxbel.ttl>"), describedAs (versioned (4, 2)),
                  [&] { write (folder.getChildFile ("oxbel.ttl"), describedAs (versioned (6, 6))); }, "" },
                { "a description in a folder below", manifestFor ("<sub/oxbel.ttl>"), describedAs (versioned (4, 2)),
                  [&] { write (bundle.getChildFile ("sub/oxbel.ttl"), describedAs (versioned (6, 6))); }, "" },
                { "more description files than the bound", manifestFor (manyFiles + ", <oxbel.ttl>"),
                  describedAs (versioned (4, 2)),
                  [&]
                  {
                      // The parts hold nothing but prefixes, so each is valid Turtle without a
                      // version. That leaves the number of files as the reason for the empty
                      // result.
                      for (int i = 0; i < maxTurtleFiles; ++i)
                          write (bundle.getChildFile ("part" + juce::String (i) + ".ttl"), prefixes);
                  },
                  "" },
                { "a description that links out of the bundle",
                  manifestFor(),
                  {},
                  [&] { ASSERT_TRUE (outside.createSymbolicLink (bundle.getChildFile ("oxbel.ttl"), true)); },
                  "" },
                { "a manifest that links out of the bundle",
                  {},
                  describedAs (versioned (4, 2)),
                  [&]
                  {
                      write (elsewhere.get().getChildFile ("manifest.ttl"), manifestFor (outside.getFileName()));
                      ASSERT_TRUE (elsewhere.get()
                                       .getChildFile ("manifest.ttl")
                                       .createSymbolicLink (bundle.getChildFile ("manifest.ttl"), true));
                  },
                  "" },
                { "a bundle that is a link out of its folder",
                  {},
                  {},
                  [&]
                  {
                      const auto away = elsewhere.get().getChildFile ("Away.lv2");
                      writeLv2Bundle (away, 6, 6);
                      // The loop has already made the bundle as a folder, and the link needs its
                      // name. deleteFile removes a folder only when it is empty, which holds
                      // because this case writes neither manifest nor description.
                      ASSERT_TRUE (bundle.deleteFile());
                      ASSERT_TRUE (away.createSymbolicLink (bundle, false));
                  },
                  "" },
                { "a description that is a FIFO",
                  manifestFor(),
                  {},
                  [&]
                  { ASSERT_EQ (::mkfifo (bundle.getChildFile ("oxbel.ttl").getFullPathName().toRawUTF8(), 0600), 0); },
                  "" },
                { "no manifest", {}, describedAs (versioned (4, 2)), {}, "" },
            };

            for (const auto& c : cases)
            {
                SCOPED_TRACE (c.what);
                // Clears the whole .lv2 folder and not just the bundle, because one case puts a
                // description beside the bundle and another turns the bundle into a link. The link
                // is removed without touching what it points to.
                folder.deleteRecursively();
                ASSERT_TRUE (bundle.createDirectory());

                if (c.manifest.isNotEmpty())
                    write (bundle.getChildFile ("manifest.ttl"), c.manifest);

                if (c.description.isNotEmpty())
                    write (bundle.getChildFile ("oxbel.ttl"), c.description);

                if (c.arrange)
                    c.arrange();

                // Opening a FIFO to read it blocks until someone writes, so a probe that simply
                // opened the description would never return in that case. The time limit in
                // probeWithin turns this into a failure.
                EXPECT_EQ (lv2Version (folder), c.expected);
            }
        }

        // Collections nested depth deep around a number: "( ( 1 ) )".
        juce::String collections (int depth)
        {
            return juce::String::repeatedString ("(", depth) + " 1 " + juce::String::repeatedString (")", depth);
        }

        // Blank nodes nested depth deep: "[ rdfs:label [] ]".
        juce::String blankNodes (int depth)
        {
            // The innermost "[]" is a level of its own, so only depth - 1 are wrapped around it:
            // blankNodes (3) is "[ rdfs:label [ rdfs:label [] ] ]". depth must be at least 1, and
            // the text around it must declare the rdfs prefix.
            return juce::String::repeatedString ("[ rdfs:label ", depth - 1) + "[]"
                   + juce::String::repeatedString (" ]", depth - 1);
        }

        // Both kinds in turn, depth deep in all.
        juce::String mixed (int depth)
        {
            juce::String open, close;

            for (int i = 0; i < depth; ++i)
            {
                open << (i % 2 == 0 ? "( " : "[ rdfs:label ");
                // Each closing bracket goes in front of the earlier ones, so that the last opened
                // is the first closed. mixed (3) gives "( [ rdfs:label ( 1 ) ] )".
                close = (i % 2 == 0 ? " )" : " ]") + close;
            }

            return open + "1" + close;
        }

        // Where serd would recurse once a level, the bytes are counted the way it reads them: what
        // lies in strings, IRIs and comments doesn't nest, and a string or IRI that a parser would
        // give up on doesn't hide what follows it.
        TEST (TurtleNesting, CountsCollectionsAndBlankNodesOutsideStringsIrisAndComments)
        {
            // The expected number is the deepest level reached, not the count of brackets: "( 1 )
            // , [ <c> 2 ]" gives 1, while "( [ <c> ( 1 ) ] )" goes 1, 2, 3. A closing bracket with
            // none open leaves the level at 0; if it went below, the "( 1 )" after "] )" would not
            // bring it back up to 1.
            const struct
            {
                const char* what;
                std::string text;
                int expected;
            } cases[] = {
                { "none", "<a> <b> 1 .", 0 },
                { "a collection and a blank node side by side", "<a> <b> ( 1 ) , [ <c> 2 ] .", 1 },
                { "nested in turn", "<a> <b> ( [ <c> ( 1 ) ] ) .", 3 },
                { "in a string", R"(<a> <b> "((( [[[" .)", 0 },
                { "in a single-quoted string", "<a> <b> '((( [[[' .", 0 },
                { "in a long string, over lines", "<a> <b> \"\"\"((\n'((\"(\n\"\"((\"\"\" .", 0 },
                { "in a long single-quoted string", "<a> <b> '''((\n\"\"\"(\n''' .", 0 },
                { "an escaped quote doesn't end a string", R"(<a> <b> "\"((" .)", 0 },
                { "after the string ends", R"(<a> <b> "\"" , ( ( 1 ) ) .)", 2 },
                { "an empty string, then a collection", R"(<a> <b> "" , ( 1 ) .)", 1 },
                { "in an IRI", "<a> <b> <http://x/((([[[> .", 0 },
                { "in a comment", "# (((\n<a> <b> 1 . # [[[", 0 },
                { "a comment ends at a carriage return", "# x\r( ( 1 ) )", 2 },
                { "an escaped character of a name", R"(<a> <b> p:x\( .)", 0 },
                { "an escaped # of a name starts no comment", R"(<a> <b> p:x\# ( 1 ) .)", 1 },
                { "a short string ends at its line", "<a> <b> \"x\n( ( 1 ) )", 2 },
                { "an IRI ends at a space", "<a> <b> <x ( ( 1 ) ) >", 2 },
                { "an IRI ends at its line", "<a> <b> <x\n( ( 1 ) ) >", 2 },
                { "a long string ends at an escape Turtle doesn't know", "<a> <b> \"\"\"\\q\n( ( 1 ) ) \"\"\"", 2 },
                { "a closing bracket with none open", "] ) ( 1 )", 1 },
                { "64 deep", collections (maxTurtleNesting).toStdString(), maxTurtleNesting },
                { "counting stops past the bound", collections (100000).toStdString(), maxTurtleNesting + 1 },
                { "blank nodes", blankNodes (maxTurtleNesting + 1).toStdString(), maxTurtleNesting + 1 },
            };

            for (const auto& c : cases)
            {
                SCOPED_TRACE (c.what);
                // The result never has to be exact above the bound: 100,000 collections give
                // maxTurtleNesting + 1, which is all a caller needs to refuse the text.
                EXPECT_EQ (turtleNesting (c.text.data(), c.text.size()), c.expected);
            }
        }

        // A file given to lilv is one serd reads strictly without a word: serd prints nothing then,
        // and nor does anything while the file is looked at.
        TEST (TurtleNesting, OnlyQuietTurtleIsGivenToLilv)
        {
            // Stops right after rdfs:label, so each case has to supply the value and the " ." that
            // ends the statement.
            const auto body = prefixes + oxbelUri + " a lv2:Plugin ; lv2:minorVersion 4 ; rdfs:label ";
            // The length is spelled out because the text has a zero byte in it. Built from the
            // literal alone, the string would end after its first three bytes.
            const std::string zero ("\"Ox\0bel\" .\n", 11);

            const struct
            {
                const char* what;
                std::string text;
                bool expected;
            } cases[] = {
                { "a description", "\"Oxbel\" .\n", true },
                { "64 deep", (collections (maxTurtleNesting) + " .\n").toStdString(), true },
                { "65 deep", (collections (maxTurtleNesting + 1) + " .\n").toStdString(), false },
                { "an undefined prefix", "nowhere:x .\n", false },
                { "a syntax error", "\"Oxbel\" }\n", false },
                { "an IRI with a space", "<a b> .\n", false },
                { "a zero byte", zero, false },
                { "a short string over two lines", "\"Ox\nbel\" .\n", false },
                { "a bad escape, then deep nesting", "\"\"\"\\q\n" + collections (100000).toStdString() + "\"\"\" .\n",
                  false },
                { "an IRI cut by its line, then deep nesting", "<a\n" + collections (100000).toStdString() + "> .\n",
                  false },
            };

            for (const auto& c : cases)
            {
                SCOPED_TRACE (c.what);
                // Joined as std::string, which keeps the zero byte and what follows it.
                const auto text = body.toStdString() + c.text;

                // GoogleTest allows one capture of standard error at a time, so each case must
                // collect its own before the next begins. The capture works on the file
                // descriptor, so it also catches what a C library prints.
                testing::internal::CaptureStderr();
                const auto quiet = isQuietTurtle (juce::MemoryBlock (text.data(), text.size()));
                EXPECT_EQ (testing::internal::GetCapturedStderr(), "");
                EXPECT_EQ (quiet, c.expected);
            }

            // An empty file describes nothing, and is passed over as one that can't be read.
            EXPECT_FALSE (isQuietTurtle ({}));
        }

        // A bundle whose Turtle nests too deep for serd is one whose version is unknown: never a
        // crash, at the start of every run, and no line of serd's on standard error.
        TEST_F (PluginSearchTest, NestingTooDeepForTheParserIsNoVersion)
        {
            const auto folder = home.get().getChildFile (".lv2");
            const auto bundle = folder.getChildFile ("Oxbel.lv2");
            // The version comes before the label, so a parser has read 4.2 by the time it meets
            // the deep nesting. An empty result thus means that the file is refused as a whole and
            // not read up to where it goes too deep.
            const auto labelled = [] (const juce::String& value)
            { return versioned (4, 2) + " ;\n    rdfs:label " + value; };

            // The pairs of 64 and 65 fix the bound from both sides for collections, for blank
            // nodes and for the two mixed. The very deep cases put the nesting in the manifest as
            // well as in the description, since both files are parsed. The case with brackets in
            // strings, IRIs and comments has thousands of them, yet expects its version, because
            // none of them nests.
            const struct
            {
                const char* what;
                juce::String manifest, description, expected;
            } cases[] = {
                { "collections 64 deep", manifestFor(), describedAs (labelled (collections (64))), "4.2" },
                { "collections 65 deep", manifestFor(), describedAs (labelled (collections (65))), "" },
                { "blank nodes 64 deep", manifestFor(), describedAs (labelled (blankNodes (64))), "4.2" },
                { "blank nodes 65 deep", manifestFor(), describedAs (labelled (blankNodes (65))), "" },
                { "both kinds 64 deep", manifestFor(), describedAs (labelled (mixed (64))), "4.2" },
                { "both kinds 65 deep", manifestFor(), describedAs (labelled (mixed (65))), "" },
                { "100,000 open collections in the manifest",
                  manifestFor() + juce::String::repeatedString ("(", 100000), describedAs (versioned (4, 2)), "" },
                { "100,000 collections in the manifest",
                  manifestFor() + oxbelUri + " rdfs:label " + collections (100000) + " .\n",
                  describedAs (versioned (4, 2)), "" },
                { "50,000 blank nodes in the manifest", manifestFor() + juce::String::repeatedString ("[ ", 50000),
                  describedAs (versioned (4, 2)), "" },
                { "100,000 collections in the description", manifestFor(),
                  describedAs (labelled (collections (100000))), "" },
                { "50,000 blank nodes in the description", manifestFor(), describedAs (labelled (blankNodes (50000))),
                  "" },
                { "brackets in strings, IRIs and comments", manifestFor() + "# " + collections (100000) + "\n",
                  describedAs (labelled ("\"" + collections (1000) + "\" , \"\"\"\n" + blankNodes (1000)
                                         + "\n\"\"\" , <http://x/" + juce::String::repeatedString ("((", 1000) + ">")),
                  "4.2" },
                { "Turtle serd complains of", manifestFor(), describedAs (labelled ("nowhere:x")), "" },
            };

            // One capture spans the whole table, so a line printed in any case fails the single
            // check after the loop, though without telling which case it was.
            testing::internal::CaptureStderr();

            for (const auto& c : cases)
            {
                SCOPED_TRACE (c.what);
                folder.deleteRecursively();
                write (bundle.getChildFile ("manifest.ttl"), c.manifest);
                // No folder has to be made after the deletion, because write creates the parents
                // of its file.
                write (bundle.getChildFile ("oxbel.ttl"), c.description);

                EXPECT_EQ (lv2Version (folder), c.expected);
                // The same bundle once more through the full search, which looks in the user's
                // .lv2 folder, so that both ways in give the same answer.
                EXPECT_EQ (installed ({ "lv2/Oxbel.lv2" }), c.expected);
            }

            EXPECT_EQ (testing::internal::GetCapturedStderr(), "");
        }

        // Neither an LV2 bundle's code, nor the library a dynamic manifest names, nor a CLAP
        // plug-in is ever loaded: a CLAP plug-in's version is our receipt's, or there is none.
        TEST_F (PluginSearchTest, NoPluginCodeIsEverLoaded)
        {
            const juce::File code (VORLANE_PLUGIN_CODE_TRIPWIRE);
            const auto mark = elsewhere.get().getChildFile ("loaded");
            // Stays set until the test ends, so that the program started below and any library
            // loaded into this process would leave the mark at the same path.
            const ScopedEnv marking ("VORLANE_PLUGIN_CODE_MARK", mark.getFullPathName());

            // The tripwire works: a process that loads it leaves the mark.
            const auto loaded = testing_support::runProgram (
                elsewhere.get(), "/usr/bin/python3",
                { "-c", "import ctypes, sys; ctypes.CDLL(sys.argv[1])", code.getFullPathName() });
            // ctypes.CDLL loads the library it is given, and that alone runs its constructor; no
            // function of it is called. Without this proof, a missing mark at the end could just
            // mean that the library never leaves one.
            ASSERT_EQ (loaded.exitCode, 0) << loaded.err;
            ASSERT_TRUE (mark.existsAsFile());
            // The mark has to go before the search starts, or the last check would find this one.
            ASSERT_TRUE (mark.deleteFile());

            // An LV2 bundle whose code is real, and which names dynamic manifest libraries too: one
            // in the bundle, one by its absolute address, which the copies read by lilv still reach.
            const auto lv2 = home.get().getChildFile (".lv2/Oxbel.lv2");
            // Comes first because it fills in the placeholder code and a plain manifest, both of
            // which the next lines overwrite. Its description stays and is where 4.2 comes from.
            writeLv2Bundle (lv2, 4, 2);
            ASSERT_TRUE (code.copyFileTo (lv2.getChildFile ("oxbel.so")));
            ASSERT_TRUE (code.copyFileTo (lv2.getChildFile ("dynamic.so")));
            // Starts from manifestFor because that brings the prefixes, dman among them, and the
            // plug-in's own statement. The two dynamic manifests are then added as statements of
            // their own.
            write (lv2.getChildFile ("manifest.ttl"),
                   manifestFor()
                       + "<http://vorlane.com/plugins/dynamic> a dman:DynManifest ;\n"
                         "    lv2:binary <dynamic.so> .\n"
                         "<http://vorlane.com/plugins/reaching> a dman:DynManifest ;\n"
                         "    lv2:binary <"
                       + juce::URL (code).toString (false) + "> .\n");

            // A CLAP plug-in that is real code.
            const auto clap = home.get().getChildFile (".clap/Oxbel.clap");
            ASSERT_TRUE (clap.getParentDirectory().createDirectory());
            ASSERT_TRUE (code.copyFileTo (clap));

            // Getting the version shows that the bundle with the real code and the dynamic
            // manifests was in fact read, and not passed over, which would leave no mark either.
            EXPECT_EQ (installed ({ "lv2/Oxbel.lv2" }), "4.2");
            EXPECT_EQ (installed ({ "clap/Oxbel.clap" }), "");

            Receipt receipt;
            // The same id as in product, which ties the receipt to it. Its version differs from
            // the product's 2.0, so the 1.7 expected below can only have come from the receipt.
            receipt.id = "oxb";
            receipt.version = "1.7";
            receipt.bundles = { clap.getFullPathName() };
            // Written through the same folders object that the probe is given, so both mean the
            // same place for receipts.
            ASSERT_TRUE (receipt.write (folders.receipts()));
            EXPECT_EQ (installed ({ "clap/Oxbel.clap" }), "1.7");

            // Without its bundle the receipt is not believed, and the CLAP file says nothing.
            receipt.bundles.add (home.get().getChildFile (".clap/Gone.clap").getFullPathName());
            // Writes the receipt again with a second bundle that was never created. The CLAP file
            // itself is still in place, so the missing bundle alone makes the difference between
            // "1.7" and no version.
            ASSERT_TRUE (receipt.write (folders.receipts()));
            EXPECT_EQ (installed ({ "clap/Oxbel.clap" }), "");

            // Must stay after the last probe, since it speaks for all of them. It asks for
            // anything at that path, not just a regular file.
            EXPECT_FALSE (mark.exists());
        }
    } // namespace
} // namespace vorcenter
