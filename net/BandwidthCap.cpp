/*
 * Holds transfers that share one cap to a common byte rate. For each piece, take books a stretch
 * of time under the lock by moving nextTurn on, then sleeps outside the lock until that stretch
 * begins, so threads line up one behind the other without blocking new bookings. pieceSize gives a
 * size that suits the rate, and a rate of 0 means no limit.
 */
#include "net/BandwidthCap.h"

#include <limits>
#include <thread>

namespace vorcenter
{
    namespace
    {
        constexpr size_t smallestPiece = 64, largestPiece = 64 * 1024;
        constexpr int turnsPerSecond = 16;

        // A stop must be noticed soon, however long the turn is.
        constexpr auto longestNap = std::chrono::milliseconds (20);

        constexpr auto longestSaving = std::chrono::milliseconds (250);
    } // namespace

    BandwidthCap::BandwidthCap (juce::int64 bytesPerSecond)
    {
        setRate (bytesPerSecond);
    }

    // A new rate counts for later bookings only: a caller already waiting keeps its turn, and
    // nextTurn stays where it was.
    void BandwidthCap::setRate (juce::int64 bytesPerSecond)
    {
        const std::lock_guard<std::mutex> guard (lock);
        rate = juce::jmax ((juce::int64) 0, bytesPerSecond);
    }

    juce::int64 BandwidthCap::getRate() const
    {
        const std::lock_guard<std::mutex> guard (lock);
        return rate;
    }

    size_t BandwidthCap::pieceSize() const
    {
        const auto bytesPerSecond = getRate();

        if (bytesPerSecond <= 0)
            return largestPiece;

        // A rate of 160000 gives pieces of 10000 bytes; 500 would give 31 and is raised to 64, and
        // from 1048576 up it stays at 65536.
        return (size_t) juce::jlimit ((juce::int64) smallestPiece, (juce::int64) largestPiece,
                                      bytesPerSecond / turnsPerSecond);
    }

    bool BandwidthCap::take (size_t size, const std::atomic<bool>& stop)
    {
        Clock::time_point turn;
        {
            const std::lock_guard<std::mutex> guard (lock);

            if (rate <= 0)
                return ! stop;

            // Time left unused is saved up for a quarter of a second at most: enough to make up for
            // the moments when every transfer is busy reading rather than waiting for its turn, too
            // little for a burst that counts.
            const auto now = Clock::now();
            turn = juce::jmax (nextTurn, now - std::chrono::duration_cast<Clock::duration> (longestSaving));
            const auto lasts = std::chrono::nanoseconds ((juce::int64) ((double) size * 1.0e9 / (double) rate));
            // The piece pays after it goes: at 1000 bytes per second, 500 bytes start at turn and
            // push the next caller half a second past it.
            nextTurn = turn + std::chrono::duration_cast<Clock::duration> (lasts);
        }

        for (auto now = Clock::now(); now < turn; now = Clock::now())
        {
            // The stretch already booked is not given back, so later callers still line up behind
            // it.
            if (stop)
                return false;

            std::this_thread::sleep_for (juce::jmin (std::chrono::duration_cast<Clock::duration> (turn - now),
                                                     std::chrono::duration_cast<Clock::duration> (longestNap)));
        }

        return ! stop;
    }

    // Takes plain digits with an optional k, m or g in either case: "10k" gives 10240, while "k",
    // "-5" and "1.5m" give nothing.
    std::optional<juce::int64> BandwidthCap::parseRate (const juce::String& text)
    {
        if (text.isEmpty() || text.length() > 32)
            return std::nullopt;

        auto digits = text;
        juce::int64 unit = 1;

        switch (juce::CharacterFunctions::toLowerCase (text.getLastCharacter()))
        {
            case 'k':
                unit = (juce::int64) 1 << 10;
                break;
            case 'm':
                unit = (juce::int64) 1 << 20;
                break;
            case 'g':
                unit = (juce::int64) 1 << 30;
                break;
            default:
                break;
        }

        if (unit > 1)
            digits = text.dropLastCharacters (1);

        if (digits.isEmpty() || ! digits.containsOnly ("0123456789"))
            return std::nullopt;

        constexpr auto largest = std::numeric_limits<juce::int64>::max();
        juce::int64 value = 0;

        for (auto c : digits)
        {
            const auto digit = (juce::int64) (c - '0');

            // Tested before multiplying, since signed overflow is undefined: the largest value
            // ends in 7, so the same leading digits followed by 8 are refused.
            if (value > (largest - digit) / 10)
                return std::nullopt;

            value = value * 10 + digit;
        }

        // The same test for the unit, by division: with g, 8589934591 is the last number that
        // fits.
        if (value > largest / unit)
            return std::nullopt;

        value *= unit;

        if (value < minimumRate)
            return std::nullopt;

        return value;
    }
} // namespace vorcenter
