#pragma once

#include "TestSupport.h"

#include "trust/Ed25519.h"

#include <juce_core/juce_core.h>

#include <vector>

// Root files and their signatures, made with real keys, for the tests of the chain of roots.
namespace testing_support
{
    struct RootKey
    {
        vorcenter::Ed25519::KeyPair pair;
        juce::String id; // the keyid a root lists it under

        static RootKey make();
    };

    struct RootContents
    {
        juce::int64 version = 2;
        juce::String expires; // empty: a year from now
        std::vector<const RootKey*> rootKeys;
        int rootThreshold = 1;
        std::vector<const RootKey*> catalogueKeys;
        int catalogueThreshold = 1;
    };

    // A root file's text, as the maker's tool lays it out.
    juce::String rootText (const RootContents&);

    // A .sig file: one "<keyid> <base64>" line per signer, in order (the same signer twice gives two lines).
    juce::String signatureLines (const juce::String& text, const std::vector<const RootKey*>& signers);

    // "2026-12-23T10:00:00Z"
} // namespace testing_support
