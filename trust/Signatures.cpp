/*
 * Turns the text of a signature file into lines, works out which of a role's keys signed the given
 * bytes, and rewrites such a text with one key's line replaced. Text that is refused gives no
 * lines, so it adds no signers to a tally. The tally reports signers beside the role's threshold
 * and leaves the comparison to its caller. Nothing is kept between calls.
 */
#include "trust/Signatures.h"

#include "trust/Ed25519.h"

namespace vorcenter
{
    namespace
    {
        bool isText (const void* data, size_t size)
        {
            const auto* bytes = static_cast<const unsigned char*> (data);

            for (size_t i = 0; i < size; ++i)
                if (bytes[i] >= 0x7f || (bytes[i] < 0x20 && bytes[i] != '\n' && bytes[i] != '\r' && bytes[i] != '\t'))
                    return false;

            return true;
        }

        bool isKeyId (const juce::String& word)
        {
            return word.length() == 64 && word.containsOnly ("0123456789abcdef");
        }

        juce::String textOf (const Signatures::Line& line)
        {
            return line.keyId.isEmpty() ? line.signature : line.keyId + " " + line.signature;
        }
    } // namespace

    std::vector<Signatures::Line> Signatures::parse (const juce::MemoryBlock& text)
    {
        // Checked before the conversion to a string, as a zero byte would end the string early and
        // hide whatever follows it.
        if (text.getSize() > maxBytes || ! isText (text.getData(), text.getSize()))
            return {};

        return parse (text.toString());
    }

    std::vector<Signatures::Line> Signatures::parse (const juce::String& text)
    {
        if ((size_t) text.getNumBytesAsUTF8() > maxBytes)
            return {};

        std::vector<Line> lines;

        for (const auto& raw : juce::StringArray::fromLines (text))
        {
            const auto line = raw.trim();

            if (line.isEmpty())
                continue;

            const auto words = juce::StringArray::fromTokens (line, " \t", "");

            // Each space or tab splits, so two spaces between id and signature give three words,
            // and the line is kept whole without a key id. An id in uppercase hex ends up the same
            // way.
            if (words.size() == 2 && isKeyId (words[0]))
                lines.push_back ({ words[0], words[1] });
            else
                lines.push_back ({ {}, line });
        }

        return lines;
    }

    Signatures::Tally Signatures::tally (const juce::MemoryBlock& bytes,
                                         const std::vector<Line>& lines,
                                         const Root& keysFrom,
                                         const Root::Role& role,
                                         bool unkeyedAllowed)
    {
        Tally tally;
        tally.threshold = role.threshold;

        const auto holds = [&] (const juce::String& keyId, const juce::String& signature)
        {
            const auto key = keysFrom.keys.find (keyId);
            return key != keysFrom.keys.end()
                   && Ed25519::verify (bytes.getData(), bytes.getSize(), signature, key->second);
        };

        // Counted before the loop because one such line is tried only if it has no fellow: a
        // misshapen line beside a bare signature makes two, and neither is tried.
        const auto unkeyed =
            std::count_if (lines.begin(), lines.end(), [] (const Line& line) { return line.keyId.isEmpty(); });

        for (const auto& line : lines)
        {
            if (line.keyId.isNotEmpty())
            {
                // A key already counted, or not the role's, costs no verification.
                if (role.keyIds.contains (line.keyId) && ! tally.signers.contains (line.keyId)
                    && holds (line.keyId, line.signature))
                    tally.signers.add (line.keyId);
            }
            else if (unkeyedAllowed && unkeyed == 1)
            {
                for (const auto& keyId : role.keyIds)
                {
                    // Skipping counted keys stops one key from filling two places: with a
                    // threshold of 2, A's keyed line and A's bare signature still give one signer.
                    if (! tally.signers.contains (keyId) && holds (keyId, line.signature))
                    {
                        tally.signers.add (keyId);
                        break;
                    }
                }
            }
        }

        return tally;
    }

    juce::String Signatures::withLine (const juce::String& existing, const Line& line)
    {
        juce::StringArray kept;

        // A new line without a key id replaces every old one without an id, and keyed lines stay.
        // The new line goes last.
        for (const auto& old : parse (existing))
            if (old.keyId != line.keyId || old.keyId.isEmpty() != line.keyId.isEmpty())
                kept.add (textOf (old));

        kept.add (textOf (line));
        return kept.joinIntoString ("\n") + "\n";
    }
} // namespace vorcenter
