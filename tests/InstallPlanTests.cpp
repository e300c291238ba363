/*
 * Tests the plan that decides, from a package's list of bundles, where each entry of its archive
 * may go. forBundles() gives a plan or nothing, and place() then answers for one entry at a time:
 * write, skip or refuse, with a cleaned path, a mode and the bundle it belongs to. The plan
 * remembers links it has placed, so entries have to be put to it in archive order. The table
 * covers placing and policy, and the last test probes the limits on length, depth and encoding
 * from both sides.
 */
#include "products/InstallPlan.h"

#include <gtest/gtest.h>

#include <string>

namespace vorcenter
{
    namespace
    {
        using Type = InstallPlan::Type;
        using Kind = InstallPlan::Destination::Kind;

        // One bundle per format. The lv2 one sits a folder deeper, so the plan also has to accept
        // "lv2/Vorlane/", which lies above a bundle, without accepting other files there.
        const juce::StringArray bundles { "vst3/Oxbel.vst3", "clap/Oxbel.clap", "lv2/Vorlane/Oxbel.lv2" };

        // The catalogue's own list: only bundles of known formats, none inside another.
        TEST (InstallPlan, TakesOnlyABundleListItCanInstall)
        {
            EXPECT_TRUE (InstallPlan::forBundles (bundles).has_value());
            EXPECT_FALSE (InstallPlan::forBundles ({}).has_value());
            EXPECT_FALSE (InstallPlan::forBundles ({ "vst2/Oxbel.so" }).has_value());
            // A bundle inside another is refused, and so is the same bundle twice: either way an
            // entry could belong to two bundles.
            EXPECT_FALSE (InstallPlan::forBundles ({ "vst3/Oxbel.vst3", "vst3/Oxbel.vst3/Contents" }).has_value());
            EXPECT_FALSE (InstallPlan::forBundles ({ "vst3/Oxbel.vst3", "vst3/Oxbel.vst3" }).has_value());
        }

        // One package's entries in order, each with where it goes: the table is the whole policy.
        TEST (InstallPlan, PlacesEachEntryOrRefusesThePackage)
        {
            const struct
            {
                const char* path;
                Type type;
                unsigned int mode;
                // Where a link points, or null for an entry that is not a link.
                const char* target;
                Kind kind;
                // The path below the format's folder: "vst3//Oxbel.vst3/./Contents/x.so" loses its
                // format, the doubled slash and the "." and becomes "Oxbel.vst3/Contents/x.so".
                const char* inside;
                // The mode after the plan has adjusted it: 0777 loses write for group and others
                // and becomes 0755, while 0000 gains read and write for the owner and becomes
                // 0600. Compared only for rows that are written.
                unsigned int writtenMode;
            } cases[] = {
                { "vst3/", Type::folder, 0755, nullptr, Kind::skip, "", 0755 },
                { "./vst3/Oxbel.vst3/", Type::folder, 0700, nullptr, Kind::write, "Oxbel.vst3", 0700 },
                { "vst3//Oxbel.vst3/./Contents/x.so", Type::file, 0777, nullptr, Kind::write,
                  "Oxbel.vst3/Contents/x.so", 0755 },
                { "vst3/Oxbel.vst3/Contents/data", Type::file, 0000, nullptr, Kind::write, "Oxbel.vst3/Contents/data",
                  0600 },
                { "clap/Oxbel.clap", Type::file, 0644, nullptr, Kind::write, "Oxbel.clap", 0644 },
                { "lv2/Vorlane/", Type::folder, 0775, nullptr, Kind::write, "Vorlane", 0755 },
                { "lv2/Vorlane/Oxbel.lv2/manifest.ttl", Type::file, 0644, nullptr, Kind::write,
                  "Vorlane/Oxbel.lv2/manifest.ttl", 0644 },
                { "vst3/Oxbel.vst3/Contents/latest", Type::link, 0777, "x.so", Kind::write,
                  "Oxbel.vst3/Contents/latest", 0755 },
                { "vst3/Oxbel.vst3/Contents/Resources/up", Type::link, 0777, "../x.so", Kind::write,
                  "Oxbel.vst3/Contents/Resources/up", 0755 },
                // Refused: outside the named bundles, climbing, absolute, empty, below a link.
                { "vst3/Other.vst3/x", Type::file, 0644, nullptr, Kind::refuse, "", 0 },
                { "vst3/readme.txt", Type::file, 0644, nullptr, Kind::refuse, "", 0 },
                { "lv2/Vorlane/readme.txt", Type::file, 0644, nullptr, Kind::refuse, "", 0 },
                { "clap/", Type::file, 0644, nullptr, Kind::refuse, "", 0 },
                { "vst3/Oxbel.vst3/../../x", Type::file, 0644, nullptr, Kind::refuse, "", 0 },
                { "/vst3/Oxbel.vst3/x", Type::file, 0644, nullptr, Kind::refuse, "", 0 },
                { ".", Type::file, 0644, nullptr, Kind::refuse, "", 0 },
                { "./", Type::folder, 0755, nullptr, Kind::refuse, "", 0 },
                { "", Type::file, 0644, nullptr, Kind::refuse, "", 0 },
                { "vst3/Oxbel.vst3/Contents/latest/evil", Type::file, 0644, nullptr, Kind::refuse, "", 0 },
                // Refused: links out of the bundle, or that are the bundle; devices; set-id files.
                { "vst3/Oxbel.vst3/Contents/out", Type::link, 0777, "../../x", Kind::refuse, "", 0 },
                { "vst3/Oxbel.vst3/Contents/abs", Type::link, 0777, "/etc/passwd", Kind::refuse, "", 0 },
                { "vst3/Oxbel.vst3/Contents/mid", Type::link, 0777, "a/../../..", Kind::refuse, "", 0 },
                { "clap/Oxbel.clap", Type::link, 0777, "Other.clap", Kind::refuse, "", 0 },
                { "vst3/Oxbel.vst3/Contents/dev", Type::other, 0644, nullptr, Kind::refuse, "", 0 },
                { "vst3/Oxbel.vst3/Contents/suid", Type::file, 04755, nullptr, Kind::refuse, "", 0 },
                { "vst3/Oxbel.vst3/Contents/sgid", Type::folder, 02755, nullptr, Kind::refuse, "", 0 },
            };

            // One plan serves all rows, as for one package. The row that places the link "latest"
            // must therefore stay above the one that is refused for going through it.
            auto plan = InstallPlan::forBundles (bundles);
            ASSERT_TRUE (plan.has_value());

            for (const auto& c : cases)
            {
                SCOPED_TRACE (c.path);
                InstallPlan::Entry entry;
                entry.path = c.path;
                entry.type = c.type;
                entry.mode = c.mode;
                entry.linkTarget = c.target;
                const auto placed = plan->place (entry);
                EXPECT_EQ (placed.kind, c.kind);

                // Skipped and refused rows are judged by kind alone; their remaining columns are
                // only fillers.
                if (c.kind == Kind::write)
                {
                    EXPECT_EQ (placed.inside, c.inside);
                    EXPECT_EQ (placed.mode, c.writtenMode);
                    // The expected format is the first segment once leading dots and slashes are
                    // gone: "./vst3/Oxbel.vst3/" gives "vst3".
                    const auto format =
                        juce::String (c.path).trimCharactersAtStart ("./").upToFirstOccurrenceOf ("/", false, false);
                    EXPECT_EQ (plan->getBundles()[(size_t) placed.bundle].format, format);
                }
            }
        }

        // Bounded and well-formed before anything else looks at it, and a hard link is never taken.
        TEST (InstallPlan, RefusesLongPathsAndHardLinks)
        {
            auto plan = InstallPlan::forBundles (bundles);
            ASSERT_TRUE (plan.has_value());

            // Varies only the path and the hard-link flag; the other fields keep the defaults of
            // Entry.
            const auto place = [&] (const std::string& path, bool hardLink = false)
            {
                InstallPlan::Entry entry;
                entry.path = path.c_str();
                entry.hardLink = hardLink;
                return plan->place (entry).kind;
            };

            const std::string bundle = "vst3/Oxbel.vst3/";
            // The prefix is 16 bytes, so the padding brings the whole path to exactly
            // maxPathBytes, the longest one taken. The next line is one byte over.
            EXPECT_EQ (place (bundle + std::string (InstallPlan::maxPathBytes - bundle.size(), 'a')), Kind::write);
            EXPECT_EQ (place (bundle + std::string (InstallPlan::maxPathBytes - bundle.size() + 1, 'a')), Kind::refuse);
            EXPECT_EQ (place (std::string (1024 * 1024, 'a')), Kind::refuse);

            std::string deep = bundle;

            // The bundle prefix already has two segments and the final "f" is one more, so
            // counting from 3 adds maxPathSegments - 3 folders and the path lands exactly on the
            // limit. One further "d/" exceeds it.
            for (int i = 3; i < InstallPlan::maxPathSegments; ++i)
                deep += "d/";

            EXPECT_EQ (place (deep + "f"), Kind::write);
            EXPECT_EQ (place (deep + "d/f"), Kind::refuse);
            // The path is an ordinary one inside the bundle, so the flag alone causes the refusal.
            EXPECT_EQ (place (bundle + "x", true), Kind::refuse);

            // Ill-formed UTF-8 names nothing: a lone continuation byte, a cut-off sequence.
            EXPECT_EQ (place (bundle + "a\xaf"), Kind::refuse);
            EXPECT_EQ (place (bundle + "\xc3"), Kind::refuse);
            // Overlong forms (a zero as C0 80), surrogates and what lies past U+10FFFF name nothing
            // either: the framework's strings count them one way and write them another.
            for (const auto* bytes : { "u\xc0\x80x", "\xe0\x80\xafx", "\xed\xa0\x80x", "\xf4\x90\x80\x80x", "\xf8x" })
                EXPECT_EQ (place (bundle + bytes), Kind::refuse) << bytes;
            // Well-formed sequences of four and two bytes pass: the rule is about encoding, not
            // about staying within ASCII.
            EXPECT_EQ (place (bundle + "\xf0\x9f\x8e\xb9"), Kind::write);
            EXPECT_EQ (place (bundle + "caf\xc3\xa9"), Kind::write);
            // The bundle list is held to the same encoding rule as the entries.
            EXPECT_FALSE (InstallPlan::forBundles ({ juce::String::fromUTF8 ("vst3/A.\xafvst3") }).has_value());
        }
    } // namespace
} // namespace vorcenter
