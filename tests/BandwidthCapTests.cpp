/*
 * Checks a bandwidth cap first by itself, for how it reads a rate and sizes a piece, and then
 * through transfers from a local HTTP server. The fixture writes a package of random bytes to a
 * temporary folder and keeps its digest, so a transfer that was held back can also be shown to
 * have arrived whole. Transfers in a test share one cap through a pointer, and changing its rate
 * reaches those already running. The timed checks use wide bounds, since they depend on the
 * machine's load.
 */
#include "TestSupport.h"

#include "net/BandwidthCap.h"
#include "net/Transfer.h"

#include <gtest/gtest.h>
#include <juce_cryptography/juce_cryptography.h>

#include <thread>

namespace vorcenter
{
    using testing_support::millisecondsSince;
    using testing_support::randomBytes;
    using testing_support::waitUntil;

    using testing_support::HttpTestServer;

    namespace
    {
        constexpr juce::int64 kib = 1024, mib = 1024 * 1024;

        // The smallest rate accepted is 1024, so "1k" passes and "1023" doesn't. The largest must
        // fit a signed 64-bit integer after its suffix is applied: 8589934591G is (2^33 - 1) *
        // 2^30 = 2^63 - 2^30 and fits, while 8589934592G is exactly 2^63, one too many, and must
        // be refused instead of wrapping round.
        TEST (BandwidthCap, ReadsCurlsFormsOfARateAndNothingElse)
        {
            const struct
            {
                const char* text;
                juce::int64 expected; // 0: refused
            } cases[] = {
                { "1024", 1024 },
                { "500K", 500 * kib },
                { "500k", 500 * kib },
                { "4M", 4 * mib },
                { "4m", 4 * mib },
                { "1G", 1024 * mib },
                { "1g", 1024 * mib },
                { "0010k", 10 * kib },
                { "1k", 1024 },
                { "8388608G", (juce::int64) 8388608 * 1024 * mib },
                { "9223372036854775807", 9223372036854775807LL },

                { "", 0 },
                { "K", 0 },
                { "0", 0 },
                { "0M", 0 },
                { "1023", 0 }, // below the least rate that keeps a transfer alive
                { "-4M", 0 },
                { "+4M", 0 },
                { "4.5M", 0 },
                { "4 M", 0 },
                { " 4M", 0 },
                { "4M ", 0 },
                { "4MB", 0 },
                { "4T", 0 },
                { "4KM", 0 },
                { "0x400", 0 },
                { "1e6", 0 },
                { "four", 0 },
                { "9223372036854775808", 0 },
                { "8589934591G", 9223372035781033984LL },
                { "8589934592G", 0 },
                { "99999999999999999999999999999999", 0 },
                { "\xd9\xa4M", 0 }, // a digit of another script
            };

            for (const auto& c : cases)
            {
                SCOPED_TRACE (c.text);
                // One row holds a digit outside ASCII, so the text has to be decoded as UTF-8
                // before it is parsed.
                const auto rate = BandwidthCap::parseRate (juce::String::fromUTF8 (c.text));

                // The message after << is evaluated only when the check fails, so an empty rate is
                // never dereferenced here.
                if (c.expected == 0)
                    EXPECT_FALSE (rate.has_value()) << *rate;
                else
                    EXPECT_EQ (rate.value_or (0), c.expected);
            }
        }

        TEST (BandwidthCap, PiecesAlternateSeveralTimesASecond)
        {
            BandwidthCap cap;
            EXPECT_EQ (cap.getRate(), 0);
            EXPECT_EQ (cap.pieceSize(), (size_t) 64 * 1024);

            // The expected pieces fit a sixteenth of the rate, up to 64 KiB: 1024 / 16 = 64 bytes,
            // 160 KiB / 16 = 10 KiB, but 4 MiB / 16 = 256 KiB is held to 64 KiB.
            const std::pair<juce::int64, size_t> cases[] = {
                { 1024, 64 }, { 160 * kib, 10 * kib }, { 4 * mib, 64 * kib }, { 1024 * mib, 64 * kib }
            };

            for (const auto& [rate, piece] : cases)
            {
                cap.setRate (rate);
                EXPECT_EQ (cap.getRate(), rate);
                EXPECT_EQ (cap.pieceSize(), piece) << rate;
            }

            // A negative rate is stored as 0, which means no cap. The loop left 1 GiB behind, so
            // the 0 can't be a leftover.
            cap.setRate (-5);
            EXPECT_EQ (cap.getRate(), 0);
        }

        //==============================================================================
        class CappedTransferTest : public ::testing::Test
        {
        protected:
            void SetUp() override
            {
                root.createDirectory();
                // A fatal failure in SetUp keeps the test body from running, so no test starts
                // without its package.
                ASSERT_TRUE (root.getChildFile ("pkg.bin").replaceWithData (package.getData(), package.getSize()));
            }

            static Transfer::Options cappedBy (BandwidthCap& cap)
            {
                Transfer::Options options;
                options.hash = true;
                // Only the address is handed over, so the cap must outlive the transfer. The tests
                // declare the cap first, and locals are destroyed in reverse order.
                options.cap = &cap;
                return options;
            }

            // Members initialise in the order declared: root needs base, and packageSha needs
            // package.
            testing_support::TempFolder base;
            juce::File root = base.get().getChildFile ("www");
            juce::MemoryBlock package = randomBytes (3 * mib, 77);
            juce::String packageSha = juce::SHA256 (package).toHexString().toLowerCase();
        };

        // Three transfers under one cap take the cap together, not three times it, and share it
        // evenly. The bounds are wide, so that a loaded machine can't make the test fail; the
        // benchmark measures how closely the cap is held.
        TEST_F (CappedTransferTest, ThreeTransfersTakeTheCapTogether)
        {
            HttpTestServer server (root);
            constexpr juce::int64 rate = 2 * mib;
            BandwidthCap cap (rate);

            const auto start = juce::Time::getHighResolutionTicks();
            std::vector<std::unique_ptr<Transfer>> transfers;

            for (int i = 0; i < 3; ++i)
                transfers.push_back (std::make_unique<Transfer> (server.url ("/pkg.bin"), cappedBy (cap)));

            const auto anyFinished = [&]
            {
                for (auto& t : transfers)
                    if (t->isFinished())
                        return true;
                return false;
            };

            // Stops at the first finish, while the others' byte counts still show how evenly the
            // turns went: each must have at least 1.5 of its 3 MiB.
            ASSERT_TRUE (waitUntil (anyFinished, 30000));

            // Turns alternate: when one transfer ends the others are well along too.
            for (auto& t : transfers)
                EXPECT_GE (t->getBytesReceived(), (juce::int64) package.getSize() / 2);

            for (auto& t : transfers)
                ASSERT_TRUE (waitUntil ([&] { return t->isFinished(); }, 30000));

            const auto seconds = millisecondsSince (start) / 1000.0;
            const auto together = (double) (3 * (juce::int64) package.getSize()) / seconds;
            std::printf ("[   INFO   ] three transfers under %.1f MiB/s took %.2f MiB/s together (%.2f s)\n",
                         (double) rate / (double) mib, together / (double) mib, seconds);

            for (auto& t : transfers)
            {
                EXPECT_EQ (t->getOutcome(), Transfer::Outcome::answered) << t->getErrorText();
                EXPECT_EQ (t->getSha256(), packageSha);
            }

            // 9 MiB at 2 MiB/s takes about 4.5 s. The bounds allow roughly 3.6 to 9 s, while three
            // separate caps would let through up to 6 MiB/s and fail the upper one.
            EXPECT_LE (together, 1.25 * (double) rate);
            EXPECT_GE (together, 0.5 * (double) rate);
        }

        TEST_F (CappedTransferTest, ACapLiftedOrLoweredCountsFromTheNextPiece)
        {
            HttpTestServer server (root);
            BandwidthCap cap (4 * kib);

            Transfer held (server.url ("/pkg.bin"), cappedBy (cap));
            std::this_thread::sleep_for (std::chrono::milliseconds (1000));
            EXPECT_FALSE (held.isFinished());
            // A second at 4 KiB/s is about 4 KiB, so the bound leaves room for four times that.
            EXPECT_LE (held.getBytesReceived(), 16 * kib);

            cap.setRate (0);
            // At the old rate 3 MiB would need 768 s, so ending within 20 s shows that the lifted
            // cap reached a transfer already under way.
            ASSERT_TRUE (waitUntil ([&] { return held.isFinished(); }, 20000));
            EXPECT_EQ (held.getSha256(), packageSha);

            // A cap set after a transfer began holds it from then on.
            cap.setRate (0);
            Transfer later (server.url ("/slow/pkg.bin?ms=50&chunk=16384"), cappedBy (cap));
            ASSERT_TRUE (waitUntil ([&] { return later.getBytesReceived() > 0; }));
            cap.setRate (4 * kib);
            // Lets pieces begun without a cap arrive before the baseline is read, so that they
            // don't count against the new rate.
            std::this_thread::sleep_for (std::chrono::milliseconds (500));
            const auto before = later.getBytesReceived();
            std::this_thread::sleep_for (std::chrono::milliseconds (1000));
            EXPECT_FALSE (later.isFinished());
            EXPECT_LE (later.getBytesReceived() - before, 16 * kib);
        }

        TEST_F (CappedTransferTest, CancelAndDestroyEndAtOnceWhileWaitingForATurn)
        {
            HttpTestServer server (root);
            // At 1024 bytes a second the package would take 3072 s, so neither transfer can end by
            // itself during the test.
            BandwidthCap cap (1024);
            std::atomic<int> calls { 0 };

            auto cancelled = std::make_unique<Transfer> (server.url ("/pkg.bin"), cappedBy (cap), [&] { ++calls; });
            auto destroyed = std::make_unique<Transfer> (server.url ("/pkg.bin"), cappedBy (cap), [&] { ++calls; });
            ASSERT_TRUE (waitUntil ([&] { return cancelled->getBytesReceived() > 0; }));
            std::this_thread::sleep_for (std::chrono::milliseconds (300));

            auto start = juce::Time::getHighResolutionTicks();
            cancelled->cancel();
            ASSERT_TRUE (waitUntil ([&] { return cancelled->isFinished(); }, 1000));
            EXPECT_LT (millisecondsSince (start), 500.0);
            EXPECT_EQ (cancelled->getOutcome(), Transfer::Outcome::cancelled);

            start = juce::Time::getHighResolutionTicks();
            // The destructor runs on this thread, so the time measured includes anything it waits
            // for.
            destroyed.reset();
            EXPECT_LT (millisecondsSince (start), 500.0);
            // Neither cancelling nor destroying a transfer may have run its callback by this
            // point.
            EXPECT_EQ (calls, 0);
        }
    } // namespace
} // namespace vorcenter
