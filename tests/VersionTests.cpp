/*
 * Checks how an installed product's version is found, how two versions compare and what a
 * product's state makes of the installed copy. The lookup tests write plist files into two
 * temporary Library folders, one standing for the system and one for the home folder, and expect
 * the first usable version or an empty string. A parameterised suite builds on the same fixture
 * for unusual files and bundle paths, and runs the lookup on its own thread so that a blocked read
 * can be noticed. The other tests feed tables straight into the plist search, the comparison and
 * the product state, without touching files.
 */
#include "TestSupport.h"
#include "products/ProductState.h"
#include "products/Versions.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

namespace vorcenter
{

    namespace
    {
        // Takes the whole value element, so a case can also pass something like "<string/>". The
        // 77 behind it is a decoy: getting it back means the search went past the key's own
        // element.
        juce::String plistWithVersion (const juce::String& valueElement)
        {
            const juce::String head ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
                                     "\t<key>CFBundleIdentifier</key>\n\t<string>com.vorlane.echo</string>\n"
                                     "\t<key>CFBundleShortVersionString</key>\n\t");
            const juce::String tail ("\n\t<key>CFBundleVersion</key>\n\t<string>77</string>\n</dict>\n</plist>\n");
            return head + valueElement + tail;
        }

        juce::String plistOf (const juce::String& version)
        {
            return plistWithVersion ("<string>" + version + "</string>");
        }

        // It still holds a string element, so a search that ignored the key's name would return 77
        // instead of nothing.
        const juce::String plistWithoutKey =
            "<plist version=\"1.0\"><dict><key>CFBundleVersion</key><string>77</string></dict></plist>";

        // Two Library folders of our own under the temporary location, removed afterwards.
        class InstalledVersionTest : public ::testing::Test
        {
        protected:
            void SetUp() override
            {
                // The random name keeps test runs that share the temporary location out of each
                // other's folders.
                root = juce::File::getSpecialLocation (juce::File::tempDirectory)
                           .getChildFile ("vorlane-versions-" + juce::Uuid().toString());
                // A fatal failure in SetUp() makes GoogleTest skip the test's body, so no test
                // runs against half a layout.
                ASSERT_TRUE (systemLibrary().createDirectory());
                ASSERT_TRUE (userLibrary().createDirectory());
            }

            // Symbolic links aren't followed by default, so the links some cases create are
            // removed without touching what they point at.
            void TearDown() override { root.deleteRecursively(); }

            juce::File systemLibrary() const { return root.getChildFile ("system/Library"); }
            // Lies in a folder called "home", so that pointing HOME at that folder leads the real
            // lookup to this same Library.
            juce::File userLibrary() const { return root.getChildFile ("home/Library"); }

            // An empty bundle gives the Library folder itself as the bundle, which the test with
            // the empty path relies on.
            static juce::File plistIn (const juce::File& library, const juce::String& bundle = bundlePath)
            {
                return library.getChildFile (bundle).getChildFile ("Contents/Info.plist");
            }

            // The assertions need a void function, and a failure leaves only this helper: the
            // calling test carries on.
            static void write (const juce::File& plist, const juce::String& text)
            {
                ASSERT_TRUE (plist.getParentDirectory().createDirectory());
                ASSERT_TRUE (plist.replaceWithText (text));
            }

            // Hands over both Library folders, so whatever is installed on the machine has no
            // influence on the result.
            juce::String probe (const juce::String& bundle = bundlePath) const
            {
                return installedVersionIn (bundle, systemLibrary(), userLibrary());
            }

            static constexpr const char* bundlePath = "Audio/Plug-Ins/VST3/Echo.vst3";
            juce::File root;
        };
    } // namespace

    // Home holds the higher number on purpose: a lookup that picked the newest copy would give
    // 1.4.0 and fail.
    TEST_F (InstalledVersionTest, SystemWideWinsOverHome)
    {
        write (plistIn (systemLibrary()), plistOf ("1.2.0"));
        write (plistIn (userLibrary()), plistOf ("1.4.0"));
        EXPECT_EQ (probe(), "1.2.0");
    }

    TEST_F (InstalledVersionTest, HomeAloneIsFound)
    {
        write (plistIn (userLibrary()), plistOf ("1.4.0"));
        EXPECT_EQ (probe(), "1.4.0");
    }

    TEST_F (InstalledVersionTest, SystemWideWithoutAVersionFallsThroughToHome)
    {
        write (plistIn (userLibrary()), plistOf ("1.4.0"));

        // Four ways to have a file but no version: no key, a blank value, the start of a binary
        // list and an empty file. Each pass overwrites the system file of the pass before.
        for (const auto& systemText :
             { plistWithoutKey, plistOf ("  \n "), juce::String ("bplist00\x01\x02"), juce::String() })
        {
            write (plistIn (systemLibrary()), systemText);
            EXPECT_EQ (probe(), "1.4.0") << systemText;
        }
    }

    TEST_F (InstalledVersionTest, NothingInstalledGivesEmpty)
    {
        EXPECT_EQ (probe(), juce::String());

        // Now both files exist but give no version, which must look the same to the caller as
        // having no files.
        write (plistIn (systemLibrary()), plistWithoutKey);
        write (plistIn (userLibrary()), plistOf (""));
        EXPECT_EQ (probe(), juce::String());
    }

    TEST_F (InstalledVersionTest, FolderNamedInfoPlistDoesNotCount)
    {
        ASSERT_TRUE (plistIn (systemLibrary()).createDirectory());
        ASSERT_TRUE (plistIn (userLibrary()).createDirectory());
        EXPECT_EQ (probe(), juce::String());

        // The folder has to go before a file can take its name. The one in the system Library
        // stays, so this also shows that the lookup passes over it and goes on to home.
        ASSERT_TRUE (plistIn (userLibrary()).deleteRecursively());
        write (plistIn (userLibrary()), plistOf ("1.4.0"));
        EXPECT_EQ (probe(), "1.4.0");
    }

    TEST_F (InstalledVersionTest, EmptyBundleTouchesNoFile)
    {
        // With an empty path the Library folders themselves would be the bundles.
        write (plistIn (systemLibrary(), {}), plistOf ("9.9"));
        write (plistIn (userLibrary(), {}), plistOf ("9.9"));
        // Makes sure there is something to find, so the empty result below can't come from a
        // wrongly laid out test.
        ASSERT_TRUE (systemLibrary().getChildFile ("Contents/Info.plist").existsAsFile());

        EXPECT_EQ (probe ({}), juce::String());
    }

    TEST_F (InstalledVersionTest, UsesTheLibraryInTheHomeFolder)
    {
        // installedVersion() is given no folders, so it may look into the machine's real Library
        // as well. The random name keeps a product installed there from answering.
        const juce::String bundle ("Audio/Plug-Ins/Components/Vorlane Probe " + juce::Uuid().toString() + ".component");
        write (plistIn (root.getChildFile ("home/Library"), bundle), plistOf ("3.1"));

        const char* oldHome = std::getenv ("HOME");
        // Copied before the change below, because setenv() may invalidate the pointer that
        // getenv() returned.
        const juce::String savedHome (oldHome != nullptr ? oldHome : "");
        ::setenv ("HOME", root.getChildFile ("home").getFullPathName().toRawUTF8(), 1);

        // Only stored here and checked further down, after HOME has been put back.
        const auto version = installedVersion (bundle);

        // An unset HOME is removed again rather than set to an empty string, which programs treat
        // differently.
        if (oldHome != nullptr)
            ::setenv ("HOME", savedHome.toRawUTF8(), 1);
        else
            ::unsetenv ("HOME");

        EXPECT_EQ (version, "3.1");
        EXPECT_EQ (installedVersion ({}), juce::String());
    }

    namespace
    {
        // What lies where an Info.plist is looked for, or where a bundle path points, and what the probe
        // makes of it. The system Library is probed first; where it holds something that must be passed
        // over, the home Library holds 1.4.0 behind it.
        struct ProbeCase
        {
            // Becomes part of the test's name, so it has to be unique and made of letters, digits
            // and underscores.
            const char* name;
            // Lays the case out and gives the bundle path to probe.
            std::function<juce::String (const juce::File& root, const juce::File& systemLibrary)> arrange;
            // "2.0" means the laid out file was read, and "1.4.0" that it was passed over in
            // favour of home. The empty string stands for a refused bundle path: had it been
            // followed, it would have led to a 2.0.
            const char* expected;
        };

        // GoogleTest finds this overload by argument-dependent lookup and then prints the name
        // instead of the struct's raw bytes.
        void PrintTo (const ProbeCase& c, std::ostream* os)
        {
            *os << c.name;
        }

        // The limit the cases below are built around: only this many bytes from the start of a
        // file may count.
        constexpr int mebibyte = 1024 * 1024;
        const juce::String echoBundle ("Audio/Plug-Ins/VST3/Echo.vst3");
        const juce::String versionElements ("<key>CFBundleShortVersionString</key><string>2.0</string>");

        // The cases are free lambdas and can't reach the fixture's protected plistIn(), hence this
        // twin of it.
        juce::File plistOfBundle (const juce::File& library, const juce::String& bundle = echoBundle)
        {
            return library.getChildFile (bundle).getChildFile ("Contents/Info.plist");
        }

        // Writes the bytes as they are, with no line-end conversion that could shift the offsets
        // some cases depend on.
        void writeBytes (const juce::File& file, const juce::String& text)
        {
            file.getParentDirectory().createDirectory();
            file.replaceWithData (text.toRawUTF8(), text.getNumBytesAsUTF8());
        }

        // Comment padding that puts the version elements' last byte at the given offset.
        juce::String plistEndingAt (int lastByte)
        {
            // The finished text is exactly lastByte bytes long. For one mebibyte that is 11 bytes
            // of head, 1048505 spaces and 60 bytes of tail. length() counts characters, which
            // equals bytes here because the text is pure ASCII.
            const juce::String head ("<plist><!--");
            const juce::String tail ("-->" + versionElements);
            return head + juce::String::repeatedString (" ", lastByte - head.length() - tail.length()) + tail;
        }

        // Opens every FIFO under the folder for writing and closes it again, which lets a reader that
        // waits in open() go on (and read the end of the file).
        void releaseFifoReaders (const juce::File& folder)
        {
            for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFiles))
            {
                struct stat info = {};
                const auto& path = entry.getFile().getFullPathName();

                // lstat() describes the entry itself, so a link to a device isn't mistaken for a
                // FIFO and opened.
                if (::lstat (path.toRawUTF8(), &info) == 0 && S_ISFIFO (info.st_mode))
                {
                    // Without O_NONBLOCK this open() would itself wait for a reader. With it, a
                    // FIFO that nobody reads fails at once and is skipped.
                    const int fd = ::open (path.toRawUTF8(), O_WRONLY | O_NONBLOCK);

                    if (fd >= 0)
                        ::close (fd);
                }
            }
        }

        const ProbeCase probeCases[] = {
            { "fifo_is_passed_over",
              [] (const juce::File&, const juce::File& systemLibrary)
              {
                  // Opening a FIFO for reading normally waits for a writer, and none comes here,
                  // so a lookup that just opened the path would never return.
                  const auto plist = plistOfBundle (systemLibrary);
                  plist.getParentDirectory().createDirectory();
                  ::mkfifo (plist.getFullPathName().toRawUTF8(), 0600);
                  return echoBundle;
              },
              "1.4.0" },
            { "link_to_dev_zero_is_passed_over",
              [] (const juce::File&, const juce::File& systemLibrary)
              {
                  const auto plist = plistOfBundle (systemLibrary);
                  plist.getParentDirectory().createDirectory();
                  // The link points at the File this is called on; the argument is where the link
                  // is created. Reading /dev/zero never reaches an end.
                  juce::File ("/dev/zero").createSymbolicLink (plist, false);
                  return echoBundle;
              },
              "1.4.0" },
            { "link_to_a_regular_file_is_read",
              [] (const juce::File& root, const juce::File& systemLibrary)
              {
                  // A link as such is no reason to refuse, even when it leads out of the Library:
                  // what counts is that a regular file lies behind it.
                  const auto real = root.getChildFile ("elsewhere/Info.plist");
                  writeBytes (real, versionElements);
                  const auto plist = plistOfBundle (systemLibrary);
                  plist.getParentDirectory().createDirectory();
                  real.createSymbolicLink (plist, false);
                  return echoBundle;
              },
              "2.0" },
            { "key_early_in_a_file_over_a_mebibyte_is_read",
              [] (const juce::File&, const juce::File& systemLibrary)
              {
                  // The size alone must not rule a file out, because the key and its value lie
                  // well within the part that is read.
                  writeBytes (plistOfBundle (systemLibrary),
                              plistOf ("2.0") + juce::String::repeatedString (" ", 3 * mebibyte));
                  return echoBundle;
              },
              "2.0" },
            { "value_ending_on_the_last_byte_read_is_found",
              [] (const juce::File&, const juce::File& systemLibrary)
              {
                  // The ">" that closes the string element is byte 1048576, the last one read. The
                  // closing tags after it are cut off, and the value must be found without them.
                  writeBytes (plistOfBundle (systemLibrary), plistEndingAt (mebibyte) + "</dict></plist>");
                  return echoBundle;
              },
              "2.0" },
            { "value_ending_one_byte_later_is_not",
              [] (const juce::File&, const juce::File& systemLibrary)
              {
                  // Moved on by one byte, the part that is read ends in "</string" without its
                  // ">". The element counts as unclosed, so home answers.
                  writeBytes (plistOfBundle (systemLibrary), plistEndingAt (mebibyte + 1) + "</dict></plist>");
                  return echoBundle;
              },
              "1.4.0" },
            { "key_past_the_first_mebibyte_is_not_found",
              [] (const juce::File&, const juce::File& systemLibrary)
              {
                  // The spaces fill the whole part that is read, so to the lookup this file is
                  // blank.
                  writeBytes (plistOfBundle (systemLibrary),
                              juce::String::repeatedString (" ", mebibyte) + plistOf ("2.0"));
                  return echoBundle;
              },
              "1.4.0" },
            { "leading_dot_dot_is_not_installed",
              [] (const juce::File&, const juce::File& systemLibrary)
              {
                  // The file really lies where the path leads from the system Library, so the
                  // empty result comes from the refusal and not from a missing file.
                  writeBytes (plistOfBundle (systemLibrary.getParentDirectory(), "outside/Echo.vst3"), plistOf ("2.0"));
                  return juce::String ("../outside/Echo.vst3");
              },
              "" },
            { "inner_dot_dot_is_not_installed",
              [] (const juce::File&, const juce::File& systemLibrary)
              {
                  // This path resolves to "Audio/Echo.vst3", still inside the Library. It is
                  // refused all the same: a ".." part is enough, wherever it leads.
                  writeBytes (plistOfBundle (systemLibrary, "Audio/Echo.vst3"), plistOf ("2.0"));
                  return juce::String ("Audio/Plug-Ins/../Echo.vst3");
              },
              "" },
            { "trailing_dot_dot_is_not_installed",
              [] (const juce::File&, const juce::File& systemLibrary)
              {
                  // Resolves to the "Audio" folder itself, which therefore gets a plist of its own
                  // to be found.
                  writeBytes (plistOfBundle (systemLibrary, "Audio"), plistOf ("2.0"));
                  return juce::String ("Audio/Plug-Ins/..");
              },
              "" },
            { "absolute_bundle_is_not_installed",
              [] (const juce::File& root, const juce::File&)
              {
                  // JUCE's getChildFile() returns an absolute path as it is and ignores the folder
                  // it was called on, so without a check this bundle would be read from outside
                  // both Libraries.
                  const auto bundle = root.getChildFile ("elsewhere/Echo.vst3");
                  writeBytes (plistOfBundle (bundle, {}), plistOf ("2.0"));
                  return bundle.getFullPathName();
              },
              "" },
            { "home_relative_bundle_is_not_installed",
              [] (const juce::File& root, const juce::File&)
              {
                  // HOME is the fixture's home folder.
                  writeBytes (plistOfBundle (root.getChildFile ("home"), "Echo.vst3"), plistOf ("2.0"));
                  // JUCE treats a path that starts with "~" as absolute and expands it to the home
                  // folder, so this too would leave the Library.
                  return juce::String ("~/Echo.vst3");
              },
              "" },
            { "dots_inside_names_are_fine",
              [] (const juce::File&, const juce::File& systemLibrary)
              {
                  // Only a part that is exactly ".." is refused. Names that merely begin with
                  // dots, end in one or contain two are ordinary names.
                  writeBytes (plistOfBundle (systemLibrary, "Audio/..Plug-Ins./Echo..vst3"), plistOf ("2.0"));
                  return juce::String ("Audio/..Plug-Ins./Echo..vst3");
              },
              "2.0" },
        };

        // Adds the case as a parameter to the inherited folders and helpers, so each case gets a
        // fresh layout.
        class UntrustedBundleTest : public InstalledVersionTest, public ::testing::WithParamInterface<ProbeCase>
        {};
    } // namespace

    TEST_P (UntrustedBundleTest, ReadsOnlyTheStartOfARegularFileInsideTheLibrary)
    {
        // Set before the probing thread starts, since changing the environment while another
        // thread reads it is undefined behaviour.
        testing_support::ScopedEnv home ("HOME", root.getChildFile ("home").getFullPathName());
        // Every case has this copy behind it, under the default bundle path only. That is why
        // cases which probe another path expect an empty string and not 1.4.0.
        write (plistIn (userLibrary()), plistOf ("1.4.0"));
        const auto bundle = GetParam().arrange (root, systemLibrary());

        // On a thread of its own, so that a stuck probe fails the case instead of hanging the run.
        auto probing = std::async (std::launch::async, [this, bundle] { return probe (bundle); });

        // The future of std::async waits for its thread when it is destroyed, so a stuck probe
        // can't simply be abandoned: it has to be released first.
        if (probing.wait_for (std::chrono::seconds (10)) != std::future_status::ready)
        {
            // Not fatal, because returning from here would run straight into that wait.
            ADD_FAILURE() << "the probe did not return";
            releaseFifoReaders (root);

            // One that reads a device without end cannot be stopped, and eats memory meanwhile.
            if (probing.wait_for (std::chrono::seconds (5)) != std::future_status::ready)
            {
                std::fprintf (stderr, "%s: the probe is still reading; stopping here\n", GetParam().name);
                // Ends the process without running destructors, which would wait for the thread.
                // The price is that the temporary folder stays behind.
                std::_Exit (1);
            }
        }

        EXPECT_EQ (probing.get(), GetParam().expected);
    }

    // The generator puts the case's name into the test's name, where the default would be a bare
    // index.
    INSTANTIATE_TEST_SUITE_P (InstalledVersion,
                              UntrustedBundleTest,
                              ::testing::ValuesIn (probeCases),
                              [] (const ::testing::TestParamInfo<ProbeCase>& param)
                              { return std::string (param.param.name); });

    TEST (VersionFromPlistTest, FindsTheValueAfterTheKey)
    {
        // The rows describe a text search, not an XML parse: find the key, take the next string
        // element, trim its ends. So "<string/>" isn't recognised as an empty value and the 77 of
        // the next key is returned. The binary list does contain the key's name, but no elements,
        // and gives nothing.
        const struct
        {
            const char* what;
            juce::String plist;
            juce::String expected;
        } cases[] = {
            { "plain", plistOf ("1.4.0"), "1.4.0" },
            { "trimmed", plistOf ("\n\t  1.4.0 \r\n  "), "1.4.0" },
            { "inner space kept", plistOf (" 1.4 beta "), "1.4 beta" },
            { "empty value", plistOf (""), "" },
            { "no key", plistWithoutKey, "" },
            { "key in other case", "<key>cfbundleshortversionstring</key><string>1.0</string>", "" },
            { "no string element behind the key",
              "<string>1.0</string><key>CFBundleShortVersionString</key><integer>3</integer>", "" },
            { "no closing element", "<key>CFBundleShortVersionString</key><string>1.0", "" },
            { "closing element only before", "</string><key>CFBundleShortVersionString</key><string>1.0", "" },
            { "a string before the key is not its value",
              "<string>0.1</string><key>CFBundleShortVersionString</key><string>2.0</string>", "2.0" },
            { "self-closing empty string takes the next value", plistWithVersion ("<string/>"), "77" },
            { "no spaces", "<key>CFBundleShortVersionString</key><string>5</string>", "5" },
            { "binary list",
              "bplist00\x01_\x10\x1a"
              "CFBundleShortVersionString"
              "\x53"
              "1.0",
              "" },
            { "empty text", "", "" },
        };

        for (const auto& c : cases)
            EXPECT_EQ (versionFromPlist (c.plist), c.expected) << c.what;
    }

    TEST (VersionCompareTest, ComparesPartByPartAsNumbers)
    {
        // Each part counts as the whole number it starts with, and a missing or unreadable part as
        // 0. So "2.0b3" equals "2.0", "1..2" equals "1.0.2", and "v2.0" reads as 0.0 and is lower
        // than "1.0". A sign counts only directly before the digits: "-1" is below 0, while "- 1"
        // is 0.
        const struct
        {
            const char* a;
            const char* b;
            // Seen from a: 1 if it is higher, 0 if they are equal, -1 if it is lower. The exact
            // value is compared, not just its sign.
            int expected;
        } cases[] = {
            { "1.2", "1.2.0", 0 },
            { "1.10", "1.9", 1 },
            { "1.2", "1.3", -1 },
            { "1..2", "1.0.2", 0 },
            { "2.0b3", "2.0", 0 },
            { "v2.0", "1.0", -1 },
            { "  1.2.3 \n", "1.2.3", 0 },
            { "1.5.0", "1.4.9", 1 },
            { "2", "10", -1 },
            { "", "", 0 },
            { "", "0.0.0", 0 },
            { "", "0.0.1", -1 },
            { ".", "0", 0 },
            { "1.", "1", 0 },
            { ".1", "0.1", 0 },
            { "1.0.0.1", "1", 1 },
            { "1. 2", "1.2", 0 },
            { "1.+2", "1.2", 0 },
            { "1.-1", "1.0", -1 },
            { "1.- 1", "1.0", 0 },
            { "1.2rc", "1.2.0", 0 },
            { "01.002", "1.2", 0 },
            { "abc", "0", 0 },

            // Parts beyond the int range saturate at its ends.
            { "1.2147483647", "1.2147483648", 0 },
            { "1.4294967296", "1.2147483647", 0 },
            { "1.99999999999999999999999999", "1.2147483646", 1 },
            { "99999999999", "2147483646.9", 1 },
            { "-2147483648", "-99999999999", 0 },
            { "-99999999999999999999999999", "-2147483647", -1 },
            { "1.4294967296", "1.0", 1 },
        };

        // The large numbers in the table tell saturating from wrapping: 4294967296 is 2 to the
        // power of 32 and would wrap to 0 in 32 bits, making "1.4294967296" equal to "1.0".
        // Saturated it is 2147483647 and therefore higher.
        for (const auto& c : cases)
        {
            EXPECT_EQ (versionCompare (c.a, c.b), c.expected) << '"' << c.a << "\" vs \"" << c.b << '"';
            // Swapping the two must flip the sign, so each row also covers the opposite direction.
            EXPECT_EQ (versionCompare (c.b, c.a), -c.expected) << '"' << c.b << "\" vs \"" << c.a << '"';
        }
    }
} // namespace vorcenter

namespace vorcenter
{
    // What a card shows for each installed copy; a demo is never the product.
    TEST (ProductState, FollowsTheInstalledCopy)
    {
        Product product;
        product.id = "oxb";
        product.version = "2.0";
        // Both addresses name archives, which can be installed on Linux as well, so the rows
        // differ only in the installed copy.
        product.downloads.package.url = "https://vorlane.com/dl/Oxbel.tar.gz";
        product.downloads.demo.url = "https://vorlane.com/dl/OxbelDemo.tar.gz";

        const struct
        {
            // The second value marks a demo. A demo of the product's own version 2.0 is therefore
            // still due and installable, while the full 2.0 is not.
            InstalledCopy copy;
            const char *status, *action;
            // The demo is offered only while nothing is installed: a full copy or a demo already
            // there turns it off.
            bool due, canInstall, offersDemo;
        } cases[] = {
            { {}, "not installed", "INSTALL", true, true, true },
            { { "1.0" }, "1.0  >  2.0", "UPDATE", true, true, false },
            { { "2.0" }, "2.0", "UP TO DATE", false, false, false },
            { { "3.0" }, "3.0", "UP TO DATE", false, false, false },
            { { "2.0", true }, "demo 2.0", "INSTALL", true, true, false },
            { { "1.0", true }, "demo 1.0", "INSTALL", true, true, false },
        };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.status);
            const ProductState state (product, c.copy);
            EXPECT_EQ (state.statusLine(), c.status);
            EXPECT_EQ (state.actionText(), c.action);
            EXPECT_EQ (state.isDue(), c.due);
            EXPECT_EQ (state.canInstall(), c.canInstall);
            EXPECT_EQ (state.offersDemo(), c.offersDemo);
        }

        // Without a package address there is nothing to install, whatever is there.
        product.downloads.package.url = {};
        // Both kinds of copy could install in the table above, so it is the missing address alone
        // that changes the answer.
        EXPECT_FALSE (ProductState (product, {}).canInstall());
        EXPECT_FALSE (ProductState (product, { "1.0", true }).canInstall());
    }

    // What a product offers depends on this system: on Linux a product whose packages are all for
    // macOS offers nothing, while a top-level .deb, .rpm or archive is offered as before.
    TEST (ProductState, OffersOnlyWhatThisSystemInstalls)
    {
        // On Linux the ending decides for top-level downloads, in either case of letters. The "not
        // available" text needs at least one address, all of them for macOS: with no address at
        // all, or with a usable demo beside a .pkg, the text stays "INSTALL" although the package
        // can't be installed.
        const struct
        {
            const char *package, *demo;
            bool linuxBuild;
            const char* action;
            bool canInstall, offersDemo;
        } cases[] = {
#if JUCE_LINUX
            { "Oxbel.pkg", "OxbelDemo.dmg", false, "not available for linux", false, false },
            { "Oxbel.PKG", "", false, "not available for linux", false, false },
            { "", "", false, "INSTALL", false, false },
            { "Oxbel.pkg", "OxbelDemo.tar.gz", false, "INSTALL", false, true },
            { "oxbel_2.0_amd64.deb", "", false, "INSTALL", true, false },
            { "oxbel-2.0.x86_64.rpm", "", false, "INSTALL", true, false },
            { "Oxbel.tar.xz", "", false, "INSTALL", true, false },
            { "Oxbel.pkg", "OxbelDemo.pkg", true, "INSTALL", true, true },
#else
            { "Oxbel.pkg", "OxbelDemo.dmg", false, "INSTALL", true, true },
#endif
        };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (juce::String (c.package) + " " + c.demo + (c.linuxBuild ? " linux" : ""));
            // Built anew in each pass, so a Linux release from one row can't carry over into the
            // next.
            Product product;
            product.id = "oxb";
            product.version = "2.0";
            // An empty name has to give an empty address. Joining it to the folder would give an
            // address that looks like a download.
            product.downloads.package.url =
                c.package[0] != 0 ? "https://vorlane.com/dl/" + juce::String (c.package) : "";
            product.downloads.demo.url = c.demo[0] != 0 ? "https://vorlane.com/dl/" + juce::String (c.demo) : "";
            // The release gets the same file names as the top level. The row that uses it expects
            // even a .pkg to be offered, so a Linux release counts as being for Linux whatever its
            // files are called.
            if (c.linuxBuild)
                product.linuxRelease = LinuxRelease { product.downloads, {} };

            const ProductState state (product, {});
            EXPECT_EQ (state.actionText(), c.action);
            EXPECT_EQ (state.canInstall(), c.canInstall);
            EXPECT_EQ (state.offersDemo(), c.offersDemo);
            // The reason must be empty exactly when installing is possible, so a refusal always
            // comes with a text and an offer never does.
            EXPECT_EQ (state.whyNot (Download::Kind::package).isEmpty(), c.canInstall);
        }
    }
} // namespace vorcenter
