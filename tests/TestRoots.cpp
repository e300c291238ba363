#include "TestRoots.h"

#include "trust/Root.h"

#include <ctime>

namespace testing_support
{
    RootKey RootKey::make()
    {
        RootKey key { vorcenter::Ed25519::generate(), {} };
        key.id = vorcenter::Root::keyIdOf (key.pair.publicKeyBase64);
        return key;
    }

    juce::String isoUtc (juce::Time time)
    {
        const auto seconds = (std::time_t) (time.toMilliseconds() / 1000);
        std::tm fields {};
        gmtime_r (&seconds, &fields);
        char text[32];
        std::strftime (text, sizeof (text), "%Y-%m-%dT%H:%M:%SZ", &fields);
        return text;
    }

    juce::String rootText (const RootSpec& spec)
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

        for (const auto* group : { &spec.rootKeys, &spec.catalogueKeys })
            for (const auto* key : *group)
                if (! keys.contains ("    " + quoted (key->id) + ": " + quoted (key->pair.publicKeyBase64)))
                    keys.add ("    " + quoted (key->id) + ": " + quoted (key->pair.publicKeyBase64));

        const auto expires = spec.expires.isNotEmpty()
                                 ? spec.expires
                                 : isoUtc (juce::Time::getCurrentTime() + juce::RelativeTime::days (365));

        return "{\n  \"version\": " + juce::String (spec.version) + ",\n  \"expires\": " + quoted (expires)
               + ",\n  \"keys\": {\n" + keys.joinIntoString (",\n") + "\n  },\n  \"root\": {\"keys\": "
               + list (spec.rootKeys) + ", \"threshold\": " + juce::String (spec.rootThreshold)
               + "},\n  \"catalogue\": {\"keys\": " + list (spec.catalogueKeys)
               + ", \"threshold\": " + juce::String (spec.catalogueThreshold) + "}\n}\n";
    }

    juce::String signatureLines (const juce::String& text, const std::vector<const RootKey*>& signers)
    {
        juce::String lines;

        for (const auto* signer : signers)
            lines << signer->id << " "
                  << vorcenter::Ed25519::sign (text.toRawUTF8(), text.getNumBytesAsUTF8(), signer->pair.privateKeyPem)
                  << "\n";

        return lines;
    }
} // namespace testing_support
