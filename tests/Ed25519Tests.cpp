#include "trust/Ed25519.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

namespace vorcenter
{

    namespace
    {
        juce::String base64OfHex (const juce::String& hex)
        {
            juce::MemoryBlock bytes;
            bytes.loadFromHexString (hex);
            return juce::Base64::toBase64 (bytes.getData(), bytes.getSize());
        }

        juce::MemoryBlock bytesOfBase64 (const juce::String& text)
        {
            juce::MemoryOutputStream out;
            EXPECT_TRUE (juce::Base64::convertFromBase64 (out, text));
            return out.getMemoryBlock();
        }

        // RFC 8032, section 7.1, tests 1 (the empty message) and 2 (one byte, 0x72).
        struct Rfc8032Case
        {
            const char* publicKey;
            const char* message;
            const char* signature;
            const char* privateKeyPem; // the test's secret key as PKCS #8 PEM
        };

        const Rfc8032Case rfc8032[] = {
            { "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
              "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b",
              "-----BEGIN PRIVATE KEY-----\nMC4CAQAwBQYDK2VwBCIEIJ1hsZ3v/VpguoRK9JLsLMREScVpezJpGXA7rAMcrn9g\n-----END PRIVATE KEY-----\n" },
            { "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
              "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00",
              "-----BEGIN PRIVATE KEY-----\nMC4CAQAwBQYDK2VwBCIEIEzNCJso/5banbbDRuwRTg9bijGfNaumJNqM9u1PuKb7\n-----END PRIVATE KEY-----\n" },
        };
    } // namespace

    TEST (Ed25519Test, PublishedVectorsVerifyAndSignAlike)
    {
        for (const auto& c : rfc8032)
        {
            juce::MemoryBlock message;
            message.loadFromHexString (c.message);
            const auto publicKey = base64OfHex (c.publicKey);
            const auto signature = base64OfHex (c.signature);

            EXPECT_TRUE (Ed25519::verify (message.getData(), message.getSize(), signature, publicKey)) << c.message;

            // Ed25519 signing is deterministic: the same key gives the published signature.
            EXPECT_EQ (Ed25519::sign (message.getData(), message.getSize(), c.privateKeyPem), signature) << c.message;
        }

        // Each vector's signature belongs to its own key only.
        EXPECT_FALSE (Ed25519::verify ("", 0, base64OfHex (rfc8032[0].signature), base64OfHex (rfc8032[1].publicKey)));
    }

    TEST (Ed25519Test, GeneratedKeysSignAndVerify)
    {
        const auto keys = Ed25519::generate();
        ASSERT_TRUE (keys.privateKeyPem.startsWith ("-----BEGIN PRIVATE KEY-----"));
        ASSERT_EQ (bytesOfBase64 (keys.publicKeyBase64).getSize(), 32u);

        const juce::String catalogue = R"({"serial":3,"products":[{"id":"echo","version":"1.4.0"}]})";
        const auto signature = Ed25519::sign (catalogue.toRawUTF8(), catalogue.getNumBytesAsUTF8(), keys.privateKeyPem);
        ASSERT_EQ (bytesOfBase64 (signature).getSize(), 64u);

        EXPECT_TRUE (
            Ed25519::verify (catalogue.toRawUTF8(), catalogue.getNumBytesAsUTF8(), signature, keys.publicKeyBase64));

        // White space around the texts, as a signature file's line feed leaves it, is no matter.
        EXPECT_TRUE (Ed25519::verify (catalogue.toRawUTF8(), catalogue.getNumBytesAsUTF8(), signature + "\n",
                                      " " + keys.publicKeyBase64 + "\r\n"));

        // Two fresh pairs differ.
        EXPECT_NE (Ed25519::generate().publicKeyBase64, keys.publicKeyBase64);
    }

    TEST (Ed25519Test, AnyChangedByteFails)
    {
        const auto keys = Ed25519::generate();
        const juce::MemoryBlock message ("catalogue bytes", 15);
        const auto signature = Ed25519::sign (message.getData(), message.getSize(), keys.privateKeyPem);
        ASSERT_TRUE (Ed25519::verify (message.getData(), message.getSize(), signature, keys.publicKeyBase64));

        for (size_t i = 0; i < message.getSize(); ++i)
        {
            auto changed = message;
            changed[i] ^= 0x01;
            EXPECT_FALSE (Ed25519::verify (changed.getData(), changed.getSize(), signature, keys.publicKeyBase64)) << i;
        }

        // A byte more or less.
        EXPECT_FALSE (Ed25519::verify (message.getData(), message.getSize() - 1, signature, keys.publicKeyBase64));
        juce::MemoryBlock longer (message);
        longer.append ("\n", 1);
        EXPECT_FALSE (Ed25519::verify (longer.getData(), longer.getSize(), signature, keys.publicKeyBase64));

        const auto signatureBytes = bytesOfBase64 (signature);

        for (size_t i = 0; i < signatureBytes.getSize(); ++i)
        {
            auto changed = signatureBytes;
            changed[i] ^= 0x80;
            EXPECT_FALSE (Ed25519::verify (message.getData(), message.getSize(),
                                           juce::Base64::toBase64 (changed.getData(), changed.getSize()),
                                           keys.publicKeyBase64))
                << i;
        }

        // Another key.
        EXPECT_FALSE (
            Ed25519::verify (message.getData(), message.getSize(), signature, Ed25519::generate().publicKeyBase64));
    }

    TEST (Ed25519Test, MalformedInputIsSimplyRefused)
    {
        const auto& c = rfc8032[1];
        const juce::MemoryBlock message ("\x72", 1);
        const auto key = base64OfHex (c.publicKey);
        const auto signature = base64OfHex (c.signature);
        ASSERT_TRUE (Ed25519::verify (message.getData(), message.getSize(), signature, key));

        const juce::String badSignatures[] = {
            "",
            "not base64 at all!",
            signature.dropLastCharacters (4), // 63 bytes
            base64OfHex (juce::String (c.signature) + "00"), // 65 bytes
            signature.substring (0, 40) + "*" + signature.substring (41), // a character outside the alphabet
            signature.dropLastCharacters (2), // padding missing
            signature.replace ("=", "A"),
            base64OfHex (juce::String::repeatedString ("00", 64)),
            base64OfHex (juce::String::repeatedString ("ff", 64)),
        };

        for (const auto& bad : badSignatures)
            EXPECT_FALSE (Ed25519::verify (message.getData(), message.getSize(), bad, key)) << bad;

        const juce::String badKeys[] = {
            "",
            key.dropLastCharacters (4), // 30 bytes (after re-padding)
            base64OfHex (juce::String (c.publicKey) + "00"), // 33 bytes
            base64OfHex (juce::String::repeatedString ("ff", 32)), // not a point on the curve
            key.substring (0, 10) + " " + key.substring (10),
        };

        for (const auto& bad : badKeys)
            EXPECT_FALSE (Ed25519::verify (message.getData(), message.getSize(), signature, bad)) << bad;

        EXPECT_FALSE (Ed25519::verify (nullptr, 1, signature, key));
    }

    TEST (Ed25519Test, SigningNeedsAnEd25519PrivateKey)
    {
        const juce::MemoryBlock message ("m", 1);
        const auto keys = Ed25519::generate();

        const juce::String badKeys[] = {
            "",
            "-----BEGIN PRIVATE KEY-----\nnonsense\n-----END PRIVATE KEY-----\n",
            keys.publicKeyBase64,
            keys.privateKeyPem.replace ("PRIVATE KEY", "PUBLIC KEY"),
            keys.privateKeyPem.substring (0, keys.privateKeyPem.length() / 2),
        };

        for (const auto& bad : badKeys)
            EXPECT_TRUE (Ed25519::sign (message.getData(), message.getSize(), bad).isEmpty()) << bad;

        // A sound key of another kind: P-256.
        const juce::String ecKey = "-----BEGIN PRIVATE KEY-----\n"
                                   "MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQgEHfsTg46usAJ1pwH\n"
                                   "AGhGUoOITuZYTZQcml820jTj01GhRANCAARd5dUYB61RzJv5w0AnDCKwp4Zks+UC\n"
                                   "Vy8mvhwwNtnKh2JEHi/WV3wfOHqL/elc41Lc2UDYaJ1+KuxgoGohdDYY\n"
                                   "-----END PRIVATE KEY-----\n";
        EXPECT_TRUE (Ed25519::sign (message.getData(), message.getSize(), ecKey).isEmpty());

        // An Ed25519 key under a pass phrase fails at once rather than asking on the terminal.
        const juce::String encryptedKey = "-----BEGIN ENCRYPTED PRIVATE KEY-----\n"
                                          "MIGbMFcGCSqGSIb3DQEFDTBKMCkGCSqGSIb3DQEFDDAcBAgQwNke1zpE+AICCAAw\n"
                                          "DAYIKoZIhvcNAgkFADAdBglghkgBZQMEAQIEEEHxRXWeuIhWcHa28EVSovcEQPQP\n"
                                          "kYe8DAQBveUCRH8Z4yUmLjmHXNTN/B/gCmUnrSpoY6EyYPRZSs9oNfA9cu7evMkQ\n"
                                          "UGFj+Y7iZypl5eJNGnM=\n"
                                          "-----END ENCRYPTED PRIVATE KEY-----\n";
        EXPECT_TRUE (Ed25519::sign (message.getData(), message.getSize(), encryptedKey).isEmpty());
    }
} // namespace vorcenter
