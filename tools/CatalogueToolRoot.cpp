/*
 * Builds the next root in a chain of roots and reports whether a root file's signatures would let
 * an application take it. Both jobs lean on the application's own code: make passes its JSON
 * through Root::parse before writing it, and check gets its verdict from Admission::admitRoot when
 * it has a previous root. That previous root can come from named, and the signatures from
 * readSignatures. No state is kept between calls; problems go to err or back through a string, and
 * make and check return 0 or 1 as an exit status.
 */
#include "tools/CatalogueToolRoot.h"

#include "catalogue/Catalogue.h"
#include "files/WholeFile.h"
#include "tools/CatalogueToolFiles.h"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace vorcenter
{

    namespace
    {
        std::ostream& operator<< (std::ostream& stream, const juce::String& text)
        {
            return stream << text.toStdString();
        }

        // A keyid is long; its first twelve digits tell the maker's keys apart.
        juce::String shortIds (const juce::StringArray& ids)
        {
            juce::StringArray shortened;

            for (const auto& id : ids)
                shortened.add (id.substring (0, 12));

            return shortened.joinIntoString (", ");
        }

        // Takes one to four digits, so the value is 0 to 9999 and getIntValue can't overflow. A
        // sign, a space or a fifth digit gives nothing; "0" gets through here and is turned down
        // by make, which knows the number of keys.
        std::optional<int> threshold (const juce::String& text)
        {
            if (text.isEmpty() || ! text.containsOnly ("0123456789") || text.length() > 4)
                return std::nullopt;

            return text.getIntValue();
        }

        juce::String describeRoot (const Root& root)
        {
            return "root " + juce::String (root.version) + ", expires "
                   + (root.expires ? root.expires->formatted ("%Y-%m-%dT%H:%M:%SZ") : juce::String ("never"))
                   + "; roots need " + juce::String (root.root.threshold) + " of "
                   + juce::String (root.root.keyIds.size()) + " keys (" + shortIds (root.root.keyIds) + "), catalogues "
                   + juce::String (root.catalogue.threshold) + " of " + juce::String (root.catalogue.keyIds.size())
                   + " (" + shortIds (root.catalogue.keyIds) + ")";
        }
    } // namespace

    juce::String CatalogueToolRoot::describe (const Signatures::Tally& tally, const juce::String& whose)
    {
        return whose + ": " + juce::String (tally.signers.size()) + " of " + juce::String (tally.threshold)
               + " needed, " + (tally.met() ? "met" : "not met")
               + (tally.signers.isEmpty() ? juce::String() : " (signed by " + shortIds (tally.signers) + ")");
    }

    // A missing file succeeds with empty text, so an unsigned root can still be checked and its
    // signers counted. On failure text is left as the caller passed it.
    juce::Result CatalogueToolRoot::readSignatures (const juce::File& file, juce::String& text)
    {
        juce::MemoryBlock bytes;
        ReadOptions options;
        options.followLinks = true;

        switch (readWhole (file, Signatures::maxBytes, bytes, options))
        {
            case WholeRead::absent:
                text = {};
                return juce::Result::ok();

            case WholeRead::unusable:
                return juce::Result::fail ("not a regular file of at most " + juce::String ((int) Signatures::maxBytes)
                                           + " bytes");

            case WholeRead::read:
                break;
        }

        // An empty file passes as unsigned; content from which no signature line can be parsed is
        // an error rather than a count of zero.
        if (Signatures::parse (bytes).empty() && ! bytes.isEmpty())
            return juce::Result::fail ("not lines of signatures");

        text = bytes.toString();
        return juce::Result::ok();
    }

    std::optional<Root>
        CatalogueToolRoot::named (const juce::File& file, const juce::String& key, juce::String& problem)
    {
        // A key takes precedence: when one is given, file isn't opened.
        if (key.isNotEmpty())
        {
            if (Root::keyIdOf (key).isEmpty())
            {
                problem = key + ": not a base64 Ed25519 public key";
                return std::nullopt;
            }

            return Root::fromKey (key);
        }

        juce::MemoryBlock bytes;

        if (const auto read = CatalogueToolFiles::read (file, bytes); read.failed())
        {
            problem = file.getFileName() + ": " + read.getErrorMessage();
            return std::nullopt;
        }

        auto root = Root::parse (bytes, problem);

        if (! root)
            problem = file.getFileName() + ": not a root: " + problem;

        return root;
    }

    bool CatalogueToolRoot::isRootFile (const juce::MemoryBlock& bytes)
    {
        const auto* begin = static_cast<const char*> (bytes.getData());
        // The last argument turns exceptions off: text that isn't JSON gives a discarded value,
        // for which is_object is false, so the answer is false and nothing is thrown.
        const auto document = nlohmann::json::parse (begin, begin + bytes.getSize(), nullptr, false);
        return document.is_object() && document.contains ("version") && ! document.contains ("products");
    }

    int CatalogueToolRoot::make (const Root& previous,
                                 const NextRoot& options,
                                 const juce::File& next,
                                 const juce::String& nextName,
                                 std::ostream& out,
                                 std::ostream& err)
    {
        // Prints the problem and yields 1, so make can return it directly; role calls it for the
        // message alone and signals failure with nullopt.
        const auto fail = [&] (const juce::String& problem)
        {
            err << nextName << ": error: " << problem << "\n";
            return 1;
        };

        // exists follows a link, so a link whose target is missing looks absent to it; the second
        // test refuses such a link too.
        if (next.exists() || next.isSymbolicLink())
            return fail ("already exists; it is not replaced (its signatures would no longer hold)");

        const auto expires = parseIsoUtc (options.expires);

        if (! expires)
            return fail ("--expires must be a UTC time such as 2027-12-31T00:00:00Z");

        if (Admission::hasExpired (*expires, juce::Time::getCurrentTime()))
            return fail ("--expires " + options.expires + " has passed");

        // Shared by both roles: a key given to each is stored once here, while its id is listed in
        // both.
        nlohmann::ordered_json keys = nlohmann::ordered_json::object();
        const auto role = [&] (const juce::StringArray& given, const juce::String& count,
                               const char* name) -> std::optional<nlohmann::ordered_json>
        {
            auto ids = nlohmann::ordered_json::array();

            for (const auto& key : given)
            {
                const auto id = Root::keyIdOf (key);

                if (id.isEmpty())
                {
                    fail (key + ": not a base64 Ed25519 public key");
                    return std::nullopt;
                }

                // Compares ids, within one role. The threshold is checked against given.size(), so
                // a key counted twice would allow a threshold of 2 with a single key behind it.
                if (ids.end() != std::find (ids.begin(), ids.end(), id.toStdString()))
                {
                    fail (juce::String ("--") + name + "-key " + key + " is given twice");
                    return std::nullopt;
                }

                keys[id.toStdString()] = key.trim().toStdString();
                ids.push_back (id.toStdString());
            }

            const auto needed = threshold (count);

            // With three keys, "1" to "3" pass and "0", "4" or "two" fail. With no keys no number
            // fits, so each role needs at least one.
            if (! needed || *needed < 1 || *needed > given.size())
            {
                fail (juce::String ("--") + name + "-threshold must be from 1 to the number of --" + name
                      + "-key options");
                return std::nullopt;
            }

            return nlohmann::ordered_json { { "keys", ids }, { "threshold", *needed } };
        };

        const auto rootRole = role (options.rootKeys, options.rootThreshold, "root");

        if (! rootRole)
            return 1;

        const auto catalogueRole = role (options.catalogueKeys, options.catalogueThreshold, "catalogue");

        if (! catalogueRole)
            return 1;

        nlohmann::ordered_json document;
        // admitRoot takes just the version after the trusted one, so root 3 can be followed by 4
        // and not by 5.
        document["version"] = previous.version + 1;
        document["expires"] = expires->formatted ("%Y-%m-%dT%H:%M:%SZ").toStdString();
        document["keys"] = keys;
        document["root"] = *rootRole;
        document["catalogue"] = *catalogueRole;
        // The same bytes are parsed below and then written. Signatures are made over bytes, so a
        // later change to the indent or the final newline of a signed root would undo them.
        const auto text = document.dump (2) + "\n";

        // Read back with the application's own reader before anything is written.
        juce::String problem;
        const auto written = Root::parse ({ text.data(), text.size() }, problem);

        if (! written)
            return fail ("the root would not be read: " + problem);

        if (const auto result = CatalogueToolFiles::replaceAtomically (next, text.data(), text.size()); result.failed())
            return fail (result.getErrorMessage());

        out << nextName << ": " << describeRoot (*written) << "\n";
        // admitRoot tallies the same signature lines against both roots, so both thresholds have
        // to be met: going from a root that needs 2 to one that needs 3 takes 2 of the old root
        // keys and 3 of the new.
        out << nextName << ": sign it with " << previous.root.threshold << " of root " << previous.version
            << "'s root keys (" << shortIds (previous.root.keyIds) << ") and " << written->root.threshold
            << " of its own\n";

        if (Root::keySetName (written->catalogue.keyIds) != Root::keySetName (previous.catalogue.keyIds))
        {
            // One shared key is enough: going from keys A and B to B and C keeps B, while going to
            // C and D keeps none.
            const auto keepsOne =
                std::any_of (written->catalogue.keyIds.begin(), written->catalogue.keyIds.end(),
                             [&] (const juce::String& id) { return previous.catalogue.keyIds.contains (id); });

            out << nextName << ": its catalogue keys differ from root " << previous.version << "'s: "
                << (keepsOne ? "it keeps one of them, so applications go on from the highest catalogue serial "
                               "they applied\n"
                             : "applications count catalogue serials afresh once they take it\n");
        }

        return 0;
    }

    int CatalogueToolRoot::check (const juce::String& name,
                                  const juce::MemoryBlock& bytes,
                                  const juce::String& signatures,
                                  const std::optional<Root>& previous,
                                  std::ostream& out,
                                  std::ostream& err)
    {
        juce::String problem;
        const auto root = Root::parse (bytes, problem);

        if (! root)
        {
            err << name << ": error: not a root: " << problem << "\n";
            return 1;
        }

        out << name << ": " << describeRoot (*root) << "\n";
        int errors = 0;

        // Counted rather than returned at once, so the signature report still follows; the count
        // then makes the exit status 1 even if the signatures are accepted.
        if (Admission::hasExpired (*root, juce::Time::getCurrentTime()))
        {
            err << name << ": error: it has expired: an application whose newest root it is refuses every catalogue\n";
            ++errors;
        }

        const auto lines = Signatures::parse (signatures);

        if (previous)
        {
            // admitRoot parses and tallies for itself but doesn't look at the expiry, which is why
            // that is tested above.
            const auto check = Admission::admitRoot (*previous, bytes, signatures);
            out << name
                << ".sig: " << describe (check.byTrusted, "root " + juce::String (previous->version) + "'s root keys")
                << "\n";
            out << name << ".sig: " << describe (check.byItself, "its own root keys") << "\n";

            switch (check.verdict)
            {
                case Admission::RootVerdict::accepted:
                    out << name << ": an application that trusts root " << previous->version << " takes it\n";
                    return errors > 0 ? 1 : 0;

                case Admission::RootVerdict::wrongVersion:
                    err << name << ": error: it is root " << root->version << ", not root " << previous->version + 1
                        << ", the one after root " << previous->version << "\n";
                    break;

                // The two tallies printed above show which threshold is short. unreadable is here
                // to complete the switch: the same bytes have already been parsed as a root.
                case Admission::RootVerdict::tooFewTrusted:
                case Admission::RootVerdict::tooFewOwn:
                case Admission::RootVerdict::unreadable:
                    err << name << ": error: not yet signed by enough keys: an application refuses it\n";
                    break;
            }

            return 1;
        }

        const auto own = Signatures::tally (bytes, lines, *root, root->root, false);
        out << name << ".sig: " << describe (own, "its own root keys") << "\n";
        err << name << ": warning: without --against, the keys of the root before it are not checked\n";
        // The warning leaves the status alone: an unexpired root that meets its own threshold
        // gives 0, although nothing ties it to the root before it.
        return errors > 0 || ! own.met() ? 1 : 0;
    }
} // namespace vorcenter
