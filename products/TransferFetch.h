#pragma once

#include "net/Transfer.h"

#include <juce_core/juce_core.h>

#include <atomic>

namespace vorcenter
{

    // A DeltaBuilder's fetch on net/Transfer: one address into an open file, blocking its caller's
    // worker thread until the transfer ends. Only the whole body of a 200 answer of at most maxBytes
    // counts; cancel ends the transfer at once.
    class TransferFetch
    {
    public:
        explicit TransferFetch (Transfer::Options optionsToUse = {});

        bool operator() (const juce::String& address,
                         int fd,
                         juce::int64 maxBytes,
                         const std::atomic<bool>& cancel) const;

    private:
        Transfer::Options options;
    };
} // namespace vorcenter
