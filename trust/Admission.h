#pragma once

#include "catalogue/Catalogue.h"

#include <functional>

namespace vorcenter
{
    // Whether a catalogue may be applied by an application built with a key: the one rule that the
    // application follows and that the maker's tool checks before it signs.
    class Admission
    {
    public:
        enum class Verdict
        {
            admitted,
            forged, // the signature doesn't hold for these bytes and this key
            unreadable, // signed, but no catalogue can be read from it
            noSerial, // missing, or not a whole number from 1 to 2^63 - 1 in digits alone
            rolledBack, // a serial lower than one already applied
            noExpiry, // missing, or not a UTC time such as 2026-12-23T10:00:00Z
            expired
        };

        // Clocks differ: a catalogue is still taken this long after it expired.
        static constexpr int allowedSkewSeconds = 5 * 60;

        // The whole rule. The signature is checked over the exact bytes before anything reads them;
        // then the records: the serial against the highest one applied, the expiry against now.
        // parsed receives the records when the signature holds; beforeParsing, when given, is called
        // just before the bytes are read (tests hold a parse there).
        static Verdict admit (const juce::MemoryBlock& bytes,
                              const juce::String& signature,
                              const juce::String& publicKey,
                              juce::Time now,
                              juce::int64 highestApplied,
                              Catalogue& parsed,
                              const std::function<void()>& beforeParsing = nullptr);

        // The rule for records already read, whose signature holds or is yet to be made.
        static Verdict admitRecords (const Catalogue&, juce::Time now, juce::int64 highestApplied);

        // Its two parts, for a tool that reports each on its own.
        static bool hasUsableSerial (const Catalogue&);
        static bool hasExpired (juce::Time expires, juce::Time now);

    private:
        Admission() = delete;
    };
} // namespace vorcenter
