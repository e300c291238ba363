/*
 * Exercises the file helpers against real entries on disk: whole-file reads and replacements, and
 * the removal, copying and flushing of folder trees. Each test builds its own temporary folder
 * with links, FIFOs or modes that a careless helper would get wrong, makes the call, then checks
 * both the result and what is left on disk. The tree helpers take an open folder descriptor and a
 * name relative to it, so those tests open the scratch folder first. Where a test lowers
 * permissions or the process's descriptor limit, it stores the result and restores the old state
 * before checking it.
 */
#include "files/Descriptor.h"
#include "files/Mounts.h"
#include "files/TreeCopy.h"
#include "files/TreeFlush.h"
#include "files/TreeRemoval.h"
#include "files/WholeFile.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vorcenter
{
    namespace
    {
        // Lets a table row be compared as text: the bytes come back as a string, while the outcome
        // goes out through the reference. A read that leaves the block empty gives "", which the
        // rows for refused and missing paths expect.
        juce::String readText (const juce::File& file, size_t maxBytes, WholeRead& outcome, ReadOptions options = {})
        {
            juce::MemoryBlock bytes;
            outcome = readWhole (file, maxBytes, bytes, options);
            return bytes.toString();
        }
    } // namespace

    TEST (WholeFile, ReplacesWholeWithoutFollowingALinkOrLeavingATemporaryFile)
    {
        testing_support::TempFolder folder;
        const auto target = folder.get().getChildFile ("settings.json");
        const auto elsewhere = folder.get().getChildFile ("elsewhere");
        ASSERT_TRUE (elsewhere.replaceWithText ("theirs"));
        // JUCE makes the link at the argument, pointing to the object: settings.json becomes a
        // link to elsewhere. A plain open and write on settings.json would therefore overwrite
        // "theirs".
        ASSERT_TRUE (elsewhere.createSymbolicLink (target, true));

        // The third argument is the byte count, 4 for "ours", and the fourth the mode of the new
        // file. The link itself must give way to a regular file, which is why elsewhere is checked
        // too.
        ASSERT_TRUE (replaceWhole (target, "ours", 4, 0640).wasOk());
        EXPECT_FALSE (target.isSymbolicLink());
        EXPECT_EQ (target.loadFileAsString(), "ours");
        EXPECT_EQ (elsewhere.loadFileAsString(), "theirs");
        EXPECT_EQ (testing_support::fileMode (target), 0640);

        // With no mode given the file must end at 0600, although the one it replaces has 0640: the
        // old mode is not carried over.
        ASSERT_TRUE (replaceWhole (target, "again", 5).wasOk());
        EXPECT_EQ (target.loadFileAsString(), "again");
        EXPECT_EQ (testing_support::fileMode (target), 0600);
        // The two entries are settings.json and elsewhere. Counting once without hidden files and
        // once with them means a leftover temporary file shows up whether or not its name starts
        // with a dot.
        EXPECT_EQ (
            folder.get().getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles),
            2);
        EXPECT_EQ (folder.get().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 2);

        // A folder that can't be written leaves the file as it was, and says why.
        ::chmod (folder.get().getFullPathName().toRawUTF8(), 0500);
        // Mode 0500 takes away the right to create entries, so the new content has nowhere to be
        // prepared. The result is kept in a variable because the folder must get its write
        // permission back before anything else happens, its own clean-up included.
        const auto refused = replaceWhole (target, "lost", 4);
        ::chmod (folder.get().getFullPathName().toRawUTF8(), 0700);

        // Root is not held back by permission bits, so for root the replacement may well succeed
        // and these checks would mean nothing.
        if (::geteuid() != 0)
        {
            EXPECT_TRUE (refused.failed());
            EXPECT_TRUE (refused.getErrorMessage().startsWith ("can't create a temporary file beside it: "));
            EXPECT_EQ (target.loadFileAsString(), "again");
        }
    }

    TEST (WholeFile, ReadsOnlyASmallRegularFile)
    {
        testing_support::TempFolder folder;
        const auto file = folder.get().getChildFile ("f");
        const auto link = folder.get().getChildFile ("link");
        const auto fifo = folder.get().getChildFile ("fifo");
        ASSERT_TRUE (file.replaceWithText ("0123456789"));
        ASSERT_TRUE (file.createSymbolicLink (link, true));
        ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);

        // The first option allows links to be followed, the second accepts the start of a longer
        // file. The file holds ten bytes, so a limit of 10 reads it all, 9 is refused rather than
        // cut short, and 4 with the second option gives "0123". The device row follows links so
        // that only the kind of file can be the reason for refusal; /dev/zero would otherwise
        // supply bytes without end.
        const struct
        {
            const char* what;
            juce::File path;
            size_t maxBytes;
            ReadOptions options;
            WholeRead outcome;
            const char* text;
        } cases[] = {
            { "whole", file, 10, {}, WholeRead::read, "0123456789" },
            { "a byte too long", file, 9, {}, WholeRead::unusable, "" },
            { "its start, when asked for", file, 4, { false, true }, WholeRead::read, "0123" },
            { "a link", link, 10, {}, WholeRead::unusable, "" },
            { "a link, when links may be followed", link, 10, { true }, WholeRead::read, "0123456789" },
            { "a FIFO, never waited on", fifo, 10, {}, WholeRead::unusable, "" },
            { "a folder", folder.get(), 10, {}, WholeRead::unusable, "" },
            { "a device", juce::File ("/dev/zero"), 10, { true }, WholeRead::unusable, "" },
            { "nothing", folder.get().getChildFile ("missing"), 10, {}, WholeRead::absent, "" },
        };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.what);
            WholeRead outcome {};
            // The read has to come first, since it fills in the outcome that the next line
            // compares.
            EXPECT_EQ (readText (c.path, c.maxBytes, outcome, c.options), c.text);
            EXPECT_EQ (outcome, c.outcome);
        }

        mode_t mode = 0;
        WholeRead outcome {};
        ::chmod (file.getFullPathName().toRawUTF8(), 0604);
        // The third option points to where the file's mode is stored. The expected value is the
        // bare permission bits, 0604, without the file type bits that stat keeps in the same
        // field. Starting from 0 shows that the call wrote it.
        readText (file, 10, outcome, { false, false, &mode });
        EXPECT_EQ (mode, 0604u);
    }

    // A tree of any depth goes with a handful of descriptors; what a link inside points to stays, and
    // folders its owner can't write into are emptied all the same.
    TEST (TreeRemoval, RemovesAnyDepthWithFewDescriptorsAndFollowsNoLink)
    {
        testing_support::TempFolder scratch;
        const auto outside = scratch.get().getChildFile ("outside/keep.txt");
        ASSERT_TRUE (outside.getParentDirectory().createDirectory());
        ASSERT_TRUE (outside.replaceWithText ("kept"));

        const auto tree = scratch.get().getChildFile ("tree");
        ASSERT_TRUE (tree.getChildFile ("locked/inner").createDirectory());
        ASSERT_TRUE (tree.getChildFile ("locked/inner/file").replaceWithText ("x"));
        // The link leads to the folder that holds keep.txt, so a removal that went through it
        // would delete that file.
        ASSERT_TRUE (outside.getParentDirectory().createSymbolicLink (tree.getChildFile ("link"), true));
        ::chmod (tree.getChildFile ("locked/inner").getFullPathName().toRawUTF8(), 0500);
        ::chmod (tree.getChildFile ("locked").getFullPathName().toRawUTF8(), 0500);

        {
            // Goes down one folder at a time relative to an open descriptor, because 5000 levels
            // of "/d" make a path of 10000 bytes, beyond Linux's limit of 4096 for a single path.
            Descriptor level (::open (tree.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY));

            for (int depth = 0; depth < 5000 && level.isOpen(); ++depth)
            {
                ASSERT_EQ (::mkdirat (level.get(), "d", 0700), 0);
                level = Descriptor (::openat (level.get(), "d", O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
            }
        }

        // Opened before the limit is lowered, so it takes none of the few descriptors left for the
        // removal.
        const Descriptor parent (::open (scratch.get().getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY));

        // Only a few descriptors more than are open now.
        struct rlimit before;
        ASSERT_EQ (::getrlimit (RLIMIT_NOFILE, &before), 0);
        const auto open = (rlim_t) juce::File ("/proc/self/fd").getNumberOfChildFiles (juce::File::findFiles);
        struct rlimit few = before;
        // The limit bounds descriptor numbers, not just how many are added: with a count of 6 it
        // becomes 10, and only numbers 0 to 9 can be handed out. Only the soft limit changes, so
        // the process may raise it again without privileges.
        few.rlim_cur = open + 4;
        ASSERT_EQ (::setrlimit (RLIMIT_NOFILE, &few), 0);
        // Kept in a variable so that the old limit is back before the checks, which open files
        // themselves.
        const auto removed = removeTree (parent.get(), "tree");
        ::setrlimit (RLIMIT_NOFILE, &before);

        EXPECT_TRUE (removed);
        EXPECT_FALSE (tree.exists());
        EXPECT_EQ (outside.loadFileAsString(), "kept");
    }

    // Another mount of the same file system, bound inside the tree, is never entered: its device
    // number is the tree's own, its mount is not.
    TEST (TreeRemoval, NeverEntersABindMountOfTheSameFileSystem)
    {
        testing_support::TempFolder scratch;
        ASSERT_TRUE (scratch.get().getChildFile ("precious/deep").createDirectory());
        ASSERT_TRUE (scratch.get().getChildFile ("precious/deep/file.txt").replaceWithText ("keep me"));
        // The mount point has to exist before the namespace's script binds precious onto it.
        ASSERT_TRUE (scratch.get().getChildFile ("tree/a/mnt").createDirectory());

        const testing_support::MountNamespace space ("mount --bind '" + scratch.get().getFullPathName() + "/precious' '"
                                                     + scratch.get().getFullPathName() + "/tree/a/mnt'");

        if (! space.isReady())
            GTEST_SKIP() << space.problem();

        // The path through which this process reaches the scratch folder inside the namespace. The
        // bind mount is visible there, so the descriptors below must be opened through it.
        const auto seen = space.seen (scratch.get());
        const Descriptor parent (::open (seen.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY));
        const Descriptor mountPoint (
            ::open (seen.getChildFile ("tree/a/mnt").getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY));
        // Confirms that the bind took effect; without it the removal would have no mount to stop
        // at.
        EXPECT_FALSE (onSameMount (parent.get(), mountPoint.get()));

        // The tree can't go completely while the mount stays in it, so the call must report
        // failure. The file is then looked for both at its real place and through the mount.
        EXPECT_FALSE (removeTree (parent.get(), "tree"));
        EXPECT_EQ (scratch.get().getChildFile ("precious/deep/file.txt").loadFileAsString(), "keep me");
        EXPECT_TRUE (seen.getChildFile ("tree/a/mnt/deep/file.txt").existsAsFile());
    }

    // A copy is whole: folders, files with their bytes, modes and times, links as links (never
    // followed), pipes; a device or a tree deeper than the bound is no copy.
    TEST (TreeCopy, CopiesWholeAndFollowsNoLink)
    {
        testing_support::TempFolder scratch;
        const auto from = scratch.get().getChildFile ("from");
        const auto outside = scratch.get().getChildFile ("outside.txt");
        ASSERT_TRUE (outside.replaceWithText ("outside"));
        ASSERT_TRUE (from.getChildFile ("Contents/x86_64-linux").createDirectory());
        ASSERT_TRUE (from.getChildFile ("Contents/x86_64-linux/Oxbel.so").replaceWithText ("ELF"));
        ::chmod (from.getChildFile ("Contents/x86_64-linux/Oxbel.so").getFullPathName().toRawUTF8(), 0751);
        ASSERT_TRUE (outside.createSymbolicLink (from.getChildFile ("Contents/link"), true));
        ASSERT_EQ (::mkfifo (from.getChildFile ("Contents/pipe").getFullPathName().toRawUTF8(), 0640), 0);
        ::chmod (from.getChildFile ("Contents").getFullPathName().toRawUTF8(), 0555);

        const Descriptor folder (::open (scratch.get().getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY));
        // Contents is 0555 by now, and its copy must end up the same although entries have to be
        // created in it first. A copy that set the folder's mode before filling it would fail here
        // for an ordinary user.
        ASSERT_TRUE (copyTree (folder.get(), "from", folder.get(), "to"));
        ::chmod (from.getChildFile ("Contents").getFullPathName().toRawUTF8(), 0755);

        const auto to = scratch.get().getChildFile ("to");
        EXPECT_EQ (to.getChildFile ("Contents/x86_64-linux/Oxbel.so").loadFileAsString(), "ELF");
        EXPECT_EQ (testing_support::fileMode (to.getChildFile ("Contents/x86_64-linux/Oxbel.so")), 0751);
        EXPECT_EQ (testing_support::fileMode (to.getChildFile ("Contents")), 0555);
        EXPECT_EQ (to.getChildFile ("Contents/x86_64-linux/Oxbel.so").getLastModificationTime(),
                   from.getChildFile ("Contents/x86_64-linux/Oxbel.so").getLastModificationTime());
        EXPECT_TRUE (to.getChildFile ("Contents/link").isSymbolicLink());
        EXPECT_EQ (to.getChildFile ("Contents/link").getLinkedTarget(), outside);
        struct stat info = {};
        // Checked with lstat, as opening a FIFO for reading would wait for a writer.
        ASSERT_EQ (::lstat (to.getChildFile ("Contents/pipe").getFullPathName().toRawUTF8(), &info), 0);
        EXPECT_TRUE (S_ISFIFO (info.st_mode));
        ::chmod (to.getChildFile ("Contents").getFullPathName().toRawUTF8(), 0755);

        // The name copied to must be free.
        EXPECT_FALSE (copyTree (folder.get(), "from", folder.get(), "to"));

        // Deeper than the bound: refused.
        {
            ASSERT_TRUE (scratch.get().getChildFile ("deep").createDirectory());
            Descriptor level (
                ::open (scratch.get().getChildFile ("deep").getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY));

            // Makes maxCopyDepth + 2 folders below "deep": with a bound of 3, depth runs from 0 to
            // 4 and gives five. That is past the bound however the top folder is counted.
            for (int depth = 0; depth <= maxCopyDepth + 1 && level.isOpen(); ++depth)
            {
                ASSERT_EQ (::mkdirat (level.get(), "d", 0700), 0);
                level = Descriptor (::openat (level.get(), "d", O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
            }
        }

        EXPECT_FALSE (copyTree (folder.get(), "deep", folder.get(), "deep-copy"));
    }

    // Flushing walks what it was given, files and folders, and fails on what isn't there.
    TEST (TreeFlush, FlushesATreeOrSaysItCouldNot)
    {
        testing_support::TempFolder scratch;
        ASSERT_TRUE (scratch.get().getChildFile ("tree/a/b").createDirectory());

        for (int i = 0; i < 50; ++i)
            ASSERT_TRUE (scratch.get().getChildFile ("tree/a/file" + juce::String (i)).replaceWithText ("x"));

        const Descriptor folder (::open (scratch.get().getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY));
        EXPECT_TRUE (flushTree (folder.get(), "tree"));
        // The name may be a path of several parts and may end at a plain file instead of a folder.
        EXPECT_TRUE (flushTree (folder.get(), "tree/a/file1"));
        EXPECT_FALSE (flushTree (folder.get(), "missing"));
    }

    TEST (WholeFile, ReadsBelowAFolderWithoutTakingALinkOutOfIt)
    {
        testing_support::TempFolder folder;
        const auto root = folder.get().getChildFile ("root");
        const auto outside = folder.get().getChildFile ("outside");
        ASSERT_TRUE (root.getChildFile ("a/b").createDirectory() && outside.createDirectory());
        ASSERT_TRUE (root.getChildFile ("a/b/f").replaceWithText ("0123456789"));
        ASSERT_TRUE (outside.getChildFile ("f").replaceWithText ("theirs"));
        ASSERT_TRUE (outside.createSymbolicLink (root.getChildFile ("folder-link"), true));
        ASSERT_TRUE (outside.getChildFile ("f").createSymbolicLink (root.getChildFile ("a/file-link"), true));
        // A link above the boundary: the folder handed in may itself be reached through a link,
        // unlike the two links planted below root, which lead outside.
        ASSERT_TRUE (root.createSymbolicLink (folder.get().getChildFile ("root-link"), true));
        ASSERT_EQ (::mkfifo (root.getChildFile ("a/fifo").getFullPathName().toRawUTF8(), 0600), 0);

        // The path stays a string because getChildFile would resolve "a/../a/b/f" to "a/b/f"
        // before the call could see it. That row and "./a/b/f" name an existing file and are still
        // refused. Something missing anywhere along the way, the starting folder included, counts
        // as absent; what exists but may not be read counts as unusable.
        const struct
        {
            const char* what;
            juce::File folder;
            juce::String path;
            size_t maxBytes;
            WholeRead outcome;
            const char* text;
        } cases[] = {
            { "a file two folders down", root, "a/b/f", 10, WholeRead::read, "0123456789" },
            { "through a link that is the folder itself", folder.get().getChildFile ("root-link"), "a/b/f", 10,
              WholeRead::read, "0123456789" },
            { "a byte too long", root, "a/b/f", 9, WholeRead::unusable, "" },
            { "a link to a folder outside", root, "folder-link/f", 10, WholeRead::unusable, "" },
            { "a link to a file outside", root, "a/file-link", 10, WholeRead::unusable, "" },
            { "a climb out and back", root, "a/../a/b/f", 10, WholeRead::unusable, "" },
            { "a dot", root, "./a/b/f", 10, WholeRead::unusable, "" },
            { "an absolute path", root, "/a/b/f", 10, WholeRead::unusable, "" },
            { "a FIFO, never waited on", root, "a/fifo", 10, WholeRead::unusable, "" },
            { "a folder", root, "a/b", 10, WholeRead::unusable, "" },
            { "nothing", root, "a/missing", 10, WholeRead::absent, "" },
            { "nothing below a missing folder", root, "x/y/f", 10, WholeRead::absent, "" },
            { "no folder", folder.get().getChildFile ("missing"), "f", 10, WholeRead::absent, "" },
        };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.what);
            // A fresh block for each row, so bytes from an earlier successful read can't pass for
            // this one's.
            juce::MemoryBlock bytes;
            EXPECT_EQ (readWholeBelow (c.folder, c.path, c.maxBytes, bytes), c.outcome);
            EXPECT_EQ (bytes.toString(), c.text);
        }
    }
} // namespace vorcenter
