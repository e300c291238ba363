#pragma once

#include "net/Transfer.h"
#include "products/FileList.h"

#include <juce_core/juce_core.h>

#include <atomic>

namespace vorcenter
{

    // A DeltaBuilder's fetch on net/Transfer: one address into an open file, blocking its caller's
    // worker thread until the transfer ends. Only a 200 answer whose body has the expected length
    // and digest counts, and it stops past that length; cancel ends the transfer at once.
    class TransferFetch
    {
    public:
        explicit TransferFetch (Transfer::Options optionsToUse = {});

        bool operator() (const juce::String& address,
                         int fd,
                         const FileList::Blob& expected,
                         const std::atomic<bool>& cancel) const;

    private:
        Transfer::Options options;
    };
} // namespace vorcenter
