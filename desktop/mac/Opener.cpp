#include "desktop/Opener.h"

namespace vorcenter
{
    bool openAddress (const juce::String& address)
    {
        return juce::URL (address).launchInDefaultBrowser();
    }

    bool openFile (const juce::File& file)
    {
        return file.startAsProcess ({});
    }

    bool openInTerminal (const juce::File& script)
    {
        // A ".command" file with execute permission opens in Terminal.
        return script.startAsProcess ({});
    }
} // namespace vorcenter
