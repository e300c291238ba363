#include "products/DeliveryNames.h"

#include "net/Sha256.h"

namespace vorcenter
{

    juce::String DeliveryNames::uninstallerFile (const juce::String& productId)
    {
        // Letters, digits, "." and "-" stay; every other byte becomes "_XX", so that names differ
        // exactly when ids do and need no quoting anywhere.
        juce::String name;

        for (auto* p = productId.toRawUTF8(); *p != 0; ++p)
        {
            const auto c = (unsigned char) *p;

            if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-')
                name << (char) c;
            else
                name << "_" << juce::String::toHexString ((int) c).paddedLeft ('0', 2).toUpperCase();
        }

        // A long id is named by its digest behind "__", which the encoding above never writes.
        if (name.length() > 160)
        {
            Sha256 digest;
            digest.update (productId.toRawUTF8(), productId.getNumBytesAsUTF8());
            name = "__" + digest.finishHex();
        }

        return "uninstall-" + name + ".command";
    }

    juce::String DeliveryNames::partialFile (const juce::String& target, const juce::String& jobKey)
    {
        Sha256 key;
        key.update (jobKey.toRawUTF8(), jobKey.getNumBytesAsUTF8());
        return "." + target + "." + key.finishHex().substring (0, 16) + ".part";
    }
} // namespace vorcenter
