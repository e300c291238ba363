/*
 * Works out SHA-256 digests and sizes of local files and splices them into a JSON catalogue's text
 * without re-serialising it. Both public entry points go through edit, which parses the bytes,
 * finds a file for an address by its last path segment, and collects byte-range replacements
 * against the original text. Beside those it records, per product, what the changed members must
 * read as afterwards. The replacements are then applied from the end backwards, and the result is
 * parsed again and compared with the old document plus that record. Only a text that passes this
 * comparison reaches the outcome.
 */
#include "tools/CatalogueToolDigest.h"

#include "catalogue/Download.h"
#include "catalogue/JsonReader.h"
#include "net/Sha256.h"
#include "tools/CatalogueToolRelease.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <memory>
#include <set>

namespace vorcenter
{

    namespace
    {
        // One splice in the original catalogue: removed bytes at position give way to inserted. A
        // removed of 0 is a pure insertion. Positions count from the start of the raw data,
        // byte-order mark included, and refer to the text before any other edit.
        struct Edit
        {
            size_t position = 0, removed = 0;
            std::string inserted;
        };

        juce::String textOf (const JsonValue& object, const char* key)
        {
            return object[key].text();
        }

        // A set, so repeated names collapse into one and the order of members has no effect on a
        // comparison.
        std::set<juce::String> namesOf (const JsonValue& object)
        {
            std::set<juce::String> names;

            for (const auto& member : object.children())
                names.insert (member.key());

            return names;
        }

        // What a member written by digest must read as: a string or a whole number, with this text.
        struct Written
        {
            // The type is checked as well as the text, so a size that came back as the string
            // "1234" would not pass for the number 1234.
            JsonValue::Type type;
            juce::String text;
        };

        // By member name; a member of a member object as "linux.downloads.package.sha256".
        using Replaced = std::map<juce::String, Written>;

        // The replacements inside the member object of that name.
        Replaced within (const Replaced& replaced, const juce::String& name)
        {
            Replaced inner;

            // For the name "linux", "linux.filesSize" becomes "filesSize", while an entry such as
            // "filesSize" without that prefix is left out. The keys of the result are therefore
            // relative to the inner object, as sameValue expects when it descends.
            for (const auto& r : replaced)
                if (r.first.startsWith (name + "."))
                    inner[r.first.fromFirstOccurrenceOf (".", false, false)] = r.second;

            return inner;
        }

        // Members compare by the value each name reads as (the last of that name), whatever their
        // order; everything else by type and value. In b, the members named in replaced must read
        // exactly as those instead.
        bool sameValue (const JsonValue& a, const JsonValue& b, const Replaced& replaced = {})
        {
            if (a.getType() != b.getType())
                return false;

            if (a.isObject())
            {
                auto expectedNames = namesOf (a);

                // Members that were added are missing from a, so their names have to be expected
                // in b explicitly. Dotted names are passed over here because they belong to a
                // nested object and are counted when the recursion reaches it.
                for (const auto& r : replaced)
                    if (! r.first.containsChar ('.'))
                        expectedNames.insert (r.first);

                if (expectedNames != namesOf (b))
                    return false;

                for (const auto& name : expectedNames)
                {
                    // A replaced member is checked against the recorded value alone; what it held
                    // in a no longer matters. The others recurse with the part of the record that
                    // lies below them.
                    if (const auto r = replaced.find (name); r != replaced.end())
                    {
                        if (b.member (name).getType() != r->second.type || b.member (name).text() != r->second.text)
                            return false;
                    }
                    else if (! sameValue (a.member (name), b.member (name), within (replaced, name)))
                    {
                        return false;
                    }
                }

                return true;
            }

            if (a.isArray())
            {
                if (a.children().size() != b.children().size())
                    return false;

                // Replacements are not handed down into arrays, so anything inside an array member
                // has to be unchanged.
                for (size_t i = 0; i < a.children().size(); ++i)
                    if (! sameValue (a.children()[i], b.children()[i]))
                        return false;

                return true;
            }

            // Scalars are left here. Besides the text, both must agree on isPlainDigits, so a
            // number rewritten in another form counts as a difference.
            return a.text() == b.text() && a.isPlainDigits() == b.isPlainDigits();
        }

        std::string bytesBetween (const char* data, size_t begin, size_t end)
        {
            return std::string (data + begin, end - begin);
        }

        // The white space in front of position, back to the previous token.
        size_t startOfWhitespaceBefore (const char* data, size_t position)
        {
            while (position > 0 && juce::CharacterFunctions::isWhitespace (data[position - 1]))
                --position;

            return position;
        }

        // The catalogue as the reader parses it, or why not.
        juce::Result parse (const void* data, size_t size, JsonReader::Outcome& read)
        {
            // The caller's read is filled even on failure, but its root should be used only when
            // the result is ok. Excessive depth is tested first so that it gets its own message
            // and not the one for a syntax error.
            read = JsonReader::read (data, size);

            if (read.tooDeep)
                return juce::Result::fail ("it nests deeper than the application accepts");

            if (! read.ok)
                return juce::Result::fail ("not valid JSON: " + juce::String (read.errorPosition.line) + ":"
                                           + juce::String (read.errorPosition.column) + ": " + read.error);

            if (! read.root.isObject())
                return juce::Result::fail ("the top level is not an object");

            return juce::Result::ok();
        }

        // The new text means to the reader exactly what the old one did, but for the members written.
        bool readsAsIntended (const JsonValue& before, const std::string& newText, const std::vector<Replaced>& changed)
        {
            JsonReader::Outcome read;

            // The top-level names are compared as sets before the values, so a member lost or
            // gained at that level is caught. Without this the loop below, which walks only the
            // old names, would miss an added one.
            if (parse (newText.data(), newText.size(), read).failed() || namesOf (before) != namesOf (read.root))
                return false;

            const auto& after = read.root;

            // Everything at the top level except "products" must be untouched. Products are
            // compared one by one below, since only they have recorded changes.
            for (const auto& name : namesOf (before))
                if (name != "products" && ! sameValue (before.member (name), after.member (name)))
                    return false;

            const auto oldProducts = before["products"].children();
            const auto& newProducts = after["products"];

            if (! newProducts.isArray() || newProducts.children().size() != oldProducts.size())
                return false;

            // changed is indexed like the old products and must have as many entries; edit sizes
            // it from the same array. A product without changes has an empty entry and must
            // compare equal throughout.
            for (size_t i = 0; i < oldProducts.size(); ++i)
                if (! sameValue (oldProducts[i], newProducts.children()[i], changed[i]))
                    return false;

            return true;
        }
    } // namespace

    juce::String CatalogueToolDigest::sha256Of (const juce::File& file)
    {
        return Sha256::ofFile (file);
    }

    CatalogueToolDigest::Outcome CatalogueToolDigest::fill (const juce::MemoryBlock& catalogue,
                                                            const juce::File& folder)
    {
        // The null release selects the mode that goes through all products and uses the addresses
        // already in the catalogue.
        return edit (catalogue, folder, nullptr);
    }

    CatalogueToolDigest::Outcome CatalogueToolDigest::setFileList (const juce::MemoryBlock& catalogue,
                                                                   const FileListRecord& record)
    {
        // The list's own folder serves as the search folder, so the list passes edit's test that
        // the file lies inside it.
        return edit (catalogue, record.list.getParentDirectory(), &record);
    }

    // On an early return the result has failed and text is still empty. A file that isn't found is
    // no such failure: it goes into notFound, the result stays ok, and the text comes back without
    // that file's values, so callers need to look at both.
    CatalogueToolDigest::Outcome CatalogueToolDigest::edit (const juce::MemoryBlock& catalogue,
                                                            const juce::File& folder,
                                                            const FileListRecord* release)
    {
        Outcome outcome;
        const auto* data = static_cast<const char*> (catalogue.getData());
        const auto size = catalogue.getSize();

        // The size is compared first, so a catalogue shorter than the prefix, even an empty one,
        // is not read past its end.
        const auto startsWith = [&] (std::initializer_list<unsigned char> prefix)
        { return size >= prefix.size() && std::equal (prefix.begin(), prefix.end(), (const unsigned char*) data); };

        // These are the UTF-16 byte-order marks. Edits are spliced in as single bytes at byte
        // positions, which would not fit two-byte text.
        if (startsWith ({ 0xff, 0xfe }) || startsWith ({ 0xfe, 0xff }))
        {
            outcome.result = juce::Result::fail ("only a UTF-8 catalogue can be edited");
            return outcome;
        }

        // A byte-order mark stays where it is; the reader skips it.
        const size_t offset = startsWith ({ 0xef, 0xbb, 0xbf }) ? 3 : 0;

        // Read exactly as the application reads the answer; its positions say where each value lies.
        JsonReader::Outcome read;

        if (auto parsed = parse (data, size, read); parsed.failed())
        {
            outcome.result = parsed;
            return outcome;
        }

        const auto& root = read.root;
        const auto& productsValue = root["products"];
        const auto products = productsValue.children();

        if (! productsValue.isArray())
        {
            outcome.result = juce::Result::fail ("it has no \"products\" array");
            return outcome;
        }

        // The reader's text is the file's after any byte-order mark.
        const auto* base = data + offset;
        // The two lists go together: a value put into edits also needs its entry in changed, under
        // the same product index and with the "linux." prefix where it applies. An edit without
        // its entry makes the final comparison fail.
        std::vector<Edit> edits;
        std::vector<Replaced> changed (products.size());

        // Fills one object's digests and sizes: a product's own, or those of its "linux" object.
        const auto fillObject = [&] (int index, const JsonValue& element, const JsonValue& object,
                                     const juce::String& prefix, bool forLinux) -> bool
        {
            for (const auto kind : Download::linuxKinds)
            {
                // A release sets its product's file list alone, at the address it gives.
                const auto releasing = release != nullptr && kind == Download::Kind::files;

                // A product's own object takes no file list; that kind is handled only inside
                // "linux". During a release the other kinds are passed over, so their digests stay
                // as written even if the files have changed.
                if ((kind == Download::Kind::files && ! forLinux) || (release != nullptr && ! releasing))
                    continue;

                const auto keys = Download::keysOf (kind);
                const auto& writtenAddress = object[keys.url];
                const auto address = releasing ? release->address : writtenAddress.text();

                if (address.isEmpty())
                    continue;

                // New members follow the address, laid out like it: its indentation, its colon and
                // spaces. A new address follows the package's.
                const auto& addressValue =
                    writtenAddress.isNone() ? object[Download::keysOf (Download::Kind::package).url] : writtenAddress;

                if (addressValue.isNone())
                {
                    outcome.result = juce::Result::fail ("its \"linux\" object has no \"pkgUrl\"");
                    return false;
                }

                const auto name = juce::URL (address).getFileName();
                // The name comes from catalogue text and is about to be resolved as a path. "."
                // and ".." would give the folder itself or its parent, and a slash could lead
                // elsewhere, so these are reported as not found.
                const auto badName = name.isEmpty() || name == "." || name == ".." || name.containsChar ('/');
                auto file = releasing ? release->list : folder.getChildFile (name);

                // A file list may still lie in the folder that release wrote it to, beside its package.
                if (kind == Download::Kind::files && ! badName && ! file.existsAsFile())
                    file = folder.getChildFile (CatalogueToolRelease::folderNameFor (name)).getChildFile (name);

                // A missing file is not fatal: it is noted and the next kind is tried, so one run
                // can report several. Returning false, as elsewhere in this lambda, stops the
                // whole edit and requires outcome.result to have been set.
                if (badName || ! file.isAChildOf (folder) || ! file.existsAsFile())
                {
                    outcome.notFound.add ("product " + juce::String (index) + " (" + textOf (element, "id")
                                          + "): " + prefix + keys.url + " " + address.quoted() + ": no file "
                                          + (name.isEmpty() ? juce::String ("name") : name.quoted())
                                          + " in the folder");
                    continue;
                }

                const auto digest = sha256Of (file);

                if (digest.isEmpty())
                {
                    outcome.result = juce::Result::fail ("can't read " + file.getFullPathName());
                    return false;
                }

                // With the address written as a line break, four spaces, then "pkgUrl": and a
                // space, the bytes before the key are the break and the spaces, and those between
                // key and value are the colon and the space. A new member repeats both around its
                // own key. It starts with a comma and goes in right after an existing value, so
                // whatever follows that value, a comma or the closing brace, still fits.
                const auto keyBegin = read.keyPositionOf (addressValue);
                const auto keyEnd = read.keyEndPositionOf (addressValue);
                const auto indentBegin = startOfWhitespaceBefore (base, keyBegin);
                const auto member = [&] (const char* key, const std::string& value)
                {
                    return "," + bytesBetween (base, indentBegin, keyBegin) + "\"" + key + "\""
                           + bytesBetween (base, keyEnd, addressValue.beginPosition()) + value;
                };

                // New members are gathered here and inserted as one edit. Separate insertions at
                // the same position would have no defined order after the sort.
                std::string afterAddress;

                // Only a release can get in here, since otherwise address is the written text
                // itself.
                if (address != writtenAddress.text())
                {
                    // The address may hold quotes or backslashes, so it is escaped by the JSON
                    // library. Digests are plain hex and are simply put in quotes further down.
                    const auto quoted = nlohmann::json (address.toStdString()).dump();

                    if (! writtenAddress.isNone())
                        edits.push_back ({ offset + writtenAddress.beginPosition(),
                                           writtenAddress.endPosition() - writtenAddress.beginPosition(), quoted });
                    else
                        afterAddress += member (keys.url, quoted);

                    changed[(size_t) index][prefix + keys.url] = { JsonValue::Type::string, address };
                    outcome.filled.push_back ({ index, textOf (element, "id"), prefix + keys.url, address, name });
                }

                const auto& digestValue = object[keys.sha256];

                // The reader lower-cases digests, so one written in capitals is already right.
                if (digestValue.text().toLowerCase() != digest)
                {
                    const auto quotedDigest = "\"" + digest.toStdString() + "\"";

                    // The value's range includes its quotes, so the replacement brings its own.
                    // Whatever type was written before is replaced whole.
                    if (! digestValue.isNone())
                        edits.push_back ({ offset + digestValue.beginPosition(),
                                           digestValue.endPosition() - digestValue.beginPosition(), quotedDigest });
                    else
                        afterAddress += member (keys.sha256, quotedDigest);

                    changed[(size_t) index][prefix + keys.sha256] = { JsonValue::Type::string, digest };

                    outcome.filled.push_back ({ index, textOf (element, "id"), prefix + keys.sha256, digest, name });
                }

                const auto fileSize = file.getSize();
                const auto& sizeValue = object[keys.size];

                // The type has to match too: a size written as a string is replaced by a number
                // even when its digits are right.
                if (! (sizeValue.getType() == JsonValue::Type::integer && sizeValue.integerValue() == fileSize))
                {
                    const auto number = juce::String (fileSize).toStdString();

                    if (! sizeValue.isNone())
                        edits.push_back ({ offset + sizeValue.beginPosition(),
                                           sizeValue.endPosition() - sizeValue.beginPosition(), number });
                    else if (! digestValue.isNone())
                        edits.push_back ({ offset + digestValue.endPosition(), 0, member (keys.size, number) });
                    else
                        afterAddress += member (keys.size, number);

                    changed[(size_t) index][prefix + keys.size] = { JsonValue::Type::integer, juce::String (fileSize) };

                    outcome.filled.push_back (
                        { index, textOf (element, "id"), prefix + keys.size, juce::String (fileSize), name });
                }

                if (! afterAddress.empty())
                    edits.push_back ({ offset + addressValue.endPosition(), 0, afterAddress });
            }

            return true;
        };

        bool released = false;

        for (int index = 0; index < (int) products.size(); ++index)
        {
            const auto& element = products[(size_t) index];

            // Elements that aren't objects are skipped but still counted, so index remains the
            // position in the document.
            if (! element.isObject())
                continue;

            if (release != nullptr)
            {
                // The first product of that id with a "linux" object.
                if (textOf (element, "id") != release->id || ! element["linux"].isObject())
                    continue;

                if (! fillObject (index, element, element["linux"], "linux.", true))
                    return outcome;

                released = true;
                break;
            }

            if (! fillObject (index, element, element, {}, false))
                return outcome;

            // The product's own members are done before those of "linux", and both record under
            // the same index; the prefix keeps equal member names apart.
            if (const auto& linuxObject = element["linux"];
                linuxObject.isObject() && ! fillObject (index, element, linuxObject, "linux.", true))
                return outcome;
        }

        if (release != nullptr && ! released)
        {
            outcome.result = juce::Result::fail ("it has no product " + release->id + " with a \"linux\" object");
            return outcome;
        }

        // Highest position first, so a splice never moves the place of one still to come.
        // Inserting 80 bytes at 300 leaves an edit at 120 where it was; the other way round, the
        // one at 300 would land 80 bytes too early.
        std::sort (edits.begin(), edits.end(), [] (const Edit& a, const Edit& b) { return a.position > b.position; });

        std::string newText (data, size);

        for (const auto& edit : edits)
            newText.replace (edit.position, edit.removed, edit.inserted);

        // The edit must mean to the reader exactly what was intended, or nothing is written.
        if (! readsAsIntended (root, newText, changed))
        {
            outcome.result = juce::Result::fail ("its layout could not be followed; nothing was changed");
            // Emptied so that a caller listing the filled values doesn't announce changes that
            // were dropped.
            outcome.filled.clear();
            return outcome;
        }

        // Reached even when there were no edits; the text is then a byte-for-byte copy of the
        // input, and an empty filled tells the caller that nothing changed.
        outcome.text.replaceAll (newText.data(), newText.size());
        return outcome;
    }
} // namespace vorcenter
