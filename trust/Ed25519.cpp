/*
 * Makes and checks Ed25519 signatures through OpenSSL's EVP calls, with text instead of OpenSSL
 * objects on the outside. Checking turns both base64 texts into bytes of a fixed length before
 * OpenSSL sees them; signing and deriving a public key begin by loading a PEM such as the one
 * generating writes. No state is kept between calls: the OpenSSL objects live in owning pointers
 * that free them on return. A failure shows only as false or as empty text.
 */
#include "trust/Ed25519.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>
#include <optional>

namespace vorcenter
{
    namespace
    {
        constexpr size_t publicKeySize = 32;
        constexpr size_t signatureSize = 64;

        // A unique_ptr skips its deleter when it holds null, so a failed OpenSSL allocation can be
        // wrapped first and tested afterwards.
        struct PkeyDeleter
        {
            void operator() (EVP_PKEY* p) const { EVP_PKEY_free (p); }
        };
        struct PkeyContextDeleter
        {
            void operator() (EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free (p); }
        };
        struct MdContextDeleter
        {
            void operator() (EVP_MD_CTX* p) const { EVP_MD_CTX_free (p); }
        };
        struct BioDeleter
        {
            void operator() (BIO* p) const { BIO_free (p); }
        };

        using Pkey = std::unique_ptr<EVP_PKEY, PkeyDeleter>;
        using PkeyContext = std::unique_ptr<EVP_PKEY_CTX, PkeyContextDeleter>;
        using MdContext = std::unique_ptr<EVP_MD_CTX, MdContextDeleter>;
        using Bio = std::unique_ptr<BIO, BioDeleter>;

        // OpenSSL keeps its complaints in a per-thread queue; a failure here must not leave them
        // for whoever asks next on this thread.
        struct ClearErrorsOnExit
        {
            // Each public method declares one of these first, so it is destroyed last and also
            // clears errors raised while the owning pointers free their objects. It empties the
            // whole queue of the thread, including entries from before the call.
            ~ClearErrorsOnExit() { ERR_clear_error(); }
        };

        // The bytes of canonical base64 of exactly `size` bytes. The framework's decoder lets a few
        // odd spellings through, so the result must encode back to the same text.
        std::optional<juce::MemoryBlock> decode (const juce::String& text, size_t size)
        {
            const auto trimmed = text.trim();
            juce::MemoryOutputStream bytes;

            // The length check fixes the text's shape too: 32 bytes make 44 characters ending in
            // one '=', 64 bytes make 88 ending in two.
            if (! juce::Base64::convertFromBase64 (bytes, trimmed) || bytes.getDataSize() != size)
                return std::nullopt;

            // The last character before the padding carries spare bits, 2 for a key and 4 for a
            // signature, so several texts can stand for the same bytes. Encoding again admits just
            // the one with those bits at zero.
            if (juce::Base64::toBase64 (bytes.getData(), bytes.getDataSize()) != trimmed)
                return std::nullopt;

            return bytes.getMemoryBlock();
        }

        // EVP refuses a null message even when it is empty.
        const unsigned char* bytesOf (const void* message, size_t size)
        {
            // Static, because the address is used after this function has returned. With size 0
            // nothing is read through it.
            static const unsigned char none = 0;
            return size == 0 || message == nullptr ? &none : static_cast<const unsigned char*> (message);
        }

        // Never ask for a pass phrase on the terminal: an encrypted key simply fails to load.
        int noPassPhrase (char*, int, int, void*)
        {
            // A negative length reports failure to the PEM reader. Passing no callback at all
            // would bring in OpenSSL's default one, which prompts.
            return -1;
        }
    } // namespace

    bool Ed25519::verify (const void* message,
                          size_t size,
                          const juce::String& signatureBase64,
                          const juce::String& publicKeyBase64)
    {
        const ClearErrorsOnExit clearErrors;
        const auto signature = decode (signatureBase64, signatureSize);
        const auto publicKey = decode (publicKeyBase64, publicKeySize);

        // A null message is accepted only with size 0. With any other size bytesOf would return
        // the address of a single byte and OpenSSL would read past it.
        if (! signature || ! publicKey || (message == nullptr && size != 0))
            return false;

        const Pkey key (EVP_PKEY_new_raw_public_key (
            EVP_PKEY_ED25519, nullptr, static_cast<const unsigned char*> (publicKey->getData()), publicKey->getSize()));
        const MdContext context (EVP_MD_CTX_new());

        // Ed25519 does its own hashing, so the digest argument must stay null, and the message
        // goes in whole through one EVP_DigestVerify call rather than in pieces.
        if (key == nullptr || context == nullptr
            || EVP_DigestVerifyInit (context.get(), nullptr, nullptr, nullptr, key.get()) != 1)
            return false;

        // Only 1 is a match. A mismatch gives 0, but other failures can give a negative value,
        // which would count as true if converted to bool.
        return EVP_DigestVerify (context.get(), static_cast<const unsigned char*> (signature->getData()),
                                 signature->getSize(), bytesOf (message, size), size)
               == 1;
    }

    Ed25519::KeyPair Ed25519::generate()
    {
        const ClearErrorsOnExit clearErrors;
        const PkeyContext context (EVP_PKEY_CTX_new_id (EVP_PKEY_ED25519, nullptr));
        EVP_PKEY* generated = nullptr;

        if (context == nullptr || EVP_PKEY_keygen_init (context.get()) != 1
            || EVP_PKEY_keygen (context.get(), &generated) != 1)
            return {};

        // The key belongs to this function once keygen has succeeded, so it is wrapped before the
        // first return that could leak it.
        const Pkey key (generated);

        unsigned char publicKey[publicKeySize];
        size_t publicKeyLength = sizeof (publicKey);

        // The length goes in as the room in the buffer and comes out as the bytes written, hence
        // the check after the call.
        if (EVP_PKEY_get_raw_public_key (key.get(), publicKey, &publicKeyLength) != 1
            || publicKeyLength != publicKeySize)
            return {};

        const Bio pem (BIO_new (BIO_s_mem()));

        // With no cipher given the PEM is written unencrypted, which is what lets sign and
        // publicKeyOf load it, as they refuse to supply a pass phrase.
        if (pem == nullptr
            || PEM_write_bio_PrivateKey (pem.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
            return {};

        char* pemData = nullptr;
        const auto pemLength = BIO_get_mem_data (pem.get(), &pemData);

        if (pemData == nullptr || pemLength <= 0)
            return {};

        // pemData points into the BIO's own buffer and has no terminator to rely on, so the length
        // is passed and the text copied before pem is destroyed.
        return { juce::String::fromUTF8 (pemData, (int) pemLength),
                 juce::Base64::toBase64 (publicKey, publicKeyLength) };
    }

    juce::String Ed25519::sign (const void* message, size_t size, const juce::String& privateKeyPem)
    {
        const ClearErrorsOnExit clearErrors;

        if (message == nullptr && size != 0)
            return {};

        // The BIO reads the string's memory in place, without copying it, so privateKeyPem must
        // stay unchanged until the key is loaded.
        const Bio pem (BIO_new_mem_buf (privateKeyPem.toRawUTF8(), (int) privateKeyPem.getNumBytesAsUTF8()));

        if (pem == nullptr)
            return {};

        const Pkey key (PEM_read_bio_PrivateKey (pem.get(), nullptr, noPassPhrase, nullptr));
        const MdContext context (EVP_MD_CTX_new());

        // A PEM can hold another kind of key, RSA for instance, and load without complaint, so the
        // type is checked before signing.
        if (key == nullptr || EVP_PKEY_get_id (key.get()) != EVP_PKEY_ED25519 || context == nullptr
            || EVP_DigestSignInit (context.get(), nullptr, nullptr, nullptr, key.get()) != 1)
            return {};

        unsigned char signature[signatureSize];
        size_t signatureLength = sizeof (signature);

        if (EVP_DigestSign (context.get(), signature, &signatureLength, bytesOf (message, size), size) != 1
            || signatureLength != signatureSize)
            return {};

        return juce::Base64::toBase64 (signature, signatureLength);
    }

    juce::String Ed25519::publicKeyOf (const juce::String& privateKeyPem)
    {
        const ClearErrorsOnExit clearErrors;
        const Bio pem (BIO_new_mem_buf (privateKeyPem.toRawUTF8(), (int) privateKeyPem.getNumBytesAsUTF8()));

        if (pem == nullptr)
            return {};

        const Pkey key (PEM_read_bio_PrivateKey (pem.get(), nullptr, noPassPhrase, nullptr));
        unsigned char publicKey[publicKeySize];
        size_t publicKeyLength = sizeof (publicKey);

        // The order matters: the null test must come before the calls that use the key, and the
        // length means something only after the raw key was fetched.
        if (key == nullptr || EVP_PKEY_get_id (key.get()) != EVP_PKEY_ED25519
            || EVP_PKEY_get_raw_public_key (key.get(), publicKey, &publicKeyLength) != 1
            || publicKeyLength != publicKeySize)
            return {};

        return juce::Base64::toBase64 (publicKey, publicKeyLength);
    }
} // namespace vorcenter
