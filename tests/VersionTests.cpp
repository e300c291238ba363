#include "products/Versions.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{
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

    const juce::String plistWithoutKey =
        "<plist version=\"1.0\"><dict><key>CFBundleVersion</key><string>77</string></dict></plist>";

    // Two Library folders of our own under the temporary location, removed afterwards.
    class InstalledVersionTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            root = juce::File::getSpecialLocation (juce::File::tempDirectory)
                       .getChildFile ("vorlane-versions-" + juce::Uuid().toString());
            ASSERT_TRUE (systemLibrary().createDirectory());
            ASSERT_TRUE (userLibrary().createDirectory());
        }

        void TearDown() override { root.deleteRecursively(); }

        juce::File systemLibrary() const { return root.getChildFile ("system/Library"); }
        juce::File userLibrary() const { return root.getChildFile ("home/Library"); }

        static juce::File plistIn (const juce::File& library, const juce::String& bundle = bundlePath)
        {
            return library.getChildFile (bundle).getChildFile ("Contents/Info.plist");
        }

        static void write (const juce::File& plist, const juce::String& text)
        {
            ASSERT_TRUE (plist.getParentDirectory().createDirectory());
            ASSERT_TRUE (plist.replaceWithText (text));
        }

        juce::String probe (const juce::String& bundle = bundlePath) const
        {
            return vorcenter::installedVersionIn (bundle, systemLibrary(), userLibrary());
        }

        static constexpr const char* bundlePath = "Audio/Plug-Ins/VST3/Echo.vst3";
        juce::File root;
    };
} // namespace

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

    write (plistIn (systemLibrary()), plistWithoutKey);
    write (plistIn (userLibrary()), plistOf (""));
    EXPECT_EQ (probe(), juce::String());
}

TEST_F (InstalledVersionTest, FolderNamedInfoPlistDoesNotCount)
{
    ASSERT_TRUE (plistIn (systemLibrary()).createDirectory());
    ASSERT_TRUE (plistIn (userLibrary()).createDirectory());
    EXPECT_EQ (probe(), juce::String());

    ASSERT_TRUE (plistIn (userLibrary()).deleteRecursively());
    write (plistIn (userLibrary()), plistOf ("1.4.0"));
    EXPECT_EQ (probe(), "1.4.0");
}

TEST_F (InstalledVersionTest, EmptyBundleTouchesNoFile)
{
    // With an empty path the Library folders themselves would be the bundles.
    write (plistIn (systemLibrary(), {}), plistOf ("9.9"));
    write (plistIn (userLibrary(), {}), plistOf ("9.9"));
    ASSERT_TRUE (systemLibrary().getChildFile ("Contents/Info.plist").existsAsFile());

    EXPECT_EQ (probe ({}), juce::String());
}

TEST_F (InstalledVersionTest, UsesTheLibraryInTheHomeFolder)
{
    const juce::String bundle ("Audio/Plug-Ins/Components/Vorlane Probe " + juce::Uuid().toString() + ".component");
    write (plistIn (root.getChildFile ("home/Library"), bundle), plistOf ("3.1"));

    const char* oldHome = std::getenv ("HOME");
    const juce::String savedHome (oldHome != nullptr ? oldHome : "");
    ::setenv ("HOME", root.getChildFile ("home").getFullPathName().toRawUTF8(), 1);

    const auto version = vorcenter::installedVersion (bundle);

    if (oldHome != nullptr)
        ::setenv ("HOME", savedHome.toRawUTF8(), 1);
    else
        ::unsetenv ("HOME");

    EXPECT_EQ (version, "3.1");
    EXPECT_EQ (vorcenter::installedVersion ({}), juce::String());
}

TEST (VersionFromPlistTest, FindsTheValueAfterTheKey)
{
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
        EXPECT_EQ (vorcenter::versionFromPlist (c.plist), c.expected) << c.what;
}

TEST (VersionCompareTest, ComparesPartByPartAsNumbers)
{
    const struct
    {
        const char* a;
        const char* b;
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

    for (const auto& c : cases)
    {
        EXPECT_EQ (vorcenter::versionCompare (c.a, c.b), c.expected) << '"' << c.a << "\" vs \"" << c.b << '"';
        EXPECT_EQ (vorcenter::versionCompare (c.b, c.a), -c.expected) << '"' << c.b << "\" vs \"" << c.a << '"';
    }
}
