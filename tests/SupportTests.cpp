/*
 * Checks the helpers that other tests lean on: a local HTTP server, a proxy, an unused port, a
 * tool that records its calls, and scoped environment variables. The server tests share a fixture
 * that fills a temporary folder, and each starts its own server on it. Requests go mainly through
 * rawGet, which opens a new socket, reads until the server closes or falls quiet, and splits the
 * bytes into a RawResponse. The server logs requests in order, so the log checks depend on the
 * order in which a test sends them.
 */
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace vorcenter
{

    namespace
    {
        // What one exchange left behind. The strings, headers and body stay empty when the
        // connection fails or no complete header block arrives.
        struct RawResponse
        {
            juce::String statusLine;
            juce::StringPairArray headers; // names in lower case
            juce::MemoryBlock body;
            // True only when recv reported an orderly close; a quiet spell, a socket error or a
            // failed connection leaves it false.
            bool closedByServer = false;
        };

        // A plain socket client, so that what the server puts on the wire is seen unfiltered:
        // a missing Content-Length, a body shorter than announced, a path with "..".
        RawResponse
            rawGet (int port, const juce::String& path, int quietMs = 3000, const juce::String& extraHeaders = {})
        {
            // One request per connection. The loop below doesn't look at Content-Length, so it
            // ends only when the server closes, the socket fails or nothing arrives for quietMs;
            // that way a body is seen at the length really sent.
            RawResponse response;
            const int fd = ::socket (AF_INET, SOCK_STREAM, 0);

            sockaddr_in address {};
            address.sin_family = AF_INET;
            address.sin_port = htons ((uint16_t) port);
            address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);

            // The limit applies to each recv and not to the whole answer, so a slow but steady
            // server can take longer. 500 ms becomes 0 s and 500000 µs, as the microseconds must
            // stay below a million.
            timeval timeout { quietMs / 1000, (quietMs % 1000) * 1000 };
            ::setsockopt (fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof (timeout));

            if (::connect (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) != 0)
            {
                ::close (fd);
                return response;
            }

            // The path goes out as given, without escaping or removing "..". Extra headers must
            // each end in CRLF, because the last CRLF here makes the empty line that ends the
            // request.
            const auto request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extraHeaders + "\r\n";
            ::send (fd, request.toRawUTF8(), request.getNumBytesAsUTF8(), 0);

            juce::MemoryBlock received;
            char buffer[16384];

            for (;;)
            {
                const auto n = ::recv (fd, buffer, sizeof (buffer), 0);

                if (n <= 0)
                {
                    response.closedByServer = (n == 0);
                    break;
                }

                received.append (buffer, (size_t) n);
            }

            ::close (fd);

            // The text is used for the headers alone. The body may hold any bytes, so it's cut
            // from the received block further down.
            const auto text =
                juce::String::fromUTF8 (static_cast<const char*> (received.getData()), (int) received.getSize());
            const auto headerEnd = text.indexOf ("\r\n\r\n");

            if (headerEnd < 0)
                return response;

            // Splitting at each CR and each LF leaves empty strings between them, which have to go
            // before lines are counted.
            auto lines = juce::StringArray::fromTokens (text.substring (0, headerEnd), "\r\n", {});
            lines.removeEmptyStrings();
            response.statusLine = lines[0];

            // Splitting at the first colon keeps later ones in the value, as in the 10:00:00 of a
            // date.
            for (int i = 1; i < lines.size(); ++i)
                response.headers.set (lines[i].upToFirstOccurrenceOf (":", false, false).trim().toLowerCase(),
                                      lines[i].fromFirstOccurrenceOf (":", false, false).trim());

            // headerEnd counts characters while the block counts bytes, so the header is measured
            // again in UTF-8. The 4 is the CRLF CRLF: a header of 150 ASCII characters puts the
            // body at byte 154.
            const auto bodyStart = (size_t) text.substring (0, headerEnd + 4).getNumBytesAsUTF8();
            response.body = juce::MemoryBlock (static_cast<const char*> (received.getData()) + bodyStart,
                                               received.getSize() - bodyStart);
            return response;
        }

        // Lays out a root folder holding big.bin, whose 100000 bytes are also kept in payload for
        // comparison, and a file beside the root that must stay out of reach.
        class ServerTest : public ::testing::Test
        {
        protected:
            void SetUp() override
            {
                // The fixed seed gives the same bytes in each run. Noise rather than a pattern
                // makes a body cut at the wrong offset differ from the expected one.
                juce::Random random (42);
                payload.setSize (100000);

                for (size_t i = 0; i < payload.getSize(); ++i)
                    payload[i] = (char) random.nextInt (256);

                root.createDirectory();
                root.getChildFile ("big.bin").replaceWithData (payload.getData(), payload.getSize());
                // It really exists one level above the root, so a 404 for /../secret.txt can't be
                // put down to a missing file.
                base.get().getChildFile ("secret.txt").replaceWithText ("secret");
            }

            // base comes before root because members are initialised in declaration order and root
            // is built from it.
            testing_support::TempFolder base;
            juce::File root = base.get().getChildFile ("root");
            juce::MemoryBlock payload;
        };

        TEST_F (ServerTest, SpecialPathsPutWhatTheyPromiseOnTheWire)
        {
            testing_support::HttpTestServer server (root);
            ASSERT_GT (server.port(), 0);

            const auto whole = rawGet (server.port(), "/big.bin");
            EXPECT_EQ (whole.statusLine, "HTTP/1.1 200 OK");
            EXPECT_EQ (whole.headers["content-length"], "100000");
            EXPECT_TRUE (whole.body == payload);

            // Announces the full 100000 bytes, sends half and closes, as a download broken off
            // midway does.
            const auto truncated = rawGet (server.port(), "/truncate/big.bin");
            EXPECT_EQ (truncated.headers["content-length"], "100000");
            EXPECT_EQ (truncated.body.getSize(), 50000u);
            EXPECT_TRUE (truncated.closedByServer);

            // With no length given, the closing of the connection is the only sign that the body
            // is complete.
            const auto noLength = rawGet (server.port(), "/nolength/big.bin");
            EXPECT_FALSE (noLength.headers.containsKey ("content-length"));
            EXPECT_TRUE (noLength.body == payload);
            EXPECT_TRUE (noLength.closedByServer);

            const auto slow = rawGet (server.port(), "/slow/big.bin?ms=5");
            EXPECT_EQ (slow.headers["content-length"], "100000");
            EXPECT_TRUE (slow.body == payload);

            const auto missing = rawGet (server.port(), "/status/404");
            EXPECT_EQ (missing.statusLine, "HTTP/1.1 404 Not Found");
            EXPECT_EQ (missing.body.toString(), "<html>not found</html>");
            EXPECT_EQ (rawGet (server.port(), "/status/503").statusLine, "HTTP/1.1 503 Service Unavailable");

            const auto redirect = rawGet (server.port(), "/redirect?to=/big.bin");
            EXPECT_EQ (redirect.statusLine, "HTTP/1.1 302 Found");
            EXPECT_EQ (redirect.headers["location"], "/big.bin");

            // Nothing outside the root is served.
            EXPECT_EQ (rawGet (server.port(), "/../secret.txt").statusLine, "HTTP/1.1 404 Not Found");
            EXPECT_EQ (rawGet (server.port(), "/nothing-here").statusLine, "HTTP/1.1 404 Not Found");

            // The log holds served and refused requests alike, query included and ".." unresolved.
            // One more rawGet above needs one more entry here.
            EXPECT_EQ (server.requests(),
                       juce::StringArray ({ "/big.bin", "/truncate/big.bin", "/nolength/big.bin", "/slow/big.bin?ms=5",
                                            "/status/404", "/status/503", "/redirect?to=/big.bin", "/../secret.txt",
                                            "/nothing-here" }));
        }

        TEST_F (ServerTest, StallSendsHeadersButNoBodyAndSurvivesTheClientLeaving)
        {
            testing_support::HttpTestServer server (root);

            // The server keeps this connection open, so the read ends by timeout and
            // closedByServer is false. The shorter quiet time saves waiting the default 3000 ms.
            const auto stalled = rawGet (server.port(), "/stall", 500);
            EXPECT_EQ (stalled.headers["content-length"], "1000000");
            EXPECT_EQ (stalled.body.getSize(), 0u);
            EXPECT_FALSE (stalled.closedByServer);

            EXPECT_TRUE (rawGet (server.port(), "/big.bin").body == payload);
        }

        TEST_F (ServerTest, RangesValidatorsRedirectChainsAndCutBodies)
        {
            testing_support::HttpTestServer server (root);
            const auto port = server.port();

            const auto whole = rawGet (port, "/big.bin");
            const auto etag = whole.headers["etag"], date = whole.headers["last-modified"];
            EXPECT_TRUE (etag.startsWith ("\"") && etag.endsWith ("\"")) << etag;
            EXPECT_TRUE (date.endsWith (" GMT")) << date;
            EXPECT_FALSE (rawGet (port, "/noetag/big.bin").headers.containsKey ("etag"));

            // Each row is a request and its expected answer. firstByte is the offset in payload
            // where the body should start: 60000 leaves the last 40000 bytes, 0 the whole file,
            // and 100000 nothing, for the 416 row.
            const struct
            {
                const char* path;
                // Whole header lines, each with its CRLF; a juce::String because some rows are
                // built from etag and date.
                juce::String headers;
                const char* status;
                int firstByte;
                // Empty stands for no Content-Range header, since a missing key reads as an empty
                // string.
                const char* contentRange;
            } cases[] = {
                { "/big.bin", "Range: bytes=60000-\r\n", "206 Partial Content", 60000, "bytes 60000-99999/100000" },
                { "/big.bin", "Range: bytes=60000-\r\nIf-Range: " + etag + "\r\n", "206 Partial Content", 60000,
                  "bytes 60000-99999/100000" },
                { "/big.bin", "Range: bytes=60000-\r\nIf-Range: " + date + "\r\n", "206 Partial Content", 60000,
                  "bytes 60000-99999/100000" },
                { "/big.bin", "Range: bytes=60000-\r\nIf-Range: \"stale\"\r\n", "200 OK", 0, "" },
                { "/norange/big.bin", "Range: bytes=60000-\r\n", "200 OK", 0, "" },
                { "/big.bin", "Range: bytes=100000-\r\n", "416 Requested Range Not Satisfiable", 100000,
                  "bytes */100000" },
            };

            for (auto& c : cases)
            {
                // The parentheses make a juce::String first; c.path + " " would add two pointers.
                SCOPED_TRACE (c.path + (" " + c.headers));
                const auto answer = rawGet (port, c.path, 3000, c.headers);
                EXPECT_EQ (answer.statusLine, juce::String ("HTTP/1.1 ") + c.status);
                EXPECT_TRUE (answer.body
                             == juce::MemoryBlock (static_cast<const char*> (payload.getData()) + c.firstByte,
                                                   payload.getSize() - (size_t) c.firstByte));

                EXPECT_EQ (answer.headers["content-range"], c.contentRange);
            }

            // Each hop lowers the count and keeps the query; at 1 the next stop is the file
            // itself.
            EXPECT_EQ (rawGet (port, "/redirects/2/big.bin?x=1").headers["location"], "/redirects/1/big.bin?x=1");
            EXPECT_EQ (rawGet (port, "/redirects/1/big.bin").headers["location"], "/big.bin");

            // 1000 bytes, then silence on an open connection; the closeafter request below makes
            // the same cut but closes. Its path also shows that prefixes can be chained.
            const auto stalled = rawGet (port, "/stallafter/1000/big.bin", 500);
            EXPECT_EQ (stalled.headers["content-length"], "100000");
            EXPECT_EQ (stalled.body.getSize(), 1000u);
            EXPECT_FALSE (stalled.closedByServer);

            const auto closed = rawGet (port, "/closeafter/1000/norange/big.bin");
            EXPECT_EQ (closed.body.getSize(), 1000u);
            EXPECT_TRUE (closed.closedByServer);

            const auto silent = rawGet (port, "/silent", 500);
            EXPECT_TRUE (silent.statusLine.isEmpty());
            EXPECT_FALSE (silent.closedByServer);

            // The log keeps each path, and the Range header beside it.
            EXPECT_EQ (server.requests()[1], "/noetag/big.bin");
            // Entry 0 is the request for whole, 1 the noetag one and 2 the first row of cases. A
            // request without a Range logs an empty string, so both lists share their indices.
            EXPECT_EQ (server.requests()[2], "/big.bin");
            EXPECT_EQ (server.ranges()[2], "bytes=60000-");
            EXPECT_EQ (server.ranges()[1], "");
        }

        // A paced server can't be faster than its rate, however idle the machine: 100000 bytes at
        // 50000 a second take about two seconds.
        TEST_F (ServerTest, APacedServerSendsEachConnectionAtItsRate)
        {
            testing_support::HttpTestServer server (root, 50000);
            const auto start = juce::Time::getHighResolutionTicks();
            juce::MemoryBlock fetched;
            EXPECT_TRUE (juce::URL (server.url ("/big.bin")).readEntireBinaryStream (fetched));
            EXPECT_TRUE (fetched == payload);
            // The bound leaves 200 ms below the nominal two seconds.
            EXPECT_GE (testing_support::millisecondsSince (start), 1800.0);
        }

        TEST_F (ServerTest, JuceUrlSeesTheFileAndThe404Page)
        {
            testing_support::HttpTestServer server (root);

            int status = 0;
            auto stream =
                juce::URL (server.url ("/status/404"))
                    .createInputStream (juce::URL::InputStreamOptions (juce::URL::ParameterHandling::inAddress)
                                            .withConnectionTimeoutMs (5000)
                                            .withStatusCode (&status));
            ASSERT_NE (stream, nullptr);
            EXPECT_EQ (status, 404);

            juce::MemoryBlock fetched;
            EXPECT_TRUE (juce::URL (server.url ("/big.bin")).readEntireBinaryStream (fetched));
            EXPECT_TRUE (fetched == payload);
        }

        // The proxy forwards to this machine alone: any other host is refused before anything is
        // looked up or connected to.
        TEST_F (ServerTest, TheProxyForwardsToThisMachineAlone)
        {
            testing_support::HttpTestServer server (root);
            testing_support::ProxyTestServer proxy;
            const auto port = proxy.address().fromLastOccurrenceOf (":", false, false).getIntValue();

            // A proxy takes the full URL in the request line, where a server gets just the path;
            // the server's log shows that shortened form.
            const auto forwarded = rawGet (port, server.url ("/big.bin"));
            EXPECT_EQ (forwarded.statusLine, "HTTP/1.1 200 OK");
            EXPECT_TRUE (forwarded.body == payload);
            EXPECT_EQ (server.requests(), juce::StringArray ("/big.bin"));

            // The second name begins with localhost, which catches a check that compares only the
            // start of the host.
            for (const auto* elsewhere : { "http://example.invalid/big.bin", "http://localhost.invalid:80/" })
            {
                SCOPED_TRACE (elsewhere);
                EXPECT_EQ (rawGet (port, elsewhere).statusLine, "HTTP/1.1 403 Refused");
            }

            EXPECT_EQ (proxy.requests(),
                       juce::StringArray ("GET " + server.url ("/big.bin"), "GET http://example.invalid/big.bin",
                                          "GET http://localhost.invalid:80/"));
        }

        TEST (UnusedPort, RefusesConnections)
        {
            const auto port = testing_support::unusedPort();
            ASSERT_GT (port, 0);
            EXPECT_TRUE (rawGet (port, "/").statusLine.isEmpty());
        }

        TEST (RecordingTool, PassesArgumentsThroughUnchangedAndExitsAsTold)
        {
            testing_support::TempFolder folder;
            const auto log = folder.get().getChildFile ("calls.log");
            const auto tool = testing_support::writeRecordingTool (folder.get().getChildFile ("bin"), "tool", log, 3);

            // Text that a shell or echo would change: command substitution, a double space,
            // quotes, an option and an escape. The first would create the file "ran" if anything
            // evaluated it.
            const juce::StringArray awkward { "$(touch " + folder.get().getFullPathName() + "/ran)",
                                              "`id`",
                                              "a  b",
                                              "'single'",
                                              "\"double\"",
                                              "-n",
                                              "\\t" };

            for (int call = 0; call < 2; ++call)
            {
                juce::ChildProcess process;
                juce::StringArray command { tool.getFullPathName() };
                // -1 adds the whole list and 1 only its first item. Calls of different length show
                // that the log keeps them apart.
                command.addArray (awkward, 0, call == 0 ? -1 : 1);
                ASSERT_TRUE (process.start (command, 0));
                ASSERT_TRUE (process.waitForProcessToFinish (10000));
                EXPECT_EQ (process.getExitCode(), 3u);
            }

            const auto calls = testing_support::readRecordedCalls (log);
            ASSERT_EQ (calls.size(), 2u);
            EXPECT_EQ (calls[0], awkward);
            EXPECT_EQ (calls[1], juce::StringArray (awkward[0]));
            EXPECT_FALSE (folder.get().getChildFile ("ran").exists());
        }

        TEST (ScopedEnvTest, RestoresTheOldValueOrItsAbsence)
        {
            ::setenv ("VORLANE_TEST_SET", "before", 1);
            ::unsetenv ("VORLANE_TEST_UNSET");

            {
                testing_support::ScopedEnv set ("VORLANE_TEST_SET", "during");
                testing_support::ScopedEnv unset ("VORLANE_TEST_UNSET", "during");
                EXPECT_STREQ (std::getenv ("VORLANE_TEST_SET"), "during");
                EXPECT_STREQ (std::getenv ("VORLANE_TEST_UNSET"), "during");
            }

            EXPECT_STREQ (std::getenv ("VORLANE_TEST_SET"), "before");
            // Absent and not merely empty: getenv returns null only for a variable that isn't set.
            EXPECT_EQ (std::getenv ("VORLANE_TEST_UNSET"), nullptr);
            ::unsetenv ("VORLANE_TEST_SET");
        }
    } // namespace
} // namespace vorcenter
