#include "catalogue/Catalogue.h"
#include "catalogue/JsonReader.h"
#include "products/Versions.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace
{
    void require (bool condition)
    {
        if (! condition)
            std::abort();
    }

    bool isValidText (const juce::String& text)
    {
        return juce::CharPointer_UTF8::isValidString (text.toRawUTF8(), (int) text.getNumBytesAsUTF8());
    }

    // Every string of the tree is well-formed UTF-8 and every position lies within the text.
    void checkTree (const vorcenter::JsonReader::Outcome& read, const vorcenter::JsonValue& value)
    {
        const auto* text = static_cast<const char*> (read.text.getData());
        require (value.beginPosition() <= value.endPosition() && value.endPosition() <= read.text.getSize());
        require (isValidText (value.key()));

        if (value.isString())
            require (isValidText (value.text()));

        for (const auto& child : value.children())
        {
            if (value.isObject())
            {
                // A member's name lies before its value, from quote to quote, with only a colon and
                // white space between them...
                const auto key = read.keyPositionOf (child);
                const auto keyEnd = read.keyEndPositionOf (child);
                require (key + 2 <= keyEnd && keyEnd < child.beginPosition());
                require (text[key] == '"' && text[keyEnd - 1] == '"');
                int colons = 0;

                for (auto i = keyEnd; i < child.beginPosition(); ++i)
                    require (text[i] == ' ' || (text[i] >= 9 && text[i] <= 13) || (text[i] == ':' && ++colons == 1));

                require (colons == 1);

                // ...and those bytes, read on their own, are the member's name.
                const auto name = "[" + std::string (text + key, keyEnd - key) + "]";
                const auto named = vorcenter::JsonReader::read (name.data(), name.size());
                require (named.ok && named.root.children().size() == 1);
                require (named.root.children()[0].text() == child.key());
            }

            checkTree (read, child);
        }
    }

    void checkCompare (const juce::String& a, const juce::String& b)
    {
        const auto ab = vorcenter::versionCompare (a, b);
        require (ab >= -1 && ab <= 1);
        require (vorcenter::versionCompare (b, a) == -ab);
        require (vorcenter::versionCompare (a, a) == 0);
    }
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    // The application hands the reader the bytes as they came.
    const auto catalogue = vorcenter::parseCatalogue (data, size);
    require (catalogue.ok == ! catalogue.products.empty());

    const auto read = vorcenter::JsonReader::read (data, size);
    require (read.ok != read.error.isNotEmpty());
    require (read.end < read.text.getSize());
    checkTree (read, read.root);

    for (const auto& product : catalogue.products)
    {
        require (product.id.isNotEmpty() && product.version.isNotEmpty());
        require (isValidText (product.id) && isValidText (product.name) && isValidText (product.version));
        require (product.downloads.package.sha256 == product.downloads.package.sha256.toLowerCase());
        require (product.downloads.demo.sha256 == product.downloads.demo.sha256.toLowerCase());
        checkCompare (product.version, catalogue.products.front().version);
    }

    // A read file becomes text through a stream, whose buffer has room behind the data
    // (String::createStringFromData reads one byte past a lone byte-order mark).
    juce::MemoryInputStream input (data, size, false);
    const auto text = input.readEntireStreamAsString();
    vorcenter::versionFromPlist (text);

    const auto half = text.length() / 2;
    checkCompare (text.substring (0, half), text.substring (half));
    return 0;
}
