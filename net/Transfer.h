#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <memory>

namespace vorcenter
{
    class BandwidthCap;
    class TransferSink;

    // Fetches one http or https address on a thread that the object owns, into memory (up to a
    // cap) or into a sink; for a mirror, a file:// address too. Destroying the object cancels the transfer and joins the thread at once,
    // whatever the transfer is doing (resolving, connecting, waiting for a silent server).
    class Transfer
    {
    public:
        enum class Outcome
        {
            running,
            answered, // the whole body arrived, whatever the HTTP status: judging it is the caller's
            cancelled, // the object was destroyed, or cancel() was called
            couldNotStart, // not an http(s) address, or no connection was made
            failed, // the connection broke, stalled, timed out, redirected where it may not, or sent a part not asked for
            tooLarge, // a memory transfer went over its cap
            writeFailed, // the sink could not keep the bytes
            wrongSize // the sink expected another length than the answer announced or ran to
        };

        struct Options
        {
            // Memory transfers: the most the body may hold; 0 means no cap.
            size_t maxBytes = 0;

            // The SHA-256 of the whole body as it arrives, with what a sink kept from before when it continues that.
            bool hash = false;

            // Above 0: fails when the rate stays below this many bytes a second for lowSpeedSeconds.
            int lowSpeedBytesPerSecond = 0;
            int lowSpeedSeconds = 0;

            int connectTimeoutMs = 15000;
            int stallTimeoutMs = 30000; // no byte for this long fails the transfer
            int totalTimeoutMs = 0; // 0: no limit

            // A mirror's file:// address is read as a file of the same name (a regular file, never
            // through a link at its last name); its answer is 200, or 404 when it is missing. Only
            // ever for mirrors: no redirect leads to a file whatever this says.
            bool allowFiles = false;

            // Shared with the program's other transfers, which together stay under its rate. It must
            // outlive the transfer.
            BandwidthCap* cap = nullptr;

            // Tests only: trust this certificate file instead of the system's store.
            juce::File certificateFile;
        };

        // Starts at once. onFinished, when given, is called on the transfer's thread when it ends,
        // but not when it was cancelled. It must not destroy this object (the destructor joins that thread).
        Transfer (const juce::String& address, Options options, std::function<void()> onFinished = {});

        // Into a sink, which must outlive the transfer. When the sink keeps the start of the body, a
        // Range request that If-Range guards with its validator continues it; a server that answers
        // with the whole body starts it over.
        Transfer (const juce::String& address,
                  Options options,
                  TransferSink& sink,
                  std::function<void()> onFinished = {});
        ~Transfer();

        // Ends the transfer soon; the outcome becomes cancelled. What a sink took stays there.
        void cancel();

        bool isFinished() const { return finished.load(); }

        // Progress, readable while it runs: bytes of the body so far (a resumed part included),
        // and the whole length, or -1 while it is unknown.
        juce::int64 getBytesReceived() const { return received.load(); }
        juce::int64 getTotalLength() const { return total.load(); }

        // Valid once isFinished() is true.
        Outcome getOutcome() const;
        int getHttpStatus() const;
        const juce::MemoryBlock& getBody() const; // a memory transfer's body; empty unless answered
        juce::String getSha256() const; // lower-case hex, when hashing was asked for and it was answered
        juce::int64 getResumedFrom() const; // where a resumed transfer started; 0 otherwise
        juce::String getErrorText() const; // what went wrong, for tests and tools

    private:
        struct Worker;
        std::atomic<bool> finished { false };
        std::atomic<juce::int64> received { 0 }, total { -1 };
        std::unique_ptr<Worker> worker;

        JUCE_DECLARE_NON_COPYABLE (Transfer)
    };
} // namespace vorcenter
