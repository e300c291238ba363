#include "tools/CatalogueToolDigest.h"

#include "catalogue/Manifest.h"
#include "net/Sha256.h"
#include "tools/CatalogueToolSpans.h"

#include <algorithm>
#include <limits>
#include <memory>

namespace
{
    struct Edit
    {
        size_t position = 0, removed = 0;
        std::string inserted;
    };

    struct AddressKeys
    {
        const char* address;
        const char* digest;
        const char* size;
    };

    constexpr AddressKeys addressKeys[] = { { "pkgUrl", "pkgSha256", "pkgSize" },
                                            { "demoUrl", "demoSha256", "demoSize" },
                                            { "uninstallUrl", "uninstallSha256", "uninstallSize" } };

    // A number as the reader gives it back: an int where it fits.
    juce::var numberVar (juce::int64 value)
    {
        return value <= std::numeric_limits<int>::max() ? juce::var ((int) value) : juce::var (value);
    }

    juce::String textOf (const juce::var& object, const char* key)
    {
        return object.getProperty (juce::Identifier (key), {}).toString();
    }

    // Object members compare whatever their order; everything else by type and value.
    bool sameValue (const juce::var& a, const juce::var& b)
    {
        if (a.isArray() || b.isArray())
        {
            if (! a.isArray() || ! b.isArray() || a.size() != b.size())
                return false;

            for (int i = 0; i < a.size(); ++i)
                if (! sameValue (a[i], b[i]))
                    return false;

            return true;
        }

        auto* objectA = a.getDynamicObject();
        auto* objectB = b.getDynamicObject();

        if (objectA != nullptr || objectB != nullptr)
        {
            if (objectA == nullptr || objectB == nullptr
                || objectA->getProperties().size() != objectB->getProperties().size())
                return false;

            for (const auto& property : objectA->getProperties())
                if (! objectB->hasProperty (property.name)
                    || ! sameValue (property.value, objectB->getProperty (property.name)))
                    return false;

            return true;
        }

        return a.equalsWithSameType (b);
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
    juce::Result parse (const juce::String& text, juce::var& root)
    {
        switch (vorcenter::scanNesting (text))
        {
            case vorcenter::Nesting::tooDeep:
                return juce::Result::fail ("it nests deeper than the application accepts");
            case vorcenter::Nesting::unfinished:
                return juce::Result::fail ("not valid JSON: the text ends inside a value");
            case vorcenter::Nesting::shallow:
                break;
        }

        const auto parsed = juce::JSON::parse (text, root);

        if (parsed.failed())
            return juce::Result::fail ("not valid JSON: " + parsed.getErrorMessage());

        if (! root.isObject() || root.isArray())
            return juce::Result::fail ("the top level is not an object");

        return juce::Result::ok();
    }
} // namespace

juce::String CatalogueToolDigest::sha256Of (const juce::File& file)
{
    return net::Sha256::ofFile (file);
}

CatalogueToolDigest::Outcome CatalogueToolDigest::fill (const juce::MemoryBlock& catalogue, const juce::File& folder)
{
    Outcome outcome;
    const auto* data = static_cast<const char*> (catalogue.getData());
    const auto size = catalogue.getSize();

    const auto startsWith = [&] (std::initializer_list<unsigned char> prefix)
    { return size >= prefix.size() && std::equal (prefix.begin(), prefix.end(), (const unsigned char*) data); };

    if (startsWith ({ 0xff, 0xfe }) || startsWith ({ 0xfe, 0xff }))
    {
        outcome.result = juce::Result::fail ("only a UTF-8 catalogue can be edited");
        return outcome;
    }

    // A byte-order mark stays where it is; the reader skips it.
    const size_t offset = startsWith ({ 0xef, 0xbb, 0xbf }) ? 3 : 0;

    // Read exactly as the application reads the answer.
    const auto oldText = juce::String::createStringFromData (data, (int) size);
    juce::var root, expected;

    if (auto parsed = parse (oldText, root); parsed.failed())
    {
        outcome.result = parsed;
        return outcome;
    }

    // A second copy of the tree, to be changed the way the text is, and compared with the new text.
    parse (oldText, expected);

    const auto spans = CatalogueToolSpans::scan (data + offset, size - offset);
    const auto* productsMember = spans ? spans->find ("products") : nullptr;
    const auto* products = root.getProperty ("products", {}).getArray();

    if (products == nullptr)
    {
        outcome.result = juce::Result::fail ("it has no \"products\" array");
        return outcome;
    }

    if (productsMember == nullptr || productsMember->value.front().kind != CatalogueToolSpans::Value::Kind::array
        || productsMember->value.front().elements.size() != (size_t) products->size())
    {
        outcome.result = juce::Result::fail ("its layout could not be followed; nothing was changed");
        return outcome;
    }

    const auto& elementSpans = productsMember->value.front().elements;
    std::vector<Edit> edits;

    // Fills one object's digests and sizes: a product's own, or those of its "linux" object.
    // expectedObject is its copy in the tree the new text must read as.
    const auto fillObject = [&] (int index, const juce::var& element, const juce::var& object,
                                 const CatalogueToolSpans::Value& span, juce::DynamicObject* expectedObject,
                                 const juce::String& prefix) -> bool
    {
        for (const auto& keys : addressKeys)
        {
            const auto address = textOf (object, keys.address);

            if (address.isEmpty())
                continue;

            const auto name = juce::URL (address).getFileName();
            const auto file = folder.getChildFile (name);

            if (name.isEmpty() || name == "." || name == ".." || name.containsChar ('/')
                || file.getParentDirectory() != folder || ! file.existsAsFile())
            {
                outcome.notFound.add ("product " + juce::String (index) + " (" + textOf (element, "id") + "): " + prefix
                                      + keys.address + " " + address.quoted() + ": no file "
                                      + (name.isEmpty() ? juce::String ("name") : name.quoted()) + " in the folder");
                continue;
            }

            const auto digest = sha256Of (file);

            if (digest.isEmpty())
            {
                outcome.result = juce::Result::fail ("can't read " + file.getFullPathName());
                return false;
            }

            // New members follow the address, laid out like it: its indentation, its colon and spaces.
            const auto* addressMember = span.find (keys.address);
            jassert (addressMember != nullptr);
            const auto& addressValue = addressMember->value.front();
            const auto* base = data + offset;
            const auto indentBegin = startOfWhitespaceBefore (base, addressMember->keyBegin);
            const auto member = [&] (const char* key, const std::string& value)
            {
                return "," + bytesBetween (base, indentBegin, addressMember->keyBegin) + "\"" + key + "\""
                       + bytesBetween (base, addressMember->keyEnd, addressValue.begin) + value;
            };

            std::string afterAddress;
            const auto* digestMember = span.find (keys.digest);

            // The reader lower-cases digests, so one written in capitals is already right.
            if (textOf (object, keys.digest).toLowerCase() != digest)
            {
                const auto quotedDigest = "\"" + digest.toStdString() + "\"";

                if (digestMember != nullptr)
                {
                    const auto& value = digestMember->value.front();
                    edits.push_back ({ offset + value.begin, value.end - value.begin, quotedDigest });
                }
                else
                {
                    afterAddress += member (keys.digest, quotedDigest);
                }

                if (expectedObject != nullptr)
                    expectedObject->setProperty (keys.digest, digest);

                outcome.filled.push_back ({ index, textOf (element, "id"), prefix + keys.digest, digest, name });
            }

            const auto fileSize = file.getSize();
            const auto written = object.getProperty (juce::Identifier (keys.size), {});

            if (! ((written.isInt() || written.isInt64()) && (juce::int64) written == fileSize))
            {
                const auto number = juce::String (fileSize).toStdString();

                if (const auto* sizeMember = span.find (keys.size))
                {
                    const auto& value = sizeMember->value.front();
                    edits.push_back ({ offset + value.begin, value.end - value.begin, number });
                }
                else if (digestMember != nullptr)
                {
                    edits.push_back ({ offset + digestMember->value.front().end, 0, member (keys.size, number) });
                }
                else
                {
                    afterAddress += member (keys.size, number);
                }

                if (expectedObject != nullptr)
                    expectedObject->setProperty (keys.size, numberVar (fileSize));

                outcome.filled.push_back (
                    { index, textOf (element, "id"), prefix + keys.size, juce::String (fileSize), name });
            }

            if (! afterAddress.empty())
                edits.push_back ({ offset + addressValue.end, 0, afterAddress });
        }

        return true;
    };

    for (int index = 0; index < products->size(); ++index)
    {
        const auto& element = products->getReference (index);
        const auto& span = elementSpans[(size_t) index];

        if (! element.isObject() || element.isArray() || span.kind != CatalogueToolSpans::Value::Kind::object)
            continue;

        auto* expectedProduct = expected["products"][index].getDynamicObject();

        if (! fillObject (index, element, element, span, expectedProduct, {}))
            return outcome;

        const auto& forLinux = element.getProperty ("linux", {});
        const auto* linuxMember = span.find ("linux");

        if (forLinux.isObject() && ! forLinux.isArray() && linuxMember != nullptr
            && linuxMember->value.front().kind == CatalogueToolSpans::Value::Kind::object
            && ! fillObject (index, element, forLinux, linuxMember->value.front(),
                             expectedProduct == nullptr ? nullptr
                                                        : expectedProduct->getProperty ("linux").getDynamicObject(),
                             "linux."))
            return outcome;
    }

    std::sort (edits.begin(), edits.end(), [] (const Edit& a, const Edit& b) { return a.position > b.position; });

    std::string newText (data, size);

    for (const auto& edit : edits)
        newText.replace (edit.position, edit.removed, edit.inserted);

    // The edit must mean to the reader exactly what was intended, or nothing is written.
    juce::var written;
    const auto newString = juce::String::createStringFromData (newText.data(), (int) newText.size());

    if (parse (newString, written).failed() || ! sameValue (written, expected))
    {
        outcome.result = juce::Result::fail ("its layout could not be followed; nothing was changed");
        outcome.filled.clear();
        return outcome;
    }

    outcome.text.replaceAll (newText.data(), newText.size());
    return outcome;
}
