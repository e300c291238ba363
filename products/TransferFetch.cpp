/*
 * Downloads one address straight into an already open descriptor and reports whether exactly the
 * expected content arrived. The transfer feeds its body to a sink that bounds the size, while the
 * calling thread waits and polls for cancel; length and digest are judged once it has ended. A
 * false result can leave part of the body in the descriptor, which stays open.
 */
#include "products/TransferFetch.h"

#include "files/WholeFile.h"
#include "net/TransferSink.h"

namespace vorcenter
{

    namespace
    {
        using Verdict = TransferSink::Verdict;

        // The body into the file as it comes, never past its bound and never resumed.
        class DescriptorSink : public TransferSink
        {
        public:
            DescriptorSink (int descriptor, juce::int64 bound) : fd (descriptor), maxBytes (bound) {}

            Kept kept() override { return {}; }
            bool replayKept (juce::int64, const std::function<bool (const char*, size_t)>&) override { return true; }

            Verdict begin (const Answer& answer) override
            {
                if (answer.status != 200)
                    return { Verdict::Kind::cannotWrite, "the answer is " + juce::String (answer.status) };

                if (answer.total > maxBytes)
                    return { Verdict::Kind::wrongSize, "the answer announces more than " + juce::String (maxBytes) };

                return {};
            }

            Verdict write (const char* data, size_t size) override
            {
                // Counted before writing, so a chunk that crosses the bound is refused whole: with
                // a bound of 100 and 90 written, 20 more make 110 and none of them reach the file.
                written += (juce::int64) size;

                if (written > maxBytes)
                    return { Verdict::Kind::wrongSize, "the body runs past " + juce::String (maxBytes) };

                if (! writeAll (fd, data, size))
                    return { Verdict::Kind::cannotWrite, systemErrorText() };

                return {};
            }

            // A short body passes here; operator() finds it by comparing getWritten() with the
            // expected size.
            Verdict end (bool) override { return {}; }

            juce::int64 getWritten() const { return written; }

        private:
            const int fd;
            const juce::int64 maxBytes;
            juce::int64 written = 0;
        };
    } // namespace

    TransferFetch::TransferFetch (Transfer::Options optionsToUse) : options (std::move (optionsToUse)) {}

    bool TransferFetch::operator() (const juce::String& address,
                                    int fd,
                                    const FileList::Blob& expected,
                                    const std::atomic<bool>& cancel) const
    {
        // The sink and the event are declared before the transfer, which refers to both, so they
        // are destroyed after it.
        DescriptorSink sink (fd, expected.size);
        juce::WaitableEvent ended;
        auto hashing = options;
        // Forced on whatever the options say, since the result depends on the digest.
        hashing.hash = true;
        Transfer transfer (address, hashing, sink, [&ended] { ended.signal(); });

        // Waking every 50 ms bounds how long a cancel goes unnoticed.
        while (! ended.wait (50) && ! transfer.isFinished())
            if (cancel.load())
                return false; // the transfer's destructor stops it

        return transfer.getOutcome() == Transfer::Outcome::answered && transfer.getHttpStatus() == 200
               && sink.getWritten() == expected.size && transfer.getSha256() == expected.sha256;
    }
} // namespace vorcenter
