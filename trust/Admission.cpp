/*
 * Decides whether a new root or a catalogue may be taken under a trusted root. Signatures are
 * tallied over the raw bytes; a catalogue is parsed only once its threshold is met, and
 * admitRecords then judges its serial and expiry. The first rule broken gives the verdict, so the
 * order of the tests matters. Nothing is stored here: the caller supplies the trusted root, the
 * time and the highest serial, and has to remember what was taken.
 */
#include "trust/Admission.h"

namespace vorcenter
{
    Admission::RootCheck
        Admission::admitRoot (const Root& trusted, const juce::MemoryBlock& bytes, const juce::String& signatures)
    {
        RootCheck check;
        check.root = Root::parse (bytes, check.problem);

        // The verdict still has its default, unreadable, and problem holds the reason.
        if (! check.root)
            return check;

        const auto lines = Signatures::parse (signatures);
        // Both tallies are made before the verdict, so a caller can report them even when the
        // version is wrong. The second uses the keys the new root itself lists, so on its own it
        // says nothing about the trusted root.
        check.byTrusted = Signatures::tally (bytes, lines, trusted, trusted.root, false);
        check.byItself = Signatures::tally (bytes, lines, *check.root, check.root->root, false);

        if (check.root->version != trusted.version + 1)
            check.verdict = RootVerdict::wrongVersion;
        else if (! check.byTrusted.met())
            check.verdict = RootVerdict::tooFewTrusted;
        else if (! check.byItself.met())
            check.verdict = RootVerdict::tooFewOwn;
        else
            check.verdict = RootVerdict::accepted;

        return check;
    }

    Admission::Verdict Admission::admit (const juce::MemoryBlock& bytes,
                                         const juce::String& signatures,
                                         const Root& root,
                                         juce::Time now,
                                         juce::int64 highestApplied,
                                         Catalogue& parsed,
                                         const std::function<void()>& beforeParsing,
                                         Signatures::Tally* tally)
    {
        const auto signers = Signatures::tally (bytes, Signatures::parse (signatures), root, root.catalogue, true);

        // Handed over before the first return, so the caller sees the signers for rootExpired and
        // forged too.
        if (tally != nullptr)
            *tally = signers;

        if (hasExpired (root, now))
            return Verdict::rootExpired;

        if (! signers.met())
            return Verdict::forged;

        if (beforeParsing != nullptr)
            beforeParsing();

        // The bytes as they came: the reader decodes them itself, so that an invalid UTF-8 sequence
        // stays in the string that holds it.
        parsed = parseCatalogue (bytes);

        if (! parsed.ok)
            return Verdict::unreadable;

        return admitRecords (parsed, now, highestApplied);
    }

    Admission::Verdict Admission::admit (const juce::MemoryBlock& bytes,
                                         const juce::String& signature,
                                         const juce::String& publicKey,
                                         juce::Time now,
                                         juce::int64 highestApplied,
                                         Catalogue& parsed,
                                         const std::function<void()>& beforeParsing)
    {
        return admit (bytes, signature, Root::fromKey (publicKey), now, highestApplied, parsed, beforeParsing);
    }

    Admission::Verdict Admission::admitRecords (const Catalogue& catalogue, juce::Time now, juce::int64 highestApplied)
    {
        if (! hasUsableSerial (catalogue))
            return Verdict::noSerial;

        const auto expires = parseIsoUtc (catalogue.expires);

        if (! expires)
            return Verdict::noExpiry;

        if (hasExpired (*expires, now))
            return Verdict::expired;

        // An equal serial is admitted, so the catalogue already applied can be taken again: after
        // 7, 7 passes and 6 is rolled back.
        return catalogue.serial < highestApplied ? Verdict::rolledBack : Verdict::admitted;
    }

    bool Admission::hasUsableSerial (const Catalogue& catalogue)
    {
        return catalogue.serial > 0;
    }

    bool Admission::hasExpired (juce::Time expires, juce::Time now)
    {
        // The last moment of the allowance still counts as valid: with an expiry of 10:00:00,
        // 10:05:00 passes and 10:05:01 doesn't.
        return now > expires + juce::RelativeTime::seconds (allowedSkewSeconds);
    }

    bool Admission::hasExpired (const Root& root, juce::Time now)
    {
        // A root that gives no expiry doesn't expire.
        return root.expires.has_value() && hasExpired (*root.expires, now);
    }
} // namespace vorcenter
