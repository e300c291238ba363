/*
 * Drives Linux installs from archive to plug-in folder in temporary homes: archives are written
 * entry by entry and handed to the installer as open descriptors, then the files, the receipt and
 * the message are compared with what is expected. A refused, failed or cancelled install is judged
 * by a snapshot of the home before and after, and by the absence of staging folders. The receipt
 * ties the parts together: an install writes it, and upgrades, the version probe and the removal
 * script go by it. The last test runs the whole delivery, from a local HTTP server to the plug-in
 * folders.
 */
#include "TestArchives.h"
#include "TestMessageLoop.h"
#include "TestSupport.h"

#include "catalogue/ProductForSystem.h"
#include "desktop/Opener.h"
#include "files/Descriptor.h"
#include "net/Sha256.h"
#include "products/ArchiveInstaller.h"
#include "products/Delivery.h"
#include "products/InstalledProbe.h"
#include "products/LinuxRemovalScript.h"
#include "products/Receipt.h"
#include "products/Versions.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <linux/fs.h>
#include <map>
#include <optional>
#include <set>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <thread>
#include <unistd.h>

namespace vorcenter
{

    // Linux packages: the installer against real archives in a temporary home, the installed-version
    // probe, and the removal script in stand-in terminals.

    namespace
    {
        using Outcome = ArchiveInstaller::Outcome;
        using testing_support::Entry;
        using testing_support::Format;
        using testing_support::writeArchive;

        // The version goes into the JSON unescaped, so it must hold no quote or backslash.
        std::string moduleInfo (const std::string& version)
        {
            return "{\n  \"Name\": \"Oxbel\",\n  \"Version\": \"" + version
                   + "\",\n  \"Factory Info\": { \"Vendor\": \"Vorlane\" }\n}\n";
        }

        // A VST3 bundle with its module info, and a CLAP file: what a maker ships.
        std::vector<Entry> oxbel (const std::string& version, const std::string& prefix = "")
        {
            // Contents, Resources, x86_64-linux and clap are not listed as folders, so the
            // installer has to make them. The file bodies carry the version, which is how the
            // tests tell which release is in place. The CLAP file must stay last: a test that
            // wants a VST3-only package erases the last entry.
            return {
                { prefix + "vst3/", Entry::Type::folder, "", 0755 },
                { prefix + "vst3/Oxbel.vst3/", Entry::Type::folder, "", 0755 },
                { prefix + "vst3/Oxbel.vst3/Contents/Resources/moduleinfo.json", Entry::Type::file,
                  moduleInfo (version) },
                { prefix + "vst3/Oxbel.vst3/Contents/x86_64-linux/Oxbel.so", Entry::Type::file, "ELF " + version,
                  0755 },
                { prefix + "clap/Oxbel.clap", Entry::Type::file, "CLAP " + version, 0755 },
            };
        }

        const juce::StringArray oxbelBundles { "vst3/Oxbel.vst3", "clap/Oxbel.clap" };

        // Compared as whole texts, so a change of the installer's wording has to be made here too.
        const juce::String notAsCatalogued = "install failed - the package is not as the catalogue says";
        const juce::String installedText = "installed - rescan plug-ins in your host";

        // A temporary home with the system's plug-in folders beside it, and the installer for them.
        class LinuxInstallTest : public ::testing::Test
        {
        protected:
            // Every folder the installer gets points into a temporary one. The system's libraries
            // lie in a folder apart from the home, so that a snapshot of each can show a stray
            // write in either.
            LinuxInstallTest()
            {
                folders.home = home.get();
                folders.dataHome = home.get().getChildFile (".local/share");
                folders.systemLibraries = { system.get().getChildFile ("usr/local/lib"),
                                            system.get().getChildFile ("usr/lib") };
            }

            ArchiveInstaller::Result install (const std::vector<Entry>& entries,
                                              const juce::String& version,
                                              const juce::StringArray& bundles = oxbelBundles,
                                              Format format = Format::tarGz,
                                              juce::int64 unpackedLimit = 0,
                                              bool cancelled = false)
            {
                // The name ends in .tar.gz whatever the format is. The installer gets a descriptor
                // and no name, so it has to tell a zip or an xz archive by its bytes.
                const auto file = archives.get().getChildFile ("package-" + juce::String (++made) + ".tar.gz");
                writeArchive (file, format, entries);
                return installFile (file, version, bundles, unpackedLimit, cancelled);
            }

            ArchiveInstaller::Result installFile (const juce::File& file,
                                                  const juce::String& version,
                                                  const juce::StringArray& bundles = oxbelBundles,
                                                  juce::int64 unpackedLimit = 0,
                                                  bool cancelled = false)
            {
                // The descriptor belongs to this helper: opened for one install, lent to the
                // installer through the package, and closed after install has returned.
                const int fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
                EXPECT_GE (fd, 0);
                // An unpackedLimit of 0 does not mean that nothing may be unpacked: the ordinary
                // installs pass 0 and succeed, so the installer then uses a limit of its own.
                ArchiveInstaller::Package package;
                package.fd = fd;
                package.id = "oxb";
                package.version = version;
                package.bundles = bundles;
                package.size = file.getSize();
                package.unpackedLimit = unpackedLimit;
                // With cancelled true the flag is already set before the install begins, which
                // gives the cancelled outcome without any timing.
                std::atomic<bool> cancel { cancelled };
                auto result = ArchiveInstaller (folders).install (package, cancel);
                ::close (fd);
                return result;
            }

            juce::File vst3() const { return home.get().getChildFile (".vst3"); }
            juce::File clap() const { return home.get().getChildFile (".clap"); }

            // A default File stands for the home's VST3 folder. A missing file reads as an empty
            // string, so a bundle that has gone fails the comparison instead of stopping the test.
            juce::String soOf (const juce::File& folder = {}) const
            {
                return (folder == juce::File() ? vst3() : folder)
                    .getChildFile ("Oxbel.vst3/Contents/x86_64-linux/Oxbel.so")
                    .loadFileAsString();
            }

            // Nothing but the plug-ins and the receipt: no staging folder anywhere.
            void expectNoStaging() const
            {
                // Looks at the top level of each format folder only. A folder that doesn't exist
                // gives no entries, so .lv2 can be listed though many tests never make it.
                for (const auto& format : { ".vst3", ".clap", ".lv2" })
                    for (const auto& entry : juce::RangedDirectoryIterator (
                             home.get().getChildFile (format), false,
                             juce::String (ArchiveInstaller::stagingPrefix) + "*", juce::File::findFilesAndDirectories))
                        ADD_FAILURE() << "left behind: " << entry.getFile().getFullPathName();
            }

            Product product (const juce::StringArray& bundles = oxbelBundles) const
            {
                // What the catalogue would say of the installed product. Filling linuxRelease
                // matters: without it the probe does not look in these folders and answers with an
                // empty version.
                Product p;
                p.id = "oxb";
                p.name = "Oxbel";
                p.version = "2.0";
                p.linuxRelease.emplace().bundles = bundles;
                return p;
            }

            testing_support::TempHome home;
            // The packages get a folder of their own, because one written into the home after a
            // snapshot was taken would show up as a change.
            testing_support::TempFolder system, archives;
            PluginFolders folders;
            int made = 0;
        };

        //==============================================================================
        TEST_F (LinuxInstallTest, InstallsEachFormatFromEachKindOfArchive)
        {
            for (const auto format : { Format::tarGz, Format::tarXz, Format::zip })
            {
                SCOPED_TRACE ((int) format);
                // The bundles of the round before go, but its receipt stays. The second and third
                // rounds therefore install over a receipt whose bundles are missing, and must
                // still end with the plain message.
                vst3().deleteRecursively();
                clap().deleteRecursively();

                // Some archivers write "./" in front of every name.
                const auto result =
                    install (oxbel ("1.0", format == Format::tarXz ? "./" : ""), "1.0", oxbelBundles, format);

                EXPECT_EQ (result.outcome, Outcome::installed);
                EXPECT_EQ (result.message(), installedText);
                EXPECT_EQ (soOf(), "ELF 1.0");
                EXPECT_EQ (clap().getChildFile ("Oxbel.clap").loadFileAsString(), "CLAP 1.0");
                // The mask drops the file type and keeps the permission, setuid, setgid and sticky
                // bits. The format folder was deleted above, so this is the mode the installer
                // itself gave it.
                EXPECT_EQ (testing_support::fileMode (vst3()) & 07777, 0755);
                EXPECT_TRUE (clap().getChildFile ("Oxbel.clap").hasWriteAccess());
                // Absolute paths, in the order in which the catalogue names the bundles; the
                // receipt must list the very same ones.
                EXPECT_EQ (result.placed, juce::StringArray (vst3().getChildFile ("Oxbel.vst3").getFullPathName(),
                                                             clap().getChildFile ("Oxbel.clap").getFullPathName()));

                const auto receipt = Receipt::read (folders.receipts(), "oxb");
                ASSERT_TRUE (receipt.has_value());
                EXPECT_EQ (receipt->version, "1.0");
                EXPECT_EQ (receipt->bundles, result.placed);
                // The place is spelled out because installed copies depend on it: with the
                // receipts looked for elsewhere, earlier installs would no longer count as the
                // product's own.
                EXPECT_EQ (folders.receipts().getFullPathName(),
                           home.get().getChildFile (".local/share/Vorlane Center/receipts").getFullPathName());
                expectNoStaging();
            }
        }

        //==============================================================================
        struct HostileCase
        {
            // Also becomes the test's name, so it must be unique and hold only letters, digits and
            // underscores, as googletest demands.
            const char* name;
            std::vector<Entry> entries; // added to a good package
            // Gzipped tar unless a row needs otherwise. The socket row uses a zip, since tar has
            // no entry type for sockets.
            Format format = Format::tarGz;
            // What the catalogue names. Two rows have no hostile entry at all: there the package
            // is good and this list is what doesn't fit it.
            juce::StringArray bundles = oxbelBundles;
        };

        // googletest finds this by the argument's type and uses it in its messages, so it has to
        // stay in the namespace of HostileCase. Without it a row would be printed as raw bytes.
        void PrintTo (const HostileCase& c, std::ostream* os)
        {
            *os << c.name;
        }

        // The escape target of the absolute-path row: beside the home, where the test can look.
        const std::string escapePath = "/tmp/vorlane-install-escape-" + std::to_string (::getpid());

        // A link's target counts from the folder that holds the link. From
        // vst3/Oxbel.vst3/Contents, "../../.." reaches the top of the archive, "../../Tallow.vst3"
        // another bundle, and "Resources/../../../x" ends at vst3/x. Entry names are judged more
        // strictly: "Contents/../Contents/x" would land inside the bundle and is refused all the
        // same.
        const HostileCase hostileCases[] = {
            { "absolute_path", { { escapePath, Entry::Type::file, "x" } } },
            { "dot_dot_at_the_top", { { "../escape", Entry::Type::file, "x" } } },
            { "dot_dot_inside_a_bundle", { { "vst3/Oxbel.vst3/../../escape", Entry::Type::file, "x" } } },
            { "dot_dot_back_into_the_bundle",
              { { "vst3/Oxbel.vst3/Contents/../Contents/x", Entry::Type::file, "x" } } },
            { "character_device", { { "vst3/Oxbel.vst3/Contents/null", Entry::Type::charDevice, "" } } },
            { "block_device", { { "vst3/Oxbel.vst3/Contents/loop", Entry::Type::blockDevice, "" } } },
            { "fifo", { { "vst3/Oxbel.vst3/Contents/pipe", Entry::Type::fifo, "" } } },
            { "socket", { { "vst3/Oxbel.vst3/Contents/socket", Entry::Type::socket, "x" } }, Format::zip },
            { "hard_link",
              { { "vst3/Oxbel.vst3/Contents/hard", Entry::Type::hardLink,
                  "vst3/Oxbel.vst3/Contents/x86_64-linux/Oxbel.so" } } },
            { "link_climbing_out", { { "vst3/Oxbel.vst3/Contents/up", Entry::Type::link, "../../.." } } },
            { "link_to_a_sibling_bundle",
              { { "vst3/Oxbel.vst3/Contents/other", Entry::Type::link, "../../Tallow.vst3" } } },
            { "absolute_link", { { "vst3/Oxbel.vst3/Contents/passwd", Entry::Type::link, "/etc/passwd" } } },
            { "link_climbing_behind_a_name",
              { { "vst3/Oxbel.vst3/Contents/l", Entry::Type::link, "Resources/../../../x" } } },
            { "bundle_that_is_a_link", { { "clap/Oxbel.clap", Entry::Type::link, "Oxbel-1.clap" } } },
            { "file_through_a_link",
              { { "vst3/Oxbel.vst3/Contents/here", Entry::Type::link, "." },
                { "vst3/Oxbel.vst3/Contents/here/x", Entry::Type::file, "x" } } },
            { "setuid", { { "vst3/Oxbel.vst3/Contents/x86_64-linux/helper", Entry::Type::file, "x", 04755 } } },
            { "setgid", { { "vst3/Oxbel.vst3/Contents/x86_64-linux/helper", Entry::Type::file, "x", 02755 } } },
            { "another_bundle", { { "vst3/Tallow.vst3/Contents/x", Entry::Type::file, "x" } } },
            { "a_file_beside_the_format_folders", { { "README.txt", Entry::Type::file, "read me" } } },
            { "a_format_the_catalogue_does_not_name", { { "lv2/Oxbel.lv2/manifest.ttl", Entry::Type::file, "x" } } },
            { "a_file_named_dot", { { ".", Entry::Type::file, "x" } } },
            { "a_file_named_dot_slash_dot", { { "./.", Entry::Type::file, "x" } } },
            { "a_folder_beside_the_bundles", { { "vst3/Other/", Entry::Type::folder, "" } } },
            { "a_named_bundle_missing", {}, Format::tarGz, { "vst3/Oxbel.vst3", "clap/Oxbel.clap", "lv2/Oxbel.lv2" } },
            { "a_bundle_path_that_climbs", {}, Format::tarGz, { "vst3/../Oxbel.vst3", "clap/Oxbel.clap" } },
        };

        // googletest builds the fixture anew for each row, so every hostile package meets a fresh
        // home and no row can hide the damage of another.
        class HostileArchiveTest : public LinuxInstallTest, public ::testing::WithParamInterface<HostileCase>
        {};

        TEST_P (HostileArchiveTest, RefusesTheWholePackageAndChangesNothing)
        {
            // A good 1.0 goes in first, so that a refused 2.0 has bundles and a receipt that it
            // could damage.
            ASSERT_EQ (install (oxbel ("1.0"), "1.0").outcome, Outcome::installed);

            const auto before = testing_support::snapshotOf (home.get());
            const auto beside = testing_support::snapshotOf (system.get());
            const auto& c = GetParam();

            // The hostile entries come first and last, so that neither the order nor a bundle already
            // unpacked matters.
            auto entries = c.entries;
            for (const auto& e : oxbel ("2.0"))
                entries.push_back (e);
            // Links stand only in front. For file_through_a_link the order becomes the link, the
            // file through it, the good entries, and the file through it once more.
            for (const auto& e : c.entries)
                if (e.type != Entry::Type::link && e.type != Entry::Type::hardLink)
                    entries.push_back (e);

            const auto result = install (entries, "2.0", c.bundles, c.format);

            EXPECT_EQ (result.outcome, Outcome::notAsCatalogued);
            EXPECT_EQ (result.message(), notAsCatalogued);
            EXPECT_EQ (testing_support::snapshotOf (home.get()), before);
            EXPECT_EQ (testing_support::snapshotOf (system.get()), beside);
            EXPECT_EQ (soOf(), "ELF 1.0");
            EXPECT_EQ (Receipt::read (folders.receipts(), "oxb")->version, "1.0");
            // The snapshots see only the inside of the home and of the system folder; these two
            // lines look outside, at the absolute target and beside the home.
            EXPECT_FALSE (juce::File (escapePath).exists());
            EXPECT_FALSE (home.get().getParentDirectory().getChildFile ("escape").exists());
            expectNoStaging();
            // If an entry did get out, its file goes now, since the later rows look at the same
            // path and would fail with it.
            juce::File (escapePath).deleteFile();
        }

        INSTANTIATE_TEST_SUITE_P (LinuxInstall,
                                  HostileArchiveTest,
                                  ::testing::ValuesIn (hostileCases),
                                  [] (const ::testing::TestParamInfo<HostileCase>& param)
                                  { return std::string (param.param.name); });

        TEST_F (LinuxInstallTest, RefusesWhatUnpacksPastTheLimitOrIsNoArchive)
        {
            ASSERT_EQ (install (oxbel ("1.0"), "1.0").outcome, Outcome::installed);
            const auto before = testing_support::snapshotOf (home.get());

            // Declared in the header, and only counted as it comes (a zip's own size is not trusted).
            auto big = oxbel ("2.0");
            // 300,000 equal bytes pack down to very little, yet exceed the limit of 256 * 1024 =
            // 262,144 used below. Only a count of the unpacked bytes can refuse them.
            big.push_back (
                { "vst3/Oxbel.vst3/Contents/Resources/big.bin", Entry::Type::file, std::string (300000, 'z') });

            for (const auto format : { Format::tarGz, Format::zip })
                EXPECT_EQ (install (big, "2.0", oxbelBundles, format, 256 * 1024).outcome, Outcome::notAsCatalogued);

            const auto noArchive = archives.get().getChildFile ("not-an-archive.tar.gz");
            // About 15,000 bytes of text under a .tar.gz name: it has to be refused for its
            // content.
            noArchive.replaceWithText (juce::String::repeatedString ("not an archive ", 1000), false, false, "\n");
            EXPECT_EQ (installFile (noArchive, "2.0").outcome, Outcome::notAsCatalogued);

            EXPECT_EQ (testing_support::snapshotOf (home.get()), before);
            expectNoStaging();

            // The real limit: four times the package, at least 8 GiB.
            constexpr juce::int64 gib = 1024 * 1024 * 1024;
            // Four times 1,000 bytes is far below the floor, so 8 GiB holds. Four times 2 GiB is
            // exactly the floor, and 3 GiB is the first of the three sizes to rise above it, with
            // 12 GiB.
            EXPECT_EQ (ArchiveInstaller::unpackedLimitFor (1000), 8 * gib);
            EXPECT_EQ (ArchiveInstaller::unpackedLimitFor (2 * gib), 8 * gib);
            EXPECT_EQ (ArchiveInstaller::unpackedLimitFor (3 * gib), 12 * gib);
        }

        // Runs an install on another thread, cancels it after a while, and says how long it took to stop.
        std::pair<ArchiveInstaller::Result, double>
            cancelAfter (const PluginFolders& folders, const juce::File& file, int milliseconds)
        {
            const int fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
            EXPECT_GE (fd, 0);
            ArchiveInstaller::Package package { fd, "oxb", "2.0", oxbelBundles, file.getSize(), 0 };
            std::atomic<bool> cancel { false };
            // The other thread works on folders, package and cancel of this frame by reference.
            // get() below waits for it, so nothing is closed or destroyed while the install still
            // uses it.
            auto running =
                std::async (std::launch::async, [&] { return ArchiveInstaller (folders).install (package, cancel); });
            std::this_thread::sleep_for (std::chrono::milliseconds (milliseconds));
            // Taken just before the flag is set, so the time returned covers noticing the cancel
            // and also clearing away what was unpacked.
            const auto cancelledAt = juce::Time::getHighResolutionTicks();
            cancel = true;
            auto result = running.get();
            ::close (fd);
            return { result, testing_support::millisecondsSince (cancelledAt) };
        }

        TEST_F (LinuxInstallTest, EachEntryCostsBoundedWorkAndCancelReachesEveryStep)
        {
            ASSERT_EQ (install (oxbel ("1.0"), "1.0").outcome, Outcome::installed);
            const auto before = testing_support::snapshotOf (home.get());

            const auto repeated = [] (const std::string& segment, int times)
            {
                std::string path;
                for (int i = 0; i < times; ++i)
                    path += segment;
                return path;
            };
            const std::string inBundle = "vst3/Oxbel.vst3/Contents/";

            // The limits are 256 segments and 4096 bytes for a path. With three segments in
            // inBundle, 252 folders and the file make 3 + 252 + 1 = 256, and one folder more is
            // refused. inBundle has 25 bytes: 25 + 40 * 100 + 71 = 4096, and one more letter makes
            // 4097. The rows of dots would shrink to a short path if they were simplified first,
            // but are refused as they stand.
            struct Case
            {
                const char* name;
                Entry entry;
                bool installs;
            };

            // inBundle holds three segments.
            const Case cases[] = {
                { "256_segments", { inBundle + repeated ("d/", 252) + "f", Entry::Type::file, "x" }, true },
                { "257_segments", { inBundle + repeated ("d/", 253) + "f", Entry::Type::file, "x" }, false },
                { "4096_bytes",
                  { inBundle + repeated (std::string (99, 'n') + "/", 40) + std::string (71, 'f'), Entry::Type::file,
                    "x" },
                  true },
                { "4097_bytes",
                  { inBundle + repeated (std::string (99, 'n') + "/", 40) + std::string (72, 'f'), Entry::Type::file,
                    "x" },
                  false },
                { "16k_segments", { inBundle + repeated ("d/", 16384) + "f", Entry::Type::file, "x" }, false },
                { "16k_segments_of_dots", { inBundle + repeated ("./", 16384) + "f", Entry::Type::file, "x" }, false },
                { "a_link_target_of_16k_segments",
                  { inBundle + "l", Entry::Type::link, repeated ("./", 16384) + "f" },
                  false },
            };

            for (const auto& c : cases)
            {
                SCOPED_TRACE (c.name);
                auto entries = oxbel ("2.0");
                // A link before the long path, so that the check below links runs too.
                entries.push_back ({ inBundle + "Resources/same", Entry::Type::link, "moduleinfo.json" });
                entries.push_back (c.entry);
                const auto file = archives.get().getChildFile (juce::String (c.name) + ".tar.gz");
                writeArchive (file, Format::tarGz, entries);

                // The clock starts after the archive has been written, so the second allowed
                // covers the installer's work alone: reading, unpacking or refusing, and clearing
                // up.
                const auto started = juce::Time::getHighResolutionTicks();
                const auto result = installFile (file, "2.0");
                EXPECT_LT (testing_support::millisecondsSince (started), 1000.0);
                EXPECT_EQ (result.outcome, c.installs ? Outcome::installed : Outcome::notAsCatalogued);

                if (c.installs)
                {
                    // Puts 1.0 back after an accepted row, so that the one snapshot serves every
                    // row. This upgrade also has to get rid of the long paths that the row just
                    // installed.
                    ASSERT_EQ (install (oxbel ("1.0"), "1.0").outcome, Outcome::installed);
                }

                EXPECT_EQ (testing_support::snapshotOf (home.get()), before);
                expectNoStaging();
            }

            // Cancel reaches every block of a file that unpacks for a long time.
            const auto big = archives.get().getChildFile ("big.tar.gz");
            testing_support::writeTarGzWithLargeFile (big, oxbel ("2.0"), inBundle + "Resources/big.bin", 4095);

            // After 100 ms the install must still be running: had it ended by then, its outcome
            // would be installed and the next line would fail. The file has to be large enough for
            // that on a fast machine.
            const auto [result, stoppedAfter] = cancelAfter (folders, big, 100);
            EXPECT_EQ (result.outcome, Outcome::cancelled);
            EXPECT_LT (stoppedAfter, 1000.0);
            EXPECT_EQ (testing_support::snapshotOf (home.get()), before);
            expectNoStaging();
        }

        TEST_F (LinuxInstallTest, EveryEntryCountsAndFreeSpaceIsKept)
        {
            ASSERT_EQ (install (oxbel ("1.0"), "1.0").outcome, Outcome::installed);
            const auto before = testing_support::snapshotOf (home.get());

            // Named "." its body would be skipped: it refuses the package, however large.
            const auto dot = archives.get().getChildFile ("dot.tar.gz");
            testing_support::writeTarGzWithLargeFile (dot, oxbel ("2.0"), ".", 64);
            EXPECT_EQ (installFile (dot, "2.0", oxbelBundles, 8 << 20).outcome, Outcome::notAsCatalogued);
            EXPECT_EQ (testing_support::snapshotOf (home.get()), before);

            struct statvfs space = {};
            ASSERT_EQ (::statvfs (home.get().getFullPathName().toRawUTF8(), &space), 0);
            // f_bavail counts the blocks that an ordinary user may still take, in units of
            // f_frsize. Both are widened to 64 bits before they are multiplied, so that a large
            // disk doesn't overflow.
            const auto free = (juce::int64) space.f_bavail * (juce::int64) space.f_frsize;

            auto big = oxbel ("2.0");
            // 64 MiB once unpacked but small in the archive, so the rows below depend on the
            // unpacked size and not on that of the package.
            big.push_back (
                { "vst3/Oxbel.vst3/Contents/Resources/big.bin", Entry::Type::file, std::string (64 << 20, 'z') });
            const auto file = archives.get().getChildFile ("big.tar.gz");
            writeArchive (file, Format::tarGz, big);

            struct Case
            {
                const char* name;
                // The space that must remain free on the disk. A floor of free - 1 MiB leaves 1
                // MiB for a package that unpacks to more than 64, so it is refused. The last row
                // leaves half of the free space, which needs a disk with well over 128 MiB free.
                juce::int64 keepFree;
                bool installs;
            };

            // Others may write to the disk or free space on it meanwhile: each row keeps a wide margin.
            const Case cases[] = {
                { "floor_above_the_free_space", free + ((juce::int64) 1 << 30), false },
                { "room_for_less_than_the_package", free - (1 << 20), false },
                { "room_to_spare", free / 2, true },
            };

            for (const auto& c : cases)
            {
                SCOPED_TRACE (c.name);
                const int fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
                // Built by hand because installFile has no parameter for the space to keep free.
                // The 0 before it is the unpacked limit, left to the installer.
                ArchiveInstaller::Package package { fd, "oxb", "2.0", oxbelBundles, file.getSize(), 0, c.keepFree };
                std::atomic<bool> cancel { false };
                const auto result = ArchiveInstaller (folders).install (package, cancel);
                ::close (fd);

                if (c.installs)
                {
                    EXPECT_EQ (result.outcome, Outcome::installed);
                    EXPECT_EQ (soOf(), "ELF 2.0");
                    ASSERT_EQ (install (oxbel ("1.0"), "1.0").outcome, Outcome::installed);
                }
                else
                {
                    EXPECT_EQ (result.outcome, Outcome::notEnoughSpace);
                    EXPECT_EQ (result.message(), "install failed - not enough space in " + vst3().getFullPathName());
                }

                EXPECT_EQ (testing_support::snapshotOf (home.get()), before);
                expectNoStaging();
            }
        }

        //==============================================================================
        TEST_F (LinuxInstallTest, AnUpgradeReplacesEachBundleWholeWithoutAGap)
        {
            auto v1 = oxbel ("1.0");
            // 2.0 doesn't have this file. It would survive if the new bundle were unpacked over
            // the old one, so its absence at the end shows that the bundle was replaced whole.
            v1.push_back ({ "vst3/Oxbel.vst3/Contents/Resources/only-in-1.0.txt", Entry::Type::file, "old" });
            ASSERT_EQ (install (v1, "1.0").outcome, Outcome::installed);

            // A folder of the earlier bundle that its owner can't write into still goes with it.
            ::chmod (vst3().getChildFile ("Oxbel.vst3/Contents/Resources").getFullPathName().toRawUTF8(), 0555);

            // Someone looks at the bundle all the time the upgrade runs: it is never missing.
            std::atomic<bool> done { false };
            std::atomic<int> looks { 0 }, misses { 0 };
            // Looks at the Contents folder and not at the bundle itself, so a bundle that is there
            // but still empty counts as a miss too.
            const auto bundle = vst3().getChildFile ("Oxbel.vst3/Contents").getFullPathName().toStdString();
            std::thread watcher (
                [&]
                {
                    while (! done.load())
                    {
                        struct stat info = {};
                        if (::stat (bundle.c_str(), &info) != 0)
                            ++misses;
                        ++looks;
                    }
                });

            auto v2 = oxbel ("2.0");
            // 4 MiB more to unpack, which gives the watcher time for many looks while the upgrade
            // runs.
            v2.push_back (
                { "vst3/Oxbel.vst3/Contents/Resources/filler.bin", Entry::Type::file, std::string (4 << 20, 'f') });
            const auto result = install (v2, "2.0");
            // Must come before join: the watcher's loop ends only on this flag.
            done = true;
            watcher.join();

            EXPECT_EQ (result.outcome, Outcome::installed);
            EXPECT_EQ (soOf(), "ELF 2.0");
            EXPECT_EQ (clap().getChildFile ("Oxbel.clap").loadFileAsString(), "CLAP 2.0");
            EXPECT_FALSE (vst3().getChildFile ("Oxbel.vst3/Contents/Resources/only-in-1.0.txt").exists());
            EXPECT_EQ (Receipt::read (folders.receipts(), "oxb")->version, "2.0");
            // Without a single look, no misses would prove nothing.
            EXPECT_GT (looks.load(), 0);
            EXPECT_EQ (misses.load(), 0);
            expectNoStaging();
        }

        // Made unmovable for whoever runs the test: root moves anything but an immutable folder.
        class ScopedUnmovable
        {
        public:
            // Moving a folder to another parent rewrites its ".." entry, so an ordinary user needs
            // write permission on the folder itself, and mode 0555 takes that away. Root passes
            // over permission bits, hence the immutable flag for root.
            explicit ScopedUnmovable (const juce::File& f) : folder (f)
            {
                if (::geteuid() == 0)
                    immutable = setImmutable (true);
                else
                    ::chmod (folder.getFullPathName().toRawUTF8(), 0555);
            }

            // The flag goes before the mode, because an immutable folder refuses a chmod. Both
            // have to be undone, or the temporary home could not be cleared away.
            ~ScopedUnmovable()
            {
                if (immutable)
                    setImmutable (false);
                ::chmod (folder.getFullPathName().toRawUTF8(), 0755);
            }

            // False only for root where the flag could not be set, for example on a file system
            // without it. The test then has no obstacle to try and skips itself.
            bool works() const { return ::geteuid() != 0 || immutable; }

        private:
            bool setImmutable (bool on) const
            {
                const int fd = ::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                int flags = 0;
                // FS_IOC_SETFLAGS replaces the whole set, so the flags are read first and written
                // back with one bit changed. A failed open or read stops the chain before anything
                // is written.
                const auto ok = fd >= 0 && ::ioctl (fd, FS_IOC_GETFLAGS, &flags) == 0
                                && ::ioctl (fd, FS_IOC_SETFLAGS,
                                            &(flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL)))
                                       == 0;
                if (fd >= 0)
                    ::close (fd);
                return ok;
            }

            juce::File folder;
            // Set only when the flag really took, so that the destructor clears no more than the
            // constructor set.
            bool immutable = false;
        };

        TEST_F (LinuxInstallTest, ADestinationThatCantBeWrittenPutsEveryEarlierBundleBack)
        {
            const juce::StringArray bundles { "vst3/Oxbel.vst3", "vst3/Tallow.vst3" };
            auto v1 = oxbel ("1.0");
            // Takes off the CLAP file, the last entry of oxbel(). This test's catalogue names two
            // VST3 bundles, and a file outside them would have the package refused.
            v1.erase (v1.end() - 1);
            v1.push_back ({ "vst3/Tallow.vst3/Contents/t", Entry::Type::file, "T 1.0" });
            ASSERT_EQ (install (v1, "1.0", bundles).outcome, Outcome::installed);
            const auto before = testing_support::snapshotOf (home.get());

            auto v2 = oxbel ("2.0");
            v2.erase (v2.end() - 1);
            v2.push_back ({ "vst3/Tallow.vst3/Contents/t", Entry::Type::file, "T 2.0" });

            {
                // Oxbel goes in first; Tallow's earlier bundle can't be moved.
                const ScopedUnmovable unmovable (vst3().getChildFile ("Tallow.vst3"));

                // The skip leaves the test from inside this block, and the destructor still
                // restores the folder on the way out.
                if (! unmovable.works())
                    GTEST_SKIP() << "this file system can't make a folder immutable";

                const auto result = install (v2, "2.0", bundles);
                EXPECT_EQ (result.outcome, Outcome::cannotWrite);
                EXPECT_EQ (result.message(), "install failed - couldn't write to " + vst3().getFullPathName());
            }

            // Compared after the block has closed: inside it the folder still has the changed mode
            // or flag, which is the test's doing and not the installer's.
            EXPECT_EQ (testing_support::snapshotOf (home.get()), before);
            EXPECT_EQ (soOf(), "ELF 1.0");
            expectNoStaging();

            // A format folder that can't be made: nothing is unpacked anywhere.
            clap().deleteRecursively();
            clap().replaceWithText ("not a folder", false, false, "\n");
            const auto result = install (oxbel ("2.0"), "2.0");
            EXPECT_EQ (result.outcome, Outcome::cannotWrite);
            EXPECT_EQ (result.message(), "install failed - couldn't write to " + clap().getFullPathName());
            EXPECT_EQ (soOf(), "ELF 1.0");
            expectNoStaging();
        }

        TEST_F (LinuxInstallTest, ACancelledInstallLeavesTheEarlierBundles)
        {
            ASSERT_EQ (install (oxbel ("1.0"), "1.0").outcome, Outcome::installed);
            const auto before = testing_support::snapshotOf (home.get());

            EXPECT_EQ (install (oxbel ("2.0"), "2.0", oxbelBundles, Format::tarGz, 0, true).outcome,
                       Outcome::cancelled);
            EXPECT_EQ (testing_support::snapshotOf (home.get()), before);

            // Cancelled while it unpacks: whichever moment it lands on, the earlier bundles or the new ones.
            auto v2 = oxbel ("2.0");
            // 64 MiB, meant to keep the installer unpacking for longer than the 20 ms before the
            // cancel.
            v2.push_back (
                { "vst3/Oxbel.vst3/Contents/Resources/filler.bin", Entry::Type::file, std::string (64 << 20, 'f') });
            const auto file = archives.get().getChildFile ("big.tar.gz");
            writeArchive (file, Format::tarGz, v2);
            const int fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
            ArchiveInstaller::Package package { fd, "oxb", "2.0", oxbelBundles, file.getSize(), 0 };
            std::atomic<bool> cancel { false };
            auto running =
                std::async (std::launch::async, [&] { return ArchiveInstaller (folders).install (package, cancel); });
            std::this_thread::sleep_for (std::chrono::milliseconds (20));
            cancel = true;
            // get() waits until the other thread has finished with the descriptor; closing it
            // earlier would pull the package away from a running install.
            const auto outcome = running.get().outcome;
            ::close (fd);

            // The machine's speed decides which branch runs, so both are accepted. A mixture of
            // versions or any other outcome fails in either.
            if (outcome == Outcome::cancelled)
            {
                EXPECT_EQ (testing_support::snapshotOf (home.get()), before);
            }
            else
            {
                EXPECT_EQ (outcome, Outcome::installed);
                EXPECT_EQ (soOf(), "ELF 2.0");
            }

            expectNoStaging();
        }

        // The process's working folder and umask, set for one test and put back.
        class ScopedWorkingFolderAndUmask
        {
        public:
            // Working folder and umask belong to the whole process, so later tests would inherit
            // them. umask returns the mask it replaces, so a single call both sets the new one and
            // saves the old.
            ScopedWorkingFolderAndUmask (const juce::File& folder, mode_t mask)
                : earlier (juce::File::getCurrentWorkingDirectory()), earlierMask (::umask (mask))
            {
                folder.setAsCurrentWorkingDirectory();
            }

            ~ScopedWorkingFolderAndUmask()
            {
                earlier.setAsCurrentWorkingDirectory();
                ::umask (earlierMask);
            }

        private:
            juce::File earlier;
            mode_t earlierMask;
        };

        TEST_F (LinuxInstallTest, UnpackingTouchesNothingOutsideItsStagingAndIgnoresTheUsersUmask)
        {
            // An application started from a desktop works in the home; a bundle of the same name lies there.
            testing_support::TempFolder working;
            // Bears the name of the bundle that the installer handles. If the installer used a
            // path relative to the working folder, it would reach this one. Its time is set an
            // hour back, so that a touch shows.
            const auto lookalike = working.get().getChildFile ("Oxbel.vst3");
            ASSERT_TRUE (lookalike.createDirectory());
            const auto lookalikeTime = juce::Time::getCurrentTime() - juce::RelativeTime::hours (1);
            ASSERT_TRUE (lookalike.setLastModificationTime (lookalikeTime));
            // Declared after working and so destroyed before it: the process leaves the folder
            // before that is deleted. Mask 002 lets the group's write bit through, so the
            // archive's 0664 and 0775 would reach the disk unless the installer sets the modes
            // itself.
            const ScopedWorkingFolderAndUmask scoped (working.get(), 002);

            // Folders the archive doesn't list are made by the unpacker on the way.
            const std::vector<Entry> v1 {
                { "vst3/Oxbel.vst3/Contents/Resources/moduleinfo.json", Entry::Type::file, moduleInfo ("1.0"), 0664 },
                { "vst3/Oxbel.vst3/Contents/x86_64-linux/Oxbel.so", Entry::Type::file, "ELF 1.0", 0775 },
                { "clap/Oxbel.clap", Entry::Type::file, "CLAP 1.0", 0755 },
            };

            // Refused after a bundle has begun, refused for what it is, installed, and cancelled mid-way.
            auto refusedLate = oxbel ("1.0");
            // Comes last, after whole bundles, so the refusal falls when unpacking is well under
            // way.
            refusedLate.push_back ({ "README.txt", Entry::Type::file, "read me" });
            auto refusedType = oxbel ("1.0");
            refusedType.push_back ({ "vst3/Oxbel.vst3/Contents/pipe", Entry::Type::fifo, "" });

            for (const auto& entries : { refusedLate, refusedType })
                EXPECT_EQ (install (entries, "1.0").outcome, Outcome::notAsCatalogued);

            EXPECT_EQ (install (v1, "1.0").outcome, Outcome::installed);

            auto big = oxbel ("2.0");
            big.push_back (
                { "vst3/Oxbel.vst3/Contents/Resources/filler.bin", Entry::Type::file, std::string (16 << 20, 'f') });
            // An entry after the large file, so that a cancel during the file leaves something
            // that must not be unpacked any more.
            big.push_back ({ "vst3/Oxbel.vst3/Contents/Resources/after.txt", Entry::Type::file, "x" });
            const auto file = archives.get().getChildFile ("big.tar.gz");
            writeArchive (file, Format::tarGz, big);
            const int fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
            ArchiveInstaller::Package package { fd, "oxb", "2.0", oxbelBundles, file.getSize(), 0 };
            std::atomic<bool> cancel { false };
            auto running =
                std::async (std::launch::async, [&] { return ArchiveInstaller (folders).install (package, cancel); });
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
            cancel = true;
            // The outcome is left open on purpose: the checks below must hold whether the cancel
            // came in time or not.
            running.get();
            ::close (fd);

            EXPECT_EQ (juce::File::getCurrentWorkingDirectory(), working.get());
            // Compared in whole seconds, since a file time may lose its milliseconds on the way to
            // the disk and back.
            EXPECT_EQ (lookalike.getLastModificationTime().toMilliseconds() / 1000,
                       lookalikeTime.toMilliseconds() / 1000);
            EXPECT_EQ (juce::File (escapePath).exists(), false);

            // Whichever version is there now, its folders are 0755 and its files 0644 or 0755.
            for (const auto& entry : juce::RangedDirectoryIterator (vst3().getChildFile ("Oxbel.vst3"), true, "*",
                                                                    juce::File::findFilesAndDirectories))
            {
                // Under the mask of 002, an archive mode of 0664 has to end as 0644 and 0775 as
                // 0755.
                const auto mode = testing_support::fileMode (entry.getFile()) & 07777;
                SCOPED_TRACE (entry.getFile().getFullPathName());

                if (entry.isDirectory())
                    EXPECT_EQ (mode, 0755);
                else
                    EXPECT_TRUE (mode == 0644 || mode == 0755) << std::oct << mode;
            }

            expectNoStaging();
        }

        // Only what this product's receipt lists is replaced. Anything else that stands in a bundle's
        // place is moved aside whole, never deleted, and the card says where; a format folder that
        // others can write, or a link on the way to a nested bundle, refuses the install.
        TEST_F (LinuxInstallTest, ABundleThatIsNotOursIsMovedAsideNeverDeleted)
        {
            // Points the environment to the same place as folders.dataHome, so that code that asks
            // the environment and code that is given the folders agree.
            testing_support::ScopedEnv data ("XDG_DATA_HOME", folders.dataHome.getFullPathName());
            // A bundle of the same name without a receipt: nothing says that this product put it
            // there.
            const auto theirs = vst3().getChildFile ("Oxbel.vst3/Contents/theirs.txt");
            ASSERT_TRUE (theirs.getParentDirectory().createDirectory());
            ASSERT_TRUE (theirs.replaceWithText ("another vendor's"));

            const auto first = install (oxbel ("1.0"), "1.0");
            ASSERT_EQ (first.outcome, Outcome::installed);
            ASSERT_NE (first.replacedFolder, juce::File());
            EXPECT_TRUE (first.replacedFolder.isAChildOf (folders.dataHome.getChildFile ("Vorlane Center/replaced")));
            EXPECT_EQ (first.message(), "installed - the earlier copy is in " + first.replacedFolder.getFullPathName());
            // The copy keeps its place below the format's name, as in vst3/Oxbel.vst3, so the user
            // can tell where it came from.
            EXPECT_EQ (first.replacedFolder.getChildFile ("vst3/Oxbel.vst3/Contents/theirs.txt").loadFileAsString(),
                       "another vendor's");
            EXPECT_EQ (soOf(), "ELF 1.0");
            EXPECT_FALSE (theirs.exists());

            // Ours now: the upgrade replaces it and sets nothing aside.
            const auto second = install (oxbel ("2.0"), "2.0");
            ASSERT_EQ (second.outcome, Outcome::installed);
            // A default File means that nothing was moved aside. The receipt written by the first
            // install is what makes the difference here.
            EXPECT_EQ (second.replacedFolder, juce::File());
            EXPECT_EQ (second.message(), installedText);
            EXPECT_EQ (soOf(), "ELF 2.0");

            // Another product's receipt doesn't make it ours.
            Receipt { "other", "1.0", { vst3().getChildFile ("Oxbel.vst3").getFullPathName() } }.write (
                folders.receipts());
            // The bundle now stands in place with only the other product's receipt naming it. The
            // install has to go by its own id and moves the bundle aside.
            Receipt::fileFor (folders.receipts(), "oxb").deleteFile();
            EXPECT_NE (install (oxbel ("3.0"), "3.0").replacedFolder, juce::File());
            expectNoStaging();

            // A folder others can write: refused before anything is unpacked.
            const auto before = testing_support::snapshotOf (home.get());
            ::chmod (clap().getFullPathName().toRawUTF8(), 0777);
            // The outcome is kept and the mode put back before anything is checked, so the
            // snapshot below compares the folder as it was.
            const auto shared = install (oxbel ("4.0"), "4.0");
            ::chmod (clap().getFullPathName().toRawUTF8(), 0755);
            EXPECT_EQ (shared.outcome, Outcome::writableByOthers);
            EXPECT_EQ (shared.message(), "install failed - " + clap().getFullPathName() + " is writable by others");
            EXPECT_EQ (testing_support::snapshotOf (home.get()), before);

            // A link on the way to a nested bundle is never followed.
            testing_support::TempFolder elsewhere;
            // Makes .vst3/Vorlane a link to a folder outside the home. The nested bundle
            // vst3/Vorlane/Oxbel.vst3 would land there if the link were followed.
            ASSERT_TRUE (elsewhere.get().createSymbolicLink (vst3().getChildFile ("Vorlane"), true));
            const std::vector<Entry> nested {
                { "vst3/Vorlane/Oxbel.vst3/Contents/x86_64-linux/Oxbel.so", Entry::Type::file, "ELF 5.0", 0755 },
            };
            const auto linked = install (nested, "5.0", { "vst3/Vorlane/Oxbel.vst3" });
            // Which failure it is stays open; what counts is that the install doesn't succeed and
            // that nothing appears behind the link.
            EXPECT_NE (linked.outcome, Outcome::installed);
            EXPECT_FALSE (elsewhere.get().getChildFile ("Oxbel.vst3").exists());
            expectNoStaging();
        }

        // An upgrade of two bundles in two formats, killed at random moments from its start to its
        // end: after each restart both bundles are wholly of one version, and the receipt says which.
        TEST_F (LinuxInstallTest, AnUpgradeKilledAtAnyMomentIsWhollyOldOrWhollyNew)
        {
            testing_support::ScopedEnv data ("XDG_DATA_HOME", folders.dataHome.getFullPathName());
            // vst3Version compares its count with this number, so a bundle that lacks even one
            // file reads as mixed. 400 files of about 8 KiB come to some 3.2 MB, spread over many
            // separate writes.
            constexpr int files = 400;

            const auto release = [&] (const juce::String& version)
            {
                // Every file starts with its version and a space, so the version can be read from
                // any one of them. The letters that follow only give it size.
                std::vector<Entry> entries { { "vst3/Oxbel.vst3/", Entry::Type::folder, "", 0755 } };

                for (int i = 0; i < files; ++i)
                    entries.push_back ({ "vst3/Oxbel.vst3/Contents/Resources/part" + std::to_string (i),
                                         Entry::Type::file,
                                         (version + " ").toStdString() + std::string (8192, (char) ('a' + i % 26)) });

                entries.push_back ({ "clap/Oxbel.clap", Entry::Type::file, ("CLAP " + version).toStdString(), 0755 });
                const auto file = archives.get().getChildFile ("oxbel-" + version + ".tar.gz");
                writeArchive (file, Format::tarGz, entries);
                return file;
            };

            // Both archives are written once, before the first run, so that writing them takes no
            // part in the measured time.
            const std::map<juce::String, juce::File> packages { { "1.0", release ("1.0") },
                                                                { "2.0", release ("2.0") } };
            ASSERT_EQ (installFile (packages.at ("1.0"), "1.0").outcome, Outcome::installed);

            // The version every file of the vst3 bundle holds, or "mixed".
            const auto vst3Version = [&]
            {
                juce::StringArray seen;
                int count = 0;

                for (const auto& entry : juce::RangedDirectoryIterator (vst3().getChildFile ("Oxbel.vst3"), true))
                {
                    seen.addIfNotAlreadyThere (
                        entry.getFile().loadFileAsString().upToFirstOccurrenceOf (" ", false, false));
                    ++count;
                }

                // One version in all files and none missing, or "mixed". A bundle that isn't there
                // at all has a count of 0 and is mixed too.
                return seen.size() == 1 && count == files ? seen[0] : juce::String ("mixed");
            };

            // Whether a staging holds a journal: the bundles are about to move, or moving.
            const auto journalWritten = [&]
            {
                for (const auto& entry :
                     juce::RangedDirectoryIterator (vst3(), false, juce::String (ArchiveInstaller::stagingPrefix) + "*",
                                                    juce::File::findDirectories))
                    if (entry.getFile().getChildFile ("journal").existsAsFile())
                        return true;

                return false;
            };

            // Runs an install and kills it after killAfterMs, or that many microseconds after its
            // journal appears. True when it had ended by itself.
            const auto run = [&] (const juce::String& version, double killAfterMs, int afterJournalUs = -1)
            {
                // A process of its own, because the kill has to strike the installer without a
                // chance to clear up, which can't be done to a thread of the test.
                juce::ChildProcess runner;
                juce::StringArray command { VORLANE_INSTALL_RUNNER, packages.at (version).getFullPathName(), "oxb",
                                            version };
                command.addArray (oxbelBundles);
                // With flags of 0 no output is collected, so there is no pipe that could fill up
                // and hold the runner back.
                EXPECT_TRUE (runner.start (command, 0));
                const auto started = juce::Time::getMillisecondCounterHiRes();
                const auto elapsed = [&] { return juce::Time::getMillisecondCounterHiRes() - started; };

                if (afterJournalUs >= 0)
                {
                    // Spins without sleeping: the bundles move within a short time after the
                    // journal appears, and a pause of a millisecond could miss it. It ends as well
                    // when the runner is done, or after 20 seconds.
                    while (runner.isRunning() && ! journalWritten() && elapsed() < 20000)
                    {}

                    const auto seen = juce::Time::getMillisecondCounterHiRes();

                    // The delay is in microseconds and the clock in milliseconds: 1500 gives 1.5.
                    while (runner.isRunning()
                           && juce::Time::getMillisecondCounterHiRes() - seen < afterJournalUs / 1000.0)
                    {}
                }
                else
                {
                    while (runner.isRunning() && elapsed() < killAfterMs)
                        juce::Thread::sleep (1);
                }

                // Must be asked before the kill, after which no runner is running. One that ends
                // between the two lines counts as cut off; what it left on the disk is checked
                // just the same.
                const auto finished = ! runner.isRunning();
                runner.kill();
                // Waits until the process is really gone, so that it changes no file while the
                // checks read them.
                runner.waitForProcessToFinish (5000);
                return std::make_pair (finished, elapsed());
            };

            // An uncut upgrade and back, for how long one takes.
            const auto whole = run ("2.0", 60000.0);
            ASSERT_TRUE (whole.first);
            ASSERT_EQ (vst3Version(), "2.0");
            ASSERT_TRUE (run ("1.0", 60000.0).first);
            ASSERT_EQ (vst3Version(), "1.0");

            // A fixed seed gives the same series of delays in each run, though where they fall in
            // the install still depends on the machine.
            juce::Random random (20261217);
            auto current = juce::String ("1.0");
            int cutOff = 0, journalled = 0, completed = 0;

            for (int round = 0; round < 40; ++round)
            {
                // Always the version that isn't in place. After a round that left the old one, the
                // same change is tried again.
                const auto next = current == "1.0" ? juce::String ("2.0") : juce::String ("1.0");
                // Half anywhere in the run; half within a few milliseconds of the journal, while the
                // bundles move.
                const auto ended = round % 2 == 0 ? run (next, whole.second * random.nextDouble()).first
                                                  : run (next, 0, random.nextInt (3000)).first;
                // Has to be read before clearLeftovers, which takes the staging and its journal
                // away.
                journalled += ! ended && journalWritten() ? 1 : 0;

                // Plays the part of the restart: with a journal it must bring both bundles and the
                // receipt to one version, and without one it only clears up.
                ArchiveInstaller (folders).clearLeftovers();

                const auto bundle = vst3Version();
                const auto receipt = Receipt::read (folders.receipts(), "oxb");
                SCOPED_TRACE ("round " + juce::String (round) + ": " + current + " to " + next + ", found " + bundle);
                // Either version is right, but "mixed" is neither. The CLAP file and the receipt
                // must then agree with whichever was found.
                ASSERT_TRUE (bundle == current || bundle == next);
                EXPECT_EQ (clap().getChildFile ("Oxbel.clap").loadFileAsString(), "CLAP " + bundle);
                ASSERT_TRUE (receipt.has_value());
                EXPECT_EQ (receipt->version, bundle);
                expectNoStaging();

                completed += ended ? 1 : 0;
                cutOff += ended ? 0 : 1;
                current = bundle;
            }

            // Guards against a run that proves little: at least half of the 40 rounds must have
            // been cut off, and at least 5 of them with a journal on the disk.
            EXPECT_GE (cutOff, 20);
            EXPECT_GE (journalled, 5);
            std::printf ("kills: %d cut off (%d while the bundles moved), %d had ended; a whole upgrade took %.0f ms\n",
                         cutOff, journalled, completed, whole.second);
        }

        // A staging without a journal was cut off before anything moved: it goes, however deep, and
        // the bundles in place stay as they are.
        TEST_F (LinuxInstallTest, LeftoversWithoutAJournalGoAndTheBundlesStay)
        {
            ASSERT_EQ (install (oxbel ("1.0"), "1.0").outcome, Outcome::installed);

            // Named as the installer names its stagings, but made by hand and without a journal.
            // The second one lies in the CLAP folder, so every format folder has to be searched.
            const auto staging = vst3().getChildFile (juce::String (ArchiveInstaller::stagingPrefix) + "cut-off");
            ASSERT_TRUE (staging.getChildFile ("new/Oxbel.vst3/Contents").createDirectory());
            const auto clapStaging = clap().getChildFile (juce::String (ArchiveInstaller::stagingPrefix) + "other");
            ASSERT_TRUE (clapStaging.getChildFile ("new/Oxbel.clap").create());

            // Deeper than any process may hold descriptors open, let alone stack frames.
            {
                // Goes down by descriptor, each level made relative to the one above. A path of
                // 32,768 times "d/" would be 65,536 bytes, far beyond the 4,096 that Linux takes
                // in one call.
                Descriptor level (::open (staging.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY));

                for (int depth = 0; depth < 32768 && level.isOpen(); ++depth)
                {
                    ASSERT_EQ (::mkdirat (level.get(), "d", 0700), 0) << depth;
                    level = Descriptor (::openat (level.get(), "d", O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
                }

                // A level that failed to open ends the loop quietly; this line turns that into a
                // failure, so the test can't pass with a shallow tree.
                ASSERT_TRUE (level.isOpen());
            }

            ArchiveInstaller (folders).clearLeftovers();

            EXPECT_EQ (soOf(), "ELF 1.0");
            EXPECT_EQ (clap().getChildFile ("Oxbel.clap").loadFileAsString(), "CLAP 1.0");
            expectNoStaging();
        }

        //==============================================================================
        TEST (LinuxRelease, TheLinuxKeysTakeThePlaceOfTheTopLevelOnesOnLinux)
        {
            // Three products: one with a whole "linux" object, one whose "linux" is a string, and
            // one whose "linux" members have the wrong form. The Linux values differ from the
            // top-level ones, so a mix-up of the two shows.
            const auto catalogue = parseCatalogue (R"({"products": [
            {"id": "oxb", "version": "2.0", "pkgUrl": "https://v/Oxbel.pkg", "pkgSha256": "AA", "pkgSize": 10,
             "bundle": "Audio/Plug-Ins/VST3/Oxbel.vst3",
             "linux": {"pkgUrl": "https://v/Oxbel.tar.gz", "pkgSha256": "BB", "pkgSize": 20,
                       "demoUrl": "https://v/Demo.tar.xz", "demoSha256": "CC", "demoSize": 30,
                       "uninstallUrl": "https://v/u.sh", "uninstallSha256": "DD", "uninstallSize": 40,
                       "filesUrl": "https://v/Oxbel.files.json", "filesSha256": "EE", "filesSize": 50,
                       "bundles": ["vst3/Oxbel.vst3", "clap/Oxbel.clap", 5]}},
            {"id": "tal", "version": "1.0", "pkgUrl": "https://v/Tallow.pkg", "filesUrl": "https://v/top.json",
             "linux": "not an object"},
            {"id": "frn", "version": "1.0", "linux": {"pkgSize": -3, "bundles": "vst3/Ferrin.vst3"}}
        ]})");

            ASSERT_EQ (catalogue.products.size(), 3u);
            const auto& oxb = catalogue.products[0];
            ASSERT_TRUE (oxb.linuxRelease.has_value());
            // The number 5 in the list is kept as the text "5" and not dropped; bundleFormat is
            // what judges a path later.
            EXPECT_EQ (oxb.linuxRelease->bundles, juce::StringArray ("vst3/Oxbel.vst3", "clap/Oxbel.clap", "5"));

            const auto onLinux = withLinuxRelease (oxb);
            EXPECT_EQ (onLinux.downloads.package.url, "https://v/Oxbel.tar.gz");
            // Digests come out in lower case, BB as bb, so that they can be compared with computed
            // ones as plain text.
            EXPECT_EQ (onLinux.downloads.package.sha256, "bb");
            EXPECT_EQ (onLinux.downloads.package.size, 20);
            EXPECT_EQ (onLinux.downloads.demo.url, "https://v/Demo.tar.xz");
            EXPECT_EQ (onLinux.downloads.demo.sha256, "cc");
            EXPECT_EQ (onLinux.downloads.demo.size, 30);
            EXPECT_EQ (onLinux.downloads.uninstaller.url, "https://v/u.sh");
            EXPECT_EQ (onLinux.downloads.uninstaller.sha256, "dd");
            EXPECT_EQ (onLinux.downloads.uninstaller.size, 40);
            EXPECT_EQ (onLinux.downloads.files.url, "https://v/Oxbel.files.json");
            EXPECT_EQ (onLinux.downloads.files.sha256, "ee");
            EXPECT_EQ (onLinux.downloads.files.size, 50);
            // Only the downloads are exchanged; the top-level bundle path stays as the catalogue
            // gives it.
            EXPECT_EQ (onLinux.bundle, oxb.bundle);

            // On Linux the "linux" object wins; a product without one keeps its own downloads.
            EXPECT_EQ (forThisSystem (oxb).downloads.package.url, "https://v/Oxbel.tar.gz");
            EXPECT_FALSE (catalogue.products[1].linuxRelease.has_value());
            EXPECT_EQ (forThisSystem (catalogue.products[1]).downloads.package.url, "https://v/Tallow.pkg");

            // A file list belongs to a Linux release alone.
            EXPECT_TRUE (oxb.downloads.files.url.isEmpty());
            EXPECT_TRUE (catalogue.products[1].downloads.files.url.isEmpty());

            // Forgiving: a size that is not a positive whole number is none, bundles that are no list are none.
            ASSERT_TRUE (catalogue.products[2].linuxRelease.has_value());
            EXPECT_EQ (catalogue.products[2].linuxRelease->downloads.package.size, 0);
            EXPECT_TRUE (catalogue.products[2].linuxRelease->bundles.isEmpty());
        }

        TEST (LinuxRelease, BundlePathsMustStayInTheirFormatFolder)
        {
            // A good path has a known format in exact lower case, may have folders between, and
            // ends in a name with that format's extension. "vst3/.vst3" has an extension but no
            // name, "vst3/Oxbel" a name without one, and a doubled or closing slash leaves an
            // empty segment. Dot segments, backslashes and control characters are refused as well.
            const struct
            {
                const char* path;
                // What bundleFormat returns: the format's folder, or an empty string for a path
                // that must not be used.
                const char* format;
            } cases[] = {
                { "vst3/Oxbel.vst3", "vst3" },
                { "clap/Oxbel.clap", "clap" },
                { "lv2/Oxbel.lv2", "lv2" },
                { "vst3/Vorlane/Oxbel.vst3", "vst3" },
                { "/vst3/Oxbel.vst3", "" },
                { "~/.vst3/Oxbel.vst3", "" },
                { "vst3/../Oxbel.vst3", "" },
                { "vst3/./Oxbel.vst3", "" },
                { "vst3//Oxbel.vst3", "" },
                { "vst3/Oxbel.vst3/", "" },
                { "vst3", "" },
                { "vst3/Oxbel", "" },
                { "vst3/.vst3", "" },
                { "vst/Oxbel.vst", "" },
                { "VST3/Oxbel.vst3", "" },
                { "vst3/Ox\nbel.vst3", "" },
                { "vst3\\Oxbel.vst3", "" },
                { "", "" },
            };

            for (const auto& c : cases)
                EXPECT_EQ (bundleFormat (c.path), c.format) << c.path;
        }

        //==============================================================================
        // Writes a moduleinfo.json (or whatever the case puts there) into a VST3 folder.
        juce::File moduleInfoIn (const juce::File& vst3Folder)
        {
            // Makes the folders on the way but leaves the path itself to the caller, who may put a
            // file, a fifo, a link or a folder there.
            const auto file = vst3Folder.getChildFile ("Oxbel.vst3/Contents/Resources/moduleinfo.json");
            file.getParentDirectory().createDirectory();
            return file;
        }

        TEST_F (LinuxInstallTest, TheInstalledVersionComesFromTheReceiptWhileItsBundlesAreThere)
        {
            const auto p = product();
            EXPECT_EQ (installedLinuxVersion (p, folders), "");

            ASSERT_EQ (install (oxbel ("2.0"), "2.0").outcome, Outcome::installed);
            EXPECT_EQ (installedLinuxVersion (p, folders), "2.0");

            // The receipt wins over what the bundle says of itself...
            moduleInfoIn (vst3()).replaceWithText (moduleInfo ("1.9"), false, false, "\n");
            EXPECT_EQ (installedLinuxVersion (p, folders), "2.0");

            // ...until one of its bundles is gone.
            clap().getChildFile ("Oxbel.clap").deleteFile();
            // The receipt file is still there, but with the CLAP file gone it no longer counts.
            // The answer then comes from the VST3 bundle's module info, which was set to 1.9
            // above.
            EXPECT_EQ (installedLinuxVersion (p, folders), "1.9");

            vst3().getChildFile ("Oxbel.vst3").deleteRecursively();
            EXPECT_EQ (installedLinuxVersion (p, folders), "");

            // A product without a "linux" object is not looked for here.
            auto plain = p;
            // Without its "linux" part the product gives no version, though a readable module info
            // has just been put back.
            plain.linuxRelease.reset();
            moduleInfoIn (vst3()).replaceWithText (moduleInfo ("1.9"), false, false, "\n");
            EXPECT_EQ (installedLinuxVersion (plain, folders), "");
        }

        // A receipt is read strictly; one that isn't whole, isn't ours or is built to exhaust the reader
        // is no receipt, and the product reads as not installed.
        TEST_F (LinuxInstallTest, AHostileReceiptIsNoReceipt)
        {
            ASSERT_EQ (install (oxbel ("2.0"), "2.0").outcome, Outcome::installed);
            const auto file = Receipt::fileFor (folders.receipts(), "oxb");
            // Kept so that rows can be made from it by one small edit. Such a row differs from a
            // good receipt in a single point, and that point must be enough to refuse it.
            const auto genuine = file.loadFileAsString();
            vst3().getChildFile ("Oxbel.vst3").deleteRecursively(); // nothing but the receipt tells a version

            const struct
            {
                // The nested rows are aimed at a reader that calls itself for each level: tens of
                // thousands of levels would use up its stack. The others are a wrong id, a version
                // that isn't text, a missing end, and a comma that JSON doesn't allow.
                const char* what;
                juce::String text;
            } cases[] = {
                { "65,536 open brackets", juce::String::repeatedString ("[", 65536) },
                { "nested 65,536 deep and closed",
                  juce::String::repeatedString ("[", 65536) + juce::String::repeatedString ("]", 65536) },
                { "objects nested deep",
                  juce::String::repeatedString ("{\"a\":", 20000) + "1" + juce::String::repeatedString ("}", 20000) },
                { "another product's", genuine.replace ("\"oxb\"", "\"tal\"") },
                { "version as a number", genuine.replace ("\"2.0\"", "2") },
                { "cut short", genuine.dropLastCharacters (3) },
                { "a trailing comma", genuine.replace ("]", ",]") },
            };

            for (const auto& c : cases)
            {
                SCOPED_TRACE (c.what);
                ASSERT_TRUE (file.replaceWithText (c.text, false, false, "\n"));
                EXPECT_FALSE (Receipt::read (folders.receipts(), "oxb").has_value());
                EXPECT_EQ (installedLinuxVersion (product(), folders), "");
            }

            // The same reader takes the genuine text again, with the bundle still missing. The
            // refusals above therefore came from the content of each row.
            ASSERT_TRUE (file.replaceWithText (genuine, false, false, "\n"));
            EXPECT_EQ (Receipt::read (folders.receipts(), "oxb")->version, "2.0");
        }

        TEST_F (LinuxInstallTest, TheInstalledVersionComesFromModuleInfoInEachVst3Folder)
        {
            // The user's folder and both of the system's. Each is deleted at the end of its round,
            // so the next answer can only come from the next place.
            const juce::File places[] = { vst3(), folders.systemFolders ("vst3")[0],
                                          folders.systemFolders ("vst3")[1] };

            for (const auto& place : places)
            {
                SCOPED_TRACE (place.getFullPathName());
                const auto file = moduleInfoIn (place);
                // Strict JSON has no comments, yet a first line of this kind must not hide the
                // version. The spaces around 1.4.2 have to be trimmed away.
                file.replaceWithText ("// written by the SDK's tool\n" + moduleInfo (" 1.4.2 "), false, false, "\n");
                EXPECT_EQ (installedLinuxVersion (product(), folders), "1.4.2");
                place.deleteRecursively();
            }

            // A bundle path that climbs out is never followed.
            moduleInfoIn (system.get().getChildFile ("usr/lib"))
                .replaceWithText (moduleInfo ("6.6"), false, false, "\n");
            // vst3/../Oxbel.vst3 below usr/lib would lead to usr/lib/Oxbel.vst3, where a 6.6
            // waits; an empty answer shows that nobody looked there.
            EXPECT_EQ (installedLinuxVersion (product ({ "vst3/../Oxbel.vst3" }), folders), "");
        }

        TEST_F (LinuxInstallTest, AHostileModuleInfoIsPassedOver)
        {
            const struct
            {
                const char* what;
                // Puts something unusable at the path it is given. Opening a fifo for reading can
                // wait for a writer for ever, and /dev/zero has no end. The file with a mebibyte
                // of spaces is valid JSON, so its 6.6 would show up if the size limit failed.
                std::function<void (const juce::File&)> arrange;
            } cases[] = {
                { "fifo", [] (const juce::File& f) { ::mkfifo (f.getFullPathName().toRawUTF8(), 0600); } },
                { "link to /dev/zero",
                  [] (const juce::File& f) { juce::File ("/dev/zero").createSymbolicLink (f, false); } },
                { "over a mebibyte",
                  [] (const juce::File& f)
                  {
                      f.replaceWithText (juce::String (moduleInfo ("6.6"))
                                             + juce::String::repeatedString (" ", 1024 * 1024),
                                         false, false, "\n");
                  } },
                { "a folder", [] (const juce::File& f) { f.createDirectory(); } },
                { "no version",
                  [] (const juce::File& f) { f.replaceWithText ("{\"Name\": \"Oxbel\"}", false, false, "\n"); } },
                { "not json",
                  [] (const juce::File& f) { f.replaceWithText ("{\"Version\": \"6.6\"", false, false, "\n"); } },
            };

            for (const auto& c : cases)
            {
                SCOPED_TRACE (c.what);
                vst3().deleteRecursively();
                c.arrange (moduleInfoIn (vst3()));

                // The system's copy behind it is found; a stuck probe fails instead of hanging the run.
                moduleInfoIn (folders.systemFolders ("vst3")[1])
                    .replaceWithText (moduleInfo ("1.0"), false, false, "\n");
                auto probing =
                    std::async (std::launch::async, [&] { return installedLinuxVersion (product(), folders); });

                // Ten seconds are far more than a probe of a few small files needs, so running out
                // of them means that it is stuck.
                if (probing.wait_for (std::chrono::seconds (10)) != std::future_status::ready)
                {
                    ADD_FAILURE() << "the probe did not return";
                    // Ends the process on the spot. Leaving the test in the normal way would
                    // destroy the future, and one from std::async waits there for its thread,
                    // which is the very thing that is stuck.
                    std::_Exit (1);
                }

                EXPECT_EQ (probing.get(), "1.0");
            }
        }

        //==============================================================================
        // Terminals that run the script with its answers from a file, as xterm does and as Debian's
        // wrappers do with a lone word, and say when it has ended.
        const char* const terminalKinds[] = {
            "while [ $# -gt 0 ] && [ \"$1\" != -e ]; do shift; done\nshift\n",
            "while [ $# -gt 0 ] && [ \"$1\" != -e ]; do shift; done\nshift\n[ $# -eq 1 ] && set -- $1\n",
        };

        TEST_F (LinuxInstallTest, RemovalNamesExactlyTheUsersBundlesAndDeletesThemOnlyAfterYes)
        {
            ASSERT_EQ (install (oxbel ("2.0"), "2.0").outcome, Outcome::installed);

            // Beside them: another product's bundle, and the system's copy, which the package manager owns.
            const auto tallow = vst3().getChildFile ("Tallow.vst3/Contents/t");
            // A neighbour in the same format folder, which must outlive a removal that is answered
            // with y.
            tallow.create();
            const auto systemCopy = folders.systemFolders ("vst3")[1].getChildFile ("Oxbel.vst3");
            systemCopy.getChildFile ("Contents").createDirectory();

            const auto script = LinuxRemovalScript::forProduct (product(), folders);
            const auto receipt = Receipt::fileFor (folders.receipts(), "oxb");
            // The script is built from absolute paths found on the disk at this moment. The
            // system's copy goes into a list of its own, which is shown to the user but not
            // deleted.
            EXPECT_EQ (script.userBundles, juce::StringArray (vst3().getChildFile ("Oxbel.vst3").getFullPathName(),
                                                              clap().getChildFile ("Oxbel.clap").getFullPathName()));
            EXPECT_EQ (script.receipt, receipt.getFullPathName());
            EXPECT_EQ (script.systemBundles, juce::StringArray (systemCopy.getFullPathName()));
            EXPECT_TRUE (script.removesAnything());

            testing_support::TempFolder scratch;
            const auto bin = scratch.get().getChildFile ("bin");
            bin.createDirectory();
            // The stub's folder comes first on the PATH, so the search for a terminal finds it
            // before a real one.
            testing_support::ScopedPathPrefix path (bin);
            // The space in the name is deliberate: the second kind of terminal splits its lone
            // word at spaces, and the path has to survive that.
            const auto scriptFile = scratch.get().getChildFile ("Uninstall Oxbel.command");
            const auto text = script.text();
            ASSERT_TRUE (scriptFile.replaceWithData (text.toRawUTF8(), text.getNumBytesAsUTF8()));

            for (const auto* kind : terminalKinds)
            {
                // Only a plain y removes anything; "yes please" starts with one and doesn't count.
                // The y has to be the last answer, since the others need the bundles still in
                // place.
                for (const auto* answer : { "n", "", "yes please", "y" })
                {
                    SCOPED_TRACE (juce::String (kind) + " answer " + answer);
                    const auto answers = scratch.get().getChildFile ("answers");
                    const auto output = scratch.get().getChildFile ("output");
                    const auto ended = scratch.get().getChildFile ("ended");
                    answers.replaceWithText (juce::String (answer) + "\n\n", false, false, "\n");
                    // Removes the mark of the round before, or the wait below would end at once
                    // and read a stale output.
                    ended.deleteFile();

                    const auto terminal = bin.getChildFile ("x-terminal-emulator");
                    // The lines of the kind drop the terminal's own options up to and including
                    // -e. What remains is run with the answers as its input and all its output in
                    // one file, and the mark is made only after it has ended.
                    const juce::String stub = "#!/bin/sh\n" + juce::String (kind) + "\"$@\" < '"
                                              + answers.getFullPathName() + "' > '" + output.getFullPathName()
                                              + "' 2>&1\ntouch '" + ended.getFullPathName() + "'\n";
                    terminal.replaceWithText (stub, false, false, "\n");
                    terminal.setExecutePermission (true);

                    const auto before = testing_support::snapshotOf (home.get());
                    ASSERT_TRUE (openInTerminal (scriptFile));
                    // The script runs in another process after openInTerminal has returned, so the
                    // test waits for the mark and not for the call.
                    ASSERT_TRUE (testing_support::pumpUntil ([&] { return ended.exists(); }));
                    const auto said = output.loadFileAsString();

                    EXPECT_TRUE (said.contains ("This removes:\n  "
                                                + vst3().getChildFile ("Oxbel.vst3").getFullPathName() + "\n  "
                                                + clap().getChildFile ("Oxbel.clap").getFullPathName() + "\n  "
                                                + receipt.getFullPathName() + " (the install receipt)\n"))
                        << said;
                    EXPECT_TRUE (said.contains ("stay; remove them with it:\n  " + systemCopy.getFullPathName()))
                        << said;
                    // Checked for every answer, y included: neither the system's copy nor the
                    // other product's bundle may go.
                    EXPECT_TRUE (systemCopy.isDirectory());
                    EXPECT_TRUE (tallow.existsAsFile());

                    if (juce::String (answer) == "y")
                    {
                        EXPECT_TRUE (said.contains ("Done. Rescan plug-ins in your host.")) << said;
                        EXPECT_FALSE (vst3().getChildFile ("Oxbel.vst3").exists());
                        EXPECT_FALSE (clap().getChildFile ("Oxbel.clap").exists());
                        EXPECT_FALSE (receipt.exists());
                        EXPECT_EQ (installedLinuxVersion (product(), folders), "");
                    }
                    else
                    {
                        EXPECT_TRUE (said.contains ("Cancelled.")) << said;
                        EXPECT_EQ (testing_support::snapshotOf (home.get()), before);
                    }
                }

                // The y has removed everything, so the next kind of terminal needs a new install
                // to work on.
                ASSERT_EQ (install (oxbel ("2.0"), "2.0").outcome, Outcome::installed);
            }
        }

        TEST_F (LinuxInstallTest, RemovalNeverNamesAPathThatRunsAsACommand)
        {
            LinuxRemovalScript script;
            // Holds a quote that could end a quoted string, and both spellings of command
            // substitution. If the shell ran any of it, a file named pwned would appear in the
            // working folder.
            script.name = "Ox'bel $(touch pwned) `touch pwned`";
            script.userBundles.add (home.get().getChildFile (".vst3/it's $(touch pwned).vst3").getFullPathName());
            script.receipt = home.get().getChildFile ("r'; touch pwned; '").getFullPathName();

            juce::ChildProcess bash;
            const auto text = script.text();
            const auto file = archives.get().getChildFile ("s.sh");
            file.replaceWithData (text.toRawUTF8(), text.getNumBytesAsUTF8());
            // A fresh working folder which the shell inherits, so that a file named pwned could
            // only come from this script.
            const testing_support::ScratchWorkingFolder here;
            // The argument after the command text becomes $0, so the script's path needs no
            // quoting of its own. The n answers its question.
            ASSERT_TRUE (bash.start (
                juce::StringArray { "/bin/bash", "-c", "echo n | /bin/bash \"$0\"", file.getFullPathName() }));
            const auto said = bash.readAllProcessOutput();
            bash.waitForProcessToFinish (10000);

            EXPECT_TRUE (said.startsWith ("Ox'bel $(touch pwned) `touch pwned` uninstaller\n")) << said;
            EXPECT_TRUE (said.contains ("it's $(touch pwned).vst3")) << said;
            EXPECT_FALSE (here.get().getChildFile ("pwned").exists());
        }

        TEST_F (LinuxInstallTest, RemovalPrintsNoControlCharacterYetRemovesTheVeryPath)
        {
            // Sequences that a terminal would obey: set the window's title, clear the screen,
            // return to the start of the line, and U+009B, which starts a sequence in a single
            // character.
            const auto escape = juce::String::fromUTF8 ("\x1b]0;owned\x07\x1b[2J\r\xc2\x9b");
            // The name on the disk really contains an escape and a line break, so the script must
            // print one form of it and delete another.
            const auto bundle = vst3().getChildFile ("Ox" + juce::String::fromUTF8 ("\x1b[31m\n") + "bel.vst3");
            ASSERT_TRUE (bundle.getChildFile ("Contents").createDirectory());

            LinuxRemovalScript script;
            script.name = "Oxbel" + escape;
            script.userBundles.add (bundle.getFullPathName());
            script.systemBundles.add ("/usr/lib/vst3/Ox" + juce::String::fromUTF8 ("\x1b[5m") + "bel.vst3");

            juce::ChildProcess bash;
            const auto text = script.text();
            const auto file = archives.get().getChildFile ("s.sh");
            file.replaceWithData (text.toRawUTF8(), text.getNumBytesAsUTF8());
            ASSERT_TRUE (bash.start (
                juce::StringArray { "/bin/bash", "-c", "echo y | /bin/bash \"$0\"", file.getFullPathName() }));
            const auto said = bash.readAllProcessOutput();
            bash.waitForProcessToFinish (10000);

            // Only the control characters fall out and the printable rest stays: ESC ]0;owned BEL
            // ESC [2J becomes ]0;owned[2J.
            EXPECT_TRUE (said.startsWith ("Oxbel]0;owned[2J uninstaller\n")) << said;
            EXPECT_TRUE (said.contains ("  removed  " + vst3().getFullPathName() + "/Ox[31mbel.vst3\n")) << said;
            EXPECT_TRUE (said.contains ("/usr/lib/vst3/Ox[5mbel.vst3")) << said;

            // Walks by characters and not by bytes, so the range from 0x80 to 0x9f means the
            // second set of control characters and not parts of longer UTF-8 ones. The line break
            // is the one control character allowed.
            for (auto p = said.getCharPointer(); ! p.isEmpty(); ++p)
                EXPECT_TRUE (*p == '\n' || (*p >= 0x20 && *p != 0x7f && ! (*p >= 0x80 && *p < 0xa0))) << (int) *p;

            // The very path was deleted, escape and line break included; a script that worked with
            // the printed name would have missed it.
            EXPECT_FALSE (bundle.exists());
        }

        TEST (ReceiptNames, DifferWheneverIdsDoAndNeverLeaveTheFolder)
        {
            testing_support::TempFolder receipts;
            const juce::String longId = juce::String::repeatedString ("a", 200);
            // Chosen in pairs that a careless name would merge: upper and lower case, a space and
            // its %20, a long id and the same with one letter more. The dots and the slash would
            // lead out of the folder if they were used as they are.
            const juce::String ids[] = {
                "oxb",
                "OXB",
                "ox b",
                "ox%20b",
                ".",
                "..",
                "a/b",
                "sha256=x",
                longId,
                longId + "b",
                // Two long ids that shared their start and the old short digest's input length.
                juce::String::repeatedString ("%", 100),
                juce::String::repeatedString ("%", 101),
            };
            std::set<juce::String> names;

            for (const auto& id : ids)
            {
                const auto file = Receipt::fileFor (receipts.get(), id);
                EXPECT_EQ (file.getParentDirectory(), receipts.get()) << id;
                EXPECT_FALSE (file.getFileName().startsWith (".")) << id;
                // 255 bytes is the usual limit for one file name on Linux. A hundred percent signs
                // written as %25 would already take 300.
                EXPECT_LE (file.getFileName().getNumBytesAsUTF8(), 255u) << id;
                // insert reports false for a name that is already in the set, so two ids that
                // share a file are caught here.
                EXPECT_TRUE (names.insert (file.getFileName()).second) << id;
            }

            // A long id's name is its SHA-256; a short id whose text looks like one is encoded apart.
            Sha256 digest;
            digest.update (longId.toRawUTF8(), longId.getNumBytesAsUTF8());
            const auto expected = "sha256=" + digest.finishHex() + ".json";
            EXPECT_EQ (Receipt::fileFor (receipts.get(), longId).getFileName(), expected);
            // The stem of that name, "sha256=" and 64 digits, is itself a possible id of 71
            // characters. Used as one, it must lead to another file, or it would take over the
            // long id's receipt.
            EXPECT_NE (
                Receipt::fileFor (receipts.get(), expected.upToLastOccurrenceOf (".json", false, false)).getFileName(),
                expected);

            Receipt { longId, "1.0", { "/x/Oxbel.vst3" } }.write (receipts.get());
            EXPECT_EQ (Receipt::read (receipts.get(), longId)->version, "1.0");
            // The longer id differs only in its last letter and must not be given the receipt that
            // was just written.
            EXPECT_FALSE (Receipt::read (receipts.get(), longId + "b").has_value());
        }
    } // namespace

    namespace
    {
        // The delivery on Linux: a verified archive is installed into the home's plug-in folders through
        // the descriptor that was hashed; a .deb or .rpm goes to the system's installer instead.
        // An archive is installed and then goes from the work folder; a system package is opened and
        // stays. A demo says it is one, and the full product then replaces it.
        TEST (LinuxDelivery, ArchivesAreInstalledAndSystemPackagesOpened)
        {
            testing_support::TempHome home;
            testing_support::ScopedEnv data ("XDG_DATA_HOME",
                                             home.get().getChildFile (".local/share").getFullPathName());
            testing_support::TempFolder www, bin;
            const auto openerLog = bin.get().getChildFile ("opener.log");
            testing_support::writeRecordingTool (bin.get(), "xdg-open", openerLog);
            testing_support::ScopedPathPrefix path (bin.get());
            testing_support::HttpTestServer server (www.get());

            const auto good = www.get().getChildFile ("Oxbel-2.0-linux.tar.gz");
            writeArchive (good, Format::tarGz, oxbel ("2.0"));
            auto hostile = oxbel ("2.0");
            hostile.push_back ({ "vst3/Oxbel.vst3/Contents/up", Entry::Type::link, "../../.." });
            writeArchive (www.get().getChildFile ("Hostile-linux.zip"), Format::zip, hostile);
            www.get().getChildFile ("Oxbel-2.0.deb").replaceWithText ("a debian package", false, false, "\n");
            writeArchive (www.get().getChildFile ("OxbelDemo-linux.tar.gz"), Format::tarGz, oxbel ("2.0-demo"));
            const auto workFolder = home.get().getChildFile (".cache/Vorlane Center");

            // The order matters. The first two rows expect a home without the bundle, so they come
            // before anything is installed. The demo comes next, so that the last row has a demo
            // to replace.
            const struct
            {
                const char* file;
                Delivery::Kind kind;
                const char* message;
                // Whether the bundles and the receipt are in place afterwards, whether the opener
                // was called, whether the download stays in the work folder, and whether the
                // installed copy counts as a demo.
                bool installs, opens, kept, demo;
            } cases[] = {
                { "Hostile-linux.zip", Delivery::Kind::package,
                  "install failed - the package is not as the catalogue says", false, false, false, false },
                { "Oxbel-2.0.deb", Delivery::Kind::package, "finish in the installer, then refresh", false, true, true,
                  false },
                { "OxbelDemo-linux.tar.gz", Delivery::Kind::demo, "demo installed - rescan plug-ins in your host", true,
                  false, false, true },
                { "Oxbel-2.0-linux.tar.gz", Delivery::Kind::package, "installed - rescan plug-ins in your host", true,
                  false, false, false },
            };

            Delivery delivery;
            // A running total, because the opener's log is not emptied between rows.
            size_t openings = 0;

            for (const auto& c : cases)
            {
                SCOPED_TRACE (c.file);
                juce::MemoryBlock bytes;
                www.get().getChildFile (c.file).loadFileAsData (bytes);
                // The digest of the bytes as they are served. Even the hostile archive passes the
                // check of its download, so its refusal has to come from the installer.
                Sha256 sha;
                sha.update (bytes.getData(), bytes.getSize());

                Product p;
                p.id = "oxb";
                p.name = "Oxbel";
                p.version = "2.0";
                // The top-level package is one that the test server doesn't offer; a row can only
                // succeed if the "linux" download takes its place.
                p.downloads.package.url = "https://vorlane.example/Oxbel.pkg";
                auto& release = p.linuxRelease.emplace();
                auto& download = c.kind == Delivery::Kind::demo ? release.downloads.demo : release.downloads.package;
                download.url = server.url (juce::String ("/") + c.file);
                download.sha256 = sha.finishHex();
                download.size = (juce::int64) bytes.getSize();
                release.bundles = oxbelBundles;

                std::optional<Delivery::Outcome> outcome;
                // The callback writes into outcome, which must live until the wait below is over.
                // A ticket of 0 means that the order was turned down at once, with the reason in
                // message.
                const auto request = delivery.start (Delivery::Order::of (forThisSystem (p), c.kind),
                                                     [&outcome] (const Delivery::Outcome& o) { outcome = o; });
                ASSERT_NE (request.ticket, 0) << request.message;
                ASSERT_TRUE (testing_support::pumpUntil ([&] { return outcome.has_value(); }, 20000));

                EXPECT_EQ (outcome->message, c.message);
                EXPECT_EQ (home.get().getChildFile (".vst3/Oxbel.vst3").isDirectory(), c.installs);
                EXPECT_EQ (
                    Receipt::read (home.get().getChildFile (".local/share/Vorlane Center/receipts"), "oxb").has_value(),
                    c.installs);
                // The demo row expects 2.0 as well: the version comes from the catalogue's product
                // through the receipt, not from the "2.0-demo" inside the archive.
                EXPECT_EQ (installedVersionOf (p), c.installs ? "2.0" : "");
                EXPECT_EQ (InstalledProbe::lookOnThisSystem (p).demo, c.demo);
                EXPECT_EQ (workFolder.getChildFile (c.file).existsAsFile(), c.kept);
                EXPECT_EQ (outcome->file.existsAsFile(), c.kept);
                // The opener is a process of its own and needs a moment to write its line. In the
                // rows that must open nothing, the pause gives an unwanted call time to show.
                testing_support::pumpFor (200);
                openings += c.opens ? 1 : 0;
                EXPECT_EQ (testing_support::readRecordedCalls (openerLog).size(), openings);
            }
        }
    } // namespace
} // namespace vorcenter
