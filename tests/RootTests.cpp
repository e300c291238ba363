/*
 * Tests the two steps that decide whether a catalogue is accepted: reading a root, which lists
 * keys and thresholds, and counting signatures against it. Each test makes fresh keys, writes a
 * root with rootText and signs with signatureLines or Ed25519, so no key or signature is stored
 * here. Root::parse is tried on altered texts, admitRoot on the step from one root to the next,
 * and admit on a catalogue under several roots.
 */
#include "TestRoots.h"
#include "trust/Admission.h"

#include <gtest/gtest.h>

namespace vorcenter
{
    using testing_support::isoUtc;
    using testing_support::RootContents;
    using testing_support::RootKey;
    using testing_support::rootText;
    using testing_support::signatureLines;

    namespace
    {
        // The length leaves out the terminating null, so the bytes parsed and checked are the same
        // ones that get signed.
        juce::MemoryBlock bytesOf (const juce::String& text)
        {
            return { text.toRawUTF8(), text.getNumBytesAsUTF8() };
        }

        std::optional<Root> read (const juce::String& text)
        {
            juce::String problem;
            return Root::parse (bytesOf (text), problem);
        }
    } // namespace

    // A root is read strictly: whatever two readers could take differently, or a key whose keyid
    // isn't its digest (which would let one key count twice), is no root.
    TEST (Root, ReadsOnlyARootWhoseEveryPartHolds)
    {
        const auto a = RootKey::make(), b = RootKey::make();
        // The values are version, expiry, root keys with their threshold, then catalogue keys with
        // theirs. The thresholds differ, 2 and 1, so that a replacement below can hit one role and
        // leave the other alone.
        const auto sound = rootText ({ 2, {}, { &a, &b }, 2, { &b }, 1 });
        ASSERT_TRUE (read (sound).has_value());
        EXPECT_EQ (read (sound)->version, 2);
        EXPECT_EQ (read (sound)->root.threshold, 2);
        EXPECT_EQ (read (sound)->catalogue.keyIds, juce::StringArray (b.id));

        // Replaces every match and leaves sound itself untouched. The searched text has to match
        // rootText's spelling and spacing exactly; otherwise nothing changes, the root still
        // parses and the case fails.
        const auto with = [&] (const juce::String& from, const juce::String& to) { return sound.replace (from, to); };

        // Each row spoils one thing. A threshold of 3 fails because the root role has just two
        // keys, and a second entry for the first key, under its keyid in capitals, fails because a
        // keyid has to be the digest exactly as written.
        const struct
        {
            const char* what;
            juce::String text;
            // A part of the expected message, so that a text refused for some other reason does
            // not pass.
            const char* problem;
        } refused[] = {
            { "not JSON", sound.dropLastCharacters (3), "not valid JSON" },
            { "a name twice", with ("\"version\": 2,", "\"version\": 2, \"version\": 3,"), "twice in one object" },
            { "version zero", with ("\"version\": 2", "\"version\": 0"), "\"version\"" },
            { "version as text", with ("\"version\": 2", "\"version\": \"2\""), "\"version\"" },
            { "version with a fraction", with ("\"version\": 2", "\"version\": 2.0"), "\"version\"" },
            { "a local expiry", sound.replace ("Z\"", "\""), "\"expires\"" },
            { "a keyid that is not the key's digest", with (a.id, b.id.replace ("a", "b").replace ("c", "d")),
              "SHA-256" },
            { "one key under two keyids",
              with ("\"keys\": {\n",
                    "\"keys\": {\n    \"" + a.id.toUpperCase() + "\": \"" + a.pair.publicKeyBase64 + "\",\n"),
              "SHA-256" },
            { "a key listed twice", with ("[\"" + b.id + "\"]", "[\"" + b.id + "\", \"" + b.id + "\"]"), "twice" },
            { "a threshold above the keys", with ("\"threshold\": 2", "\"threshold\": 3"), "threshold" },
            { "a threshold of zero", with ("\"threshold\": 1", "\"threshold\": 0"), "threshold" },
            { "no catalogue role", with ("\"catalogue\"", "\"catalog\""), "\"catalogue\"" },
            { "nested past a root's depth", with ("{\n", "{\"x\":[[[[[[[[[[1]]]]]]]]]],\n"), "deeper" },
            { "over 64 KiB", sound.paddedRight (' ', 64 * 1024 + 1), "64 KiB" },
        };

        for (const auto& c : refused)
        {
            SCOPED_TRACE (c.what);
            // Fresh for each row, so that a message left from an earlier one can't satisfy the
            // check.
            juce::String problem;
            EXPECT_FALSE (Root::parse (bytesOf (c.text), problem).has_value());
            EXPECT_TRUE (problem.contains (c.problem)) << problem;
        }

        // At 64 KiB exactly, white space and all, it is still one.
        EXPECT_TRUE (read (sound.paddedRight (' ', 64 * 1024)).has_value());
    }

    // Root N+1 needs the threshold of root N's root keys and the threshold of its own; each key counts once.
    TEST (Admission, TakesTheNextRootOnlyWithBothThresholds)
    {
        using RootVerdict = Admission::RootVerdict;
        const auto old1 = RootKey::make(), old2 = RootKey::make(), old3 = RootKey::make();
        const auto new1 = RootKey::make(), new2 = RootKey::make(), stranger = RootKey::make();

        // Version 4 asks for 2 of its 3 root keys, and version 5 for both of its own. Going from
        // one to the other thus takes at least four signatures here, as the two sets share no key.
        const auto trusted = *read (rootText ({ 4, {}, { &old1, &old2, &old3 }, 2, { &old1 }, 1 }));
        const auto next = rootText ({ 5, {}, { &new1, &new2 }, 2, { &new1 }, 1 });

        const struct
        {
            const char* what;
            juce::String text;
            std::vector<const RootKey*> signers;
            RootVerdict expected;
            // How many different keys counted on each side. They are filled in for a wrong version
            // too: version 6 has 2 and 1, enough for both thresholds, and is still refused because
            // 5 must come next.
            int byTrusted, byItself;
        } cases[] = {
            { "both thresholds", next, { &old1, &old3, &new1, &new2 }, RootVerdict::accepted, 2, 2 },
            { "only the old keys", next, { &old1, &old2, &old3 }, RootVerdict::tooFewOwn, 3, 0 },
            { "only the new keys", next, { &new1, &new2 }, RootVerdict::tooFewTrusted, 0, 2 },
            { "one old key, twice", next, { &old1, &old1, &new1, &new2 }, RootVerdict::tooFewTrusted, 1, 2 },
            { "one new key, twice", next, { &old1, &old2, &new2, &new2 }, RootVerdict::tooFewOwn, 2, 1 },
            { "a key of neither", next, { &old1, &stranger, &new1, &new2 }, RootVerdict::tooFewTrusted, 1, 2 },
            { "a version that skips",
              rootText ({ 6, {}, { &new1 }, 1, { &new1 }, 1 }),
              { &old1, &old2, &new1 },
              RootVerdict::wrongVersion,
              2,
              1 },
            { "a version that repeats",
              rootText ({ 4, {}, { &new1 }, 1, { &new1 }, 1 }),
              { &old1, &old2, &new1 },
              RootVerdict::wrongVersion,
              2,
              1 },
            { "not a root", "{\"version\": 5}", { &old1, &old2 }, RootVerdict::unreadable, 0, 0 },
        };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.what);
            // The signatures are made over the row's own text, so they all verify, and the verdict
            // rests on who signed and on the root's content.
            const auto check = Admission::admitRoot (trusted, bytesOf (c.text), signatureLines (c.text, c.signers));
            EXPECT_EQ (check.verdict, c.expected);
            EXPECT_EQ (check.byTrusted.signers.size(), c.byTrusted);
            EXPECT_EQ (check.byItself.signers.size(), c.byItself);
        }

        // Signatures over other bytes, or lines of base64 alone, count for nothing.
        const auto other = next.replace ("\"version\": 5", "\"version\":5");
        // The other text lacks a single space. As JSON it means the same, but signatures cover
        // bytes, so all four are worth nothing. Both thresholds are missed then, and the verdict
        // names the trusted side first.
        const auto moved =
            Admission::admitRoot (trusted, bytesOf (next), signatureLines (other, { &old1, &old2, &new1, &new2 }));
        EXPECT_EQ (moved.verdict, RootVerdict::tooFewTrusted);

        // A signature without its keyid. Were it counted, it would make 2 with the second old key
        // and the root would be accepted; as it isn't, the trusted side stays at 1.
        const auto bare = Ed25519::sign (next.toRawUTF8(), next.getNumBytesAsUTF8(), old1.pair.privateKeyPem);
        const auto unkeyed = Admission::admitRoot (trusted, bytesOf (next),
                                                   bare + "\n" + signatureLines (next, { &old2, &new1, &new2 }));
        EXPECT_EQ (unkeyed.verdict, RootVerdict::tooFewTrusted);
    }

    // A catalogue meets the newest root's catalogue threshold, each key once; a single line
    // of base64 alone holds for a build with one key.
    TEST (Admission, CatalogueMeetsTheNewestRootsCatalogueThreshold)
    {
        using Verdict = Admission::Verdict;
        const auto built = RootKey::make(), c1 = RootKey::make(), c2 = RootKey::make(), revoked = RootKey::make();
        const auto now = juce::Time::getCurrentTime();
        // Expires a day from now, so the catalogue's own date decides none of the verdicts below.
        const auto catalogue = R"({"serial":3,"expires":")" + isoUtc (now + juce::RelativeTime::days (1))
                               + R"(","products":[{"id":"a","version":"1"}]})";
        const auto bare = [&] (const RootKey& key)
        { return Ed25519::sign (catalogue.toRawUTF8(), catalogue.getNumBytesAsUTF8(), key.pair.privateKeyPem); };

        const auto oneKey = Root::fromKey (built.pair.publicKeyBase64);
        // This root and the next hold the same catalogue keys and differ only in the threshold, 2
        // against 1. Neither lists the built or the revoked key.
        const auto twoOfTwo = *read (rootText ({ 2, {}, { &c1 }, 1, { &c1, &c2 }, 2 }));
        const auto oneOfTwo = *read (rootText ({ 2, {}, { &c1 }, 1, { &c1, &c2 }, 1 }));
        // Ran out six minutes ago, while its one key signs correctly and meets the threshold of 1,
        // so the root's date alone decides.
        const auto lapsed =
            *read (rootText ({ 2, isoUtc (now - juce::RelativeTime::minutes (6)), { &c1 }, 1, { &c1 }, 1 }));

        // A bare line names no key, so it is tried against those of the root and counts for the
        // one it fits. Bare and keyed lines of the first key make one vote, not two; bare first
        // and keyed second make two. Two bare lines fail the threshold of 2 even though different
        // keys made them.
        const struct
        {
            const char* what;
            const Root* root;
            juce::String signatures;
            Verdict expected;
        } cases[] = {
            { "today's single line, one key", &oneKey, bare (built) + "\n", Verdict::admitted },
            { "the same in keyed form", &oneKey, signatureLines (catalogue, { &built }), Verdict::admitted },
            { "two lines from one key against a threshold of 2", &twoOfTwo, signatureLines (catalogue, { &c1, &c1 }),
              Verdict::forged },
            { "two keys against a threshold of 2", &twoOfTwo, signatureLines (catalogue, { &c2, &c1 }),
              Verdict::admitted },
            { "a bare line and a keyed one of the same key", &twoOfTwo,
              bare (c1) + "\n" + signatureLines (catalogue, { &c1 }), Verdict::forged },
            { "a bare line and a keyed one of another key", &twoOfTwo,
              bare (c1) + "\n" + signatureLines (catalogue, { &c2 }), Verdict::admitted },
            { "two bare lines", &twoOfTwo, bare (c1) + "\n" + bare (c2) + "\n", Verdict::forged },
            { "a bare line checked against each key", &oneOfTwo, bare (c2), Verdict::admitted },
            { "a key revoked by the rotation", &oneOfTwo, signatureLines (catalogue, { &revoked }), Verdict::forged },
            { "the revoked key's bare line", &oneOfTwo, bare (revoked), Verdict::forged },
            { "the built key after the rotation", &oneOfTwo, bare (built), Verdict::forged },
            { "an expired newest root", &lapsed, signatureLines (catalogue, { &c1 }), Verdict::rootExpired },
        };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.what);
            Catalogue parsed;
            EXPECT_EQ (Admission::admit (bytesOf (catalogue), c.signatures, *c.root, now, 0, parsed), c.expected);
        }
    }
} // namespace vorcenter
