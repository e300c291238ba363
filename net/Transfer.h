#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <memory>

namespace vorcenter
{
    // Fetches one http or https address on a thread that the object owns, into memory (up to a
    // cap) or into a file. Destroying the object cancels the transfer and joins the thread at once,
    // whatever the transfer is doing (resolving, connecting, waiting for a silent server).
    class Transfer
    {
    public:
        enum class Outcome
        {
            running,
            done, // the whole body arrived (whatever the HTTP status)
            cancelled, // the object was destroyed, or cancel() was called
            couldNotStart, // not an http(s) address, or no connection was made
            failed, // the connection broke, stalled, timed out, or redirected where it may not
            tooLarge, // a memory transfer went over its cap
            writeFailed, // the file could not be written, or free space ran low; the partial file has been removed
            wrongSize // the body was announced or ran to another length than expected; the partial file has been removed
        };

        struct Options
        {
            // Empty: the body goes into memory. Otherwise the file that receives it (a partial file).
            juce::File file;

            // Memory transfers: the most the body may hold; 0 means no cap.
            size_t maxBytes = 0;

            // File transfers: continue from what the file already holds, with a Range request that
            // If-Range guards with the validator saved beside it. A server that answers 200 starts over.
            bool resume = false;

            // Instead of a file: a descriptor that the caller opened for reading and writing and keeps.
            // The transfer touches no names then: a resume continues from what the file holds, with
            // resumeValidator; the validator of the answer goes to onValidator (on the transfer's
            // thread; empty when there is none); removing the file after a failure is the caller's.
            int descriptor = -1;
            juce::String resumeValidator;
            std::function<void (const juce::String&)> onValidator;

            // The SHA-256 of the whole body (the resumed part included) as it arrives.
            bool hash = false;

            // File transfers: above 0, the body must have exactly this length. An announced length
            // that differs fails before the body, a body that runs longer at its first byte too many.
            juce::int64 expectedSize = 0;

            // File transfers: above 0, the transfer fails before the file system's free space falls below this.
            juce::int64 keepFreeBytes = 0;

            // Above 0: fails when the rate stays below this many bytes a second for lowSpeedSeconds.
            int lowSpeedBytesPerSecond = 0;
            int lowSpeedSeconds = 0;

            int connectTimeoutMs = 15000;
            int stallTimeoutMs = 30000; // no byte for this long fails the transfer
            int totalTimeoutMs = 0; // 0: no limit

            // Tests only: trust this certificate file instead of the system's store.
            juce::File certificateFile;
        };

        // Starts at once. onFinished, when given, is called on the transfer's thread when it ends,
        // but not when it was cancelled. It must not destroy this object (the destructor joins that thread).
        Transfer (const juce::String& address, Options options, std::function<void()> onFinished = {});
        ~Transfer();

        // Ends the transfer soon; the outcome becomes cancelled. A partial file stays for a resume.
        void cancel();

        bool isFinished() const { return finished.load(); }

        // Progress, readable while it runs: bytes of the body so far (a resumed part included),
        // and the whole length, or -1 while it is unknown.
        juce::int64 getBytesReceived() const { return received.load(); }
        juce::int64 getTotalLength() const { return total.load(); }

        // Valid once isFinished() is true.
        Outcome getOutcome() const;
        int getHttpStatus() const;
        const juce::MemoryBlock& getBody() const; // a memory transfer's body; empty unless done
        juce::String getSha256() const; // lower-case hex, when hashing was asked for and it is done
        juce::int64 getResumedFrom() const; // where a resumed transfer started; 0 otherwise
        juce::String getErrorText() const; // what went wrong, for tests and tools

        // The side file that keeps a partial file's validator for a later resume: NAME.validator beside it.
        static juce::File validatorFileFor (const juce::File& partial);

        // Deletes a partial file and its side file.
        static void discardPartial (const juce::File& partial);

    private:
        struct Worker;
        std::atomic<bool> finished { false };
        std::atomic<juce::int64> received { 0 }, total { -1 };
        std::unique_ptr<Worker> worker;

        JUCE_DECLARE_NON_COPYABLE (Transfer)
    };
} // namespace vorcenter
