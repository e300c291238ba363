/*
 * Computes SHA-256 through the platform's own library behind one hidden Impl, chosen at build
 * time. Both kinds of Impl start ready for bytes and make themselves ready again after
 * finishHex(), so one object can serve several digests in turn. ofFile() and ofDescriptor() feed a
 * local object in pieces of up to 1 MiB and give a digest only once the end was reached without an
 * error.
 */
#include "net/Sha256.h"

#include <cerrno>
#include <unistd.h>

#if JUCE_MAC
#include <CommonCrypto/CommonDigest.h>
#else
#include <openssl/evp.h>
#endif

namespace vorcenter
{
#if JUCE_MAC
    struct Sha256::Impl
    {
        Impl() { CC_SHA256_Init (&context); }

        void update (const void* data, size_t size)
        {
            // CommonCrypto takes 32-bit lengths.
            auto* bytes = static_cast<const unsigned char*> (data);

            while (size > 0)
            {
                // At most 1 GiB a turn, which fits the 32-bit length: 2.5 GiB go in as two full
                // pieces and one of half a GiB.
                const auto piece = (CC_LONG) juce::jmin (size, (size_t) 1 << 30);
                CC_SHA256_Update (&context, bytes, piece);
                bytes += piece;
                size -= piece;
            }
        }

        juce::String finishHex()
        {
            unsigned char digest[CC_SHA256_DIGEST_LENGTH];
            CC_SHA256_Final (digest, &context);
            CC_SHA256_Init (&context);
            // Group size 0 puts no spaces between the bytes: 32 bytes give 64 characters.
            return juce::String::toHexString (digest, (int) sizeof (digest), 0);
        }

        void reset() { CC_SHA256_Init (&context); }

        CC_SHA256_CTX context;
    };
#else
    struct Sha256::Impl
    {
        Impl() : context (EVP_MD_CTX_new())
        {
            jassert (context != nullptr);
            reset();
        }

        ~Impl() { EVP_MD_CTX_free (context); }

        void update (const void* data, size_t size) { EVP_DigestUpdate (context, data, size); }

        juce::String finishHex()
        {
            unsigned char digest[EVP_MAX_MD_SIZE];
            unsigned int length = 0;
            // Leaves the context allocated, which lets reset() start it again; length says how
            // much of the larger buffer was filled.
            EVP_DigestFinal_ex (context, digest, &length);
            reset();
            return juce::String::toHexString (digest, (int) length, 0);
        }

        void reset() { EVP_DigestInit_ex (context, EVP_sha256(), nullptr); }

        EVP_MD_CTX* context;

        // The context is freed in the destructor, so a copy would free it twice.
        JUCE_DECLARE_NON_COPYABLE (Impl)
    };
#endif

    Sha256::Sha256() : impl (std::make_unique<Impl>()) {}

    // Defined here because the unique_ptr needs the complete Impl to delete it.
    Sha256::~Sha256() = default;

    void Sha256::update (const void* data, size_t size)
    {
        if (size > 0)
            impl->update (data, size);
    }

    juce::String Sha256::finishHex()
    {
        return impl->finishHex();
    }

    void Sha256::reset()
    {
        impl->reset();
    }

    juce::String Sha256::ofFile (const juce::File& file)
    {
        juce::FileInputStream in (file);

        if (! in.openedOk())
            return {};

        constexpr int bufferSize = 1 << 20;
        juce::HeapBlock<char> buffer (bufferSize);
        Sha256 digest;

        for (;;)
        {
            const auto got = in.read (buffer.get(), bufferSize);

            if (got <= 0)
                break;

            digest.update (buffer.get(), (size_t) got);
        }

        // A read error looks like the end of the file: only the stream's status tells them apart.
        if (in.getStatus().failed())
            return {};

        return digest.finishHex();
    }

    juce::String Sha256::ofDescriptor (int descriptor)
    {
        constexpr size_t bufferSize = 1 << 20;
        juce::HeapBlock<char> buffer (bufferSize);
        Sha256 digest;

        for (off_t offset = 0;;)
        {
            // Reads at its own offset, so the digest starts at byte 0 wherever the descriptor
            // stands, and its position is left unmoved.
            const auto got = ::pread (descriptor, buffer.get(), bufferSize, offset);

            // Interrupted by a signal before any byte came: the same offset is tried again.
            if (got < 0 && errno == EINTR)
                continue;

            if (got < 0)
                return {};

            if (got == 0)
                return digest.finishHex();

            digest.update (buffer.get(), (size_t) got);
            offset += got;
        }
    }
} // namespace vorcenter
