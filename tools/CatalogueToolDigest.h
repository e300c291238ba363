#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace vorcenter
{

    // Fills in a catalogue's package, demo and uninstaller digests and sizes from the files themselves.
    // The text is edited in place: only those values change (or a member is added right after its
    // address), so every other byte, unknown keys and their order included, stays as the maker wrote it.
    class CatalogueToolDigest
    {
    public:
        struct Filled
        {
            int product = 0; // index in the document's "products"
            juce::String id, key, digest, fileName; // digest: the new value (a size's too)
        };

        struct Outcome
        {
            juce::Result result = juce::Result::ok();
            juce::MemoryBlock text; // the new catalogue; valid when result is ok
            std::vector<Filled> filled; // the digests and sizes that changed, in document order
            juce::StringArray notFound; // addresses whose file is not in the folder
        };

        // Products are matched by the last path segment of each address (juce::URL::getFileName),
        // looked up directly inside folder (a file list also in the folder that release writes it to).
        static Outcome fill (const juce::MemoryBlock& catalogue, const juce::File& folder);

        // A product's Linux file list as release makes it.
        struct FileListRecord
        {
            juce::String id; // the first product of this id with a "linux" object
            juce::String address; // "linux.filesUrl", written after "linux.pkgUrl" when new
            juce::File list; // the list itself, whose digest and size are written
        };

        // Sets that product's "filesUrl", "filesSha256" and "filesSize" in its "linux" object, and
        // nothing else, edited as fill edits.
        static Outcome setFileList (const juce::MemoryBlock& catalogue, const FileListRecord& record);

        // The SHA-256 of a file as lower-case hex, or empty when it can't be read to the end.
        static juce::String sha256Of (const juce::File& file);

    private:
        CatalogueToolDigest() = delete;

        static Outcome
            edit (const juce::MemoryBlock& catalogue, const juce::File& folder, const FileListRecord* release);
    };
} // namespace vorcenter
