#pragma once

#include <juce_core/juce_core.h>

#include <map>
#include <optional>

namespace vorcenter
{
    // A root: which keys may sign the next root and which may sign the catalogue, and how many of
    // each it takes. Root 1 is built into the application; every later one is fetched and must be
    // signed by the one before it (see Admission::admitRoot).
    class Root
    {
    public:
        struct Role
        {
            juce::StringArray keyIds; // each listed once, each in keys
            int threshold = 0; // from 1 to the number of keyIds
        };

        juce::int64 version = 0;
        std::optional<juce::Time> expires; // none only for a root built from a bare key
        std::map<juce::String, juce::String> keys; // keyid to base64 public key
        Role root, catalogue;
        juce::MemoryBlock bytes; // the file as it was read, or nothing for a root built from a key

        // Anything larger is no root of ours.
        static constexpr size_t maxBytes = 64 * 1024;

        // The lowercase hex SHA-256 of the key's 32 raw bytes, or empty when it is no Ed25519 public key.
        static juce::String keyIdOf (const juce::String& publicKeyBase64);

        // Root 1 of an application built with one key: that key alone signs roots and catalogues.
        static Root fromKey (const juce::String& publicKeyBase64);

        // A root file read strictly: valid JSON with no key twice in an object, every keyid the
        // digest of its key, every role's keys listed and its threshold reachable, a UTC expiry.
        // Nothing, with the reason in problem, when it is not one.
        static std::optional<Root> parse (const juce::MemoryBlock& bytes, juce::String& problem);

        // What an application was built to trust: a bare key, or the text of a root file.
        static std::optional<Root> builtIn (const juce::String& keyOrRootText);

        // Names a set of key ids, whatever their order.
        static juce::String keySetName (juce::StringArray keyIds);
    };
} // namespace vorcenter
