/*
 * Checks which verdict Admission::admit gives for a small JSON catalogue, depending on its
 * signature, serial, expiry and the highest serial applied before. Keys are generated for each
 * test and the signatures are made over the exact bytes handed in. The first test runs a table of
 * cases against one fixed time; the second counts calls of a callback to show that content is not
 * read before its signature holds.
 */
#include "trust/Admission.h"
#include "trust/Ed25519.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

namespace vorcenter
{
    using testing_support::isoUtc;

    namespace
    {
        // The members are spliced in after the products array, so they must begin with a comma.
        // The block holds the text's UTF-8 bytes without a terminating null.
        juce::MemoryBlock catalogueBytes (const juce::String& members)
        {
            const auto text = R"({"products":[{"id":"oxb","name":"Oxbel","version":"1.0"}])" + members + "}";
            return { text.toRawUTF8(), text.getNumBytesAsUTF8() };
        }
    } // namespace

    // The one rule, as the application and the maker's tool both apply it.
    TEST (Admission, DecidesSignatureSerialAndExpiryAtAGivenTime)
    {
        using Verdict = Admission::Verdict;
        const auto key = Ed25519::generate();
        const auto other = Ed25519::generate();
        // Expiries are derived from this same time, which is also passed to admit, so a slow run
        // can't change a verdict.
        const auto now = juce::Time::getCurrentTime();
        const auto inADay = isoUtc (now + juce::RelativeTime::days (1));

        const struct
        {
            const char* what;
            juce::String members;
            // Null for a catalogue that comes without a signature.
            const Ed25519::KeyPair* signer;
            juce::int64 highestApplied;
            // The rows pin the edges: serial 5 passes when 5 was applied before but not when 6
            // was, and an expiry two minutes past is still tolerated while six minutes is not.
            // Rows about the signature, or about a missing member, use a highest serial of 0, so
            // that a rollback can't be the cause.
            Verdict expected;
        } cases[] = {
            { "sound", R"(,"serial":5,"expires":")" + inADay + "\"", &key, 4, Verdict::admitted },
            { "the same serial again", R"(,"serial":5,"expires":")" + inADay + "\"", &key, 5, Verdict::admitted },
            { "signed by another key", R"(,"serial":5,"expires":")" + inADay + "\"", &other, 0, Verdict::forged },
            { "unsigned", R"(,"serial":5,"expires":")" + inADay + "\"", nullptr, 0, Verdict::forged },
            { "a lower serial", R"(,"serial":5,"expires":")" + inADay + "\"", &key, 6, Verdict::rolledBack },
            { "no serial", R"(,"expires":")" + inADay + "\"", &key, 0, Verdict::noSerial },
            { "a serial as text", R"(,"serial":"5","expires":")" + inADay + "\"", &key, 0, Verdict::noSerial },
            { "no expiry", R"(,"serial":5)", &key, 0, Verdict::noExpiry },
            { "a local time", R"(,"serial":5,"expires":"2030-01-01T00:00:00")", &key, 0, Verdict::noExpiry },
            { "expired two minutes ago",
              R"(,"serial":5,"expires":")" + isoUtc (now - juce::RelativeTime::minutes (2)) + "\"", &key, 0,
              Verdict::admitted },
            { "expired six minutes ago",
              R"(,"serial":5,"expires":")" + isoUtc (now - juce::RelativeTime::minutes (6)) + "\"", &key, 0,
              Verdict::expired },
        };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.what);
            const auto bytes = catalogueBytes (c.members);
            const auto signature =
                c.signer != nullptr ? Ed25519::sign (bytes.getData(), bytes.getSize(), c.signer->privateKeyPem) : "";
            // Fresh for each row, so nothing parsed for one case carries over to the next.
            Catalogue parsed;
            EXPECT_EQ (Admission::admit (bytes, signature, key.publicKeyBase64, now, c.highestApplied, parsed),
                       c.expected);
        }
    }

    TEST (Admission, AForgedCatalogueIsNeverRead)
    {
        const auto key = Ed25519::generate();
        const auto bytes = catalogueBytes (R"(,"serial":5,"expires":"2999-01-01T00:00:00Z")");
        // A well-formed signature over the right bytes, but from a key pair that is thrown away:
        // only the key is wrong.
        const auto forged = Ed25519::sign (bytes.getData(), bytes.getSize(), Ed25519::generate().privateKeyPem);
        const auto genuine = Ed25519::sign (bytes.getData(), bytes.getSize(), key.privateKeyPem);
        int reads = 0;
        Catalogue parsed;

        EXPECT_EQ (Admission::admit (bytes, forged, key.publicKeyBase64, juce::Time::getCurrentTime(), 0, parsed,
                                     [&] { ++reads; }),
                   Admission::Verdict::forged);
        // The callback didn't run and the catalogue stayed unfilled, so the verdict came before
        // any parsing.
        EXPECT_EQ (reads, 0);
        EXPECT_FALSE (parsed.ok);

        // Signed bytes that hold no catalogue are unreadable, not forged.
        const juce::MemoryBlock page ("<html>", 6);
        EXPECT_EQ (Admission::admit (page, Ed25519::sign (page.getData(), page.getSize(), key.privateKeyPem),
                                     key.publicKeyBase64, juce::Time::getCurrentTime(), 0, parsed, [&] { ++reads; }),
                   Admission::Verdict::unreadable);
        // The counter was still 0 after the forged attempt, so this one call belongs to the
        // correctly signed page: reading starts once the signature holds, even if it then fails.
        EXPECT_EQ (reads, 1);

        // The same bytes as in the forged attempt, now with the right signature, which shows that
        // the signature alone had them refused.
        EXPECT_EQ (Admission::admit (bytes, genuine, key.publicKeyBase64, juce::Time::getCurrentTime(), 0, parsed),
                   Admission::Verdict::admitted);
        EXPECT_EQ (parsed.products[0].name, "Oxbel");
    }
} // namespace vorcenter
