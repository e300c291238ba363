#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>

namespace vorcenter
{
    // The most bytes a second that every transfer given this cap takes together; one object is
    // shared by all the transfers of the program, on their threads. A transfer asks for each piece
    // of a body before it passes it on, and waits for its turn. Turns are handed out in the order
    // they were asked for, so transfers running together share the rate evenly, and a quarter of a
    // second's worth at most is saved up while they are idle: over any stretch of time they take at
    // most the rate, plus that and one piece each.
    class BandwidthCap
    {
    public:
        // 0: no cap.
        explicit BandwidthCap (juce::int64 bytesPerSecond = 0);

        // Takes effect from the next piece asked for; any thread may call it. Below 0 counts as 0.
        void setRate (juce::int64 bytesPerSecond);
        juce::int64 getRate() const;

        // The most a transfer should ask for at once under the present rate: small enough that turns
        // alternate several times a second.
        size_t pieceSize() const;

        // Waits until size bytes may pass. False once stop is set, within a few milliseconds.
        bool take (size_t size, const std::atomic<bool>& stop);

        // curl's forms of a rate: a whole number of bytes a second, or with K, M or G (either case)
        // for KiB, MiB or GiB. Nothing for anything else, below minimumRate, or past 64 bits.
        static std::optional<juce::int64> parseRate (const juce::String& text);

        // Less than this can't keep a transfer alive: its pieces would come further apart than the
        // time after which a silent server counts as stalled.
        static constexpr juce::int64 minimumRate = 1024;

    private:
        using Clock = std::chrono::steady_clock;

        mutable std::mutex lock;
        juce::int64 rate = 0;
        Clock::time_point nextTurn;

        JUCE_DECLARE_NON_COPYABLE (BandwidthCap)
    };
} // namespace vorcenter
