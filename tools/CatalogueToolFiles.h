#pragma once

#include <juce_core/juce_core.h>

namespace vorcenter
{

    // The file layer as the catalogue tool needs it: a maker's file read through links and bounded by
    // what the reader takes, writes that never leave a half-written catalogue behind, and key files
    // that nobody else may read. Failures come back as texts for the maker.
    class CatalogueToolFiles
    {
    public:
        // The whole file, at most JsonReader::maxBytes.
        static juce::Result read (const juce::File& file, juce::MemoryBlock& bytes);

        // Replaces the file whole, so that a reader sees the old bytes or the new ones and nothing in
        // between. An existing target keeps its permission bits; a new one gets what the umask allows; a
        // symbolic link keeps pointing where it did and the file it names is the one replaced.
        static juce::Result replaceAtomically (const juce::File& target, const void* data, size_t size);

        // Creates a new file that only its owner can read or write (0600 from the moment it exists).
        // Refuses to touch a file, or a link, that is already there.
        static juce::Result createPrivate (const juce::File& file, const void* data, size_t size);

        // Reads a file that only its owner may read or write: any group or other permission bit refuses it.
        static juce::Result readPrivate (const juce::File& file, juce::MemoryBlock& bytes);

        // Far beyond any key file.
        static constexpr size_t maxKeyBytes = 64 * 1024;

    private:
        CatalogueToolFiles() = delete;
    };
} // namespace vorcenter
