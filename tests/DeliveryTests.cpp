#include "TestMessageLoop.h"
#include "TestSupport.h"

#include "files/PrivateFolder.h"
#include "net/Sha256.h"
#include "products/Delivery.h"
#include "products/PartialFile.h"
#include "products/WorkFolder.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vorcenter
{

    using testing_support::contentsOf;
    using testing_support::fileMode;
    using testing_support::pumpUntil;

    using testing_support::patternBytes;

    namespace
    {
        // The message of a delivery that passed its check and went to the opener. It can arrive
        // before the opener's process has written its log line, so tests wait for that line
        // separately.
        const juce::String verified = "finish in the installer, then refresh";

        juce::String sha256Of (const juce::MemoryBlock& block)
        {
            Sha256 sha;
            sha.update (block.getData(), block.getSize());
            return sha.finishHex();
        }

        // What a stand-in opener saw when it was called.
        struct Opened
        {
            // The digest is "-" when the opener could not read the file. The descriptors are
            // numbers joined by spaces, for instance "0 1 2".
            juce::String path, digest, descriptors;
        };

        // A home with its work folder, a real HTTP server, and a stand-in xdg-open that notes, for each
        // call, the file's digest at that moment and the descriptors it was given.
        class DeliveryTest : public ::testing::Test
        {
        protected:
            // 262144 bytes. Other numbers lean on this: the resume tests stop at 65536, a quarter
            // of it, and the size tests declare one byte more or less.
            static constexpr size_t packageSize = 256 * 1024;

            DeliveryTest()
            {
                serverRoot.getChildFile ("other").createDirectory();
                genuine = addPackage ("p.pkg", packageSize, 1);
                // Same file name and same length as the genuine package but another seed, so
                // neither name nor size tells the two apart and the digest has to.
                addPackage ("other/p.pkg", packageSize, 2);

                // The script lists its open descriptors before it opens the package or the log, so
                // that its own files don't appear in the list. The record is one line with tabs
                // between path, digest and descriptors, which is the form opened() splits again.
                const juce::String opener =
                    "#!/usr/bin/python3\n"
                    "import hashlib, os, sys\n"
                    "fds = []\n"
                    "for fd in range(1024):\n"
                    "    try:\n"
                    "        os.fstat(fd)\n"
                    "        fds.append(str(fd))\n"
                    "    except OSError:\n"
                    "        pass\n"
                    "try:\n"
                    "    digest = hashlib.sha256(open(sys.argv[1], 'rb').read()).hexdigest()\n"
                    "except OSError:\n"
                    "    digest = '-'\n"
                    "with open(os.environ['OPENER_LOG'], 'a') as log:\n"
                    "    log.write(sys.argv[1] + '\\t' + digest + '\\t' + ' '.join(fds) + '\\n')\n";
                const auto tool = bin.getChildFile ("xdg-open");
                bin.createDirectory();
                // The line ending is given because JUCE would otherwise write "\r\n", and the
                // kernel would then look for an interpreter whose name ends in a carriage return.
                // The two false arguments keep the text as UTF-8 without a byte order mark, so the
                // file really begins with "#!".
                tool.replaceWithText (opener, false, false, "\n");
                ::chmod (tool.getFullPathName().toRawUTF8(), 0755);
            }

            juce::String addPackage (const juce::String& name, size_t size, int seed)
            {
                const auto bytes = patternBytes (size, seed);
                serverRoot.getChildFile (name).replaceWithData (bytes.getData(), bytes.getSize());
                return sha256Of (bytes);
            }

            // Without a digest the order expects the genuine package, so an order for other bytes
            // fails its check unless their digest is passed in. A size of 0 stands for a product
            // that declares none. A path that already starts with "http" is taken as the full
            // address.
            Delivery::Order order (const juce::String& path,
                                   juce::int64 size = 0,
                                   const juce::String& productId = "oxb",
                                   const juce::String& sha = {}) const
            {
                Product p;
                p.id = productId;
                p.name = "Oxbel";
                p.version = "1.2.0";
                p.downloads.package.url = path.startsWith ("http") ? path : server.url (path);
                p.downloads.package.sha256 = sha.isEmpty() ? genuine : sha;
                p.downloads.package.size = size;
                return Delivery::Order::of (p, Delivery::Kind::package);
            }

            // Starts an order and notes its outcome when it comes.
            struct Watch
            {
                // Stays 0 when the order was refused; the reason is then in refusal and no outcome
                // is waited for.
                Delivery::Ticket ticket = 0;
                // Shared with the callback, because a Watch is returned and copied by value.
                // Copies see the same result, and a callback that comes after the Watch has gone
                // still writes to live memory.
                std::shared_ptr<std::optional<Delivery::Outcome>> outcome =
                    std::make_shared<std::optional<Delivery::Outcome>>();
                juce::String refusal;

                bool ended() const { return outcome->has_value(); }
                // Empty before the end, so a caller that must tell a running job from one with an
                // empty message asks ended() first.
                juce::String message() const { return ended() ? (*outcome)->message : juce::String(); }
            };

            static Watch start (Delivery& delivery, const Delivery::Order& o)
            {
                Watch watch;
                // A copy of the pointer for the lambda. Capturing the local watch by reference
                // would leave the callback with a dangling reference once this function returns.
                auto outcome = watch.outcome;
                const auto request =
                    delivery.start (o, [outcome] (const Delivery::Outcome& result) { *outcome = result; });
                watch.ticket = request.ticket;
                watch.refusal = request.message;
                return watch;
            }

            // Gives back one string for three endings: the refusal when no ticket was issued, the
            // outcome's message, or "still running" after the timeout. A timeout thus shows up as
            // a readable mismatch in the caller's comparison; the job itself is not withdrawn.
            static juce::String runToEnd (Delivery& delivery, const Delivery::Order& o, int timeoutMs = 20000)
            {
                const auto watch = start (delivery, o);

                if (watch.ticket == 0)
                    return watch.refusal;

                pumpUntil ([&] { return watch.ended(); }, timeoutMs);
                return watch.ended() ? watch.message() : juce::String ("still running");
            }

            // The calls so far, once a child that is under way has had time to note its own.
            std::vector<Opened> opened() const
            {
                // This wait is paid on each call, so a pumpUntil whose condition calls opened()
                // takes at least 200 ms per try. A log that doesn't exist yet reads as empty text
                // and gives no calls.
                testing_support::pumpFor (200);
                std::vector<Opened> calls;
                juce::StringArray lines;
                lines.addLines (openerLog.loadFileAsString());

                for (const auto& line : lines)
                    if (line.isNotEmpty())
                    {
                        // JUCE returns an empty string for an index past the end, so a line with
                        // fewer than three fields gives empty members and no out-of-range access.
                        const auto fields = juce::StringArray::fromTokens (line, "\t", {});
                        calls.push_back ({ fields[0], fields[1], fields[2] });
                    }

                return calls;
            }

            // The order of these members matters, since C++ builds them from top to bottom and
            // destroys them in reverse. The home and the environment are in place before the
            // Delivery exists, and the Delivery goes before the server and the folders it works
            // with.
            testing_support::TempHome home;
            testing_support::TempFolder scratch;
            juce::File serverRoot = scratch.get().getChildFile ("www");
            juce::File bin = scratch.get().getChildFile ("bin");
            juce::File openerLog = scratch.get().getChildFile ("opener.log");
            testing_support::ScopedEnv logVariable { "OPENER_LOG", openerLog.getFullPathName() };
            testing_support::ScopedPathPrefix pathPrefix { bin };
            juce::File workFolder = home.get().getChildFile (".cache").getChildFile ("Vorlane Center");
            // A member only so that the folder is created at this point in the initialisation,
            // before the server below is given it.
            bool rootCreated = serverRoot.createDirectory().wasOk();
            testing_support::HttpTestServer server { serverRoot };
            juce::String genuine;
            Delivery delivery;
        };

        //==============================================================================
        // The server sends the genuine bytes to the first request for the address and other bytes to
        // any later one. However the two cards' presses fall, the opener only ever gets a whole file
        // with the catalogue's digest.
        TEST_F (DeliveryTest, TwoCardsOnePackage)
        {
            enum class Second
            {
                joinsWhileRunning,
                startsAfterTheEnd,
                staysWhenTheFirstWithdraws,
                startsAfterTheFirstWithdrew
            };

            struct Case
            {
                const char* what;
                Second second;
                const char* secondSees; // nullptr: nothing, it was withdrawn
                int requests, opens;
            };

            // The rows follow from what the server sends. A second card that joins shares the one
            // request and its genuine bytes: 1 request, 1 open. One that starts after the first
            // has ended makes request 2, gets the other bytes and fails, leaving the single open
            // of the first. After an early withdrawal request 2 fails as well, and nothing has
            // been opened at all: 2 requests, 0 opens.
            const Case cases[] = {
                { "joins while running", Second::joinsWhileRunning, "finish in the installer, then refresh", 1, 1 },
                { "starts after the end", Second::startsAfterTheEnd, "download didn't verify - try again", 2, 1 },
                { "stays when the first withdraws", Second::staysWhenTheFirstWithdraws,
                  "finish in the installer, then refresh", 1, 1 },
                { "starts after the first withdrew", Second::startsAfterTheFirstWithdrew,
                  "download didn't verify - try again", 2, 0 },
            };

            int run = 0;

            for (const auto& c : cases)
            {
                SCOPED_TRACE (c.what);
                // The run number makes the address new for each case, so its first request gets
                // the genuine bytes again whatever earlier cases asked for.
                const auto path = "/later/other/slow/p.pkg?ms=20&run=" + juce::String (++run);
                const auto suite = order (path, 0, "suite");
                const auto single = order (path, 0, "oxb");
                const auto requestsBefore = server.requests().size();
                // The expected number of opens is per case, so the log starts empty each time.
                openerLog.deleteFile();

                auto first = start (delivery, suite);
                ASSERT_NE (first.ticket, 0);
                Watch second;

                switch (c.second)
                {
                    case Second::joinsWhileRunning:
                        second = start (delivery, single);
                        break;
                    case Second::startsAfterTheEnd:
                        ASSERT_TRUE (pumpUntil ([&] { return first.ended(); }));
                        EXPECT_EQ (first.message(), verified);
                        second = start (delivery, single);
                        break;
                    case Second::staysWhenTheFirstWithdraws:
                        second = start (delivery, single);
                        // Gives the shared transfer a moment to get under way, so that the first
                        // card leaves a running job that the second still needs.
                        testing_support::pumpFor (50);
                        delivery.withdraw (first.ticket);
                        break;
                    case Second::startsAfterTheFirstWithdrew:
                        // Received bytes prove that the first request has reached the server.
                        // Without this wait the second card's request might be the first one there
                        // and get the genuine bytes.
                        ASSERT_TRUE (pumpUntil ([&] { return delivery.progressOf (first.ticket).received > 0; }));
                        delivery.withdraw (first.ticket);
                        second = start (delivery, single);
                        break;
                }

                ASSERT_TRUE (pumpUntil ([&] { return second.ended(); }));
                EXPECT_EQ (second.message(), c.secondSees);
                EXPECT_EQ (server.requests().size() - requestsBefore, c.requests);

                // The stand-in opener runs apart from us: wait for its record rather than race it.
                EXPECT_TRUE (pumpUntil ([&] { return (int) opened().size() >= c.opens; }));
                // Read once more after the wait, which is content with enough records; the exact
                // comparison below then catches one too many.
                const auto calls = opened();
                EXPECT_EQ ((int) calls.size(), c.opens);

                for (const auto& call : calls)
                {
                    EXPECT_EQ (call.digest, genuine) << call.path;
                    // The opener's digest covers the moment of the call, this one the time after
                    // the second card has ended. A failed second download must not have replaced
                    // the good file.
                    EXPECT_EQ (sha256Of (contentsOf (juce::File (call.path))), genuine) << call.path;
                }

                // The next case must produce its own file and not find this one.
                workFolder.getChildFile ("p.pkg").deleteFile();
            }
        }

        //==============================================================================
        TEST_F (DeliveryTest, WorkFolderIsOursOrItIsNotUsed)
        {
            struct Case
            {
                const char* what;
                std::function<void (const juce::File&)> plant;
                bool used;
            };

            const auto elsewhere = scratch.get().getChildFile ("elsewhere");
            // True when the tests run as root, which is what giving a folder to another user
            // takes.
            const auto rootOnly = ::geteuid() == 0;

            const Case cases[] = {
                { "a link to a folder of ours",
                  [&] (const juce::File& f)
                  {
                      elsewhere.createDirectory();
                      ::symlink (elsewhere.getFullPathName().toRawUTF8(), f.getFullPathName().toRawUTF8());
                  },
                  false },
                { "a file", [] (const juce::File& f) { f.replaceWithText ("x"); }, false },
                { "someone else's",
                  [] (const juce::File& f)
                  {
                      f.createDirectory();
                      const auto* nobody = ::getpwnam ("nobody");
                      // An ASSERT inside a lambda leaves just the lambda. If the user is missing,
                      // the failure is recorded and the null pointer isn't used, but the
                      // surrounding case still runs on.
                      ASSERT_NE (nobody, nullptr);
                      EXPECT_EQ (::chown (f.getFullPathName().toRawUTF8(), nobody->pw_uid, nobody->pw_gid), 0);
                  },
                  false },
                { "ours with loose rights",
                  [] (const juce::File& f)
                  {
                      // The umask trims the rights of a new folder but has no effect on chmod, so
                      // the folder really has 0777 when the delivery finds it and has to bring it
                      // down to 0700.
                      f.createDirectory();
                      ::chmod (f.getFullPathName().toRawUTF8(), 0777);
                  },
                  true },
                { "missing", [] (const juce::File&) {}, true },
            };

            size_t opens = 0;

            for (const auto& c : cases)
            {
                SCOPED_TRACE (c.what);

                // Someone else's folder can only be made here by root; as anyone else that row is skipped.
                if (! rootOnly && juce::String (c.what) == "someone else's")
                    continue;

                // The path has to be free before the next plant. The unlink takes away a link or
                // file that is still there; its result is ignored because the path is often empty
                // by then.
                workFolder.deleteRecursively();
                ::unlink (workFolder.getFullPathName().toRawUTF8());
                elsewhere.deleteRecursively();
                c.plant (workFolder);

                // Built after the planting, so this Delivery meets the folder in its planted state
                // from its constructor on.
                Delivery fresh;
                const auto message = runToEnd (fresh, order ("/p.pkg", (juce::int64) packageSize));

                if (c.used)
                {
                    EXPECT_EQ (message, verified);
                    EXPECT_EQ (fileMode (workFolder), 0700);
                    EXPECT_EQ (sha256Of (contentsOf (workFolder.getChildFile ("p.pkg"))), genuine);
                    // The log is not cleared between cases here, so a used folder must add exactly
                    // one record to the count so far.
                    ASSERT_TRUE (pumpUntil ([&] { return opened().size() == opens + 1; }));
                    ++opens;
                }
                else
                {
                    EXPECT_EQ (message, "download failed - couldn't write to " + workFolder.getFullPathName());
                    EXPECT_TRUE (elsewhere.findChildFiles (juce::File::findFilesAndDirectories, true, "*").isEmpty());
                    // This bites for a real folder that belongs to someone else: it may stay, but
                    // no file may have been put in it. For a link, the check on elsewhere above
                    // does the same job, and a plain file isn't a folder.
                    EXPECT_FALSE (workFolder.isDirectory() && ! workFolder.isSymbolicLink()
                                  && ! workFolder.findChildFiles (juce::File::findFiles, true, "*").isEmpty());
                }
            }

            workFolder.deleteRecursively();
            ::unlink (workFolder.getFullPathName().toRawUTF8());
        }

        // A link planted at a name the delivery writes is replaced, never followed.
        TEST_F (DeliveryTest, PlantedLinksAreNeverFollowed)
        {
            const auto o = order ("/p.pkg", (juce::int64) packageSize);
            const auto victim = scratch.get().getChildFile ("victim");

            size_t opens = 0;

            for (const auto& name : { delivery.partialFileFor (o).getFileName(), juce::String ("p.pkg") })
            {
                SCOPED_TRACE (name);
                victim.replaceWithText ("the user's own file");
                // The folder itself is made acceptable, so the planted link is the one thing out
                // of order in it.
                workFolder.createDirectory();
                ::chmod (workFolder.getFullPathName().toRawUTF8(), 0700);
                const auto planted = workFolder.getChildFile (name);
                ASSERT_EQ (::symlink (victim.getFullPathName().toRawUTF8(), planted.getFullPathName().toRawUTF8()), 0);

                // A validator beside a planted partial file would invite a resume into it.
                workFolder.getChildFile (PartialFile::validatorNameFor (name)).replaceWithText ("\"0123\"");

                EXPECT_EQ (runToEnd (delivery, o), verified);
                EXPECT_EQ (victim.loadFileAsString(), "the user's own file");
                EXPECT_FALSE (workFolder.getChildFile ("p.pkg").isSymbolicLink());
                EXPECT_EQ (sha256Of (contentsOf (workFolder.getChildFile ("p.pkg"))), genuine);
                // An empty range means the package was asked for from its first byte: the planted
                // partial file and its validator were not taken up for a resume.
                EXPECT_TRUE (server.ranges().strings.getLast().isEmpty());
                ASSERT_TRUE (pumpUntil ([&] { return opened().size() == opens + 1; }));
                ++opens;

                // The second round plants its link at p.pkg, and symlink() fails when the name is
                // taken, so the package delivered by the first round has to go.
                workFolder.getChildFile (PartialFile::validatorNameFor (name)).deleteFile();
                workFolder.getChildFile ("p.pkg").deleteFile();
            }

            for (const auto& call : opened())
                EXPECT_EQ (call.digest, genuine);
        }

        //==============================================================================
        TEST_F (DeliveryTest, SizeIsBounded)
        {
            // Asks through PrivateFolder for the free space on the work folder's disk, afresh at
            // each call, because the figure moves while the cases run.
            const auto free = [this]
            {
                const PrivateFolder folder (workFolder);
                return folder.freeBytes();
            };

            struct Case
            {
                const char* what;
                juce::String path;
                juce::int64 size;
                juce::int64 floorBelowFree; // -1: the usual floor
                juce::String message;
            };

            const auto notVerified = juce::String ("download didn't verify - try again");
            const auto cantWrite = "download failed - couldn't write to " + workFolder.getFullPathName();

            // With 262144 bytes on the server, the rows declare 262143, 262144 or 262145, so a
            // limit that is off by one byte shows. The last row declares no size and leaves the
            // free space floor as the bound.
            const Case cases[] = {
                { "endless body past the declared size", "/endless", (juce::int64) packageSize, -1, notVerified },
                { "body shorter than the declared size", "/nolength/p.pkg", (juce::int64) packageSize + 1, -1,
                  notVerified },
                { "announced length above the declared size", "/stallafter/0/p.pkg", (juce::int64) packageSize - 1, -1,
                  notVerified },
                { "announced length below the declared size", "/stallafter/0/p.pkg", (juce::int64) packageSize + 1, -1,
                  notVerified },
                { "no size, endless body, stops at the floor", "/endless", 0, 8 * 1024 * 1024, cantWrite },
            };

            // Should others free space on this disk meanwhile, the endless body still ends here.
            testing_support::ScopedFileSizeLimit safetyNet (256 * 1024 * 1024);

            for (const auto& c : cases)
            {
                SCOPED_TRACE (c.what);
                Delivery::Limits limits;
                limits.stallTimeoutMs = 60000; // only the size may end these

                const auto freeBefore = free();

                // The floor is set 8 MiB under the present free space, which lets the endless body
                // write about that much. With 100 MiB free the floor is 92 MiB. The jmax keeps it
                // from going negative on a nearly full disk.
                if (c.floorBelowFree >= 0)
                    limits.freeSpaceFloor = juce::jmax ((juce::int64) 0, freeBefore - c.floorBelowFree);

                Delivery bounded (workFolder, limits);
                const auto o = order (c.path, c.size);
                const auto started = juce::Time::getMillisecondCounterHiRes();

                const auto watch = start (bounded, o);
                ASSERT_TRUE (pumpUntil ([&] { return watch.ended(); }, 30000));
                EXPECT_EQ (watch.message(), c.message);
                // Well under the 60 s stall timeout set above, so a case that ended through a
                // stall and not through its size would fail here.
                EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - started, 20000.0);

                // Stopped at the first byte too many, or within one write of the floor, plus whatever
                // other programs freed on this disk meanwhile (the partial file is gone again by now).
                const auto received = (*watch.outcome)->received;
                const auto freedByOthers = juce::jmax ((juce::int64) 0, free() - freeBefore);
                // For the row without a size the bound is 8 MiB plus 1 MiB for a last write,
                // 9437184 bytes, plus what others freed. For the other rows not one byte beyond
                // the declared size may be counted.
                EXPECT_LE (received, c.size > 0 ? c.size : c.floorBelowFree + 1024 * 1024 + freedByOthers);
                // These failures leave nothing to resume from, unlike a slow connection, where the
                // partial file stays.
                EXPECT_FALSE (bounded.partialFileFor (o).exists());
                EXPECT_FALSE (workFolder.getChildFile ("p.pkg").exists());
            }

            EXPECT_TRUE (opened().empty());
        }

        // A resumed answer counts from the offset: a file that changed on the server under the same date
        // announces another total in its range, and fails before its body.
        TEST_F (DeliveryTest, ResumedAnswerWithAnotherTotalFails)
        {
            const auto o = order ("/noetag/stallonce/65536/p.pkg", (juce::int64) packageSize);
            auto first = start (delivery, o);
            // Waiting for exactly 65536 works because the server halts there; the count can't run
            // past the value between two looks.
            ASSERT_TRUE (pumpUntil ([&] { return delivery.progressOf (first.ticket).received == 65536; }));
            delivery.withdraw (first.ticket);
            ASSERT_EQ (delivery.partialFileFor (o).getSize(), 65536);

            const auto file = serverRoot.getChildFile ("p.pkg");
            const auto date = file.getLastModificationTime();
            const auto longer = patternBytes (packageSize + 100, 1);
            file.replaceWithData (longer.getData(), longer.getSize());
            // Writing the file gave it a new date. With the old one back, the date shows no sign
            // of the change, and the total gives it away: 262244 bytes against the 262144 ordered.
            file.setLastModificationTime (date);

            EXPECT_EQ (runToEnd (delivery, o), "download didn't verify - try again");
            // Proves that the second request really was a resume. A fresh download would also fail
            // on the longer file, and the test would then show nothing about offsets.
            EXPECT_EQ (server.ranges().strings.getLast(), "bytes=65536-");
            EXPECT_FALSE (delivery.partialFileFor (o).exists());
            EXPECT_TRUE (opened().empty());
        }

        // A download behind a company's proxy goes through it, and so does the request that resumes it.
        TEST_F (DeliveryTest, ADownloadAndItsResumeGoThroughTheEnvironmentsProxy)
        {
            testing_support::ProxyTestServer proxy;
            // The fixture's Delivery already exists at this point, so the test passes only if the
            // proxy setting is looked up when a transfer starts and not when the Delivery is
            // built.
            const testing_support::ScopedProxyEnvironment environment ({ { "http_proxy", proxy.address() } });
            const auto o = order ("/stallonce/65536/p.pkg", (juce::int64) packageSize);

            auto first = start (delivery, o);
            ASSERT_TRUE (pumpUntil ([&] { return delivery.progressOf (first.ticket).received == 65536; }));
            delivery.withdraw (first.ticket);

            EXPECT_EQ (runToEnd (delivery, o), "finish in the installer, then refresh");
            // The full list and not just the last entry: one request from the start and one from
            // the offset, with no extra try in between.
            EXPECT_EQ (server.ranges(), juce::StringArray ({ "", "bytes=65536-" }));
            const auto address = "GET " + server.url ("/stallonce/65536/p.pkg");
            // A client sends a proxy the whole address in the request line, not just the path, so
            // these entries show that both requests were made as proxy requests.
            EXPECT_EQ (proxy.requests(), juce::StringArray (address, address));
            ASSERT_EQ (opened().size(), 1u);
            EXPECT_EQ (opened()[0].digest, genuine);
        }

        TEST_F (DeliveryTest, TricklingServerFailsAtTheLowSpeedLimit)
        {
            Delivery::Limits limits;
            limits.lowSpeedBytesPerSecond = 1024;
            limits.lowSpeedSeconds = 2;
            Delivery slow (workFolder, limits);

            // 64 bytes every 200 ms: 320 bytes a second, for as long as the server likes.
            const auto o = order ("/slow/p.pkg?ms=200&chunk=64", (juce::int64) packageSize);
            const auto started = juce::Time::getMillisecondCounterHiRes();

            EXPECT_EQ (runToEnd (slow, o), "download failed - check your connection");
            const auto tookMs = juce::Time::getMillisecondCounterHiRes() - started;
            // The limit needs 2 s of low speed, and 1900 ms leaves some slack for timers. The
            // upper bound is far from the 819 s or so that the whole package would take at 320
            // bytes a second.
            EXPECT_GE (tookMs, 1900.0);
            EXPECT_LT (tookMs, 6000.0);

            // What arrived stays for a resume.
            EXPECT_GT (slow.partialFileFor (o).getSize(), 0);
        }

        // Whatever else is open (another download, sockets, the framework's own pipes), a program we
        // start gets standard input, output and error only.
        TEST_F (DeliveryTest, OpenerGetsOnlyStandardDescriptors)
        {
            // A valid order for the other package, with that package's own digest. It is kept slow
            // so that its connection is still open when the opener starts for the second order.
            auto running = start (
                delivery, order ("/slow/other/p.pkg?ms=300", 0, "other", sha256Of (patternBytes (packageSize, 2))));
            ASSERT_TRUE (pumpUntil ([&] { return delivery.progressOf (running.ticket).received > 0; }));

            EXPECT_EQ (runToEnd (delivery, order ("/p.pkg")), verified);
            const auto calls = opened();
            ASSERT_EQ (calls.size(), 1u);
            EXPECT_EQ (calls[0].descriptors, "0 1 2");
            EXPECT_EQ (calls[0].digest, genuine);
            // Ends the slow download here, before it can finish and call the opener as well.
            delivery.withdraw (running.ticket);
        }

        // A cancel while the transfer runs stops it unheard; once the transfer has ended it is refused
        // and the job ends as it would have. Either way the card and the disk agree.
        TEST_F (DeliveryTest, CancelHoldsOnlyWhileTheTransferRuns)
        {
            for (const auto& path : { "/slow/p.pkg?ms=20&chunk=65536", "/p.pkg" })
            {
                SCOPED_TRACE (path);
                const auto watch = start (delivery, order (path));
                ASSERT_NE (watch.ticket, 0);

                if (juce::String (path).startsWith ("/slow"))
                {
                    ASSERT_TRUE (pumpUntil ([&] { return delivery.progressOf (watch.ticket).received > 0; }));
                    EXPECT_FALSE (delivery.progressOf (watch.ticket).transferEnded);
                    EXPECT_TRUE (delivery.cancel (watch.ticket));
                    // Long enough to mean something: the package is four chunks of 65536 bytes
                    // with 20 ms pauses, so a transfer that ran on despite the cancel would have
                    // been over by now.
                    testing_support::pumpFor (300);
                    EXPECT_FALSE (watch.ended());
                    continue;
                }

                ASSERT_TRUE (
                    pumpUntil ([&] { return watch.ended() || delivery.progressOf (watch.ticket).transferEnded; }));

                // The outcome may arrive between the wait and this line, so both answers are
                // allowed for. If cancel returns true, no outcome may follow; if it returns false,
                // the job must still end with its usual message.
                if (! watch.ended() && delivery.cancel (watch.ticket))
                {
                    testing_support::pumpFor (300);
                    EXPECT_FALSE (watch.ended());
                    continue;
                }

                ASSERT_TRUE (pumpUntil ([&] { return watch.ended(); }));
                EXPECT_EQ (watch.message(), verified);
            }
        }

        // At start, packages a month old and partial files a week old go; younger ones stay.
        TEST_F (DeliveryTest, OldFilesLeaveTheWorkFolderAtStart)
        {
            ASSERT_EQ (runToEnd (delivery, order ("/p.pkg")), verified); // makes the folder
            const auto now = juce::Time::getCurrentTime();

            const struct
            {
                // The ages lie a day to either side of the limits: 29 and 31 days for packages, 6
                // and 8 for partial files. A validator goes by the same age as its partial file.
                const char* name;
                int daysOld;
                bool stays;
            } cases[] = {
                { "Old.pkg", 31, false },
                { "Recent.pkg", 29, true },
                { "uninstall-oxb.command", 40, false },
                { ".Old.pkg.0123456789abcdef.part", 8, false },
                { ".Old.pkg.0123456789abcdef.part.validator", 8, false },
                { ".New.pkg.0123456789abcdef.part", 6, true },
            };

            for (const auto& c : cases)
            {
                const auto file = workFolder.getChildFile (c.name);
                ASSERT_TRUE (file.replaceWithText ("x"));
                // Set after the text is written, since writing stamps the file with the present
                // time.
                ASSERT_TRUE (file.setLastModificationTime (now - juce::RelativeTime::days (c.daysOld)));
            }

            // A very old file outside the work folder, reached by a link inside it. Clearing up
            // may deal with the link but must not go through it to the target.
            const auto elsewhere = home.get().getChildFile ("Old.pkg");
            ASSERT_TRUE (elsewhere.replaceWithText ("x"));
            ASSERT_TRUE (elsewhere.setLastModificationTime (now - juce::RelativeTime::days (90)));
            ASSERT_TRUE (elsewhere.createSymbolicLink (workFolder.getChildFile ("link.pkg"), true));

            {
                // Building a Delivery is what sets off the clearing; no order is needed.
                Delivery restarted;
                ASSERT_TRUE (pumpUntil ([&] { return ! workFolder.getChildFile ("Old.pkg").exists(); }));
                // Old.pkg being gone doesn't show that the rest has been dealt with, and a file
                // that should stay gives no sign to wait for. The extra time lets a wrong deletion
                // happen before the checks.
                testing_support::pumpFor (200);
            }

            for (const auto& c : cases)
                EXPECT_EQ (workFolder.getChildFile (c.name).exists(), c.stays) << c.name;

            // Delivered moments ago by the first step of this test, so it is far too young to go.
            EXPECT_TRUE (workFolder.getChildFile ("p.pkg").existsAsFile());
            EXPECT_TRUE (elsewhere.existsAsFile());
        }
    } // namespace

    TEST (WorkFolder, LiesInTheCacheFolder)
    {
        testing_support::TempHome home;
        EXPECT_EQ (workFolderPath(), home.get().getChildFile (".cache/Vorlane Center"));

        // The XDG base directory specification has programs ignore a relative path in this
        // variable, so the answer must be the same as without it.
        testing_support::ScopedEnv relative ("XDG_CACHE_HOME", "relative/path");
        EXPECT_EQ (workFolderPath(), home.get().getChildFile (".cache/Vorlane Center"));
        testing_support::expectWorkingFolderEmpty(); // nothing made under the relative path
    }
} // namespace vorcenter
