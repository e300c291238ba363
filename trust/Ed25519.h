#pragma once

#include <juce_core/juce_core.h>

namespace vorcenter
{
    // Ed25519 signatures through OpenSSL. Keys and signatures travel as text: the public key as the
    // base64 of its 32 raw bytes, the signature as the base64 of its 64 raw bytes, the private key as PEM.
    class Ed25519
    {
    public:
        struct KeyPair
        {
            juce::String privateKeyPem;
            juce::String publicKeyBase64;
        };

        // True only for a well-formed signature by that key over exactly these bytes. Anything
        // malformed (bad base64, wrong lengths, a key OpenSSL refuses) is simply false. White space
        // around the two texts is ignored.
        static bool verify (const void* message,
                            size_t size,
                            const juce::String& signatureBase64,
                            const juce::String& publicKeyBase64);

        // A fresh key pair, or two empty texts should OpenSSL fail.
        static KeyPair generate();

        // The base64 signature over the bytes, or empty when the key can't be read or isn't Ed25519.
        static juce::String sign (const void* message, size_t size, const juce::String& privateKeyPem);

        // The base64 public key of a private key, or empty when the key can't be read or isn't Ed25519.
        static juce::String publicKeyOf (const juce::String& privateKeyPem);

    private:
        Ed25519() = delete;
    };
} // namespace vorcenter
