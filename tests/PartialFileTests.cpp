/*
 * Runs real downloads from a local HTTP server into partial files and checks what is left on disk
 * afterwards. A PartialFile is opened in a private folder and handed to a Transfer, which writes
 * the body into it; once the transfer has ended or been destroyed, settleAfter is told the outcome
 * and the file is kept or removed. A kept file may have a validator beside it, and opening the
 * same name again with that validator lets the next transfer ask for the missing rest. The tests
 * compare bytes, hashes and the ranges the server was asked for. A PartialFile must outlive the
 * Transfer that writes into it.
 */
#include "TestSupport.h"

#include "files/PrivateFolder.h"
#include "net/Transfer.h"
#include "products/PartialFile.h"

#include <gtest/gtest.h>
#include <juce_cryptography/juce_cryptography.h>

#include <thread>
#include <unistd.h>

namespace vorcenter
{
    using testing_support::contentsOf;
    using testing_support::HttpTestServer;
    using testing_support::millisecondsSince;
    using testing_support::randomBytes;
    using testing_support::ScopedFileSizeLimit;
    using testing_support::waitUntil;
    using Outcome = Transfer::Outcome;

    namespace
    {
        // The SHA-256 of no bytes at all, which an empty body must produce.
        const juce::String emptySha = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

        // The framework's own SHA-256: an implementation independent of the one under test.
        juce::String referenceSha256 (const juce::MemoryBlock& block)
        {
            // Hashes are compared as text, and that comparison respects case, hence the lower
            // case.
            return juce::SHA256 (block).toHexString().toLowerCase();
        }

        // The starting options for these transfers; tests that need timeouts change the returned
        // copy.
        Transfer::Options hashing()
        {
            Transfer::Options options;
            options.hash = true;
            return options;
        }

        // A transfer into a partial file, as a delivery runs one: the file is settled once it ends.
        struct Fetched
        {
            // Held by pointer so that its address stays the same when a Fetched is returned or
            // moved, since the transfer keeps writing to that object.
            std::unique_ptr<PartialFile> file;
            std::unique_ptr<Transfer> transfer; // destroyed first: it writes into file
            // Measured from just before the transfer is made until the wait notices its end, so it
            // includes a little polling delay.
            double milliseconds = 0.0;

            Outcome outcome() const { return transfer->getOutcome(); }
            std::string describe() const
            {
                return "outcome " + std::to_string ((int) outcome()) + " (" + transfer->getErrorText().toStdString()
                       + ")";
            }
        };

        //==============================================================================
        class PartialFileTest : public ::testing::Test
        {
        protected:
            // 3145728 + 123 = 3145851 bytes: no multiple of a usual buffer size, so the last piece
            // of the body is a short one.
            static constexpr size_t packageSize = 3 * 1024 * 1024 + 123;

            void SetUp() override
            {
                // The served folder has to exist before the package can be written into it.
                root.createDirectory();
                ASSERT_TRUE (root.getChildFile ("pkg.bin").replaceWithData (package.getData(), package.getSize()));
            }

            juce::File partial (const juce::String& name = "pkg.part") const { return downloads.getChildFile (name); }
            juce::File validatorOf (const juce::String& name = "pkg.part") const
            {
                // The name comes from PartialFile itself, so the tests look where the code puts
                // the validator and hold no naming rule of their own.
                return downloads.getChildFile (PartialFile::validatorNameFor (name));
            }

            // Clears both files between cases; with both left in place, the next transfer would
            // try to continue the previous case's download.
            void discardPartial() const
            {
                partial().deleteFile();
                validatorOf().deleteFile();
            }

            std::unique_ptr<PartialFile> open (const juce::String& name = "pkg.part",
                                               PartialFile::Bounds bounds = {}) const
            {
                // Opening a name that was used before is how a test asks for a resume: a file and
                // validator left there are the ones considered for continuing.
                return std::make_unique<PartialFile> (folder, name, bounds);
            }

            Fetched fetch (const juce::String& address,
                           PartialFile::Bounds bounds = {},
                           Transfer::Options options = hashing(),
                           const juce::String& name = "pkg.part") const
            {
                Fetched result;
                result.file = open (name, bounds);
                const auto start = juce::Time::getHighResolutionTicks();
                result.transfer = std::make_unique<Transfer> (address, std::move (options), *result.file);
                // Gives false when the wait runs out, so a transfer that hangs is reported by the
                // check below and does not block the run.
                const auto ended = waitUntil ([&] { return result.transfer->isFinished(); });
                result.milliseconds = millisecondsSince (start);
                // EXPECT and not ASSERT, because ASSERT returns without a value and this method
                // has to return one.
                EXPECT_TRUE (ended) << address << " did not end";
                // Comes after the end of the transfer, as it may remove the file that was being
                // written. The checks on disk in the tests see the state after this step.
                result.file->settleAfter (result.outcome());
                return result;
            }

            // The members below are built in this order and depend on it: the two folders come
            // from base, the private folder from downloads, and the hash from the package's bytes.
            testing_support::TempFolder base;
            juce::File root = base.get().getChildFile ("www");
            juce::File downloads = base.get().getChildFile ("downloads");
            std::shared_ptr<const PrivateFolder> folder = std::make_shared<const PrivateFolder> (downloads);
            juce::MemoryBlock package = randomBytes (packageSize, 1234);
            juce::String packageSha = referenceSha256 (package);
        };

        //==============================================================================
        TEST_F (PartialFileTest, TakesTheWholeBodyWhateverItsStatus)
        {
            HttpTestServer server (root);

            // An old file in the way is replaced; no length announced is no obstacle.
            partial().replaceWithText ("old contents");
            // This path sends the body without saying how long it is, so only the end of the
            // answer shows that it is complete.
            const auto toDisk = fetch (server.url ("/nolength/pkg.bin"));
            ASSERT_EQ (toDisk.outcome(), Outcome::answered) << toDisk.describe();
            EXPECT_TRUE (contentsOf (partial()) == package);
            EXPECT_TRUE (toDisk.file->isIntact());
            EXPECT_EQ (toDisk.transfer->getSha256(), packageSha);
            // -1 means that no length was announced, which is different from a length of 0.
            EXPECT_EQ (toDisk.transfer->getTotalLength(), -1);
            // The bytes went to the file, so none are held in memory as well.
            EXPECT_TRUE (toDisk.transfer->getBody().isEmpty());
            // A finished download has nothing left to resume, so no validator may stay beside it.
            EXPECT_FALSE (validatorOf().exists());

            // The status is the caller's to judge: an error page is a body like any other.
            const auto missing = fetch (server.url ("/status/404"), {}, hashing(), "missing.part");
            ASSERT_EQ (missing.outcome(), Outcome::answered) << missing.describe();
            EXPECT_EQ (missing.transfer->getHttpStatus(), 404);
            EXPECT_EQ (partial ("missing.part").loadFileAsString(), "<html>not found</html>");

            // An empty body still makes a file.
            root.getChildFile ("empty.bin").create();
            const auto empty = fetch (server.url ("/empty.bin"), {}, hashing(), "empty.part");
            ASSERT_EQ (empty.outcome(), Outcome::answered) << empty.describe();
            // Existence is checked on its own because getSize also gives 0 for a file that isn't
            // there.
            EXPECT_TRUE (partial ("empty.part").existsAsFile());
            EXPECT_EQ (partial ("empty.part").getSize(), 0);
            EXPECT_EQ (empty.transfer->getSha256(), emptySha);
        }

        // No answer, so nothing was written: the empty file is no use for a resume, and goes.
        TEST_F (PartialFileTest, TransferWithoutAnAnswerLeavesNothing)
        {
            HttpTestServer server (root);

            const struct
            {
                const char* what;
                juce::String address;
                bool cancel;
                Outcome expected;
            } cases[] = {
                { "nothing listens", "http://127.0.0.1:" + juce::String (testing_support::unusedPort()) + "/pkg.bin",
                  false, Outcome::couldNotStart },
                { "cancelled while the server is silent", server.url ("/silent"), true, Outcome::cancelled },
            };

            for (auto& c : cases)
            {
                SCOPED_TRACE (c.what);
                // Declared before the transfer, so it is destroyed after it.
                auto file = open();
                ASSERT_TRUE (file->isOpen());
                Transfer transfer (c.address, hashing(), *file);

                if (c.cancel)
                {
                    // Leaves time for the request to go out, so the cancel meets a transfer that
                    // is waiting for an answer and not one that is still starting.
                    std::this_thread::sleep_for (std::chrono::milliseconds (300));
                    transfer.cancel();
                }

                ASSERT_TRUE (waitUntil ([&] { return transfer.isFinished(); }));
                EXPECT_EQ (transfer.getOutcome(), c.expected) << transfer.getErrorText();
                EXPECT_EQ (partial().getSize(), 0);

                // settleAfter is called by hand because this test does not go through fetch. It is
                // the step that takes the empty file away.
                file->settleAfter (transfer.getOutcome());
                EXPECT_FALSE (partial().exists());
                EXPECT_FALSE (validatorOf().exists());
            }
        }

        TEST_F (PartialFileTest, BrokenOrStalledAnswersFailAndKeepThePartialFile)
        {
            HttpTestServer server (root);

            const struct
            {
                const char* path;
                // A total of 0 sets no limit: the first two cases run for a second with it and end
                // by the stall timeout. The 30000 ms stall limit lies far beyond the time allowed
                // below, so in those cases something else must end the transfer.
                int stallMs, totalMs;
                // The truncated body keeps half the package, 3145851 / 2 = 1572925 bytes by
                // whole-number division. The slow one is cut off by the clock, so its exact count
                // can't be known and -1 stands for more than zero.
                juce::int64 bytesKept; // -1: some
                bool validatorKept;
                // The earliest moment the transfer may fail; it then has 3 seconds of slack. A
                // stall limit of 1000 ms must fail between 1000 and 4000 ms, and a connection
                // closed by the server in less than 3000.
                double atLeastMs;
            } cases[] = {
                { "/stallafter/200000/pkg.bin", 1000, 0, 200000, true, 1000 },
                { "/stall", 1000, 0, 0, false, 1000 }, // headers, then nothing
                { "/closeafter/200000/pkg.bin", 30000, 0, 200000, true, 0 },
                { "/truncate/pkg.bin", 30000, 0, (juce::int64) packageSize / 2, false, 0 },
                { "/slow/pkg.bin?ms=100", 30000, 800, -1, false, 800 }, // moving, but too slowly
            };

            for (auto& c : cases)
            {
                SCOPED_TRACE (c.path);
                // Without this the second case would find the first one's 200000 bytes and ask for
                // a range.
                discardPartial();
                auto options = hashing();
                options.stallTimeoutMs = c.stallMs;
                options.totalTimeoutMs = c.totalMs;
                const auto t = fetch (server.url (c.path), {}, options);
                EXPECT_EQ (t.outcome(), Outcome::failed) << t.describe();
                EXPECT_GE (t.milliseconds, c.atLeastMs);
                EXPECT_LT (t.milliseconds, c.atLeastMs + 3000.0);
                // A body that did not end properly has no hash, so part of a file can't be
                // mistaken for a finished one.
                EXPECT_EQ (t.transfer->getSha256(), "");

                // Kept for a resume, with the validator when the answer named one; an answer that
                // brought no byte leaves no file.
                if (c.bytesKept > 0)
                {
                    EXPECT_EQ (partial().getSize(), c.bytesKept);
                }
                else if (c.bytesKept == 0)
                {
                    EXPECT_FALSE (partial().exists());
                }
                else
                {
                    EXPECT_GT (partial().getSize(), 0);
                }

                EXPECT_EQ (validatorOf().existsAsFile(), c.validatorKept);
            }
        }

        TEST_F (PartialFileTest, InterruptedTransferResumesWhereItStopped)
        {
            HttpTestServer server (root);
            // Less than half of the package's 3145851 bytes, so the resumed request has a good
            // part left to bring.
            constexpr juce::int64 sentBeforeStall = 1500000;

            // Progress is readable while it runs; destroying it keeps what arrived and the validator.
            {
                // The file is opened outside the transfer's lifetime because it is settled after
                // the transfer is gone.
                auto file = open();
                auto interrupted = std::make_unique<Transfer> (
                    server.url ("/stallafter/" + juce::String (sentBeforeStall) + "/pkg.bin"), hashing(), *file);
                // The server falls silent at exactly this count, so the number rests there and the
                // comparison can't miss it.
                ASSERT_TRUE (waitUntil ([&] { return interrupted->getBytesReceived() == sentBeforeStall; }));
                EXPECT_EQ (interrupted->getTotalLength(), (juce::int64) packageSize);
                // Destroying a running transfer is one way to interrupt it. It has to be gone
                // before the file is settled, since until then it may still write.
                interrupted.reset();
                // The transfer can no longer be asked for its outcome, so the test names the one
                // that fits an interruption.
                file->settleAfter (Outcome::cancelled);
            }

            EXPECT_EQ (partial().getSize(), sentBeforeStall);
            const auto validator = validatorOf().loadFileAsString();
            // A strong entity tag starts with a quote. A weak one starts with W/ and could not
            // vouch that the bytes are the same.
            EXPECT_TRUE (validator.startsWith ("\"")) << validator;

            const auto resumed = fetch (server.url ("/pkg.bin"));
            ASSERT_EQ (resumed.outcome(), Outcome::answered) << resumed.describe();
            EXPECT_EQ (resumed.transfer->getHttpStatus(), 206);
            EXPECT_EQ (resumed.transfer->getResumedFrom(), sentBeforeStall);
            // The count includes the bytes already on disk: 1500000 kept + 1645851 fetched =
            // 3145851.
            EXPECT_EQ (resumed.transfer->getBytesReceived(), (juce::int64) packageSize);
            EXPECT_EQ (resumed.transfer->getTotalLength(), (juce::int64) packageSize);
            // The hash covers the whole file, so the kept bytes must have been hashed too and not
            // just those that came with this answer.
            EXPECT_EQ (resumed.transfer->getSha256(), packageSha);
            EXPECT_TRUE (resumed.file->isIntact());
            EXPECT_TRUE (contentsOf (partial()) == package);
            EXPECT_FALSE (validatorOf().exists());
            ASSERT_EQ (server.ranges().size(), 2);
            // An empty entry stands for a request that asked for no range, as the first one had
            // nothing to continue.
            EXPECT_EQ (server.ranges()[0], "");
            EXPECT_EQ (server.ranges()[1], "bytes=" + juce::String (sentBeforeStall) + "-");
        }

        TEST_F (PartialFileTest, ResumeContinuesOnlyWhenTheServerAgrees)
        {
            constexpr juce::int64 sentBeforeClose = 1000000;
            const auto asked = "bytes=" + juce::String (sentBeforeClose) + "-";
            // Ten bytes longer than the package and made with another seed, so both its size and
            // its content differ.
            const auto changed = randomBytes (packageSize + 10, 99);

            const struct
            {
                const char* what;
                // Picks how the server behaves. With "/noetag" the first request goes to
                // /closeafter/1000000/noetag/pkg.bin and the second to /noetag/pkg.bin.
                const char* prefix; // for both requests
                bool changeFile, dropValidator;
                // The word "asked" means the range "bytes=1000000-"; an empty text means that no
                // range may be requested.
                const char* rangeAsked; // by the second request
                // Where the second answer took up: 1000000 for a continued file, 0 when the whole
                // body came again.
                juce::int64 resumedFrom;
            } cases[] = {
                { "entity tag holds", "", false, false, "asked", sentBeforeClose },
                { "date holds", "/noetag", false, false, "asked", sentBeforeClose },
                { "server ignores ranges", "/norange", false, false, "asked", 0 },
                { "file changed on the server", "", true, false, "asked", 0 },
                { "no validator", "", false, true, "", 0 },
            };

            for (auto& c : cases)
            {
                SCOPED_TRACE (c.what);
                // Written anew for each case, because one of them replaces the served file.
                ASSERT_TRUE (root.getChildFile ("pkg.bin").replaceWithData (package.getData(), package.getSize()));
                discardPartial();
                // A new server for each case starts with an empty list of ranges, so index 1 below
                // is always the second request.
                HttpTestServer server (root);

                const auto first =
                    fetch (server.url ("/closeafter/" + juce::String (sentBeforeClose) + c.prefix + "/pkg.bin"));
                ASSERT_EQ (first.outcome(), Outcome::failed) << first.describe();
                ASSERT_EQ (partial().getSize(), sentBeforeClose);

                // The change falls between the two requests, so the validator kept from the first
                // no longer fits. The range is still asked for, and the server answers with the
                // whole new file.
                if (c.changeFile)
                {
                    ASSERT_TRUE (root.getChildFile ("pkg.bin").replaceWithData (changed.getData(), changed.getSize()));
                }

                // With no validator nothing can show that the kept bytes belong to the file now on
                // the server, so the second request must not ask for a range.
                if (c.dropValidator)
                    validatorOf().deleteFile();

                const auto& expected = c.changeFile ? changed : package;
                const auto second = fetch (server.url (juce::String (c.prefix) + "/pkg.bin"));
                ASSERT_EQ (second.outcome(), Outcome::answered) << second.describe();
                EXPECT_EQ (second.transfer->getResumedFrom(), c.resumedFrom);
                // 206 is the answer for a part, 200 for the whole. After a 200 the old bytes must
                // be replaced and not added to, which the comparison of the contents below
                // confirms.
                EXPECT_EQ (second.transfer->getHttpStatus(), c.resumedFrom > 0 ? 206 : 200);
                EXPECT_EQ (second.transfer->getSha256(), referenceSha256 (expected));
                EXPECT_TRUE (contentsOf (partial()) == expected);
                EXPECT_EQ (server.ranges()[1], juce::String (c.rangeAsked) == "asked" ? asked : juce::String());
            }
        }

        // A partial file longer than the server's file (it shrank, keeping its date) is answered 416:
        // the download starts over from zero, and the error page never lands in the file.
        TEST_F (PartialFileTest, ARangePastTheServersFileStartsOverFromZero)
        {
            constexpr juce::int64 sentBeforeClose = 1000000;
            HttpTestServer server (root);
            const auto served = root.getChildFile ("pkg.bin");

            const auto first = fetch (server.url ("/closeafter/" + juce::String (sentBeforeClose) + "/noetag/pkg.bin"));
            ASSERT_EQ (first.outcome(), Outcome::failed) << first.describe();
            ASSERT_EQ (partial().getSize(), sentBeforeClose);

            // Read before the file is rewritten and put back afterwards. Without an entity tag the
            // date is the validator, so the server still takes the file for the same one.
            const auto date = served.getLastModificationTime();
            // 500000 bytes is less than the 1000000 already on disk, so the range asked for starts
            // beyond the end of the file.
            const auto shorter = randomBytes (500000, 77);
            ASSERT_TRUE (served.replaceWithData (shorter.getData(), shorter.getSize()));
            ASSERT_TRUE (served.setLastModificationTime (date));

            const auto second = fetch (server.url ("/noetag/pkg.bin"));
            ASSERT_EQ (second.outcome(), Outcome::answered) << second.describe();
            // The status is that of the last request; the 416 in between is dealt with inside the
            // transfer.
            EXPECT_EQ (second.transfer->getHttpStatus(), 200);
            EXPECT_EQ (second.transfer->getResumedFrom(), 0);
            EXPECT_EQ (second.transfer->getSha256(), referenceSha256 (shorter));
            EXPECT_TRUE (contentsOf (partial()) == shorter);
            // Three requests: the one cut short, the range that can't be met, and the whole file
            // without a range.
            ASSERT_EQ (server.ranges().size(), 3);
            EXPECT_EQ (server.ranges()[1], "bytes=" + juce::String (sentBeforeClose) + "-");
            EXPECT_EQ (server.ranges()[2], "");
        }

        // Only a regular file of ours under the name, with its validator, is continued; anything else
        // there goes, and what it leads to stays as it was.
        TEST_F (PartialFileTest, OnlyAFileOfOursIsContinued)
        {
            HttpTestServer server (root);
            constexpr juce::int64 kept = 65536;
            // Lies outside the downloads folder and stands for a file that a link under the
            // partial name could lead to.
            const auto victim = base.get().getChildFile ("victim");
            const auto keptBytes = juce::MemoryBlock (package.getData(), (size_t) kept);

            // Moves the partial file itself away, so the victim holds the package's true first
            // 65536 bytes. A resume through a link would then give the right content, and only the
            // checks on the range and on the victim can tell.
            const auto moveToVictim = [&] { ASSERT_TRUE (partial().moveFileTo (victim)); };

            const struct
            {
                const char* what;
                // Runs between the two requests, once the first has left its file and validator.
                std::function<void()> plant;
                bool continued;
            } cases[] = {
                { "our file and its validator", [] {}, true },
                { "our file without a validator", [&] { validatorOf().deleteFile(); }, false },
                { "a link to another file",
                  [&]
                  {
                      moveToVictim();
                      ASSERT_EQ (
                          ::symlink (victim.getFullPathName().toRawUTF8(), partial().getFullPathName().toRawUTF8()), 0);
                  },
                  false },
                { "a file with a second name",
                  [&]
                  {
                      moveToVictim();
                      // A hard link is a regular file, so a check for symbolic links does not find
                      // it; what gives it away is its count of two names. Writing to it would
                      // change the victim as well.
                      ASSERT_EQ (::link (victim.getFullPathName().toRawUTF8(), partial().getFullPathName().toRawUTF8()),
                                 0);
                  },
                  false },
            };

            for (auto& c : cases)
            {
                SCOPED_TRACE (c.what);
                discardPartial();
                // The victim of the case before has to go, or its leftovers would be taken for
                // this case's.
                victim.deleteFile();
                const auto first = fetch (server.url ("/closeafter/" + juce::String (kept) + "/pkg.bin"));
                ASSERT_EQ (first.outcome(), Outcome::failed) << first.describe();
                // The validator must be there before the change is made; otherwise the link cases
                // would start over for lack of it and prove nothing about links.
                ASSERT_TRUE (validatorOf().existsAsFile());
                c.plant();

                const auto second = fetch (server.url ("/pkg.bin"));
                ASSERT_EQ (second.outcome(), Outcome::answered) << second.describe();
                EXPECT_EQ (second.transfer->getResumedFrom(), c.continued ? kept : 0);
                // All cases share one server, so the second request's range is the last entry and
                // not a fixed index.
                EXPECT_EQ (server.ranges().strings.getLast(), c.continued ? "bytes=" + juce::String (kept) + "-" : "");
                EXPECT_EQ (second.transfer->getSha256(), packageSha);
                EXPECT_FALSE (partial().isSymbolicLink());
                EXPECT_TRUE (contentsOf (partial()) == package);

                // The first two cases make no victim, so there is nothing to compare for them.
                if (! c.continued && victim.exists())
                {
                    EXPECT_TRUE (contentsOf (victim) == keptBytes);
                }
            }
        }

        //==============================================================================
        TEST_F (PartialFileTest, BodyMustHaveTheExpectedSize)
        {
            HttpTestServer server (root);
            const auto size = (juce::int64) packageSize;

            const struct
            {
                const char* what;
                const char* path;
                juce::int64 expected;
                Outcome outcome;
                // An upper limit on the bytes taken. An announced length that does not fit is
                // refused before any of the body; a body that runs past 3145850 may not bring more
                // than that; one that is a byte short of 3145852 arrives in full.
                juce::int64 receivedAtMost;
            } cases[] = {
                { "announced above it", "/pkg.bin", size - 1, Outcome::wrongSize, 0 },
                { "announced below it", "/pkg.bin", size + 1, Outcome::wrongSize, 0 },
                { "runs past it", "/nolength/pkg.bin", size - 1, Outcome::wrongSize, size - 1 },
                { "ends short of it", "/nolength/pkg.bin", size + 1, Outcome::wrongSize, size },
                { "has it", "/nolength/pkg.bin", size, Outcome::answered, size },
            };

            for (auto& c : cases)
            {
                SCOPED_TRACE (c.what);
                // The expected size comes first in the bounds, and the floor of 0 leaves free
                // space out of it.
                const auto t = fetch (server.url (c.path), { c.expected, 0 });
                EXPECT_EQ (t.outcome(), c.outcome) << t.describe();
                EXPECT_LE (t.transfer->getBytesReceived(), c.receivedAtMost);

                if (c.outcome == Outcome::answered)
                {
                    EXPECT_EQ (t.transfer->getSha256(), packageSha);
                    EXPECT_TRUE (contentsOf (partial()) == package);
                }
                else
                {
                    // Unlike a broken connection, a wrong size leaves nothing to resume: more
                    // bytes of this body would not make it the expected one, so file and validator
                    // both go.
                    EXPECT_EQ (t.transfer->getSha256(), "");
                    EXPECT_FALSE (partial().exists());
                    EXPECT_FALSE (validatorOf().exists());
                }
            }
        }

        // The floor counts only when the size is unknown: a known size was checked against the disk before.
        TEST_F (PartialFileTest, FreeSpaceFloorStopsABodyOfUnknownSize)
        {
            HttpTestServer server (root);
            const auto free = folder->freeBytes();
            // Makes sure that the floor below, free space less 8 MiB, is a real positive amount
            // and that the disk has room for the test.
            ASSERT_GT (free, (juce::int64) 64 * 1024 * 1024);

            // Should others free space on this disk meanwhile, the endless body still ends here.
            const ScopedFileSizeLimit safetyNet (256 * 1024 * 1024);
            constexpr juce::int64 room = 8 * 1024 * 1024;

            const struct
            {
                const char* what;
                const char* path;
                // An expected size of 0 means unknown. With 100 MiB free the endless body gets a
                // floor of 92 MiB and stops after about 8. The second case has a floor 8 MiB above
                // what is free, so it would fail at once if the floor counted for a known size.
                PartialFile::Bounds bounds;
                Outcome outcome;
            } cases[] = {
                { "endless body of unknown size", "/endless", { 0, free - room }, Outcome::writeFailed },
                { "known size, floor above the free space",
                  "/pkg.bin",
                  { (juce::int64) packageSize, free + room },
                  Outcome::answered },
            };

            for (auto& c : cases)
            {
                SCOPED_TRACE (c.what);
                const auto t = fetch (server.url (c.path), c.bounds);
                EXPECT_EQ (t.outcome(), c.outcome) << t.describe();

                // Within one write of the floor, plus whatever other programs freed on this disk meanwhile.
                const auto freedByOthers = juce::jmax ((juce::int64) 0, folder->freeBytes() - free);
                EXPECT_LE (t.transfer->getBytesReceived(), room + 1024 * 1024 + freedByOthers);
                // A body stopped by the floor is not kept for a resume; removing it also gives its
                // space back.
                EXPECT_EQ (partial().exists(), c.outcome == Outcome::answered);
                EXPECT_FALSE (validatorOf().exists());
            }
        }

        TEST_F (PartialFileTest, AFileThatCannotBeWrittenIsRemoved)
        {
            HttpTestServer server (root);

            // Never a device file such as /dev/full: a file that could not be finished is deleted.
            {
                // 256 KiB is far below the package's 3 MiB, so writing fails partway through the
                // body. The block ends the limit before the rest of the test runs.
                const ScopedFileSizeLimit diskFull (256 * 1024);
                const auto t = fetch (server.url ("/pkg.bin"));
                EXPECT_EQ (t.outcome(), Outcome::writeFailed) << t.describe();
            }

            EXPECT_FALSE (partial().exists());
            EXPECT_FALSE (validatorOf().exists());

            // A folder that can't be made opens no file, and a transfer into it fails to write.
            const auto noFolder = downloads.getChildFile ("missing/deeper");
            const auto unusable = std::make_shared<const PrivateFolder> (noFolder);
            PartialFile nowhere (unusable, "pkg.part", {});
            EXPECT_FALSE (nowhere.isOpen());
            Transfer t (server.url ("/pkg.bin"), hashing(), nowhere);
            ASSERT_TRUE (waitUntil ([&] { return t.isFinished(); }));
            EXPECT_EQ (t.getOutcome(), Outcome::writeFailed) << t.getErrorText();
            // Settling is allowed for a file that never opened, and it must not create anything
            // either.
            nowhere.settleAfter (t.getOutcome());
            EXPECT_FALSE (noFolder.exists());
        }
    } // namespace
} // namespace vorcenter
