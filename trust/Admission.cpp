#include "trust/Admission.h"

#include "trust/Ed25519.h"

namespace vorcenter
{
    Admission::Verdict Admission::admit (const juce::MemoryBlock& bytes,
                                         const juce::String& signature,
                                         const juce::String& publicKey,
                                         juce::Time now,
                                         juce::int64 highestApplied,
                                         Catalogue& parsed,
                                         const std::function<void()>& beforeParsing)
    {
        if (! Ed25519::verify (bytes.getData(), bytes.getSize(), signature.trim(), publicKey))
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

    Admission::Verdict Admission::admitRecords (const Catalogue& catalogue, juce::Time now, juce::int64 highestApplied)
    {
        if (! hasUsableSerial (catalogue))
            return Verdict::noSerial;

        const auto expires = parseIsoUtc (catalogue.expires);

        if (! expires)
            return Verdict::noExpiry;

        if (hasExpired (*expires, now))
            return Verdict::expired;

        return catalogue.serial < highestApplied ? Verdict::rolledBack : Verdict::admitted;
    }

    bool Admission::hasUsableSerial (const Catalogue& catalogue)
    {
        return catalogue.serial > 0;
    }

    bool Admission::hasExpired (juce::Time expires, juce::Time now)
    {
        return now > expires + juce::RelativeTime::seconds (allowedSkewSeconds);
    }
} // namespace vorcenter
