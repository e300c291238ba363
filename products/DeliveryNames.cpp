#include "products/DeliveryNames.h"

#include "net/Sha256.h"

namespace vorcenter
{

    juce::String DeliveryNames::uninstallerFile (const juce::String& productName)
    {
        return "Uninstall " + juce::File::createLegalFileName (productName) + ".command";
    }

    juce::String DeliveryNames::partialFile (const juce::String& target, const juce::String& jobKey)
    {
        Sha256 key;
        key.update (jobKey.toRawUTF8(), jobKey.getNumBytesAsUTF8());
        return "." + target + "." + key.finishHex().substring (0, 16) + ".part";
    }
} // namespace vorcenter
