#include "products/Receipt.h"

#include "files/WholeFile.h"
#include "products/EscapedName.h"

#include <nlohmann/json.hpp>

namespace vorcenter
{

    juce::File Receipt::fileFor (const juce::File& receipts, const juce::String& id)
    {
        // "%" escapes, and a long id's digest follows "sha256=", whose "=" no escape ever writes.
        return receipts.getChildFile (escapedName (id, "-_", '%', "sha256=") + ".json");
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
