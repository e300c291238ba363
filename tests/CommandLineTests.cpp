// The real vorlane-center run as a command, against a site on this machine, in a temporary home.
#include "TestArchives.h"
#include "TestSupport.h"

#include "desktop/linux/SingleInstanceLock.h"
#include "trust/Ed25519.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <juce_core/juce_core.h>
#include <juce_cryptography/juce_cryptography.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
    using testing_support::Entry;
    using testing_support::ProgramRun;

    // The path is fixed when the tests are built. run() starts it directly; tests that need a
    // pipe, a terminal, closed descriptors or a machine without a network hand this same path to
    // sh, script or a helper program instead.
    const juce::String program = VORLANE_COMMAND_LINE_PROGRAM;

    // Packages are filled with this text and installed files are compared with it in full, so both
    // sides must come from here, down to the newline at the end. The name stays Oxbel for every
    // product that uses it; the tests tell products apart by their folder and releases by the
    // version.
    juce::String moduleInfo (const juce::String& version)
    {
        return "{\"Name\": \"Oxbel\", \"Version\": \"" + version + "\"}\n";
    }

    // A Linux package of Oxbel at a version: a VST3 bundle that says its version, and a CLAP file.
    void writeOxbel (const juce::File& file, const juce::String& version)
    {
        // Paths inside the archive begin with the folder of the format, and the catalogue's
        // "bundles" must name them the same way. After an install, vst3/Oxbel.vst3 is looked for
        // as .vst3/Oxbel.vst3 in the home and clap/Oxbel.clap as .clap/Oxbel.clap.
        testing_support::writeArchive (
            file, testing_support::Format::tarGz,
            { { "vst3/Oxbel.vst3/Contents/Resources/moduleinfo.json", Entry::Type::file,
                moduleInfo (version).toStdString() },
              { "vst3/Oxbel.vst3/Contents/x86_64-linux/Oxbel.so", Entry::Type::file, "ELF", 0755 },
              { "clap/Oxbel.clap", Entry::Type::file, "CLAP", 0755 } });
    }

    // Gives each test a home of its own, a site on this machine and an environment that points the
    // program at both. A test writes packages into www, describes them with linuxProduct() or a
    // helper built on it, puts the catalogue in place with publish() and then starts the program
    // with run(). It judges the result by exit code, by the exact text on both outputs, by the
    // files in home and by the requests the server saw. A package must be on disk before its
    // catalogue entry is made, because the entry takes its digest and size from the file.
    class CommandLineTest : public ::testing::Test
    {
    protected:
        // Members are made in the order they are declared and destroyed in reverse. The folders
        // must stay first: the server is given www, and the variables below are given paths in
        // home.
        testing_support::TempFolder home, www, here;
        // Its list of requests grows over the whole test and is the proof of what was and wasn't
        // fetched. Tests that compare the full list must count every earlier run too.
        testing_support::HttpTestServer server { www.get() };
        // The variables are set in the test's own process and the programs it starts inherit them.
        // That is also why lockFileFor(), called from a test, names the same file as the program
        // uses.
        testing_support::ScopedEnv homeVariable { "HOME", home.get().getFullPathName() },
            cache { "XDG_CACHE_HOME", home.get().getChildFile (".cache").getFullPathName() },
            data { "XDG_DATA_HOME", home.get().getChildFile (".local/share").getFullPathName() },
            config { "XDG_CONFIG_HOME", home.get().getChildFile (".config").getFullPathName() },
            runtime { "XDG_RUNTIME_DIR", home.get().getChildFile ("run").getFullPathName() },
            // Commands need no display: none is given.
            display { "DISPLAY", "" }, site { "VORLANE_TEST_SITE", server.url ({}) },
            trust { "VORLANE_TEST_TRUST", "" };

        void SetUp() override
        {
            // The lock is kept in this folder, and the program refuses a lock folder that others
            // may write in, as ALockThatCantBeTakenRefusesWithFour shows. The mode is therefore
            // set outright to 0700 and not left to the umask that createDirectory() works under.
            ASSERT_TRUE (home.get().getChildFile ("run").createDirectory());
            ::chmod (home.get().getChildFile ("run").getFullPathName().toRawUTF8(), 0700);
        }

        // Each call is a new process, so it sees the environment and the catalogue as they are at
        // that moment. It starts in here, a folder kept apart from home and www, so that anything
        // written to the working folder by mistake can be noticed.
        ProgramRun run (const juce::StringArray& arguments)
        {
            return testing_support::runProgram (here.get(), program, arguments);
        }

        // The fixture doesn't create this folder. A test that expects a refusal can therefore
        // check that the folder itself is missing, which is stronger than looking for one bundle.
        juce::File vst3() const { return home.get().getChildFile (".vst3"); }

        // A missing file reads as an empty string, so a comparison with moduleInfo() fails cleanly
        // when nothing was installed.
        juce::String installedOxbel() const
        {
            return vst3().getChildFile ("Oxbel.vst3/Contents/Resources/moduleinfo.json").loadFileAsString();
        }

        // Reads the file as it is now. The result of a failed read isn't looked at, so the file
        // must have been written before: otherwise the digest would be that of no bytes at all.
        juce::String sha256Of (const juce::File& file) const
        {
            juce::MemoryBlock bytes;
            file.loadFileAsData (bytes);
            return juce::SHA256 (bytes).toHexString();
        }

        // A catalogue entry whose "linux" package lies on the server as name.
        juce::String linuxProduct (const juce::String& id,
                                   const juce::String& name,
                                   const juce::String& version,
                                   const juce::String& file,
                                   const juce::String& bundles,
                                   const juce::String& digest = {},
                                   const juce::String& extra = {})
        {
            // The name serves twice: as a file in www, to measure it, and as the path in the
            // package's URL. Tests that want another URL, such as the slow one, must change it in
            // the finished text, after the size and the digest have been taken.
            const auto package = www.get().getChildFile (file);
            // The text is joined without any escaping, so the arguments must be plain. bundles is
            // the inside of a JSON array with its quotes, such as
            // "vst3/Oxbel.vst3","clap/Oxbel.clap", and empty gives []. extra lands inside the
            // "linux" object after pkgSize, so it must begin with a comma. A digest that is given
            // replaces the true one, which makes an entry that its package can't match.
            return "{\"id\":\"" + id + "\",\"name\":\"" + name + "\",\"version\":\"" + version
                   + "\",\"tagline\":\"t\",\"linux\":{\"pkgUrl\":\"" + server.url ("/" + file) + "\",\"pkgSha256\":\""
                   + (digest.isNotEmpty() ? digest : sha256Of (package))
                   + "\",\"pkgSize\":" + juce::String (package.getSize()) + extra + ",\"bundles\":[" + bundles + "]}}";
        }

        juce::String
            oxbel (const juce::String& version, const juce::String& digest = {}, const juce::String& extra = {})
        {
            // The archive is written before linuxProduct() measures it. The version is part of the
            // file name, so two releases can lie on the server together and a request tells which
            // one was fetched.
            writeOxbel (www.get().getChildFile ("Oxbel-" + version + ".tar.gz"), version);
            return linuxProduct ("oxb", "Oxbel", version, "Oxbel-" + version + ".tar.gz",
                                 "\"vst3/Oxbel.vst3\",\"clap/Oxbel.clap\"", digest, extra);
        }

        // A product whose package is its own VST3 bundle that says its version, with this many random
        // bytes of code that don't compress.
        juce::String noisyProduct (const juce::String& id,
                                   const juce::String& name,
                                   const juce::String& version,
                                   size_t noise,
                                   juce::int64 seed)
        {
            // The name gives the file, the bundle and the library inside it: Alder at 2.0 becomes
            // Alder-2.0.tar.gz with vst3/Alder.vst3. The id is passed separately and appears in
            // the catalogue entry alone.
            const auto file = name + "-" + version + ".tar.gz";
            // Since random bytes don't compress, the archive is about as large as noise asks for,
            // and the rate tests can work out how long a download must take. A seed of its own
            // gives a product bytes of its own.
            const auto random = testing_support::randomBytes (noise, seed);
            // The bytes go into the string with their length given, because random data holds zero
            // bytes and a plain C string would end at the first of them.
            testing_support::writeArchive (
                www.get().getChildFile (file), testing_support::Format::tarGz,
                { { ("vst3/" + name + ".vst3/Contents/Resources/moduleinfo.json").toStdString(), Entry::Type::file,
                    moduleInfo (version).toStdString() },
                  { ("vst3/" + name + ".vst3/Contents/x86_64-linux/" + name + ".so").toStdString(), Entry::Type::file,
                    std::string (static_cast<const char*> (random.getData()), random.getSize()), 0755 } });
            return linuxProduct (id, name, version, file, "\"vst3/" + name + ".vst3\"");
        }

        // Measures the whole life of the process by the wall clock: its start, the catalogue, the
        // download and the install. A busy machine makes this longer, so it serves as a lower
        // bound for a transfer and not as an upper one. seconds is set whether or not the command
        // succeeded.
        ProgramRun timedRun (const juce::StringArray& arguments, double& seconds)
        {
            const auto start = juce::Time::getMillisecondCounterHiRes();
            auto result = run (arguments);
            seconds = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
            return result;
        }

        // A product whose Linux package is a .deb, for the system's installer.
        juce::String tallow()
        {
            const auto deb = www.get().getChildFile ("tallow_1.5_amd64.deb");
            // The content needn't be a real package. Its digest and size are taken from this text,
            // so it verifies, and the program is expected to leave the file for the system's
            // installer and not unpack it.
            deb.replaceWithText ("!<arch>\nnot really a package\n");
            // With no bundles named, the entry's list is [], unlike the archives, which name what
            // is to be placed in the plug-in folders.
            return linuxProduct ("tal", "Tallow", "1.5", deb.getFileName(), {});
        }

        // Replaces the catalogue, so the next run sees the new products while the packages of
        // earlier releases stay on the server. extra goes in front of "products" at the top level
        // and must end with a comma, as in "news":[], for instance. The text is returned exactly
        // as written because a signature has to be made over the same bytes.
        juce::String publish (const juce::StringArray& products, const juce::String& extra = {})
        {
            const auto text = "{" + extra + "\"products\":[" + products.joinIntoString (",") + "]}";
            const auto file = www.get().getChildFile ("center/manifest.json");
            file.getParentDirectory().createDirectory();
            file.replaceWithText (text);
            return text;
        }
    };

    TEST_F (CommandLineTest, WrongCommandLinesExitWithTwoAndOneLine)
    {
        // The cases cover an option that is unknown, a command without its argument or with too
        // many, two commands at once, an option given twice and an option beside a command it
        // doesn't go with. For --limit-rate the value must be there and be a rate above zero, so
        // 0, fast and -4M are all refused, and --list and --remove don't take the option at all.
        const juce::StringArray wrong[] = {
            { "--bogus" },
            { "--install" },
            { "--demo" },
            { "--demo", "a", "b" },
            { "--remove" },
            { "--list", "--yes" },
            { "--update", "x" },
            { "--list", "--install", "x" },
            { "--json" },
            { "--list", "--json", "--json" },
            { "oxb" },
            { "--install", "" },
            { "--install", "oxb", "--limit-rate" },
            { "--install", "oxb", "--limit-rate", "0" },
            { "--install", "oxb", "--limit-rate", "fast" },
            { "--install", "oxb", "--limit-rate", "-4M" },
            { "--install", "oxb", "--limit-rate", "4M", "--limit-rate", "8M" },
            { "--list", "--limit-rate", "4M" },
            { "--remove", "oxb", "--limit-rate", "4M" },
        };

        for (const auto& arguments : wrong)
        {
            // Names the command line in the message of a failed check, since all the cases run
            // through the same lines.
            SCOPED_TRACE (arguments.joinIntoString (" "));
            const auto result = run (arguments);
            EXPECT_EQ (result.exitCode, 2);
            EXPECT_EQ (result.out, "");
            // An assertion and not an expectation: when there isn't exactly one line the test ends
            // here, with the error text shown, instead of going on to the other cases.
            ASSERT_EQ (result.errLines().size(), 1) << result.err;
            EXPECT_TRUE (result.err.startsWith ("vorlane-center: ")) << result.err;
        }

        // Nothing was fetched for a command line that is wrong.
        EXPECT_TRUE (server.requests().isEmpty());
    }

    TEST_F (CommandLineTest, HelpVersionAndNoDisplay)
    {
        const auto help = run ({ "--help" });
        EXPECT_EQ (help.exitCode, 0);
        EXPECT_TRUE (help.out.contains ("--install ID...")) << help.out;
        EXPECT_TRUE (help.out.contains ("Exit status: 0 all done")) << help.out;

        const auto version = run ({ "--version" });
        EXPECT_EQ (version.exitCode, 0);
        // The two literals and the version macro are joined by the compiler. The test and the
        // program must be built with the same version for this to hold.
        EXPECT_EQ (version.out, "vorlane-center " JUCE_APPLICATION_VERSION_STRING "\n");

        // No arguments and no display: one line, exit 1, no crash.
        const auto window = run ({});
        EXPECT_EQ (window.exitCode, 1);
        EXPECT_EQ (window.errLines().size(), 1) << window.err;
        EXPECT_TRUE (window.err.contains ("no display")) << window.err;

        // DISPLAY is now set, but to a display that shouldn't answer. The program must tell this
        // apart from the empty DISPLAY of the fixture: that one says there is no display, this one
        // that it can't be reached.
        const testing_support::ScopedEnv unreachable ("DISPLAY", ":" + juce::String (testing_support::unusedPort()));
        const auto unreachableWindow = run ({});
        EXPECT_EQ (unreachableWindow.exitCode, 1);
        EXPECT_TRUE (unreachableWindow.err.contains ("can't reach the display")) << unreachableWindow.err;
    }

    TEST_F (CommandLineTest, ListPrintsEachProductAsTextAndAsStrictJson)
    {
        // One product of each kind: an archive that is also installed, so that its row has both
        // versions, and a system package that isn't, so that its installed version is blank.
        publish ({ oxbel ("2.0"), tallow() });

        // Oxbel 1.0 is in the user's folder already.
        const auto installed = vst3().getChildFile ("Oxbel.vst3/Contents/Resources/moduleinfo.json");
        ASSERT_TRUE (installed.getParentDirectory().createDirectory());
        // The file is put there by hand and not by --install. Its version still has to be found,
        // so the listing must read it from the bundle and not depend on an earlier install by the
        // program.
        ASSERT_TRUE (installed.replaceWithText (moduleInfo ("1.0")));

        const auto text = run ({ "--list" });
        EXPECT_EQ (text.exitCode, 0) << text.err;
        // The newline at the end is cut first, or it would count as one more, empty line and the
        // size would be 4.
        const auto lines = juce::StringArray::fromLines (text.out.trimEnd());
        ASSERT_EQ (lines.size(), 3) << text.out;
        // Columns are as wide as their widest cell plus two spaces. Tallow has six letters, so
        // NAME is filled up to eight here; in the listings with Oxbel as the longest name it is
        // filled up to seven. Any change to the products published above therefore changes the
        // spacing that is expected.
        EXPECT_EQ (lines[0], "ID   NAME    INSTALLED  CATALOGUE  ACTION");
        EXPECT_EQ (lines[1], "oxb  Oxbel   1.0        2.0        UPDATE");
        EXPECT_EQ (lines[2], "tal  Tallow  -          1.5        INSTALL");

        const auto json = run ({ "--list", "--json" });
        EXPECT_EQ (json.exitCode, 0) << json.err;
        const auto parsed = nlohmann::json::parse (json.out.toStdString()); // throws on anything not strict JSON
        // One member at the top level: a new one beside "products" has to be added to this test on
        // purpose.
        ASSERT_EQ (parsed.size(), 1u);
        const auto& products = parsed.at ("products");
        ASSERT_EQ (products.size(), 2u);
        EXPECT_EQ (products[0].at ("id"), "oxb");
        EXPECT_EQ (products[0].at ("name"), "Oxbel");
        EXPECT_EQ (products[0].at ("installed"), "1.0");
        EXPECT_EQ (products[0].at ("version"), "2.0");
        EXPECT_EQ (products[0].at ("action"), "UPDATE");
        EXPECT_EQ (products[0].at ("status"), "1.0  >  2.0");
        // For a program that reads the JSON a missing version is null, not the dash that the text
        // listing shows.
        EXPECT_TRUE (products[1].at ("installed").is_null());
        EXPECT_EQ (products[1].at ("action"), "INSTALL");
        EXPECT_EQ (products[1].at ("status"), "not installed");

        // Listing installs nothing and downloads nothing.
        EXPECT_EQ (server.requests(), juce::StringArray ({ "/center/manifest.json", "/center/manifest.json" }));
    }

    TEST_F (CommandLineTest, InstallInstallsArchivesPlacesSystemPackagesAndSaysWhatFailed)
    {
        publish ({ oxbel ("2.0"), tallow() });

        // Nothing may open a package on a machine without a desktop.
        testing_support::TempFolder bin;
        const auto openerLog = bin.get().getChildFile ("xdg-open.log");
        testing_support::writeRecordingTool (bin.get(), "xdg-open", openerLog);
        testing_support::ScopedPathPrefix path (bin.get());

        // The three ids end in three ways: installed, placed for the system's installer, and
        // failed. The unknown one comes last and makes the exit code 1, but the work done for the
        // other two stands.
        const auto result = run ({ "--install", "oxb", "tal", "nope" });
        EXPECT_EQ (result.exitCode, 1) << result.err;
        EXPECT_EQ (installedOxbel(), moduleInfo ("2.0"));
        EXPECT_TRUE (home.get().getChildFile (".clap/Oxbel.clap").existsAsFile());
        EXPECT_TRUE (result.out.contains ("oxb 2.0: installed - rescan plug-ins in your host\n")) << result.out;

        // The package is kept in the cache folder under its own file name, since the user still
        // has to install it and the printed line gives this path.
        const auto deb = home.get().getChildFile (".cache/Vorlane Center/tallow_1.5_amd64.deb");
        EXPECT_TRUE (deb.existsAsFile());
        EXPECT_TRUE (result.out.contains (
            "tal: verified - install it with the system's installer: " + deb.getFullPathName() + "\n"))
            << result.out;
        EXPECT_FALSE (openerLog.exists());

        // The unknown id is the one failure, in one line; progress went to standard error a line a step.
        EXPECT_TRUE (result.err.contains ("nope: not in the catalogue\n")) << result.err;
        EXPECT_TRUE (result.err.contains ("oxb: downloading Oxbel 2.0\n")) << result.err;
        // Standard error isn't a terminal here, so no line may be redrawn with a carriage return.
        // TerminalShowsBytesSpeedAndTimeLeft checks the other case.
        EXPECT_FALSE (result.err.contains ("\r")) << result.err;

        // Again: Oxbel is up to date and isn't fetched twice.
        const auto again = run ({ "--install", "oxb" });
        EXPECT_EQ (again.exitCode, 0) << again.err;
        EXPECT_EQ (again.out, "oxb: up to date (2.0)\n");
        // The first and the last place of the name in the joined requests are the same only if it
        // doesn't occur a second time. The install above has fetched it once, so this shows that
        // the second run didn't.
        EXPECT_EQ (server.requests().joinIntoString (" ").indexOf ("Oxbel-2.0"),
                   server.requests().joinIntoString (" ").lastIndexOf ("Oxbel-2.0"));
    }

    // On a terminal (here a pseudo-terminal that script(1) makes) a download is one line kept up to
    // date; the server sends the package in small chunks over a few seconds.
    TEST_F (CommandLineTest, TerminalShowsBytesSpeedAndTimeLeft)
    {
        const auto package = www.get().getChildFile ("Oxbel-2.0.tar.gz");
        // Random bytes keep the archive from shrinking. About 4,000 bytes in chunks of 128 make
        // some 32 chunks, enough for the progress line to be redrawn many times before the end.
        const auto random = testing_support::randomBytes (4000, 7);
        const std::string noise (static_cast<const char*> (random.getData()), random.getSize());
        testing_support::writeArchive (
            package, testing_support::Format::tarGz,
            { { "vst3/Oxbel.vst3/Contents/Resources/moduleinfo.json", Entry::Type::file,
                moduleInfo ("2.0").toStdString() },
              { "vst3/Oxbel.vst3/Contents/x86_64-linux/Oxbel.so", Entry::Type::file, noise, 0755 } });
        // The entry is made with the plain file name, so that the digest and the size come from
        // the real package. Only afterwards is the URL in the finished catalogue changed to the
        // slow path, with both values left as they are.
        publish ({ linuxProduct ("oxb", "Oxbel", "2.0", "Oxbel-2.0.tar.gz", "\"vst3/Oxbel.vst3\"") });
        const auto catalogue = www.get().getChildFile ("center/manifest.json");
        catalogue.replaceWithText (
            catalogue.loadFileAsString().replace ("/Oxbel-2.0.tar.gz", "/slow/Oxbel-2.0.tar.gz?ms=100&chunk=128"));

        // With -q script prints no messages of its own, with -e it passes on the exit code of the
        // command, and -c gives the command; the record goes to /dev/null. The command's two
        // outputs both go to the pseudo-terminal, so progress and result are looked for together
        // in result.out.
        const auto result = testing_support::runProgram (here.get(), "script",
                                                         { "-qec", program.quoted() + " --install oxb", "/dev/null" });
        EXPECT_EQ (result.exitCode, 0) << result.out;
        // The carriage return in front of the id shows that the line is drawn over and not added
        // below.
        EXPECT_TRUE (result.out.contains ("\roxb: ")) << result.out;
        // The total is a little over 4,000 bytes because of the archive around the noise. The
        // check stops after the decimal point, so the exact size doesn't matter.
        EXPECT_TRUE (result.out.contains (" of 4.")) << result.out;
        EXPECT_TRUE (result.out.contains (" %)")) << result.out;
        EXPECT_TRUE (result.out.contains ("/s, ")) << result.out;
        EXPECT_TRUE (result.out.contains (" left")) << result.out;
        EXPECT_TRUE (result.out.contains ("oxb 2.0: installed - rescan plug-ins in your host")) << result.out;
        EXPECT_EQ (installedOxbel(), moduleInfo ("2.0"));
    }

    TEST_F (CommandLineTest, PackageThatDoesNotVerifyFailsAndInstallsNothing)
    {
        // The digest has the right length and form, but the package doesn't have it. The download
        // itself goes through, and it is the comparison that has to stop the install.
        publish ({ oxbel ("2.0", juce::String::repeatedString ("0", 64)) });

        const auto result = run ({ "--install", "oxb" });
        EXPECT_EQ (result.exitCode, 1);
        EXPECT_TRUE (result.err.contains ("oxb: download didn't verify - try again\n")) << result.err;
        // Not even the plug-in folder is made, so the check comes before anything is written
        // there.
        EXPECT_FALSE (vst3().exists());
        EXPECT_EQ (result.out, "");
    }

    TEST_F (CommandLineTest, UpdateTakesOnlyInstalledProductsThatAreBehind)
    {
        // Oxbel is installed through the program first, so that the updates below start from a
        // state the program itself has made.
        publish ({ oxbel ("1.0") });
        ASSERT_EQ (run ({ "--install", "oxb" }).exitCode, 0);

        const auto nothing = run ({ "--update" });
        EXPECT_EQ (nothing.exitCode, 0) << nothing.err;
        // Nothing to do is a success and still says so in one line; the exit code is 0.
        EXPECT_EQ (nothing.out, "every installed product is up to date\n");

        // The catalogue now has a newer Oxbel and a product that isn't installed. The update must
        // take the first and leave the second, even though both could be installed.
        publish ({ oxbel ("2.0"), tallow() }, "\"news\":[],");
        const auto result = run ({ "--update" });
        EXPECT_EQ (result.exitCode, 0) << result.err;
        EXPECT_EQ (installedOxbel(), moduleInfo ("2.0"));
        EXPECT_EQ (result.out, "oxb 2.0: installed - rescan plug-ins in your host\n");
        EXPECT_FALSE (server.requests().joinIntoString (" ").contains ("tallow")) << "not installed: not updated";
    }

    // An update whose release has a file list fetches only what changed, and its closing line says how
    // much against the full package.
    TEST_F (CommandLineTest, UpdateByDeltaSaysWhatItFetchedOfTheFullSize)
    {
        // The library is the large part of the package and the same in both releases. Only the
        // version file and the few bytes of the CLAP file differ, so a fetch of what changed is
        // small beside the full 300 KiB.
        const auto library = testing_support::randomBytes (300 * 1024, 21);
        const std::string same (static_cast<const char*> (library.getData()), library.getSize());
        const auto writeRelease = [&] (const juce::String& version)
        {
            // Writes the package before the entry is made from it, as oxbel() does, but with the
            // shared library and a CLAP file that changes with the version.
            testing_support::writeArchive (
                www.get().getChildFile ("Oxbel-" + version + ".tar.gz"), testing_support::Format::tarGz,
                { { "vst3/Oxbel.vst3/Contents/Resources/moduleinfo.json", Entry::Type::file,
                    moduleInfo (version).toStdString() },
                  { "vst3/Oxbel.vst3/Contents/x86_64-linux/Oxbel.so", Entry::Type::file, same, 0755 },
                  { "clap/Oxbel.clap", Entry::Type::file, "CLAP " + version.toStdString(), 0755 } });
            return linuxProduct ("oxb", "Oxbel", version, "Oxbel-" + version + ".tar.gz",
                                 "\"vst3/Oxbel.vst3\",\"clap/Oxbel.clap\"");
        };

        publish ({ writeRelease ("1.0") });
        ASSERT_EQ (run ({ "--install", "oxb" }).exitCode, 0);

        // The maker's tool writes the list beside the new package and its record into the catalogue.
        const auto catalogue = www.get().getChildFile ("c.json");
        // This is a draft beside the packages, not yet the catalogue that the server gives out.
        // The call inside also writes the 2.0 package, which the tool needs in the next step.
        catalogue.replaceWithText ("{\"products\":[" + writeRelease ("2.0") + "]}");
        // The tool is started in www, so the names are relative to it: first the catalogue to
        // change, then the id, the new package and the older one to compare it with.
        const auto released = testing_support::runProgram (
            www.get(), VORLANE_CATALOGUE_TOOL, { "release", "c.json", "oxb", "Oxbel-2.0.tar.gz", "Oxbel-1.0.tar.gz" });
        ASSERT_EQ (released.exitCode, 0) << released.err;
        ASSERT_TRUE (www.get().getChildFile ("Oxbel-2.0.delta").copyDirectoryTo (www.get()));
        // The release becomes visible to the program here, with everything that the catalogue
        // refers to already in place. This replaces the catalogue that still had 1.0.
        ASSERT_TRUE (catalogue.copyFileTo (www.get().getChildFile ("center/manifest.json")));

        const auto result = run ({ "--update" });
        EXPECT_EQ (result.exitCode, 0) << result.err;
        EXPECT_EQ (installedOxbel(), moduleInfo ("2.0"));
        EXPECT_TRUE (result.out.startsWith ("oxb 2.0: installed - rescan plug-ins in your host (fetched "))
            << result.out;
        // The closing part has the form "(fetched X of Y)". The sizes themselves aren't compared,
        // because they depend on how the archives are packed.
        EXPECT_TRUE (result.out.endsWith (")\n")
                     && result.out.fromFirstOccurrenceOf ("(fetched ", false, false).contains (" of "))
            << result.out;
        // This is the proof that the update went by the file list: had the program fallen back to
        // the full package, the install would have succeeded too, but with this request.
        EXPECT_FALSE (server.requests().contains ("/Oxbel-2.0.tar.gz")) << server.requests().joinIntoString (" ");
    }

    // The cap holds the whole download under its rate: 192 KiB at 64 KiB a second can't take less
    // than about three seconds. The settings file's cap counts when the command line gives none.
    TEST_F (CommandLineTest, InstallKeepsUnderTheRateGivenOrSet)
    {
        // The seed is the same each time, so successive versions carry the same noise and differ
        // in their version file. The entries have no file list, so every install fetches the whole
        // 192 KiB again.
        const auto writeHeavyOxbel = [this] (const juce::String& version)
        { publish ({ noisyProduct ("oxb", "Oxbel", version, 192 * 1024, 11) }); };

        const auto settings = home.get().getChildFile (".config/Vorlane Center/settings.json");
        ASSERT_TRUE (settings.getParentDirectory().createDirectory());
        // Filled by each timedRun() in turn. The first value isn't checked, since that run is
        // about which cap wins and not about its length.
        double seconds = 0.0;

        // A cap of 1K from the file would take minutes: the command line's wins.
        settings.replaceWithText (R"({"limitRate":"1K"})");
        writeHeavyOxbel ("1.0");
        // At 1K the 192 KiB would need 192 seconds. With 1G from the command line the cap is out
        // of the way and the install ends at once.
        const auto installed = timedRun ({ "--install", "oxb", "--limit-rate", "1G" }, seconds);
        ASSERT_EQ (installed.exitCode, 0) << installed.err;
        EXPECT_EQ (installedOxbel(), moduleInfo ("1.0"));

        writeHeavyOxbel ("2.0");
        const auto updated = timedRun ({ "--install", "oxb", "--limit-rate", "64K" }, seconds);
        EXPECT_EQ (updated.exitCode, 0) << updated.err;
        EXPECT_EQ (updated.out, "oxb 2.0: installed - rescan plug-ins in your host\n");
        EXPECT_EQ (installedOxbel(), moduleInfo ("2.0"));
        // 192 KiB at 64 KiB a second is 3 seconds. Half a second is allowed for what may pass
        // before the cap takes hold. There is no upper limit, since a slow machine may take longer
        // without being wrong.
        EXPECT_GE (seconds, 2.5);
        std::printf ("[   INFO   ] --limit-rate 64K took %.2f s for 192 KiB\n", seconds);

        settings.replaceWithText (R"({"limitRate":"64K"})");
        writeHeavyOxbel ("3.0");
        // No rate on the command line this time, so the time can only come from the 64K in the
        // settings file.
        const auto fromFile = timedRun ({ "--install", "oxb" }, seconds);
        EXPECT_EQ (fromFile.exitCode, 0) << fromFile.err;
        EXPECT_EQ (installedOxbel(), moduleInfo ("3.0"));
        EXPECT_GE (seconds, 2.5);

        // A cap that can't be used is warned about, and none holds the download.
        settings.replaceWithText (R"({"limitRate":"fast"})");
        writeHeavyOxbel ("4.0");
        const auto unusable = run ({ "--install", "oxb" });
        EXPECT_EQ (unusable.exitCode, 0) << unusable.err;
        // A setting that can't be read isn't an error of the command: it warns, goes on without a
        // cap and exits with 0. The same word given to --limit-rate is refused with 2.
        EXPECT_TRUE (unusable.err.contains ("couldn't use the settings file")) << unusable.err;
        EXPECT_EQ (installedOxbel(), moduleInfo ("4.0"));
    }

    TEST_F (CommandLineTest, DemoInstallsTheDemoPackage)
    {
        // The demo has to be on the server before the catalogue is put together, because its
        // digest and size are read from the file for the extra fields. It carries the same version
        // as the product, so the installed files can't tell the two apart and the requests have
        // to.
        writeOxbel (www.get().getChildFile ("Oxbel-demo.tar.gz"), "2.0");
        const auto demo = www.get().getChildFile ("Oxbel-demo.tar.gz");
        publish ({ oxbel ("2.0", {},
                          ",\"demoUrl\":\"" + server.url ("/Oxbel-demo.tar.gz") + "\",\"demoSha256\":\""
                              + sha256Of (demo) + "\",\"demoSize\":" + juce::String (demo.getSize())) });

        const auto result = run ({ "--demo", "oxb" });
        EXPECT_EQ (result.exitCode, 0) << result.err;
        EXPECT_TRUE (server.requests().contains ("/Oxbel-demo.tar.gz"));
        EXPECT_FALSE (server.requests().contains ("/Oxbel-2.0.tar.gz"));
        EXPECT_EQ (installedOxbel(), moduleInfo ("2.0"));
        // The version printed is that of the product's entry, and the word demo is what sets the
        // line apart from a normal install.
        EXPECT_EQ (result.out, "oxb 2.0: demo installed - rescan plug-ins in your host\n");

        // The card's words for a demo: --update leaves it, --install replaces it with the product.
        const auto listed = run ({ "--list" });
        // Both versions are 2.0 and the action is still INSTALL: the program remembers that what
        // is there is the demo, and doesn't go by the version alone.
        EXPECT_TRUE (listed.out.contains ("oxb  Oxbel  2.0        2.0        INSTALL")) << listed.out;
        EXPECT_EQ (run ({ "--update" }).out, "every installed product is up to date\n");
        EXPECT_FALSE (server.requests().contains ("/Oxbel-2.0.tar.gz"));
        // Asking for the demo again while it is installed counts as a failure, while the full
        // product may be installed over it in the next step.
        EXPECT_EQ (run ({ "--demo", "oxb" }).exitCode, 1);
        EXPECT_EQ (run ({ "--install", "oxb" }).exitCode, 0);
        EXPECT_TRUE (server.requests().contains ("/Oxbel-2.0.tar.gz"));
        // The versions in the row are the same as before. Only the action has changed, since the
        // full product has taken the place of the demo.
        EXPECT_TRUE (run ({ "--list" }).out.contains ("oxb  Oxbel  2.0        2.0        UP TO DATE"));

        // A product without a demo is a failure of that product.
        publish ({ oxbel ("2.0"), tallow() });
        const auto none = run ({ "--demo", "tal" });
        EXPECT_EQ (none.exitCode, 1);
        // The whole of standard error is compared: the line about reading the catalogue, then the
        // one failure. A line added to either step shows up here.
        EXPECT_EQ (none.err,
                   "reading the catalogue from " + server.url ({}) + "\ntal: the catalogue has no demo of it\n");
    }

    TEST_F (CommandLineTest, RemoveAsksOnTheTerminalUnlessYes)
    {
        publish ({ oxbel ("2.0") });
        // The bundle is installed by the program and not put there by hand, because removal takes
        // only what has a receipt.
        ASSERT_EQ (run ({ "--install", "oxb" }).exitCode, 0);
        const auto bundle = vst3().getChildFile ("Oxbel.vst3");
        ASSERT_TRUE (bundle.isDirectory());

        // "n" on standard input: nothing goes.
        const auto declined =
            testing_support::runProgram (here.get(), "/bin/sh", { "-c", "echo n | exec \"$0\" --remove oxb", program });
        // sh takes the word after the -c text as $0, so the path of the program needs no quoting
        // inside the script. A pipeline ends with the status of its last command, here the
        // program, so a declined removal is seen as 1.
        EXPECT_EQ (declined.exitCode, 1);
        // The answer comes through a pipe and isn't echoed, so the reply of the program follows
        // the question on the same line.
        EXPECT_TRUE (declined.out.contains ("Continue? [y/N] Cancelled.")) << declined.out;
        EXPECT_TRUE (bundle.isDirectory());

        // --yes: no question, and both bundles and the receipt go.
        const auto removed = testing_support::runProgram (
            here.get(), "/bin/sh", { "-c", "exec \"$0\" --remove oxb --yes < /dev/null", program });
        // Standard input is /dev/null, so a question would find no answer there. Success shows
        // that --yes is enough by itself.
        EXPECT_EQ (removed.exitCode, 0) << removed.err;
        EXPECT_FALSE (removed.out.contains ("Continue?")) << removed.out;
        EXPECT_TRUE (removed.out.contains ("oxb: removed\n")) << removed.out;
        EXPECT_FALSE (bundle.exists());
        EXPECT_FALSE (home.get().getChildFile (".clap/Oxbel.clap").exists());

        // Nothing left to remove is a failure of that product.
        const auto again = run ({ "--remove", "oxb", "--yes" });
        // With the first removal gone through, there is no receipt and no bundle left to act on.
        // Even with --yes this is reported as a failure and not passed over in silence.
        EXPECT_EQ (again.exitCode, 1);
        EXPECT_TRUE (again.err.contains ("oxb: nothing of it is installed in your folders")) << again.err;
    }

    // The faults of a removal route that took what wasn't ours, or ran a script that asks as if --yes
    // had answered it: a macOS-only product has nothing to remove here, and another vendor's bundle
    // of the catalogue's name, without our receipt, stays.
    TEST_F (CommandLineTest, RemoveTakesOnlyWhatIsOursAndNeverRunsAScriptThatAsks)
    {
        // The package stands at the top level of the entry and there is no "linux" object, which
        // is what makes the product unavailable here. Its URL points to the test's own server, so
        // that an attempt to fetch it would be seen in the requests. The digest has the right form
        // and is never compared with anything.
        const auto macOnly = R"({"id":"mac","name":"Macly","version":"2.3.1","tagline":"t",)"
                             R"("bundle":"Audio/Plug-Ins/VST3/Macly.vst3","pkgUrl":")"
                             + server.url ("/Macly-2.3.1.pkg") + R"(","pkgSha256":")"
                             + juce::String::repeatedString ("a", 64) + R"("})";
        // Fern has a real package for Linux, so it can't be turned down for the same reason as
        // Macly. What protects the bundle is that the program didn't install it.
        writeOxbel (www.get().getChildFile ("Fern-1.0.tar.gz"), "1.0");
        publish ({ macOnly, linuxProduct ("frn", "Fern", "1.0", "Fern-1.0.tar.gz", "\"vst3/Fern.vst3\"") });

        const auto fern = vst3().getChildFile ("Fern.vst3/Contents/Resources/moduleinfo.json");
        // Creates the folders above the file as well. No install has run in this home, so there is
        // no receipt for the bundle.
        ASSERT_TRUE (fern.create().wasOk());
        fern.replaceWithText ("{\"Version\": \"0.9\"}");

        const auto listed = run ({ "--list" });
        EXPECT_TRUE (listed.out.contains ("mac  Macly  -          2.3.1      not available for linux\n")) << listed.out;

        for (const auto* id : { "mac", "frn" })
        {
            SCOPED_TRACE (id);
            // A question would read end of file from /dev/null and not wait for an answer, so a
            // wrong route ends in a failed check and not in a test that hangs.
            const auto result = testing_support::runProgram (
                here.get(), "/bin/sh",
                { "-c", "exec \"$0\" --remove " + juce::String (id) + " --yes < /dev/null", program });
            EXPECT_EQ (result.exitCode, 1) << result.err;
            EXPECT_FALSE (result.out.contains ("removed")) << result.out;
            EXPECT_FALSE (result.out.contains ("Continue?")) << result.out;
            EXPECT_TRUE (result.err.contains (juce::String (id) == "mac"
                                                  ? "mac: it has no uninstaller for linux\n"
                                                  : "frn: nothing of it is installed in your folders\n"))
                << result.err;
        }

        EXPECT_TRUE (fern.existsAsFile());
        EXPECT_EQ (run ({ "--install", "mac" }).err,
                   "reading the catalogue from " + server.url ({}) + "\nmac: not available for linux\n");
        // Neither the listing, the removal nor the install may have asked the server for the macOS
        // package.
        EXPECT_FALSE (server.requests().joinIntoString (" ").contains ("Macly"));
    }

    // --update goes through the queue: three downloads at once, each with its own progress line on a
    // terminal, and the installs one at a time in the order asked for.
    TEST_F (CommandLineTest, UpdateDownloadsSeveralAtOnceAndInstallsOneAtATime)
    {
        // Four products, one more than may download at once, so that the fourth has to wait for a
        // place.
        const juce::StringArray names { "Alder", "Birch", "Cedar", "Damson" };

        // Made big enough to take a few seconds through the slow path.
        const auto entryOf = [&] (const juce::String& name, const juce::String& version, bool slow)
        {
            const auto file = name + "-" + version + ".tar.gz";
            // The index of the name is the seed, so the libraries of the four differ. The slow
            // ones have 8,000 bytes, which is about 16 chunks of 512; the quick ones are only
            // there to be installed and need no size.
            const auto entry =
                noisyProduct (name.toLowerCase(), name, version, slow ? 8000 : 100, names.indexOf (name));
            // Changes the URL in the finished entry. The file keeps its place in www, and the
            // digest and size already taken from it stay right.
            return slow ? entry.replace ("/" + file, "/slow/" + file + "?ms=100&chunk=512") : entry;
        };

        juce::StringArray older, newer;
        juce::StringArray ids;
        for (const auto& name : names)
        {
            older.add (entryOf (name, "1.0", false));
            ids.add (name.toLowerCase());
        }

        publish (older);
        juce::StringArray install { "--install" };
        // All four are installed with one command, in the order of names, so that each of them is
        // behind once the newer catalogue is out.
        install.addArray (ids);
        ASSERT_EQ (run (install).exitCode, 0);

        for (const auto& name : names)
            newer.add (entryOf (name, "2.0", true));

        publish (newer);
        const auto result =
            testing_support::runProgram (here.get(), "script", { "-qec", program.quoted() + " --update", "/dev/null" });
        EXPECT_EQ (result.exitCode, 0) << result.out;

        // Three lines kept up to date at once (the cursor goes back up two), never four.
        EXPECT_TRUE (result.out.contains ("\x1b[2A")) << result.out;
        // Going up three lines would mean four lines in play, which is one download too many at
        // the same time.
        EXPECT_FALSE (result.out.contains ("\x1b[3A")) << result.out;
        EXPECT_TRUE (result.out.contains ("/s, ")) << result.out;

        // Each is said once, in the order asked for.
        int at = 0;
        for (const auto& id : ids)
        {
            // A missing line gives -1, which fails the comparison below. For the others the
            // position must lie beyond that of the product before it, which is how the order of
            // the installs is checked.
            const auto said = result.out.indexOf (id + " 2.0: installed - rescan plug-ins in your host");
            EXPECT_GT (said, at) << id << "\n" << result.out;
            // Keeps the furthest position reached, so that one line that is missing or out of
            // place doesn't make the checks after it easier to pass.
            at = juce::jmax (at, said);
            EXPECT_EQ (vst3()
                           .getChildFile (names[ids.indexOf (id)] + ".vst3/Contents/Resources/moduleinfo.json")
                           .loadFileAsString(),
                       moduleInfo ("2.0"));
        }

        EXPECT_EQ (run ({ "--update" }).out, "every installed product is up to date\n");
    }

    // --update under a cap: the products behind download together, and the cap holds all of them at
    // once, whether given on the command line or set in the settings file. Three transfers that each
    // kept to the rate alone would end in a third of the time.
    TEST_F (CommandLineTest, UpdateKeepsEveryDownloadTogetherUnderTheRate)
    {
        // One way of setting the cap, run as a full round of install and update.
        struct Case
        {
            const char* name;
            juce::StringArray arguments;
            const char* settings; // the settings file's text; none when empty
        };

        const Case cases[] = {
            { "given", { "--update", "--limit-rate", "128K" }, "" },
            { "set", { "--update" }, R"({"limitRate":"128K"})" },
            { "given over set", { "--update", "--limit-rate", "128K" }, R"({"limitRate":"1G"})" },
        };

        // K stands for 1,024 bytes, so 128K is 131,072 bytes a second. It must match the rate
        // written in the cases above, because the expected time is worked out from it.
        constexpr juce::int64 rate = 128 * 1024;
        const juce::StringArray names { "Alder", "Birch", "Cedar" };
        const auto settings = home.get().getChildFile (".config/Vorlane Center/settings.json");
        ASSERT_TRUE (settings.getParentDirectory().createDirectory());
        int round = 0;

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.name);
            // The file of the round before must go first. Otherwise the first case of the next run
            // through the list could take its rate from there and pass for the wrong reason.
            settings.deleteFile();
            // Versions of their own in each round: 1.0 then 2.0, 3.0 then 4.0, ...
            const auto older = juce::String (2 * round + 1) + ".0", newer = juce::String (2 * round + 2) + ".0";
            // Raised before the packages are made, so the seeds below begin from 1. The newer
            // packages use 10, 11 and 12 in the first round and 20, 21 and 22 in the second, and
            // no two of them share their noise.
            ++round;

            juce::StringArray entries, install { "--install" };
            for (const auto& name : names)
            {
                // Small packages, since this step only has to leave an older version behind. They
                // are installed without a settings file and without a cap.
                entries.add (noisyProduct (name.toLowerCase(), name, older, 100, round));
                install.add (name.toLowerCase());
            }

            publish (entries);
            ASSERT_EQ (run (install).exitCode, 0);

            // 128 KiB of noise each: three seconds for the three at the rate.
            entries.clear();
            juce::int64 bytes = 0;
            for (const auto& name : names)
            {
                entries.add (
                    noisyProduct (name.toLowerCase(), name, newer, 128 * 1024, round * 10 + names.indexOf (name)));
                // The sizes of the finished archives are added up and not the noise that was asked
                // for, so the time worked out below includes what the archive format adds.
                bytes += www.get().getChildFile (name + "-" + newer + ".tar.gz").getSize();
            }

            // The settings file is written only after this, so its rate applies to the update and
            // not to the install before it.
            publish (entries);
            // An empty text means that the case wants no settings file at all, which isn't the
            // same as a file with nothing in it.
            if (*c.settings != 0)
                settings.replaceWithText (c.settings);

            double seconds = 0.0;
            const auto result = timedRun (c.arguments, seconds);
            EXPECT_EQ (result.exitCode, 0) << result.err;

            // A quarter of a second's worth may be saved up before the first piece, and the last piece
            // passes as its turn begins.
            const auto implied = (double) bytes / (double) rate;
            // Three times 128 KiB is 384 KiB, or 3 seconds at the rate, so the update must take at
            // least about 2.5. Were the cap counted for each download alone, the three would be
            // through after about 1 second and fail here.
            EXPECT_GE (seconds, implied - 0.5) << "bytes " << bytes;
            std::printf (
                "[   INFO   ] %s: --update of %d products, %.0f KiB under 128K took %.2f s (%.2f s at the rate)\n",
                c.name, names.size(), (double) bytes / 1024.0, seconds, implied);

            // Each product: one line as its download starts, one as it ends, and its new version.
            const auto errLines = juce::StringArray::fromLines (result.err),
                       outLines = juce::StringArray::fromLines (result.out.trimEnd());
            // Counts whole lines that are equal, not lines that contain the text. A line printed
            // twice, or with something added to it, is therefore noticed.
            const auto count = [] (const juce::StringArray& lines, const juce::String& line)
            { return std::count (lines.begin(), lines.end(), line); };

            for (const auto& name : names)
            {
                const auto id = name.toLowerCase();
                EXPECT_EQ (count (errLines, id + ": downloading " + name + " " + newer), 1) << result.err;
                EXPECT_EQ (count (outLines, id + " " + newer + ": installed - rescan plug-ins in your host"), 1)
                    << result.out;
                EXPECT_EQ (vst3().getChildFile (name + ".vst3/Contents/Resources/moduleinfo.json").loadFileAsString(),
                           moduleInfo (newer));
            }

            // Together with the counts above this leaves no room for a further line on standard
            // output: three products, three lines.
            EXPECT_EQ (outLines.size(), names.size()) << result.out;
        }
    }

    TEST_F (CommandLineTest, CatalogueOfflineOrNotVerifiedExitsWithThree)
    {
        // VORLANE_TEST_TRUST is empty in the fixture, so this catalogue needs no signature. The
        // second half of the test sets a key, and from then on one is required.
        publish ({ oxbel ("2.0") });

        {
            // Holds for this block only. Afterwards the program is to reach the real test site
            // again, where the refusal must come from the signature and not from the network.
            const testing_support::ScopedEnv nowhere (
                "VORLANE_TEST_SITE", "http://127.0.0.1:" + juce::String (testing_support::unusedPort()));
            const auto offline = run ({ "--install", "oxb" });
            EXPECT_EQ (offline.exitCode, 3);
            EXPECT_TRUE (offline.err.contains ("vorlane-center: offline - couldn't read the catalogue from"))
                << offline.err;
        }

        // A build keyed to one key against a catalogue signed by another.
        const auto built = vorcenter::Ed25519::generate();
        const auto other = vorcenter::Ed25519::generate();
        const testing_support::ScopedEnv keyed ("VORLANE_TEST_TRUST", built.publicKeyBase64);
        // A week ahead, so that the catalogue can't be refused for its age and the signature is
        // the only thing wrong with it.
        const auto expires = testing_support::isoUtc (juce::Time::getCurrentTime() + juce::RelativeTime::days (7));
        // The text is kept because the signature is made over exactly these bytes. Publishing
        // again after signing would leave a signature that no longer fits.
        const auto text = publish ({ oxbel ("2.0") }, "\"serial\":5,\"expires\":\"" + expires + "\",");
        const auto signature = www.get().getChildFile ("center/manifest.json.sig");

        signature.replaceWithText (
            vorcenter::Ed25519::sign (text.toRawUTF8(), text.getNumBytesAsUTF8(), other.privateKeyPem));
        const auto refused = run ({ "--list" });
        EXPECT_EQ (refused.exitCode, 3);
        // Compared in full: the message differs from that of a site that can't be reached,
        // although both end with 3.
        EXPECT_EQ (refused.err, "vorlane-center: couldn't verify the catalogue from " + server.url ({}) + "\n");
        EXPECT_EQ (refused.out, "");

        // Signed by the build's own key, the same catalogue is listed.
        signature.replaceWithText (
            vorcenter::Ed25519::sign (text.toRawUTF8(), text.getNumBytesAsUTF8(), built.privateKeyPem));
        const auto listed = run ({ "--list" });
        // Same catalogue, same serial, and only the signature replaced. This shows that the
        // refusal above was about the key and not about the extra fields.
        EXPECT_EQ (listed.exitCode, 0) << listed.err;
        EXPECT_TRUE (listed.out.contains ("oxb  Oxbel  -          2.0        INSTALL")) << listed.out;
    }

    TEST_F (CommandLineTest, RefusesWhileTheWindowOrAnotherCommandRuns)
    {
        publish ({ oxbel ("2.0") });

        for (const auto holder :
             { vorcenter::SingleInstanceLock::Holder::window, vorcenter::SingleInstanceLock::Holder::command })
        {
            // Held as the window (or a command) holds it, for this user.
            const vorcenter::SingleInstanceLock held (JUCE_APPLICATION_NAME_STRING, holder);
            // Makes sure that the test itself holds the lock; without that the refusal below would
            // prove nothing. The lock is given back at the end of each round, so the next holder
            // can take it.
            ASSERT_FALSE (held.anotherCopyRuns());

            const auto refused = run ({ "--install", "oxb" });
            // A lock that is held has an exit code of its own, apart from 1 for a product that
            // failed and 3 for the catalogue.
            EXPECT_EQ (refused.exitCode, 4);
            EXPECT_EQ (refused.err,
                       holder == vorcenter::SingleInstanceLock::Holder::window
                           ? "vorlane-center: the Vorlane Center window is open - close it, then try again\n"
                           : "vorlane-center: another vorlane-center command is running - try again when "
                             "it has ended\n");
            EXPECT_FALSE (vst3().exists());
        }

        // Nothing was fetched; once the lock is free the command runs.
        EXPECT_TRUE (server.requests().isEmpty());
        EXPECT_EQ (run ({ "--install", "oxb" }).exitCode, 0);
    }

    // Words from the command line are printed through the same filter as the catalogue's: no escape
    // sequence, bell or turn of direction in an argument reaches the terminal.
    TEST_F (CommandLineTest, AUsageErrorPrintsNoControlOfTheArgument)
    {
        // Holds an escape sequence that would set the title of the terminal, ended by a bell, then
        // the character that turns the writing direction, then the one-character form of the
        // control sequence start. The printable letters between them are harmless by themselves,
        // so the filter may leave them: x]0;ownedgpj.exe2J is what remains.
        const auto hostile = juce::String ("x") + juce::String::charToString (0x1b) + "]0;owned"
                             + juce::String::charToString (0x07) + juce::String::charToString (0x202e) + "gpj.exe"
                             + juce::String::charToString (0x9b) + "2J";

        // The first two cases print the argument, as an option and as a product id. In the third
        // the error is about the second command, and the argument isn't printed at all.
        const struct
        {
            juce::StringArray arguments;
            juce::String says;
        } cases[] = {
            { { "--" + hostile }, "vorlane-center: unknown option --x]0;ownedgpj.exe2J; see vorlane-center --help\n" },
            { { "--update", hostile },
              "vorlane-center: unexpected product id x]0;ownedgpj.exe2J; see vorlane-center --help\n" },
            { { "--list", "--install", hostile },
              "vorlane-center: one command at a time (--install); see vorlane-center --help\n" },
        };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.says);
            const auto result = run (c.arguments);
            EXPECT_EQ (result.exitCode, 2);
            EXPECT_EQ (result.err, c.says);

            // Looks for each character by itself, so that a failure names the one that came
            // through.
            for (const auto control : { 0x1b, 0x07, 0x202e, 0x9b })
                EXPECT_FALSE (result.err.containsChar ((juce::juce_wchar) control)) << control;
        }
    }

    // A lock that can't be taken is a refusal, as one held by another copy is: exit 4 with the
    // reason and the path, nothing fetched, nothing installed.
    TEST_F (CommandLineTest, ALockThatCantBeTakenRefusesWithFour)
    {
        publish ({ oxbel ("2.0") });
        const auto runtimeFolder = home.get().getChildFile ("run");
        const auto dotCache = home.get().getChildFile (".cache");
        // Asked anew each time and not stored, because some cases take XDG_RUNTIME_DIR away and
        // the lock then belongs somewhere below ~/.cache.
        const auto path = [] { return vorcenter::SingleInstanceLock::lockFileFor (JUCE_APPLICATION_NAME_STRING); };
        // Any user other than the one running the tests would do. Nothing is run as this user;
        // files and folders are only given to it.
        const auto somebodyElse = (uid_t) 65534;

        // Each case spoils the place of the lock in its own way with arrange, and reason is the
        // end of the message it must lead to. rootOnly marks those that give something to another
        // user or group, which an ordinary user may not do.
        const struct
        {
            const char* what;
            std::function<void()> arrange;
            juce::String reason;
            bool rootOnly;
        } cases[] = {
            { "a folder at its path", [&] { ASSERT_TRUE (path().createDirectory()); }, "a folder is in its place",
              false },
            { "a link to a file of ours at its path",
              [&]
              {
                  // The target is a good file of our own, so it is the link itself that is refused
                  // and not what it leads to.
                  const auto target = home.get().getChildFile ("elsewhere.lock");
                  ASSERT_TRUE (target.create());
                  ASSERT_TRUE (target.createSymbolicLink (path(), true));
              },
              "a link is in its place", false },
            { "a link to nowhere at its path",
              [&] { ASSERT_TRUE (home.get().getChildFile ("gone").createSymbolicLink (path(), true)); },
              "a link is in its place", false },
            { "a FIFO at its path", [&] { ASSERT_EQ (::mkfifo (path().getFullPathName().toRawUTF8(), 0600), 0); },
              "it isn't a plain file of yours", false },
            { "a runtime folder others may write in",
              [&] { ASSERT_EQ (::chmod (runtimeFolder.getFullPathName().toRawUTF8(), 0777), 0); },
              "others may write in its folder", false },
            { "a runtime folder another group may write in",
              [&]
              {
                  // The folder still belongs to us, and others have no access at all with 0770.
                  // What remains is a foreign group that may write, so checking the owner or the
                  // last digit of the mode wouldn't be enough.
                  ASSERT_EQ (::chown (runtimeFolder.getFullPathName().toRawUTF8(), ::geteuid(), somebodyElse), 0);
                  ASSERT_EQ (::chmod (runtimeFolder.getFullPathName().toRawUTF8(), 0770), 0);
              },
              "others may write in its folder", true },
            { "no runtime folder, and a ~/.cache that is another user's",
              [&]
              {
                  ::unsetenv ("XDG_RUNTIME_DIR");
                  // Without a runtime folder the lock moves below ~/.cache, so this is the folder
                  // whose owner now matters.
                  ASSERT_TRUE (dotCache.createDirectory());
                  ASSERT_EQ (::chown (dotCache.getFullPathName().toRawUTF8(), somebodyElse, somebodyElse), 0);
              },
              "its folder isn't yours", true },
            { "no runtime folder, and a ~/.cache that is a link to a folder of another user's",
              [&]
              {
                  ::unsetenv ("XDG_RUNTIME_DIR");
                  const auto theirs = home.get().getChildFile ("theirs");
                  ASSERT_TRUE (theirs.createDirectory());
                  // The link is ours but the folder behind it isn't. The owner has to be judged by
                  // where the link leads.
                  ASSERT_EQ (::chown (theirs.getFullPathName().toRawUTF8(), somebodyElse, somebodyElse), 0);
                  ASSERT_TRUE (theirs.createSymbolicLink (dotCache, true));
              },
              "its folder isn't yours", true },
            { "another user's file at its path",
              [&]
              {
                  // The file is made as a plain one at the right path, and only its owner is
                  // wrong.
                  ASSERT_TRUE (path().create());
                  ASSERT_EQ (::chown (path().getFullPathName().toRawUTF8(), somebodyElse, somebodyElse), 0);
              },
              "it isn't a plain file of yours", true },
            { "no runtime folder, and a file at ~/.cache",
              [&]
              {
                  ::unsetenv ("XDG_RUNTIME_DIR");
                  // A file stands where a folder is needed, so the folder for the lock can't be
                  // made below it. This is a failure on the way to the lock and not at the lock
                  // file itself.
                  ASSERT_TRUE (dotCache.replaceWithText ("not a folder"));
              },
              "not a directory", false },
        };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.what);

            // Skips the single case and not the test, so that an ordinary user still runs the
            // others.
            if (c.rootOnly && ::geteuid() != 0)
                continue;

            c.arrange();
            // Taken after arrange(), since that may have moved the lock by taking the variable
            // away. The message must name the path that was really tried.
            const auto lockPath = path().getFullPathName();
            const auto refused = run ({ "--install", "oxb" });
            EXPECT_EQ (refused.exitCode, 4);
            EXPECT_EQ (refused.err, "vorlane-center: couldn't take the lock " + lockPath + " - " + c.reason + "\n");
            EXPECT_EQ (refused.out, "");
            EXPECT_FALSE (vst3().exists());

            // Put back as it was.
            ::setenv ("XDG_RUNTIME_DIR", runtimeFolder.getFullPathName().toRawUTF8(), 1);
            ::chown (runtimeFolder.getFullPathName().toRawUTF8(), ::geteuid(), ::getegid());
            ::chmod (runtimeFolder.getFullPathName().toRawUTF8(), 0700);
            ::unlink (path().getFullPathName().toRawUTF8());
            ::rmdir (path().getFullPathName().toRawUTF8());
            ::unlink (dotCache.getFullPathName().toRawUTF8());
            // The order of the steps above counts. The variable is set first, so that path() names
            // the runtime folder again, and its owner and mode are put right before anything in it
            // is deleted. A ~/.cache that was a file or a link is gone by unlink, so what is left
            // to delete here is a real folder.
            dotCache.deleteRecursively();
            home.get().getChildFile ("theirs").deleteRecursively();
        }

        // Nothing was fetched; once the path is sound the command runs.
        EXPECT_TRUE (server.requests().isEmpty());
        EXPECT_EQ (run ({ "--install", "oxb" }).exitCode, 0);
        // The file stays after the command has ended and holds just the one letter that a command
        // writes. ClosedStandardDescriptorsLeaveTheLockFileAlone relies on the same content.
        EXPECT_EQ (path().loadFileAsString(), "c");
    }

    // Started with descriptors 0-2 closed, the program opens them on /dev/null first: the lock file
    // takes none of their numbers, and no line meant for the terminal is written into it.
    TEST_F (CommandLineTest, ClosedStandardDescriptorsLeaveTheLockFileAlone)
    {
        publish ({ oxbel ("2.0") });

        juce::ChildProcess process;
        // sh is the name of the script as $0 and the folder is $1. After cd and shift, "$@" is the
        // program with its arguments, started with all three descriptors closed. run() doesn't
        // serve here, as the program must have no standard output or error at all, and the 0 asks
        // ChildProcess not to read either.
        ASSERT_TRUE (process.start ({ "/bin/sh", "-c", "cd \"$1\" && shift && exec \"$@\" <&- >&- 2>&-", "sh",
                                      here.get().getFullPathName(), program, "--install", "oxb" },
                                    0));
        // The limit of 30 seconds turns a program that hangs without its descriptors into a failed
        // check.
        ASSERT_TRUE (process.waitForProcessToFinish (30000));
        EXPECT_EQ (process.getExitCode(), 0u);

        EXPECT_TRUE (installedOxbel().contains ("2.0"));
        // A newly opened file gets the lowest free number. Had the lock been opened as 1 or 2, the
        // lines about the download and the install would now stand in it after the letter.
        EXPECT_EQ (vorcenter::SingleInstanceLock::lockFileFor (JUCE_APPLICATION_NAME_STRING).loadFileAsString(), "c");
    }

    // An empty or relative HOME is taken from the password entry: nothing of ours lies below the
    // working folder or "/", however HOME was given.
    TEST_F (CommandLineTest, AnEmptyOrRelativeHomeIsTakenFromThePasswordEntry)
    {
        publish ({ oxbel ("2.0") });

        // What a relative HOME would name from the working folder: a copy there is not ours.
        const auto below = here.get().getChildFile ("relative/.vst3/Oxbel.vst3/Contents/Resources/moduleinfo.json");
        // Were a relative HOME taken as it is, the listing would find this copy and show 1.0 with
        // UPDATE. The path is built to fit both "relative" and "./relative".
        ASSERT_TRUE (below.getParentDirectory().createDirectory());
        ASSERT_TRUE (below.replaceWithText (moduleInfo ("1.0")));

        for (const auto* given : { "", "relative", "./relative" })
        {
            SCOPED_TRACE (given);
            // Replaces HOME alone; the XDG variables still point into the fixture's home. The
            // program then turns to the real home of the account, which is why this test lists and
            // installs nothing.
            const testing_support::ScopedEnv variable ("HOME", given);
            const auto listed = run ({ "--list" });
            EXPECT_EQ (listed.exitCode, 0) << listed.err;
            EXPECT_EQ (listed.err, "");
            EXPECT_TRUE (listed.out.contains ("oxb  Oxbel  -          2.0        INSTALL")) << listed.out;
        }

        // The only entry is the folder "relative" made above, so none of the runs has left
        // anything in the working folder.
        EXPECT_EQ (here.get().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
    }

    // An LV2 bundle whose Turtle nests deeper than serd can follow has no version that can be read:
    // the listing says so, and the program neither crashes nor prints serd's complaints.
    TEST_F (CommandLineTest, ListOutlivesTurtleNestedTooDeep)
    {
        const auto package = www.get().getChildFile ("Oxlv-2.0.tar.gz");
        // The file has to exist for its digest and size to go into the entry, but its content is
        // never unpacked.
        ASSERT_TRUE (package.replaceWithText ("not read by --list"));
        publish ({ linuxProduct ("oxl", "Oxlv", "2.0", package.getFileName(), "\"lv2/Oxlv.lv2\"") });

        const auto bundle = home.get().getChildFile (".lv2/Oxlv.lv2");
        // The manifest names the plug-in and points to the second file for the details. The
        // version is found only by reading both, so a fault in either of them hides it.
        const juce::String manifest = "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                                      "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
                                      "<http://vorlane.com/plugins/oxlv> a lv2:Plugin ; rdfs:seeAlso <oxlv.ttl> .\n";
        // Minor version 1 and micro version 2 are shown as 1.2 in the listing, which is behind the
        // 2.0 of the catalogue.
        const juce::String described = "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                                       "<http://vorlane.com/plugins/oxlv> lv2:minorVersion 1 ; lv2:microVersion 2 .\n";

        // The first case is the control: it shows that a readable bundle gives its version, so the
        // dash in the others really comes from the nesting. The brackets are appended to otherwise
        // good text, in one file at a time.
        const struct
        {
            const char* what;
            juce::String manifest, description, listed;
        } cases[] = {
            { "as it should be", manifest, described, "oxl  Oxlv  1.2        2.0        UPDATE" },
            { "100,000 collections in the manifest", manifest + juce::String::repeatedString ("(", 100000), described,
              "oxl  Oxlv  -          2.0        INSTALL" },
            { "50,000 blank nodes in the manifest", manifest + juce::String::repeatedString ("[ ", 50000), described,
              "oxl  Oxlv  -          2.0        INSTALL" },
            { "100,000 collections in the description", manifest,
              described + "<http://vorlane.com/plugins/oxlv> lv2:x " + juce::String::repeatedString ("(", 100000),
              "oxl  Oxlv  -          2.0        INSTALL" },
        };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.what);
            // The folder stays from one case to the next and both files are written again, so
            // nothing of the case before is left.
            ASSERT_TRUE (bundle.createDirectory());
            ASSERT_TRUE (bundle.getChildFile ("manifest.ttl").replaceWithText (c.manifest));
            ASSERT_TRUE (bundle.getChildFile ("oxlv.ttl").replaceWithText (c.description));

            const auto listed = run ({ "--list" });
            EXPECT_EQ (listed.exitCode, 0) << listed.err;
            // The parser's own messages would appear here. A bundle that can't be read isn't an
            // error of the command, so the exit code is 0 as well.
            EXPECT_EQ (listed.err, "");
            EXPECT_TRUE (listed.out.contains (c.listed)) << listed.out;
        }
    }
} // namespace

namespace
{
    // A lab: one machine makes the mirror with --mirror, nginx serves it, the others list it.
    class CommandLineMirrorTest : public CommandLineTest
    {
    protected:
        testing_support::TempFolder lab;
        // Declared after lab, which it is made from. Only the path is set; the folder itself is
        // left for --mirror to make.
        juce::File folder = lab.get().getChildFile ("mirror");

        juce::String bracken()
        {
            // A second, smaller product with a CLAP file and no VST3 bundle, so that the mirror
            // has two packages to hold.
            const auto file = www.get().getChildFile ("Bracken-1.0.tar.gz");
            testing_support::writeArchive (file, testing_support::Format::tarGz,
                                           { { "clap/Bracken.clap", Entry::Type::file, "CLAP", 0755 } });
            return linuxProduct ("brk", "Bracken", "1.0", file.getFileName(), "\"clap/Bracken.clap\"");
        }

        // Every request the site has had since the last call.
        juce::StringArray siteRequests()
        {
            // The server's own list is never cleared, so the place reached is kept in seen. After
            // three requests a first call returns all three and sets seen to 3; the next call
            // starts from the fourth. Calling it without using the result just moves the mark.
            const auto all = server.requests();
            juce::StringArray since;

            for (int i = seen; i < all.size(); ++i)
                since.add (all[i]);

            seen = all.size();
            return since;
        }

        // A signed catalogue for a build keyed to built.
        juce::String publishSigned (const juce::StringArray& products, juce::int64 serial, juce::RelativeTime expiresIn)
        {
            // A negative time gives a catalogue that is correctly signed and already expired.
            const auto expires = testing_support::isoUtc (juce::Time::getCurrentTime() + expiresIn);
            // Writes the catalogue and then its signature, both in place of the earlier ones.
            // Until both are written they don't belong together, so no command may be run in
            // between.
            const auto text =
                publish (products, "\"serial\":" + juce::String (serial) + ",\"expires\":\"" + expires + "\",");
            www.get()
                .getChildFile ("center/manifest.json.sig")
                .replaceWithText (
                    vorcenter::Ed25519::sign (text.toRawUTF8(), text.getNumBytesAsUTF8(), built.privateKeyPem));
            return text;
        }

        // One pair for each test. A test must put its public half into VORLANE_TEST_TRUST for the
        // signature to count.
        const vorcenter::Ed25519::KeyPair built = vorcenter::Ed25519::generate();
        // The number of requests that siteRequests() has already handed out.
        int seen = 0;
    };

    TEST_F (CommandLineMirrorTest, FiveHomesInstallThroughAMirrorOnNginxAndTheSiteServesOnlyTheCatalogue)
    {
        publish ({ oxbel ("2.0"), bracken() });

        const auto made = run ({ "--mirror", folder.getFullPathName() });
        ASSERT_EQ (made.exitCode, 0) << made.err;
        // The bytes are the sizes of the two archives added up, with the catalogue left out of the
        // count.
        EXPECT_EQ (made.out, "mirrored into " + folder.getFullPathName() + ": 2 fetched ("
                                 + juce::String (www.get().getChildFile ("Oxbel-2.0.tar.gz").getSize()
                                                 + www.get().getChildFile ("Bracken-1.0.tar.gz").getSize())
                                 + " bytes), 0 already there\n");

        // Made again: nothing is fetched but the catalogue.
        siteRequests();
        // The mirror is found complete, so its packages are kept. The catalogue still has to be
        // read from the site, since that is the only way to learn whether something is new.
        const auto again = run ({ "--mirror", folder.getFullPathName() });
        EXPECT_EQ (again.exitCode, 0) << again.err;
        EXPECT_TRUE (again.out.contains (": 0 fetched (0 bytes), 2 already there")) << again.out;
        EXPECT_EQ (siteRequests(), juce::StringArray ("/center/manifest.json"));

        testing_support::NginxTestServer nginx (folder);
        // Set only now, after the mirror has been made, so that --mirror itself fetched from the
        // site.
        const testing_support::ScopedEnv mirrors ("VORLANE_MIRRORS", nginx.url ({}));

        for (int i = 0; i < 5; ++i)
        {
            // A new home in each round, so there is no receipt, no bundle and no cached package
            // from the round before. The folder is declared ahead of the variables that point into
            // it.
            testing_support::TempFolder pupil;
            const testing_support::ScopedEnv homeOf ("HOME", pupil.get().getFullPathName()),
                cacheOf ("XDG_CACHE_HOME", pupil.get().getChildFile (".cache").getFullPathName()),
                dataOf ("XDG_DATA_HOME", pupil.get().getChildFile (".local/share").getFullPathName()),
                configOf ("XDG_CONFIG_HOME", pupil.get().getChildFile (".config").getFullPathName()),
                runtimeOf ("XDG_RUNTIME_DIR", "");

            const auto installed = run ({ "--install", "oxb", "brk" });
            EXPECT_EQ (installed.exitCode, 0) << installed.err;
            EXPECT_TRUE (pupil.get().getChildFile (".vst3/Oxbel.vst3").isDirectory());
            EXPECT_TRUE (pupil.get().getChildFile (".clap/Bracken.clap").existsAsFile());
        }

        // One request for the catalogue from each of the five homes and none for a package. The
        // trim takes away the last space, which would otherwise add an empty entry.
        EXPECT_EQ (siteRequests(), juce::StringArray::fromTokens (
                                       juce::String::repeatedString ("/center/manifest.json ", 5).trim(), " ", {}));
        // Two packages for each of five homes makes 10. The mirror is asked for the packages and
        // not for the catalogue while the site answers.
        EXPECT_EQ (nginx.requests().size(), 10);

        // A mirror that serves a wrong package costs one try; the maker's copy installs.
        folder.getChildFile ("Oxbel-2.0.tar.gz").replaceWithText ("not Oxbel");
        // Runs in the fixture's own home, where nothing has been installed yet, so the package is
        // really needed.
        const auto repaired = run ({ "--install", "oxb" });
        EXPECT_EQ (repaired.exitCode, 0) << repaired.err;
        EXPECT_EQ (installedOxbel(), moduleInfo ("2.0"));
        EXPECT_EQ (siteRequests(), juce::StringArray ({ "/center/manifest.json", "/Oxbel-2.0.tar.gz" }));
        // One more than the 10 above: the wrong package was tried once at the mirror and not asked
        // for again.
        EXPECT_EQ (nginx.requests().size(), 11);
    }

    TEST_F (CommandLineMirrorTest, WithNoNetworkAFolderInstallsUntilItsCatalogueExpires)
    {
        const auto offline = juce::File (VORLANE_TEST_SUPPORT_DIR).getChildFile ("offline");

        // The helper is first asked whether it can work here. Where the system allows no network
        // namespace the test is skipped, as it would otherwise fail for a reason that has nothing
        // to do with the program.
        if (juce::ChildProcess check; ! check.start (juce::StringArray { offline.getFullPathName(), "--available" })
                                      || ! check.waitForProcessToFinish (20000) || check.getExitCode() != 0)
            GTEST_SKIP() << "this machine allows no network namespace";

        const testing_support::ScopedEnv keyed ("VORLANE_TEST_TRUST", built.publicKeyBase64);
        // Serial 3 is the lower of the two used here. The second half of the test goes up to 4, so
        // that expiry is the only reason left for a refusal.
        publishSigned ({ oxbel ("2.0") }, 3, juce::RelativeTime::days (7));
        ASSERT_EQ (run ({ "--mirror", folder.getFullPathName() }).exitCode, 0);

        // The stick is carried into a room without a network: the site can't be reached from there.
        const testing_support::ScopedEnv mirrors ("VORLANE_MIRRORS", "file://" + folder.getFullPathName());
        const auto installed =
            testing_support::runProgram (here.get(), offline.getFullPathName(), { program, "--install", "oxb" });
        // The site's address is unchanged but can't be reached, so the catalogue, its signature
        // and the package all came from the folder.
        EXPECT_EQ (installed.exitCode, 0) << installed.err;
        EXPECT_EQ (installedOxbel(), moduleInfo ("2.0"));

        // The same folder once its catalogue has expired (a newer serial, signed, but past its time).
        const auto expired = publishSigned ({ oxbel ("2.0") }, 4, juce::RelativeTime::hours (-1));
        // The catalogue and its signature are both replaced in the folder, as they only verify
        // together. The package stays, so the refusal can't be about a missing file.
        folder.getChildFile ("center/manifest.json").replaceWithText (expired);
        folder.getChildFile ("center/manifest.json.sig")
            .replaceWithText (www.get().getChildFile ("center/manifest.json.sig").loadFileAsString());
        const auto refused =
            testing_support::runProgram (here.get(), offline.getFullPathName(), { program, "--install", "oxb" });
        EXPECT_EQ (refused.exitCode, 3);
        // Only the end is compared, because other lines may come before it. The message names the
        // site and not the folder, although the catalogue came from there.
        EXPECT_TRUE (
            refused.err.endsWith ("\nvorlane-center: couldn't verify the catalogue from " + server.url ({}) + "\n"))
            << refused.err;
    }

    TEST_F (CommandLineMirrorTest, MirrorNeedsAFolderAndPruneGoesWithIt)
    {
        // In the last two cases "a" would be a valid folder name, but the command line is refused
        // as a whole and no mirror is begun.
        const struct
        {
            juce::StringArray arguments;
            const char* problem;
        } cases[] = {
            { { "--mirror" }, "--mirror needs a folder" },
            { { "--install", "oxb", "--prune" }, "--prune goes with --mirror" },
            { { "--mirror", "a", "--list" }, "one command at a time (--list)" },
            { { "--mirror", "a", "--prune", "--prune" }, "--prune given twice" },
        };

        for (const auto& c : cases)
        {
            const auto result = run (c.arguments);
            EXPECT_EQ (result.exitCode, 2) << c.problem;
            // problem must be the complete text between the program's name and the hint about
            // --help, since the whole of standard error is compared.
            EXPECT_EQ (result.err, "vorlane-center: " + juce::String (c.problem) + "; see vorlane-center --help\n");
        }
    }
} // namespace
