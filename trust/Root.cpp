/*
 * Turns the text of a root, or a lone public key, into a Root: a version, an expiry, keys by id,
 * and two roles that each name some of those keys and a threshold. Parsing goes from the size
 * limit through strict JSON to the single fields, and stops at the first thing wrong with a
 * sentence in problem. The keys are read before the roles, because a role may list only ids
 * already held. No signature is checked and no clock consulted here; the exact bytes are kept with
 * the result.
 */
#include "trust/Root.h"

#include "catalogue/Catalogue.h"
#include "net/Sha256.h"

#include <nlohmann/json.hpp>

#include <limits>
#include <set>
#include <vector>

namespace vorcenter
{
    namespace
    {
        // A root nests three levels; anything much deeper is no root and is not worth holding.
        constexpr int maxDepth = 8;

        // The JSON library stores a whole number without a minus sign as unsigned, so -1, 1.0 and
        // "1" are all refused here. The upper bound keeps the cast from wrapping:
        // 9223372036854775807 passes, 9223372036854775808 does not.
        std::optional<juce::int64> wholeNumber (const nlohmann::json& value)
        {
            if (! value.is_number_unsigned())
                return std::nullopt;

            const auto number = value.get<std::uint64_t>();

            if (number > (std::uint64_t) std::numeric_limits<juce::int64>::max())
                return std::nullopt;

            return (juce::int64) number;
        }

        // Readers differ on which of two equal names counts, and the signature covers both.
        std::optional<nlohmann::json> parseStrictly (const juce::MemoryBlock& bytes, juce::String& problem)
        {
            // One set of names for each object now open, innermost last. So {"a":{"a":1}} is fine,
            // as the two names sit in different sets, while {"a":1,"a":2} is caught at the second
            // insert.
            std::vector<std::set<std::string>> names;
            bool repeated = false, tooDeep = false;

            const nlohmann::json::parser_callback_t watch =
                [&] (int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed)
            {
                using Event = nlohmann::json::parse_event_t;

                // Depth counts the arrays and objects around the current item, 0 for the top
                // level. A key id in a role's list is at 3: document, role, array.
                if (depth > maxDepth)
                    tooDeep = true;

                if (event == Event::object_start)
                    names.emplace_back();
                else if (event == Event::object_end && ! names.empty())
                    names.pop_back();
                else if (event == Event::key && ! names.empty()
                         && ! names.back().insert (parsed.get<std::string>()).second)
                    repeated = true;

                // Returning false makes the parser drop the item but not stop. Both flags stay set
                // for the rest of the text, so nothing after the first offence is kept either.
                return ! (repeated || tooDeep);
            };

            const auto* begin = static_cast<const char*> (bytes.getData());
            // The final false turns exceptions off; a syntax error comes back as a discarded
            // document instead.
            auto document = nlohmann::json::parse (begin, begin + bytes.getSize(), watch, false);

            // The flags are tested first because refusing items in the callback also leaves the
            // document discarded, and the message would then wrongly say the JSON was invalid.
            if (repeated)
                problem = "a name appears twice in one object";
            else if (tooDeep)
                problem = "it nests deeper than a root does";
            else if (document.is_discarded())
                problem = "not valid JSON";
            else if (! document.is_object())
                problem = "the top level is not an object";
            else
                return document;

            return std::nullopt;
        }

        // Fills role from the object called name and expects role to start without key ids. On
        // failure role may be half filled, so the caller must drop it; parse does so by returning
        // no root.
        bool readRole (const nlohmann::json& document,
                       const char* name,
                       const std::map<juce::String, juce::String>& keys,
                       Root::Role& role,
                       juce::String& problem)
        {
            const auto found = document.find (name);

            if (found == document.end() || ! found->is_object())
            {
                problem = juce::String ("there is no \"") + name + "\" object";
                return false;
            }

            const auto listed = found->find ("keys");

            if (listed == found->end() || ! listed->is_array())
            {
                problem = juce::String ("\"") + name + "\" has no \"keys\" array";
                return false;
            }

            for (const auto& keyId : *listed)
            {
                if (! keyId.is_string() || keys.count (juce::String (keyId.get<std::string>())) == 0)
                {
                    problem = juce::String ("\"") + name + "\" lists a key that \"keys\" doesn't hold";
                    return false;
                }

                const juce::String id (keyId.get<std::string>());

                // A repeated id would raise the key count used as the threshold's upper limit: one
                // key listed twice would let a threshold of 2 through.
                if (role.keyIds.contains (id))
                {
                    problem = juce::String ("\"") + name + "\" lists a key twice";
                    return false;
                }

                role.keyIds.add (id);
            }

            const auto threshold = found->find ("threshold");
            const auto number = threshold == found->end() ? std::nullopt : wholeNumber (*threshold);

            // With two keys listed, 1 and 2 pass while 0 and 3 fail. An empty key list always
            // fails here, since no number is both at least 1 and at most 0. The bound also makes
            // the cast to int below lossless.
            if (! number || *number < 1 || *number > role.keyIds.size())
            {
                problem = juce::String ("\"") + name + "\" has no threshold from 1 to the number of its keys";
                return false;
            }

            role.threshold = (int) *number;
            return true;
        }
    } // namespace

    // The id is the SHA-256, in hex, of the 32 raw bytes, not of the base64 text. An empty result
    // means the text is no such key.
    juce::String Root::keyIdOf (const juce::String& publicKeyBase64)
    {
        const auto text = publicKeyBase64.trim();
        juce::MemoryOutputStream raw;

        // Canonical base64 only: one key must have one keyid.
        if (! juce::Base64::convertFromBase64 (raw, text) || raw.getDataSize() != 32
            || juce::Base64::toBase64 (raw.getData(), raw.getDataSize()) != text)
            return {};

        Sha256 digest;
        digest.update (raw.getData(), raw.getDataSize());
        return digest.finishHex();
    }

    // Builds version 1 without any JSON. Unlike parse, it sets neither an expiry nor the bytes.
    Root Root::fromKey (const juce::String& publicKeyBase64)
    {
        Root root;
        root.version = 1;
        const auto id = keyIdOf (publicKeyBase64);

        // A key that is none leaves a root that no signature meets.
        if (id.isEmpty())
            return root;

        root.keys[id] = publicKeyBase64.trim();
        // The same key serves both roles with a threshold of 1, so one signature by it is enough
        // for either.
        root.root = { { id }, 1 };
        root.catalogue = { { id }, 1 };
        return root;
    }

    std::optional<Root> Root::parse (const juce::MemoryBlock& bytes, juce::String& problem)
    {
        // Checked before parsing, so an oversized file costs no parsing work.
        if (bytes.getSize() > maxBytes)
        {
            problem = "it is over " + juce::String ((int) (maxBytes / 1024)) + " KiB";
            return std::nullopt;
        }

        const auto document = parseStrictly (bytes, problem);

        if (! document)
            return std::nullopt;

        Root root;
        const auto version = document->find ("version");
        const auto number = version == document->end() ? std::nullopt : wholeNumber (*version);

        if (! number || *number < 1)
        {
            problem = "there is no \"version\" from 1 up";
            return std::nullopt;
        }

        root.version = *number;

        const auto expires = document->find ("expires");

        if (expires != document->end() && expires->is_string())
            root.expires = parseIsoUtc (juce::String::fromUTF8 (expires->get<std::string>().c_str()));

        // Covers three cases at once: no such member, one that is not a string, and a string that
        // is no UTC time. A time already past still parses; comparing it with the present is left
        // to the caller.
        if (! root.expires)
        {
            problem = "there is no \"expires\" as a UTC time such as 2027-12-31T00:00:00Z";
            return std::nullopt;
        }

        const auto keys = document->find ("keys");

        if (keys == document->end() || ! keys->is_object())
        {
            problem = "there is no \"keys\" object";
            return std::nullopt;
        }

        for (const auto& [id, key] : keys->items())
        {
            if (! key.is_string() || keyIdOf (key.get<std::string>()) != juce::String (id))
            {
                problem = "key " + juce::String (id) + " is not the SHA-256 of a base64 Ed25519 public key";
                return std::nullopt;
            }

            root.keys[juce::String (id)] = juce::String (key.get<std::string>());
        }

        // The second role is read only if the first was good, so problem describes the first
        // failure.
        if (! readRole (*document, "root", root.keys, root.root, problem)
            || ! readRole (*document, "catalogue", root.keys, root.catalogue, problem))
            return std::nullopt;

        // Kept exactly as received. Writing the JSON out again could change spacing or order, and
        // signatures over the original would no longer fit.
        root.bytes = bytes;
        return root;
    }

    std::optional<Root> Root::builtIn (const juce::String& keyOrRootText)
    {
        const auto text = keyOrRootText.trim();

        // Base64 has no '{', so the first character tells the two forms apart. Text that is
        // neither goes to fromKey and yields a root without keys; only a failed parse yields
        // nullopt.
        if (! text.startsWithChar ('{'))
            return fromKey (text);

        juce::String problem;
        return parse ({ text.toRawUTF8(), text.getNumBytesAsUTF8() }, problem);
    }

    // Gives a set of ids one name whatever their order: b,a and a,b both hash as "a,b". The list
    // is taken by value, so sorting leaves the caller's order alone.
    juce::String Root::keySetName (juce::StringArray ids)
    {
        ids.sort (false);
        Sha256 digest;
        // The comma keeps different lists apart: "ab" with "c" and "a" with "bc" would otherwise
        // join into the same text.
        const auto joined = ids.joinIntoString (",");
        digest.update (joined.toRawUTF8(), joined.getNumBytesAsUTF8());
        return digest.finishHex();
    }
} // namespace vorcenter
