#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace vorcenter
{
    // SHA-256 fed piece by piece as bytes arrive: OpenSSL's EVP on Linux, CommonCrypto on macOS.
    class Sha256
    {
    public:
        Sha256();
        ~Sha256();

        void update (const void* data, size_t size);

        // The digest of everything fed since construction or the last reset, as lower-case hex.
        // The object starts afresh afterwards.
        juce::String finishHex();
        void reset();

        // The digest of a whole file, or empty when it can't be read to the end.
        static juce::String ofFile (const juce::File& file);

        // The digest of what an open file holds from its start, or empty when it can't be read to the end.
        static juce::String ofDescriptor (int descriptor);

    private:
        struct Impl;
        std::unique_ptr<Impl> impl;

        JUCE_DECLARE_NON_COPYABLE (Sha256)
    };
} // namespace vorcenter
