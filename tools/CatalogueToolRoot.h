#pragma once

#include "trust/Admission.h"

#include <juce_core/juce_core.h>

#include <ostream>

namespace vorcenter
{

    // The maker's side of the chain of roots: writing the next root, telling a root file from a
    // catalogue, and reporting which thresholds a .sig meets, as the application's own rule counts them.
    class CatalogueToolRoot
    {
    public:
        struct NextRoot
        {
            juce::StringArray rootKeys, catalogueKeys; // base64 public keys
            juce::String rootThreshold = "1", catalogueThreshold = "1", expires;
        };

        // Writes the root after previous to next, which must not exist yet; the exit status.
        static int make (const Root& previous,
                         const NextRoot& options,
                         const juce::File& next,
                         const juce::String& nextName,
                         std::ostream& out,
                         std::ostream& err);

        // The root a command line names: a root file, or root 1 of a build made with a key. Nothing,
        // with the reason in problem, when it is neither.
        static std::optional<Root> named (const juce::File& file, const juce::String& key, juce::String& problem);

        // True for a JSON object that says it is a root: a "version" and no "products".
        static bool isRootFile (const juce::MemoryBlock& bytes);

        // Checks a root file against the one before it (or, without one, against its own keys);
        // the exit status.
        static int check (const juce::String& name,
                          const juce::MemoryBlock& bytes,
                          const juce::String& signatures,
                          const std::optional<Root>& previous,
                          std::ostream& out,
                          std::ostream& err);

        // "root 3's catalogue keys: 1 of 2 needed, not met (signed by 1a2b3c4d5e6f)"
        static juce::String describe (const Signatures::Tally& tally, const juce::String& whose);

        // A .sig file's text, or empty when there is none; an error for one that can't be read.
        static juce::Result readSignatures (const juce::File& file, juce::String& text);

    private:
        CatalogueToolRoot() = delete;
    };
} // namespace vorcenter
