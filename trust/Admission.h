#pragma once

#include "catalogue/Catalogue.h"
#include "trust/Root.h"
#include "trust/Signatures.h"

#include <functional>

namespace vorcenter
{
    // Whether a root or a catalogue may be taken by an application that trusts a root: the one rule
    // that the application follows and that the maker's tool checks before and after it signs.
    class Admission
    {
    public:
        enum class Verdict
        {
            admitted,
            forged, // the signatures over these bytes don't meet the root's catalogue threshold
            unreadable, // signed, but no catalogue can be read from it
            noSerial, // missing, or not a whole number from 1 to 2^63 - 1 in digits alone
            rolledBack, // a serial lower than one already applied
            noExpiry, // missing, or not a UTC time such as 2026-12-23T10:00:00Z
            expired,
            rootExpired // the newest root trusted has expired: nothing it vouches for is taken
        };

        enum class RootVerdict
        {
            accepted,
            unreadable, // no root can be read from it
            wrongVersion, // not the version after the trusted one
            tooFewTrusted, // under the threshold of the trusted root's root keys
            tooFewOwn // under the threshold of its own root keys
        };

        struct RootCheck
        {
            RootVerdict verdict = RootVerdict::unreadable;
            std::optional<Root> root; // what was read, accepted or not
            juce::String problem; // unreadable: why
            Signatures::Tally byTrusted, byItself;
        };

        // Clocks differ: a catalogue or root is still taken this long after it expired.
        static constexpr int allowedSkewSeconds = 5 * 60;

        // The next root after a trusted one: read strictly, the version after the trusted one,
        // signed by the threshold of the trusted root's root keys and by that of its own. Its expiry
        // is left to whoever uses it as the newest.
        static RootCheck
            admitRoot (const Root& trusted, const juce::MemoryBlock& bytes, const juce::String& signatures);

        // The whole rule for a catalogue. The newest root must not have expired; its catalogue
        // threshold must be met over the exact bytes before anything reads them; then the records:
        // the serial against the highest one applied, the expiry against now. parsed receives the
        // records when the signatures hold; beforeParsing, when given, is called just before the
        // bytes are read (tests hold a parse there); tally, when given, receives the signers.
        static Verdict admit (const juce::MemoryBlock& bytes,
                              const juce::String& signatures,
                              const Root& root,
                              juce::Time now,
                              juce::int64 highestApplied,
                              Catalogue& parsed,
                              const std::function<void()>& beforeParsing = nullptr,
                              Signatures::Tally* tally = nullptr);

        // The same for a build that trusts one key: root 1 of that key.
        static Verdict admit (const juce::MemoryBlock& bytes,
                              const juce::String& signature,
                              const juce::String& publicKey,
                              juce::Time now,
                              juce::int64 highestApplied,
                              Catalogue& parsed,
                              const std::function<void()>& beforeParsing = nullptr);

        // The rule for records already read, whose signature holds or is yet to be made.
        static Verdict admitRecords (const Catalogue&, juce::Time now, juce::int64 highestApplied);

        // Its parts, for a tool that reports each on its own.
        static bool hasUsableSerial (const Catalogue&);
        static bool hasExpired (juce::Time expires, juce::Time now);
        static bool hasExpired (const Root&, juce::Time now);

    private:
        Admission() = delete;
    };
} // namespace vorcenter
