#include "products/DeliveryNames.h"

#include "net/Sha256.h"
#include "products/EscapedName.h"

namespace vorcenter
{

    juce::String DeliveryNames::uninstallerFile (const juce::String& productId)
    {
        // "_" escapes, and a long id's digest follows "__", which no escape ever writes.
        return "uninstall-" + escapedName (productId, ".-", '_', "__") + ".command";
    }

    juce::String DeliveryNames::partialFile (const juce::String& target, const juce::String& jobKey)
    {
        Sha256 key;
        key.update (jobKey.toRawUTF8(), jobKey.getNumBytesAsUTF8());
        return "." + target + "." + key.finishHex().substring (0, 16) + ".part";
    }
} // namespace vorcenter
