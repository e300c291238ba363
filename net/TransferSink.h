#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace vorcenter
{
    // Keeps the body of a Transfer that does not stay in memory, and may hold the start of it from an
    // earlier transfer for a range request to continue. The transfer speaks HTTP and hashes; the sink
    // only keeps bytes. Every call comes on the transfer's thread, in the order declared here.
    class TransferSink
    {
    public:
        virtual ~TransferSink() = default;

        // What the sink holds already, and the validator that came with it.
        struct Kept
        {
            juce::int64 size = 0;
            juce::String validator;
        };

        // The final answer, before its body.
        struct Answer
        {
            int status = 0;
            juce::int64 from = 0; // the kept size when the body continues what is kept; 0: the body starts over
            juce::int64 total = -1; // the whole body's announced length; -1 when unknown
            juce::String validator; // one that can guard a later range request; empty when the answer gave none
        };

        struct Verdict
        {
            enum class Kind
            {
                accepted,
                cannotWrite, // the transfer ends with writeFailed
                wrongSize // the transfer ends with wrongSize
            };

            Kind kind = Kind::accepted;
            juce::String reason; // a refusal's, for tests and tools

            bool isAccepted() const { return kind == Kind::accepted; }
        };

        // Once, before the request. A range is asked for only when both are there.
        virtual Kept kept() = 0;

        // Before a range request of a transfer that hashes: the first size bytes held, in order, through
        // take, which returns false once the transfer is stopping. False when they could not all go.
        virtual bool replayKept (juce::int64 size, const std::function<bool (const char*, size_t)>& take) = 0;

        virtual Verdict begin (const Answer&) = 0;
        virtual Verdict write (const char* data, size_t size) = 0;

        // Once begin has accepted and nothing was refused since, however the transfer ended: every byte
        // taken must be kept now. wholeBody: the body arrived to its end.
        virtual Verdict end (bool wholeBody) = 0;
    };
} // namespace vorcenter
