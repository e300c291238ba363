#include "TestArchives.h"
#include "TestSupport.h"

#include "files/Descriptor.h"
#include "products/ArchiveInstaller.h"
#include "products/Receipt.h"
#include "products/StagingFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace vorcenter
{
    // The installer across file systems and mounts: plug-in folders and the replaced folder on
    // disks of their own (a tmpfs in a mount namespace of the test's own), full ones among them.

    namespace
    {
        using Outcome = ArchiveInstaller::Outcome;
        using testing_support::Entry;
        using testing_support::Format;
        using testing_support::writeArchive;

        const juce::StringArray oxbelBundles { "vst3/Oxbel.vst3", "clap/Oxbel.clap" };

        std::vector<Entry> oxbel (const std::string& version)
        {
            return {
                { "vst3/Oxbel.vst3/Contents/x86_64-linux/Oxbel.so", Entry::Type::file, "ELF " + version, 0755 },
                { "clap/Oxbel.clap", Entry::Type::file, "CLAP " + version, 0755 },
            };
        }

        // A home whose folders may be mounted over inside a namespace of the test's own; the
        // installer reaches them there.
        class InstallMountTest : public ::testing::Test
        {
        protected:
            // Starts the namespace with these mounts set up (paths below the home), or skips.
            bool mount (const juce::String& script)
            {
                for (const auto& folder : { ".vst3", ".clap", ".lv2", ".local/share/Vorlane Center" })
                    home.get().getChildFile (folder).createDirectory();

                space = std::make_unique<testing_support::MountNamespace> ("cd '" + home.get().getFullPathName()
                                                                           + "' && " + script);

                if (! space->isReady())
                    return false;

                folders.home = space->seen (home.get());
                folders.dataHome = folders.home.getChildFile (".local/share");
                folders.systemLibraries = { system.get().getChildFile ("usr/lib") };
                return true;
            }

            ArchiveInstaller::Result install (const std::vector<Entry>& entries,
                                              const juce::String& version,
                                              const juce::StringArray& bundles = oxbelBundles,
                                              juce::int64 keepFree = -1)
            {
                const auto file = archives.get().getChildFile ("package-" + juce::String (++made) + ".tar.gz");
                writeArchive (file, Format::tarGz, entries);
                const int fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
                ArchiveInstaller::Package package { fd, "oxb", version, bundles, file.getSize(), 0, keepFree };
                std::atomic<bool> cancel { false };
                auto result = ArchiveInstaller (folders).install (package, cancel);
                ::close (fd);
                return result;
            }

            juce::File in (const juce::String& path) const { return folders.home.getChildFile (path); }

            void expectNoStaging() const
            {
                for (const auto& format : { ".vst3", ".clap", ".lv2" })
                    for (const auto& entry : juce::RangedDirectoryIterator (
                             in (format), false, juce::String (ArchiveInstaller::stagingPrefix) + "*",
                             juce::File::findFilesAndDirectories))
                        ADD_FAILURE() << "left behind: " << entry.getFile().getFullPathName();
            }

            // Another vendor's bundles where Oxbel's go: a folder with a large file, and a file.
            void plantForeign (int largeBytes = 1 << 20)
            {
                ASSERT_TRUE (in (".vst3/Oxbel.vst3/Contents").createDirectory());
                ASSERT_TRUE (in (".vst3/Oxbel.vst3/Contents/theirs.txt").replaceWithText ("another vendor's"));
                juce::MemoryBlock large = testing_support::randomBytes ((size_t) largeBytes, 7);
                ASSERT_TRUE (
                    in (".vst3/Oxbel.vst3/Contents/large.bin").replaceWithData (large.getData(), large.getSize()));
                ASSERT_TRUE (in (".clap/Oxbel.clap").replaceWithText ("their clap"));
            }

            testing_support::TempHome home;
            testing_support::TempFolder system, archives;
            std::unique_ptr<testing_support::MountNamespace> space;
            PluginFolders folders;
            int made = 0;
        };

#define VORLANE_MOUNT_OR_SKIP(script) \
    if (! mount (script))             \
    GTEST_SKIP() << space->problem()

        //==============================================================================
        // ~/.clap on a disk of its own, the replaced folder on a third: each foreign bundle is
        // copied there whole, then leaves its place; nothing of it is lost.
        TEST_F (InstallMountTest, AForeignBundleOnAnotherFileSystemIsCopiedWholeThenRemoved)
        {
            VORLANE_MOUNT_OR_SKIP (
                "mount -t tmpfs -o mode=755,size=64m tmpfs .clap && mount -t tmpfs -o mode=755,size=64m tmpfs "
                "'.local/share/Vorlane Center'");
            plantForeign();
            const auto large = in (".vst3/Oxbel.vst3/Contents/large.bin").loadFileAsString();

            const auto result = install (oxbel ("1.0"), "1.0");

            ASSERT_EQ (result.outcome, Outcome::installed) << result.message();
            EXPECT_EQ (result.message(),
                       "installed - the earlier copy is in " + result.replacedFolder.getFullPathName());
            EXPECT_TRUE (result.replacedFolder.isAChildOf (folders.replaced()));
            EXPECT_EQ (result.replacedFolder.getChildFile ("vst3/Oxbel.vst3/Contents/theirs.txt").loadFileAsString(),
                       "another vendor's");
            EXPECT_EQ (result.replacedFolder.getChildFile ("vst3/Oxbel.vst3/Contents/large.bin").loadFileAsString(),
                       large);
            EXPECT_EQ (result.replacedFolder.getChildFile ("clap/Oxbel.clap").loadFileAsString(), "their clap");
            EXPECT_EQ (in (".vst3/Oxbel.vst3/Contents/x86_64-linux/Oxbel.so").loadFileAsString(), "ELF 1.0");
            EXPECT_EQ (in (".clap/Oxbel.clap").loadFileAsString(), "CLAP 1.0");
            EXPECT_FALSE (in (".vst3/Oxbel.vst3/Contents/theirs.txt").exists());
            expectNoStaging();
        }

        // The replaced folder full, or read-only: the copy or the move fails, and the install is
        // undone and says so; every foreign byte stays where it was.
        TEST_F (InstallMountTest, AMoveOrCopyThatFailsUndoesTheInstall)
        {
            struct Case
            {
                const char* name;
                const char* mount;
                Outcome outcome;
            };

            const Case cases[] = {
                { "full", "mount -t tmpfs -o mode=755,size=256k tmpfs '.local/share/Vorlane Center'",
                  Outcome::notEnoughSpace },
                { "out of inodes",
                  "mount -t tmpfs -o mode=755,size=64m,nr_inodes=4 tmpfs '.local/share/Vorlane Center'",
                  Outcome::notEnoughSpace },
                { "read-only", "mount --bind -o ro '.local/share/Vorlane Center' '.local/share/Vorlane Center'",
                  Outcome::cannotWrite },
            };

            for (const auto& c : cases)
            {
                SCOPED_TRACE (c.name);
                VORLANE_MOUNT_OR_SKIP (c.mount);
                plantForeign();
                const auto before = testing_support::snapshotOf (folders.home);

                const auto result = install (oxbel ("1.0"), "1.0");

                EXPECT_EQ (result.outcome, c.outcome);
                EXPECT_TRUE (result.message().startsWith ("install failed - ")) << result.message();
                EXPECT_FALSE (result.message().contains ("installed"));
                EXPECT_EQ (testing_support::snapshotOf (folders.home), before);
                EXPECT_FALSE (Receipt::read (folders.receipts(), "oxb").has_value());
                expectNoStaging();
                space.reset();
                home.get().getChildFile (".vst3").deleteRecursively();
                home.get().getChildFile (".clap").deleteRecursively();
            }
        }

        // A disk that fills while the package unpacks says so, in the folder's own words; a small
        // disk keeps a floor of its own size, not a large disk's.
        TEST_F (InstallMountTest, OutOfSpaceSaysSoAndEachDiskKeepsItsOwnFloor)
        {
            VORLANE_MOUNT_OR_SKIP (
                "mount -t tmpfs -o mode=755,size=64m tmpfs .clap && mount -t tmpfs -o mode=755,size=512k tmpfs .lv2");

            // ~/.clap on a 64 MiB disk: a package of kilobytes installs, whatever the other disks' floors.
            EXPECT_EQ (install (oxbel ("1.0"), "1.0").outcome, Outcome::installed);
            EXPECT_EQ (in (".clap/Oxbel.clap").loadFileAsString(), "CLAP 1.0");
            EXPECT_LT (StagingFolder::floorFor (64 << 20), 4 << 20);
            EXPECT_EQ (StagingFolder::floorFor ((juce::int64) 100 << 30), (juce::int64) 1 << 30);

            // Small files declare little but take a page each: the disk fills while they are written.
            std::vector<Entry> many;

            for (int i = 0; i < 400; ++i)
                many.push_back ({ "lv2/Oxbel.lv2/part" + std::to_string (i) + ".ttl", Entry::Type::file, "x" });

            const auto result = install (many, "2.0", { "lv2/Oxbel.lv2" });
            EXPECT_EQ (result.outcome, Outcome::notEnoughSpace);
            EXPECT_EQ (result.message(), "install failed - not enough space in " + in (".lv2").getFullPathName());
            EXPECT_FALSE (in (".lv2/Oxbel.lv2").exists());
            expectNoStaging();
        }

        // A folder of the same file system bound inside a staging is never entered: what lies
        // there stays.
        TEST_F (InstallMountTest, ABindMountInAStagingIsNeverEmptied)
        {
            const auto precious = home.get().getChildFile ("precious");
            ASSERT_TRUE (precious.getChildFile ("deep").createDirectory());
            ASSERT_TRUE (precious.getChildFile ("deep/file.txt").replaceWithText ("keep me"));
            const auto staging = juce::String (".vst3/") + ArchiveInstaller::stagingPrefix + "bound";
            ASSERT_TRUE (home.get().getChildFile (staging + "/new/mnt").createDirectory());

            VORLANE_MOUNT_OR_SKIP ("mount --bind precious '" + staging + "/new/mnt'");

            EXPECT_EQ (ArchiveInstaller (folders).clearLeftovers(), juce::StringArray());
            EXPECT_EQ (precious.getChildFile ("deep/file.txt").loadFileAsString(), "keep me");
        }

        // The replaced folder never lies where a host would load what it holds.
        TEST (ReplacedFolder, LiesOutsideEveryFolderHostsScan)
        {
            testing_support::TempFolder home;
            PluginFolders folders;
            folders.home = home.get();
            folders.dataHome = home.get().getChildFile (".local/share");
            folders.systemLibraries = {};
            const auto usual = home.get().getChildFile (".local/share/Vorlane Center/replaced");

            EXPECT_EQ (folders.replaced(), usual);

            // XDG_DATA_HOME below ~/.lv2: an LV2 host loads any folder with a manifest there.
            folders.dataHome = home.get().getChildFile (".lv2/share");
            EXPECT_EQ (folders.replaced(), usual);

            // A host path that holds the usual place too: nowhere is safe.
            folders.hostPaths.set ("lv2", home.get().getChildFile (".local").getFullPathName());
            EXPECT_EQ (folders.replaced(), juce::File());

            // ...nor through a link to a scanned folder.
            folders.hostPaths.set ("lv2", "");
            ASSERT_TRUE (home.get().getChildFile (".vst3").createDirectory());
            ASSERT_TRUE (home.get().getChildFile (".local").createDirectory());
            ASSERT_TRUE (
                home.get().getChildFile (".vst3").createSymbolicLink (home.get().getChildFile (".local/share"), true));
            EXPECT_EQ (folders.replaced(), juce::File());
        }
    } // namespace
} // namespace vorcenter
