// The real vorlane-center run as a command, against a site on this machine, in a temporary home.
#include "TestArchives.h"
#include "TestSupport.h"

#include "desktop/linux/SingleInstanceLock.h"
#include "trust/Ed25519.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>
#include <juce_cryptography/juce_cryptography.h>
#include <nlohmann/json.hpp>

namespace
{
    using testing_support::Entry;
    using testing_support::ProgramRun;

    const juce::String program = VORLANE_COMMAND_LINE_PROGRAM;

    juce::String moduleInfo (const juce::String& version)
    {
        return "{\"Name\": \"Oxbel\", \"Version\": \"" + version + "\"}\n";
    }

    // A Linux package of Oxbel at a version: a VST3 bundle that says its version, and a CLAP file.
    void writeOxbel (const juce::File& file, const juce::String& version)
    {
        testing_support::writeArchive (
            file, testing_support::Format::tarGz,
            { { "vst3/Oxbel.vst3/Contents/Resources/moduleinfo.json", Entry::Type::file,
                moduleInfo (version).toStdString() },
              { "vst3/Oxbel.vst3/Contents/x86_64-linux/Oxbel.so", Entry::Type::file, "ELF", 0755 },
              { "clap/Oxbel.clap", Entry::Type::file, "CLAP", 0755 } });
    }

    class CommandLineTest : public ::testing::Test
    {
    protected:
        testing_support::TempFolder home, www, here;
        testing_support::HttpTestServer server { www.get() };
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
            ASSERT_TRUE (home.get().getChildFile ("run").createDirectory());
            ::chmod (home.get().getChildFile ("run").getFullPathName().toRawUTF8(), 0700);
        }

        ProgramRun run (const juce::StringArray& arguments)
        {
            return testing_support::runProgram (here.get(), program, arguments);
        }

        juce::File vst3() const { return home.get().getChildFile (".vst3"); }

        juce::String installedOxbel() const
        {
            return vst3().getChildFile ("Oxbel.vst3/Contents/Resources/moduleinfo.json").loadFileAsString();
        }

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
            const auto package = www.get().getChildFile (file);
            return "{\"id\":\"" + id + "\",\"name\":\"" + name + "\",\"version\":\"" + version
                   + "\",\"tagline\":\"t\",\"linux\":{\"pkgUrl\":\"" + server.url ("/" + file) + "\",\"pkgSha256\":\""
                   + (digest.isNotEmpty() ? digest : sha256Of (package))
                   + "\",\"pkgSize\":" + juce::String (package.getSize()) + extra + ",\"bundles\":[" + bundles + "]}}";
        }

        juce::String
            oxbel (const juce::String& version, const juce::String& digest = {}, const juce::String& extra = {})
        {
            writeOxbel (www.get().getChildFile ("Oxbel-" + version + ".tar.gz"), version);
            return linuxProduct ("oxb", "Oxbel", version, "Oxbel-" + version + ".tar.gz",
                                 "\"vst3/Oxbel.vst3\",\"clap/Oxbel.clap\"", digest, extra);
        }

        // A product whose Linux package is a .deb, for the system's installer.
        juce::String tallow()
        {
            const auto deb = www.get().getChildFile ("tallow_1.5_amd64.deb");
            deb.replaceWithText ("!<arch>\nnot really a package\n");
            return linuxProduct ("tal", "Tallow", "1.5", deb.getFileName(), {});
        }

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
            SCOPED_TRACE (arguments.joinIntoString (" "));
            const auto result = run (arguments);
            EXPECT_EQ (result.exitCode, 2);
            EXPECT_EQ (result.out, "");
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
        EXPECT_EQ (version.out, "vorlane-center " JUCE_APPLICATION_VERSION_STRING "\n");

        // No arguments and no display: one line, exit 1, no crash.
        const auto window = run ({});
        EXPECT_EQ (window.exitCode, 1);
        EXPECT_EQ (window.errLines().size(), 1) << window.err;
        EXPECT_TRUE (window.err.contains ("no display")) << window.err;

        const testing_support::ScopedEnv unreachable ("DISPLAY", ":" + juce::String (testing_support::unusedPort()));
        const auto unreachableWindow = run ({});
        EXPECT_EQ (unreachableWindow.exitCode, 1);
        EXPECT_TRUE (unreachableWindow.err.contains ("can't reach the display")) << unreachableWindow.err;
    }

    TEST_F (CommandLineTest, ListPrintsEachProductAsTextAndAsStrictJson)
    {
        publish ({ oxbel ("2.0"), tallow() });

        // Oxbel 1.0 is in the user's folder already.
        const auto installed = vst3().getChildFile ("Oxbel.vst3/Contents/Resources/moduleinfo.json");
        ASSERT_TRUE (installed.getParentDirectory().createDirectory());
        ASSERT_TRUE (installed.replaceWithText (moduleInfo ("1.0")));

        const auto text = run ({ "--list" });
        EXPECT_EQ (text.exitCode, 0) << text.err;
        const auto lines = juce::StringArray::fromLines (text.out.trimEnd());
        ASSERT_EQ (lines.size(), 3) << text.out;
        EXPECT_EQ (lines[0], "ID   NAME    INSTALLED  CATALOGUE  ACTION");
        EXPECT_EQ (lines[1], "oxb  Oxbel   1.0        2.0        UPDATE");
        EXPECT_EQ (lines[2], "tal  Tallow  -          1.5        INSTALL");

        const auto json = run ({ "--list", "--json" });
        EXPECT_EQ (json.exitCode, 0) << json.err;
        const auto parsed = nlohmann::json::parse (json.out.toStdString()); // throws on anything not strict JSON
        ASSERT_EQ (parsed.size(), 1u);
        const auto& products = parsed.at ("products");
        ASSERT_EQ (products.size(), 2u);
        EXPECT_EQ (products[0].at ("id"), "oxb");
        EXPECT_EQ (products[0].at ("name"), "Oxbel");
        EXPECT_EQ (products[0].at ("installed"), "1.0");
        EXPECT_EQ (products[0].at ("version"), "2.0");
        EXPECT_EQ (products[0].at ("action"), "UPDATE");
        EXPECT_EQ (products[0].at ("status"), "1.0  >  2.0");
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

        const auto result = run ({ "--install", "oxb", "tal", "nope" });
        EXPECT_EQ (result.exitCode, 1) << result.err;
        EXPECT_EQ (installedOxbel(), moduleInfo ("2.0"));
        EXPECT_TRUE (home.get().getChildFile (".clap/Oxbel.clap").existsAsFile());
        EXPECT_TRUE (result.out.contains ("oxb 2.0: installed - rescan plug-ins in your host\n")) << result.out;

        const auto deb = home.get().getChildFile (".cache/Vorlane Center/tallow_1.5_amd64.deb");
        EXPECT_TRUE (deb.existsAsFile());
        EXPECT_TRUE (result.out.contains (
            "tal: verified - install it with the system's installer: " + deb.getFullPathName() + "\n"))
            << result.out;
        EXPECT_FALSE (openerLog.exists());

        // The unknown id is the one failure, in one line; progress went to standard error a line a step.
        EXPECT_TRUE (result.err.contains ("nope: not in the catalogue\n")) << result.err;
        EXPECT_TRUE (result.err.contains ("oxb: downloading Oxbel 2.0\n")) << result.err;
        EXPECT_FALSE (result.err.contains ("\r")) << result.err;

        // Again: Oxbel is up to date and isn't fetched twice.
        const auto again = run ({ "--install", "oxb" });
        EXPECT_EQ (again.exitCode, 0) << again.err;
        EXPECT_EQ (again.out, "oxb: up to date (2.0)\n");
        EXPECT_EQ (server.requests().joinIntoString (" ").indexOf ("Oxbel-2.0"),
                   server.requests().joinIntoString (" ").lastIndexOf ("Oxbel-2.0"));
    }

    // On a terminal (here a pseudo-terminal that script(1) makes) a download is one line kept up to
    // date; the server sends the package in small chunks over a few seconds.
    TEST_F (CommandLineTest, TerminalShowsBytesSpeedAndTimeLeft)
    {
        const auto package = www.get().getChildFile ("Oxbel-2.0.tar.gz");
        const auto random = testing_support::randomBytes (4000, 7);
        const std::string noise (static_cast<const char*> (random.getData()), random.getSize());
        testing_support::writeArchive (
            package, testing_support::Format::tarGz,
            { { "vst3/Oxbel.vst3/Contents/Resources/moduleinfo.json", Entry::Type::file,
                moduleInfo ("2.0").toStdString() },
              { "vst3/Oxbel.vst3/Contents/x86_64-linux/Oxbel.so", Entry::Type::file, noise, 0755 } });
        publish ({ linuxProduct ("oxb", "Oxbel", "2.0", "Oxbel-2.0.tar.gz", "\"vst3/Oxbel.vst3\"") });
        const auto catalogue = www.get().getChildFile ("center/manifest.json");
        catalogue.replaceWithText (
            catalogue.loadFileAsString().replace ("/Oxbel-2.0.tar.gz", "/slow/Oxbel-2.0.tar.gz?ms=100&chunk=128"));

        const auto result = testing_support::runProgram (here.get(), "script",
                                                         { "-qec", program.quoted() + " --install oxb", "/dev/null" });
        EXPECT_EQ (result.exitCode, 0) << result.out;
        EXPECT_TRUE (result.out.contains ("\roxb: ")) << result.out;
        EXPECT_TRUE (result.out.contains (" of 4.")) << result.out;
        EXPECT_TRUE (result.out.contains (" %)")) << result.out;
        EXPECT_TRUE (result.out.contains ("/s, ")) << result.out;
        EXPECT_TRUE (result.out.contains (" left")) << result.out;
        EXPECT_TRUE (result.out.contains ("oxb 2.0: installed - rescan plug-ins in your host")) << result.out;
        EXPECT_EQ (installedOxbel(), moduleInfo ("2.0"));
    }

    TEST_F (CommandLineTest, PackageThatDoesNotVerifyFailsAndInstallsNothing)
    {
        publish ({ oxbel ("2.0", juce::String::repeatedString ("0", 64)) });

        const auto result = run ({ "--install", "oxb" });
        EXPECT_EQ (result.exitCode, 1);
        EXPECT_TRUE (result.err.contains ("oxb: download didn't verify - try again\n")) << result.err;
        EXPECT_FALSE (vst3().exists());
        EXPECT_EQ (result.out, "");
    }

    TEST_F (CommandLineTest, UpdateTakesOnlyInstalledProductsThatAreBehind)
    {
        publish ({ oxbel ("1.0") });
        ASSERT_EQ (run ({ "--install", "oxb" }).exitCode, 0);

        const auto nothing = run ({ "--update" });
        EXPECT_EQ (nothing.exitCode, 0) << nothing.err;
        EXPECT_EQ (nothing.out, "every installed product is up to date\n");

        publish ({ oxbel ("2.0"), tallow() }, "\"news\":[],");
        const auto result = run ({ "--update" });
        EXPECT_EQ (result.exitCode, 0) << result.err;
        EXPECT_EQ (installedOxbel(), moduleInfo ("2.0"));
        EXPECT_EQ (result.out, "oxb 2.0: installed - rescan plug-ins in your host\n");
        EXPECT_FALSE (server.requests().joinIntoString (" ").contains ("tallow")) << "not installed: not updated";
    }

    // The cap holds the whole download under its rate: 192 KiB at 64 KiB a second can't take less
    // than about three seconds. The settings file's cap counts when the command line gives none.
    TEST_F (CommandLineTest, InstallKeepsUnderTheRateGivenOrSet)
    {
        const auto writeHeavyOxbel = [this] (const juce::String& version)
        {
            const auto random = testing_support::randomBytes (192 * 1024, 11);
            const std::string noise (static_cast<const char*> (random.getData()), random.getSize());
            testing_support::writeArchive (
                www.get().getChildFile ("Oxbel-" + version + ".tar.gz"), testing_support::Format::tarGz,
                { { "vst3/Oxbel.vst3/Contents/Resources/moduleinfo.json", Entry::Type::file,
                    moduleInfo (version).toStdString() },
                  { "vst3/Oxbel.vst3/Contents/x86_64-linux/Oxbel.so", Entry::Type::file, noise, 0755 } });
            publish ({ linuxProduct ("oxb", "Oxbel", version, "Oxbel-" + version + ".tar.gz", "\"vst3/Oxbel.vst3\"") });
        };

        const auto timed = [this] (const juce::StringArray& arguments, double& seconds)
        {
            const auto start = juce::Time::getMillisecondCounterHiRes();
            auto result = run (arguments);
            seconds = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
            return result;
        };

        const auto settings = home.get().getChildFile (".config/Vorlane Center/settings.json");
        ASSERT_TRUE (settings.getParentDirectory().createDirectory());
        double seconds = 0.0;

        // A cap of 1K from the file would take minutes: the command line's wins.
        settings.replaceWithText (R"({"limitRate":"1K"})");
        writeHeavyOxbel ("1.0");
        const auto installed = timed ({ "--install", "oxb", "--limit-rate", "1G" }, seconds);
        ASSERT_EQ (installed.exitCode, 0) << installed.err;
        EXPECT_EQ (installedOxbel(), moduleInfo ("1.0"));

        writeHeavyOxbel ("2.0");
        const auto updated = timed ({ "--install", "oxb", "--limit-rate", "64K" }, seconds);
        EXPECT_EQ (updated.exitCode, 0) << updated.err;
        EXPECT_EQ (updated.out, "oxb 2.0: installed - rescan plug-ins in your host\n");
        EXPECT_EQ (installedOxbel(), moduleInfo ("2.0"));
        EXPECT_GE (seconds, 2.5);
        std::printf ("[   INFO   ] --limit-rate 64K took %.2f s for 192 KiB\n", seconds);

        settings.replaceWithText (R"({"limitRate":"64K"})");
        writeHeavyOxbel ("3.0");
        const auto fromFile = timed ({ "--install", "oxb" }, seconds);
        EXPECT_EQ (fromFile.exitCode, 0) << fromFile.err;
        EXPECT_EQ (installedOxbel(), moduleInfo ("3.0"));
        EXPECT_GE (seconds, 2.5);

        // A cap that can't be used is warned about, and none holds the download.
        settings.replaceWithText (R"({"limitRate":"fast"})");
        writeHeavyOxbel ("4.0");
        const auto unusable = run ({ "--install", "oxb" });
        EXPECT_EQ (unusable.exitCode, 0) << unusable.err;
        EXPECT_TRUE (unusable.err.contains ("couldn't use the settings file")) << unusable.err;
        EXPECT_EQ (installedOxbel(), moduleInfo ("4.0"));
    }

    TEST_F (CommandLineTest, DemoInstallsTheDemoPackage)
    {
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
        EXPECT_EQ (result.out, "oxb 2.0: demo installed - rescan plug-ins in your host\n");

        // The card's words for a demo: --update leaves it, --install replaces it with the product.
        const auto listed = run ({ "--list" });
        EXPECT_TRUE (listed.out.contains ("oxb  Oxbel  2.0        2.0        INSTALL")) << listed.out;
        EXPECT_EQ (run ({ "--update" }).out, "every installed product is up to date\n");
        EXPECT_FALSE (server.requests().contains ("/Oxbel-2.0.tar.gz"));
        EXPECT_EQ (run ({ "--demo", "oxb" }).exitCode, 1);
        EXPECT_EQ (run ({ "--install", "oxb" }).exitCode, 0);
        EXPECT_TRUE (server.requests().contains ("/Oxbel-2.0.tar.gz"));
        EXPECT_TRUE (run ({ "--list" }).out.contains ("oxb  Oxbel  2.0        2.0        UP TO DATE"));

        // A product without a demo is a failure of that product.
        publish ({ oxbel ("2.0"), tallow() });
        const auto none = run ({ "--demo", "tal" });
        EXPECT_EQ (none.exitCode, 1);
        EXPECT_EQ (none.err,
                   "reading the catalogue from " + server.url ({}) + "\ntal: the catalogue has no demo of it\n");
    }

    TEST_F (CommandLineTest, RemoveAsksOnTheTerminalUnlessYes)
    {
        publish ({ oxbel ("2.0") });
        ASSERT_EQ (run ({ "--install", "oxb" }).exitCode, 0);
        const auto bundle = vst3().getChildFile ("Oxbel.vst3");
        ASSERT_TRUE (bundle.isDirectory());

        // "n" on standard input: nothing goes.
        const auto declined =
            testing_support::runProgram (here.get(), "/bin/sh", { "-c", "echo n | exec \"$0\" --remove oxb", program });
        EXPECT_EQ (declined.exitCode, 1);
        EXPECT_TRUE (declined.out.contains ("Continue? [y/N] Cancelled.")) << declined.out;
        EXPECT_TRUE (bundle.isDirectory());

        // --yes: no question, and both bundles and the receipt go.
        const auto removed = testing_support::runProgram (
            here.get(), "/bin/sh", { "-c", "exec \"$0\" --remove oxb --yes < /dev/null", program });
        EXPECT_EQ (removed.exitCode, 0) << removed.err;
        EXPECT_FALSE (removed.out.contains ("Continue?")) << removed.out;
        EXPECT_TRUE (removed.out.contains ("oxb: removed\n")) << removed.out;
        EXPECT_FALSE (bundle.exists());
        EXPECT_FALSE (home.get().getChildFile (".clap/Oxbel.clap").exists());

        // Nothing left to remove is a failure of that product.
        const auto again = run ({ "--remove", "oxb", "--yes" });
        EXPECT_EQ (again.exitCode, 1);
        EXPECT_TRUE (again.err.contains ("oxb: nothing of it is installed in your folders")) << again.err;
    }

    TEST_F (CommandLineTest, CatalogueOfflineOrNotVerifiedExitsWithThree)
    {
        publish ({ oxbel ("2.0") });

        {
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
        const auto expires = testing_support::isoUtc (juce::Time::getCurrentTime() + juce::RelativeTime::days (7));
        const auto text = publish ({ oxbel ("2.0") }, "\"serial\":5,\"expires\":\"" + expires + "\",");
        const auto signature = www.get().getChildFile ("center/manifest.json.sig");

        signature.replaceWithText (
            vorcenter::Ed25519::sign (text.toRawUTF8(), text.getNumBytesAsUTF8(), other.privateKeyPem));
        const auto refused = run ({ "--list" });
        EXPECT_EQ (refused.exitCode, 3);
        EXPECT_EQ (refused.err, "vorlane-center: couldn't verify the catalogue from " + server.url ({}) + "\n");
        EXPECT_EQ (refused.out, "");

        // Signed by the build's own key, the same catalogue is listed.
        signature.replaceWithText (
            vorcenter::Ed25519::sign (text.toRawUTF8(), text.getNumBytesAsUTF8(), built.privateKeyPem));
        const auto listed = run ({ "--list" });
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
            ASSERT_FALSE (held.anotherCopyRuns());

            const auto refused = run ({ "--install", "oxb" });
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
} // namespace
