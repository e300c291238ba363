#include "products/Receipt.h"

#include "files/WholeFile.h"
#include "net/Sha256.h"

#include <nlohmann/json.hpp>

namespace vorcenter
{

    juce::File Receipt::fileFor (const juce::File& receipts, const juce::String& id)
    {
        // Letters, digits, "-" and "_" stay; every other byte is written as %XX, so that names differ
        // exactly when ids do, and none is hidden, climbs, or holds a separator.
        juce::String name;
        const auto* utf8 = id.toRawUTF8();

        for (auto* p = utf8; *p != 0; ++p)
        {
            const auto c = (unsigned char) *p;

            if (juce::CharacterFunctions::isLetterOrDigit ((char) c) && c < 0x80)
                name << (char) c;
            else if (c == '-' || c == '_')
                name << (char) c;
            else
                name << "%" << juce::String::toHexString ((int) c).paddedLeft ('0', 2).toUpperCase();
        }

        // File names stop at 255 bytes, so a longer id is named by its SHA-256, behind a "=" that the
        // encoding above never writes: no short id can take its name.
        if (name.length() > 160)
        {
            Sha256 digest;
            digest.update (id.toRawUTF8(), id.getNumBytesAsUTF8());
            name = "sha256=" + digest.finishHex();
        }

        return receipts.getChildFile (name + ".json");
    }

    std::optional<Receipt> Receipt::read (const juce::File& receipts, const juce::String& id)
    {
        juce::MemoryBlock bytes;

        if (readWhole (fileFor (receipts, id), maxBytes, bytes) != WholeRead::read)
            return std::nullopt;

        // Strictly, and without recursion that a planted file could exhaust: anything odd is no receipt.
        const auto* text = static_cast<const char*> (bytes.getData());
        const auto root = nlohmann::json::parse (text, text + bytes.getSize(), nullptr, false);

        if (! root.is_object())
            return std::nullopt;

        const auto idValue = root.find ("id");
        const auto versionValue = root.find ("version");
        const auto bundlesValue = root.find ("bundles");

        if (idValue == root.end() || ! idValue->is_string()
            || juce::String::fromUTF8 (idValue->get_ref<const std::string&>().c_str()) != id
            || versionValue == root.end() || ! versionValue->is_string() || bundlesValue == root.end()
            || ! bundlesValue->is_array())
            return std::nullopt;

        Receipt receipt;
        receipt.id = id;
        receipt.version = juce::String::fromUTF8 (versionValue->get_ref<const std::string&>().c_str());

        if (const auto demoValue = root.find ("demo"); demoValue != root.end())
        {
            if (! demoValue->is_boolean())
                return std::nullopt;

            receipt.demo = demoValue->get<bool>();
        }

        for (const auto& bundle : *bundlesValue)
            if (bundle.is_string())
                if (const auto path = juce::String::fromUTF8 (bundle.get_ref<const std::string&>().c_str());
                    juce::File::isAbsolutePath (path))
                    receipt.bundles.add (path);

        if (receipt.version.isEmpty() || receipt.bundles.isEmpty())
            return std::nullopt;

        return receipt;
    }

    bool Receipt::write (const juce::File& receipts) const
    {
        if (! receipts.createDirectory())
            return false;

        nlohmann::json paths = nlohmann::json::array();

        for (const auto& bundle : bundles)
            paths.push_back (bundle.toStdString());

        nlohmann::json object { { "id", id.toStdString() },
                                { "version", version.toStdString() },
                                { "bundles", std::move (paths) } };

        // Written only for a demo, so that receipts of full products read as they always have.
        if (demo)
            object["demo"] = true;
        // Text from the catalogue may hold invalid UTF-8; it is written replaced rather than refused.
        const auto text = object.dump (-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
        return replaceWhole (fileFor (receipts, id), text.data(), text.size(), 0644).wasOk();
    }
} // namespace vorcenter
