/*
 * Checks Sha256 against known digests and the framework's own hash, then drives Transfer against
 * local HTTP, HTTPS and proxy servers and a listener that never accepts. The fixture writes one
 * package of random bytes into the folder the servers get as root and keeps its bytes and digest,
 * so a result can be compared with what was served. Table-driven cases mostly go through runToEnd,
 * which constructs a transfer, waits for isFinished and returns it with the time taken. Where one
 * server serves several cases its request list keeps growing, so a case notes the count first and
 * checks the difference.
 */
#include "TestSupport.h"

#include "net/Sha256.h"
#include "net/Transfer.h"

#include <gtest/gtest.h>
#include <juce_cryptography/juce_cryptography.h>

#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <map>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace vorcenter
{
    using testing_support::millisecondsSince;
    using testing_support::randomBytes;
    using testing_support::waitUntil;

    using testing_support::HttpTestServer;
    using Outcome = Transfer::Outcome;

    namespace
    {
        // The framework's own SHA-256: an implementation independent of the one under test.
        juce::String referenceSha256 (const juce::MemoryBlock& block)
        {
            // Digests are compared as text with what finishHex and getSha256 give, and the known
            // vectors are spelled in lower case, so the letter case has to be settled here.
            return juce::SHA256 (block).toHexString().toLowerCase();
        }

        // The switch has no default, so a compiler that warns about unhandled enumerators can
        // point here when Outcome grows; until a case is added, the new value prints as a question
        // mark.
        const char* nameOf (Outcome outcome)
        {
            switch (outcome)
            {
                case Outcome::running:
                    return "running";
                case Outcome::answered:
                    return "answered";
                case Outcome::cancelled:
                    return "cancelled";
                case Outcome::couldNotStart:
                    return "couldNotStart";
                case Outcome::failed:
                    return "failed";
                case Outcome::tooLarge:
                    return "tooLarge";
                case Outcome::writeFailed:
                    return "writeFailed";
                case Outcome::wrongSize:
                    return "wrongSize";
            }

            return "?";
        }

        // Runs a transfer to its end and describes it for failure messages.
        struct Finished
        {
            // Held by pointer so that a Finished can be returned and assigned without moving the
            // Transfer itself. It is null until runToEnd fills it, so outcome() and describe()
            // need a Finished that came from there.
            std::unique_ptr<Transfer> transfer;
            double milliseconds = 0.0;

            Outcome outcome() const { return transfer->getOutcome(); }
            std::string describe() const
            {
                return std::string (nameOf (outcome())) + " (" + transfer->getErrorText().toStdString() + ")";
            }
        };

        // Construction alone sets the transfer going; no separate start call follows. A transfer
        // that does not end in time is reported with EXPECT, because gtest's ASSERT macros work
        // only in functions returning void, and it is still handed back so that the caller can
        // describe it.
        Finished runToEnd (const juce::String& address, Transfer::Options options)
        {
            Finished result;
            const auto start = juce::Time::getHighResolutionTicks();
            result.transfer = std::make_unique<Transfer> (address, std::move (options));
            const auto ended = waitUntil ([&] { return result.transfer->isFinished(); });
            // Covers construction and the whole wait, so the figure is an upper bound for the
            // transfer's own time.
            result.milliseconds = millisecondsSince (start);
            EXPECT_TRUE (ended) << address << " did not end";
            return result;
        }

        // A listener whose accept queue is full: the kernel drops further connection attempts, so a
        // client stays in the middle of connecting until its own time-out.
        class UnansweredListener
        {
        public:
            // The port in the zeroed address is 0, which lets the kernel choose a free one, so
            // tests running side by side don't collide.
            UnansweredListener()
            {
                sockaddr_in address {};
                address.sin_family = AF_INET;
                address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
                // getsockname reads this as the size of the buffer and writes the real length
                // back, so it must be set before the call.
                socklen_t length = sizeof (address);
                listener = ::socket (AF_INET, SOCK_STREAM, 0);
                ::bind (listener, reinterpret_cast<sockaddr*> (&address), sizeof (address));
                ::listen (listener, 0);
                ::getsockname (listener, reinterpret_cast<sockaddr*> (&address), &length);
                // getsockname has put the chosen port into address, in network byte order. The
                // fillers connect to that same address, so they can only be made from here on.
                port = ntohs (address.sin_port);

                // A backlog of 0 still leaves room for one finished connection on Linux, hence
                // several fillers: one takes the place, the others find the queue full. They are
                // non-blocking because a blocking connect to a full queue would hold up this
                // constructor.
                for (auto& filler : fillers)
                {
                    filler = ::socket (AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
                    ::connect (filler, reinterpret_cast<sockaddr*> (&address), sizeof (address));
                }

                // The non-blocking connects return before their handshakes are done. Without this
                // pause the client under test could get the free place in the queue and be
                // connected after all.
                std::this_thread::sleep_for (std::chrono::milliseconds (100));
            }

            // The sockets have to stay open for as long as the url is in use: once the listener is
            // closed, a new attempt is refused at once instead of being left waiting.
            ~UnansweredListener()
            {
                for (auto filler : fillers)
                    ::close (filler);

                ::close (listener);
            }

            // The path is arbitrary, as no client gets far enough to send a request.
            juce::String url() const { return "http://127.0.0.1:" + juce::String (port) + "/x"; }

        private:
            int listener = -1, port = 0;
            int fillers[3] = { -1, -1, -1 };
        };

        //==============================================================================
        TEST (Sha256, KnownVectors)
        {
            // The 56-byte input is a padding edge: 56 bytes, the marker byte and the 8 length
            // bytes make 65, one more than a 64-byte block, so a second block is needed. The
            // million letters run through 15625 whole blocks before a block of padding alone.
            const struct
            {
                std::string input;
                const char* digest;
            } cases[] = {
                { "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855" },
                { "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad" },
                { "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
                  "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1" },
                { std::string (1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0" },
            };

            // One object serves all the cases, so anything that finishHex left behind from one
            // input would spoil the digest of the next.
            Sha256 digest;

            for (auto& c : cases)
            {
                digest.update (c.input.data(), c.input.size());
                // The message is cut to 60 characters, which shows the 56-byte input whole but
                // keeps a million letters out of the log.
                EXPECT_EQ (digest.finishHex(), c.digest) << c.input.substr (0, 60);
            }
        }

        TEST (Sha256, PiecesGiveTheDigestOfTheWholeAndResetStartsAfresh)
        {
            // The 17 extra bytes leave the last 64-byte block partly filled, as 3 MiB is a
            // multiple of 64.
            const auto data = randomBytes (3 * 1024 * 1024 + 17, 7);
            const auto* bytes = static_cast<const char*> (data.getData());
            const auto expected = referenceSha256 (data);

            // Uneven pieces, some of them empty, that cross the 64-byte block boundaries anywhere.
            Sha256 digest;
            // A fixed seed gives the same pieces in each run, so a failure can be repeated.
            juce::Random random (3);

            // nextInt gives 0 to 199999 and jmin cuts the last piece to what is left. A piece of 0
            // leaves offset where it is, and the loop simply goes round again after an empty
            // update.
            for (size_t offset = 0; offset < data.getSize();)
            {
                const auto piece = juce::jmin ((size_t) random.nextInt (200000), data.getSize() - offset);
                digest.update (bytes + offset, piece);
                offset += piece;
            }

            EXPECT_EQ (digest.finishHex(), expected);

            // finishHex starts afresh by itself; reset drops what was fed since.
            digest.update (bytes, data.getSize());
            EXPECT_EQ (digest.finishHex(), expected);
            // Were these four bytes not dropped, the digest would be that of "junk" followed by
            // the data.
            digest.update ("junk", 4);
            digest.reset();
            digest.update (bytes, data.getSize());
            EXPECT_EQ (digest.finishHex(), expected);
        }

        TEST (Sha256, OfFileHashesTheWholeFileOrGivesNothing)
        {
            testing_support::TempFolder folder;

            // Larger than the read buffer and not a multiple of it.
            const auto data = randomBytes (2 * 1024 * 1024 + 5, 11);
            const auto file = folder.get().getChildFile ("data.bin");
            ASSERT_TRUE (file.replaceWithData (data.getData(), data.getSize()));
            EXPECT_EQ (Sha256::ofFile (file), referenceSha256 (data));

            // An empty file can be read to its end, so it counts as a success and has a digest,
            // the same text as the first of the known vectors.
            const auto empty = folder.get().getChildFile ("empty");
            ASSERT_TRUE (empty.create());
            EXPECT_EQ (Sha256::ofFile (empty), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

            EXPECT_EQ (Sha256::ofFile (folder.get().getChildFile ("missing")), "");
            EXPECT_EQ (Sha256::ofFile (folder.get()), ""); // a folder can't be read to its end
        }

        //==============================================================================
        class TransferTest : public ::testing::Test
        {
        protected:
            // That makes 3145851 bytes. The number is odd, so a buffer of any even size is only
            // partly filled by the end of the package.
            static constexpr size_t packageSize = 3 * 1024 * 1024 + 123;

            // A fatal failure in SetUp keeps the test body from running, so no test compares
            // results with a package that was never written.
            void SetUp() override
            {
                root.createDirectory();
                ASSERT_TRUE (root.getChildFile ("pkg.bin").replaceWithData (package.getData(), package.getSize()));
            }

            // The order of these members matters: root is initialised from base and packageSha
            // from package, and members are initialised in the order of their declaration.
            testing_support::TempFolder base;
            // The servers get this subfolder as root, whereas makeLocalCertificate is given base
            // itself.
            juce::File root = base.get().getChildFile ("www");
            juce::MemoryBlock package = randomBytes (packageSize, 1234);
            juce::String packageSha = referenceSha256 (package);
        };

        TEST_F (TransferTest, FetchesIntoMemoryWhateverTheStatus)
        {
            HttpTestServer server (root);
            // The callback captures these by reference and runs on another thread, so they are
            // atomic and are declared before the transfer, which is then destroyed before they
            // are.
            std::atomic<int> calls { 0 };
            std::atomic<bool> calledOnTheTransfersThread { false };
            const auto testThread = std::this_thread::get_id();

            Transfer::Options memory;
            memory.hash = true;
            Transfer inMemory (server.url ("/pkg.bin"), memory,
                               [&]
                               {
                                   // Set before the count goes up, so that the test thread, once
                                   // it has seen a count of 1, also sees the final value of this
                                   // flag.
                                   calledOnTheTransfersThread = std::this_thread::get_id() != testThread;
                                   ++calls;
                               });
            ASSERT_TRUE (waitUntil ([&] { return inMemory.isFinished(); }));
            EXPECT_EQ (inMemory.getOutcome(), Outcome::answered);
            EXPECT_EQ (inMemory.getHttpStatus(), 200);
            EXPECT_TRUE (inMemory.getBody() == package);
            EXPECT_EQ (inMemory.getSha256(), packageSha);
            EXPECT_EQ (inMemory.getBytesReceived(), (juce::int64) packageSize);
            EXPECT_EQ (inMemory.getTotalLength(), (juce::int64) packageSize);
            // isFinished may turn true before the callback has run, so the count is waited for and
            // not just read.
            EXPECT_TRUE (waitUntil ([&] { return calls == 1; }));
            EXPECT_TRUE (calledOnTheTransfersThread);

            // The status is the caller's to judge: an error page is a body like any other.
            const auto missing = runToEnd (server.url ("/status/404"), {});
            ASSERT_EQ (missing.outcome(), Outcome::answered) << missing.describe();
            EXPECT_EQ (missing.transfer->getHttpStatus(), 404);
            EXPECT_EQ (missing.transfer->getBody().toString(), "<html>not found</html>");
        }

        TEST_F (TransferTest, MemoryCapStopsTheTransfer)
        {
            HttpTestServer server (root);

            // The caps lie on both sides of the edge: with 3145850 the package is one byte too
            // long, with 3145851 it just fits, so a body of exactly maxBytes is accepted.
            const struct
            {
                const char* path;
                size_t cap;
                Outcome expected;
            } cases[] = {
                { "/pkg.bin", packageSize - 1, Outcome::tooLarge }, // announced too long
                { "/nolength/pkg.bin", packageSize - 1, Outcome::tooLarge }, // found too long on the way
                { "/nolength/pkg.bin", packageSize, Outcome::answered },
                { "/pkg.bin", 0, Outcome::answered }, // no cap
            };

            for (auto& c : cases)
            {
                SCOPED_TRACE (std::string (c.path) + " cap " + std::to_string (c.cap));
                Transfer::Options options;
                options.maxBytes = c.cap;
                const auto t = runToEnd (server.url (c.path), options);
                EXPECT_EQ (t.outcome(), c.expected) << t.describe();
                EXPECT_LE (t.transfer->getBytesReceived(), (juce::int64) packageSize);

                // A transfer stopped by the cap must leave an empty body, not the part that had
                // arrived by then.
                EXPECT_TRUE (t.transfer->getBody()
                             == (c.expected == Outcome::answered ? package : juce::MemoryBlock()));
            }
        }

        TEST_F (TransferTest, AddressesThatLeadNowhereCouldNotStart)
        {
            UnansweredListener unanswered;

            // The outcome is the same whether the address is unusable, the connection is refused
            // or connecting times out. The file address names a file found on many Linux systems,
            // so a client that accepted that protocol would give itself away by answering.
            const struct
            {
                const char* what;
                juce::String address;
            } cases[] = {
                { "another protocol", "ftp://127.0.0.1/pkg.bin" },
                { "a file address", "file:///etc/hostname" },
                { "no address at all", "pkg.bin" },
                { "no host", "http:///pkg.bin" },
                { "nothing listens", "http://127.0.0.1:" + juce::String (testing_support::unusedPort()) + "/pkg.bin" },
                { "connecting takes too long", unanswered.url() },
            };

            for (auto& c : cases)
            {
                SCOPED_TRACE (c.what);
                Transfer::Options options;
                // It is the listener with the full queue that needs this: the attempt is given up
                // after 0.3 s, and the bound of 5000 ms below leaves ample room for a slow
                // machine.
                options.connectTimeoutMs = 300;
                const auto t = runToEnd (c.address, options);
                EXPECT_EQ (t.outcome(), Outcome::couldNotStart) << t.describe();
                // A status of 0 stands for no HTTP answer at all, unlike the 404 of an answered
                // transfer.
                EXPECT_EQ (t.transfer->getHttpStatus(), 0);
                EXPECT_TRUE (t.transfer->getErrorText().isNotEmpty());
                EXPECT_TRUE (t.transfer->getBody().isEmpty());
                EXPECT_LT (t.milliseconds, 5000.0);
            }
        }

        TEST_F (TransferTest, CancelAndDestroyEndAtOnceWhateverTheTransferWaitsFor)
        {
            HttpTestServer server (root);
            UnansweredListener unanswered;

            // The two waits differ: in the first the connection stands and the answer is missing,
            // in the second there is no connection yet. Both have to be interruptible.
            const struct
            {
                const char* what;
                juce::String address;
            } cases[] = {
                { "a server that never answers", server.url ("/silent") },
                { "a connection that never completes", unanswered.url() },
            };

            for (auto& c : cases)
            {
                SCOPED_TRACE (c.what);
                std::atomic<int> calls { 0 };

                auto cancelled = std::make_unique<Transfer> (c.address, Transfer::Options(), [&] { ++calls; });
                // Gives the transfer time to get into its wait. The check that follows makes sure
                // it has not ended by itself, or cancelling would prove nothing.
                std::this_thread::sleep_for (std::chrono::milliseconds (300));
                EXPECT_FALSE (cancelled->isFinished());
                auto start = juce::Time::getHighResolutionTicks();
                cancelled->cancel();
                // The wait ends after 1000 ms at the latest, and the stricter limit of 500 ms is
                // checked separately. ASSERT leaves the test here if the transfer never stops,
                // since the outcome would then mean nothing.
                ASSERT_TRUE (waitUntil ([&] { return cancelled->isFinished(); }, 1000));
                EXPECT_LT (millisecondsSince (start), 500.0);
                EXPECT_EQ (cancelled->getOutcome(), Outcome::cancelled);
                cancelled.reset();

                // This one is destroyed in mid-wait without a call to cancel, so the destructor
                // alone has to end the wait.
                auto destroyed = std::make_unique<Transfer> (c.address, Transfer::Options(), [&] { ++calls; });
                std::this_thread::sleep_for (std::chrono::milliseconds (300));
                start = juce::Time::getHighResolutionTicks();
                destroyed.reset();
                const auto destructorMs = millisecondsSince (start);
                EXPECT_LT (destructorMs, 500.0);
                std::printf ("[   INFO   ] destroying while waiting for %s took %.2f ms\n", c.what, destructorMs);

                // Neither cancelling nor destroying may run the callback. The count is read only
                // after both transfers are gone, so that a late call would be counted too.
                EXPECT_EQ (calls, 0);
            }
        }

        TEST_F (TransferTest, RedirectsAreFollowedFiveTimesAtMost)
        {
            HttpTestServer server (root);

            // Each redirect costs one request and the package one more, so five redirects make 6.
            // With six, the first request and the five followed redirects also make 6, but the
            // last answer is yet another redirect, which is not followed, and the package is never
            // asked for.
            const struct
            {
                const char* path;
                Outcome expected;
                int requests;
            } cases[] = {
                { "/redirect?to=/pkg.bin", Outcome::answered, 2 },
                { "/redirects/5/pkg.bin", Outcome::answered, 6 },
                { "/redirects/6/pkg.bin", Outcome::failed, 6 },
            };

            for (auto& c : cases)
            {
                SCOPED_TRACE (c.path);
                const auto before = server.requests().size();
                Transfer::Options options;
                options.hash = true;
                const auto t = runToEnd (server.url (c.path), options);
                EXPECT_EQ (t.outcome(), c.expected) << t.describe();
                EXPECT_EQ (server.requests().size() - before, c.requests);

                // A match shows that only the final body was hashed, with nothing from the
                // redirect answers before it. A failed transfer gives no digest although hashing
                // was asked for.
                EXPECT_EQ (t.transfer->getSha256(), c.expected == Outcome::answered ? packageSha : juce::String());
            }
        }

        TEST_F (TransferTest, HttpsTrustsOnlyWhatItIsToldToAndNeverStepsDownToHttp)
        {
            const auto tls = testing_support::makeLocalCertificate (base.get());
            HttpTestServer secure (root, tls);
            HttpTestServer plain (root);

            // An untrusted certificate ends the TLS handshake before any request is sent, hence 0
            // requests. The redirect to http costs the one request that was answered with the
            // redirect, and then the transfer fails.
            const struct
            {
                const char* what;
                juce::String address;
                bool trustTestCertificate;
                Outcome expected;
                int secureRequests;
            } cases[] = {
                { "trusted certificate", secure.url ("/redirect?to=/pkg.bin"), true, Outcome::answered, 2 },
                { "system store only", secure.url ("/pkg.bin"), false, Outcome::couldNotStart, 0 },
                { "redirect to http", secure.url ("/redirect?to=" + plain.url ("/pkg.bin")), true, Outcome::failed, 1 },
            };

            for (auto& c : cases)
            {
                SCOPED_TRACE (c.what);
                const auto before = secure.requests().size();
                Transfer::Options options;
                options.hash = true;

                // Left unset, the server's certificate is judged by the system's store, which does
                // not know the one made for this test.
                if (c.trustTestCertificate)
                    options.certificateFile = tls.certificate;

                const auto t = runToEnd (c.address, options);
                EXPECT_EQ (t.outcome(), c.expected) << t.describe();
                EXPECT_EQ (secure.requests().size() - before, c.secureRequests);

                EXPECT_EQ (t.transfer->getSha256(), c.expected == Outcome::answered ? packageSha : juce::String());
            }

            // The failed outcome alone would not show whether the http address had been contacted
            // before the transfer gave up; the empty list does.
            EXPECT_TRUE (plain.requests().isEmpty());
        }

        // Customers behind a company's proxy name it in the environment, and libcurl reads it there:
        // http through a forward request, https through a tunnel, and no_proxy exempts an address.
        TEST_F (TransferTest, TheEnvironmentsProxyIsUsedAsLibcurlReadsIt)
        {
            const auto tls = testing_support::makeLocalCertificate (base.get());
            HttpTestServer secure (root, tls);
            HttpTestServer plain (root);
            testing_support::ProxyTestServer proxy;
            const auto via = proxy.address();
            const auto down = "http://127.0.0.1:" + juce::String (testing_support::unusedPort());
            // For a tunnel the proxy learns only host and port, as the path travels inside the
            // encrypted connection.
            const auto tunnel = "CONNECT 127.0.0.1:" + juce::String (secure.port());
            // A forward request names the whole address, so the proxy knows which server to ask.
            const auto forward = "GET " + plain.url ("/pkg.bin");

            const struct
            {
                const char* what;
                std::map<juce::String, juce::String> environment;
                bool https;
                Outcome expected;
                juce::StringArray proxied; // what the proxy was asked
            } cases[] = {
                { "no proxy", {}, false, Outcome::answered, {} },
                { "http through http_proxy", { { "http_proxy", via } }, false, Outcome::answered, { forward } },
                { "https through https_proxy", { { "https_proxy", via } }, true, Outcome::answered, { tunnel } },
                { "https through HTTPS_PROXY", { { "HTTPS_PROXY", via } }, true, Outcome::answered, { tunnel } },
                { "either through all_proxy", { { "all_proxy", via } }, true, Outcome::answered, { tunnel } },
                { "http_proxy is not for https", { { "http_proxy", via } }, true, Outcome::answered, {} },
                { "https_proxy is not for http", { { "https_proxy", via } }, false, Outcome::answered, {} },
                // A web server's CGI sets HTTP_PROXY from a request's "Proxy:" header.
                { "HTTP_PROXY is never read", { { "HTTP_PROXY", via } }, false, Outcome::answered, {} },
                { "no_proxy exempts the address",
                  { { "http_proxy", via }, { "no_proxy", "127.0.0.1" } },
                  false,
                  Outcome::answered,
                  {} },
                { "NO_PROXY exempts the address",
                  { { "https_proxy", via }, { "NO_PROXY", "localhost,127.0.0.1" } },
                  true,
                  Outcome::answered,
                  {} },
                { "no_proxy * exempts every address",
                  { { "https_proxy", via }, { "no_proxy", "*" } },
                  true,
                  Outcome::answered,
                  {} },
                { "no_proxy for another address",
                  { { "https_proxy", via }, { "no_proxy", "example.com" } },
                  true,
                  Outcome::answered,
                  { tunnel } },
                { "a proxy that is down", { { "https_proxy", down } }, true, Outcome::couldNotStart, {} },
            };

            for (const auto& c : cases)
            {
                SCOPED_TRACE (c.what);
                const auto proxiedBefore = proxy.requests().size();
                const auto& server = c.https ? secure : plain;
                const auto servedBefore = server.requests().size();

                // Declared outside the block so that the result outlives the changed environment.
                Finished t;
                {
                    // The variables are set for this block only, and runToEnd waits for the end of
                    // the transfer inside it, so the transfer runs while they are in place and the
                    // next case starts without them.
                    const testing_support::ScopedProxyEnvironment environment (c.environment);
                    Transfer::Options options;
                    options.hash = true;
                    options.certificateFile = tls.certificate;
                    t = runToEnd (server.url ("/pkg.bin"), options);
                }

                ASSERT_EQ (t.outcome(), c.expected) << t.describe();
                EXPECT_EQ (t.transfer->getSha256(), c.expected == Outcome::answered ? packageSha : juce::String());
                // The server sees one request whether it came directly or through the proxy. For
                // the proxy that is down the count must be 0: the transfer may not fall back to a
                // direct connection.
                EXPECT_EQ (server.requests().size() - servedBefore, c.expected == Outcome::answered ? 1 : 0);

                auto proxied = proxy.requests();
                // The proxy's list holds the requests of the earlier cases too. Dropping those
                // leaves what this case caused, and an empty rest means that the proxy was passed
                // by.
                proxied.removeRange (0, proxiedBefore);
                EXPECT_EQ (proxied, c.proxied);
            }
        }
    } // namespace
} // namespace vorcenter
