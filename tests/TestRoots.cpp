/*
 * Makes root files and their signatures from freshly generated keys. A test calls RootKey::make,
 * points a RootContents at the keys, gets the text from rootText and passes the same text to
 * signatureLines. The contents and signers hold plain pointers, so the keys must outlive both
 * calls.
 */
#include "TestRoots.h"

#include "TestSupport.h"

#include "trust/Root.h"

namespace testing_support
{
    RootKey RootKey::make()
    {
        RootKey key { vorcenter::Ed25519::generate(), {} };
        // The pair has to exist first, as the id is worked out from its public key.
        key.id = vorcenter::Root::keyIdOf (key.pair.publicKeyBase64);
        return key;
    }

    juce::String rootText (const RootContents& contents)
    {
        const auto quoted = [] (const juce::String& text) { return "\"" + text + "\""; };
        const auto list = [&] (const std::vector<const RootKey*>& keys)
        {
            juce::StringArray ids;

            for (const auto* key : keys)
                ids.add (quoted (key->id));

            return "[" + ids.joinIntoString (", ") + "]";
        };

        juce::StringArray keys;

        // A key that serves both roles is listed once here, though its id appears in both role
        // lists.
        for (const auto* group : { &contents.rootKeys, &contents.catalogueKeys })
            for (const auto* key : *group)
                if (! keys.contains ("    " + quoted (key->id) + ": " + quoted (key->pair.publicKeyBase64)))
                    keys.add ("    " + quoted (key->id) + ": " + quoted (key->pair.publicKeyBase64));

        const auto expires = contents.expires.isNotEmpty()
                                 ? contents.expires
                                 : isoUtc (juce::Time::getCurrentTime() + juce::RelativeTime::days (365));

        return "{\n  \"version\": " + juce::String (contents.version) + ",\n  \"expires\": " + quoted (expires)
               + ",\n  \"keys\": {\n" + keys.joinIntoString (",\n") + "\n  },\n  \"root\": {\"keys\": "
               + list (contents.rootKeys) + ", \"threshold\": " + juce::String (contents.rootThreshold)
               + "},\n  \"catalogue\": {\"keys\": " + list (contents.catalogueKeys)
               + ", \"threshold\": " + juce::String (contents.catalogueThreshold) + "}\n}\n";
    }

    juce::String signatureLines (const juce::String& text, const std::vector<const RootKey*>& signers)
    {
        juce::String lines;

        // The signature covers the text's exact UTF-8 bytes, so a file that differs by one newline
        // no longer matches it.
        for (const auto* signer : signers)
            lines << signer->id << " "
                  << vorcenter::Ed25519::sign (text.toRawUTF8(), text.getNumBytesAsUTF8(), signer->pair.privateKeyPem)
                  << "\n";

        return lines;
    }
} // namespace testing_support
