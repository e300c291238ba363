#include "products/HandOver.h"

#include "desktop/Opener.h"
#include "files/PrivateFolder.h"

#include <juce_events/juce_events.h>

#include <sys/stat.h>

namespace vorcenter
{

    bool HandOver::quitting()
    {
        auto* mm = juce::MessageManager::getInstanceWithoutCreating();
        return mm != nullptr && mm->hasStopMessageBeenSent();
    }

    juce::String HandOver::terminalMessage (bool opened, const juce::File& script)
    {
        return opened ? juce::String ("uninstaller opened in Terminal - it asks before touching anything")
                      : "couldn't open Terminal - run " + script.getFullPathName();
    }

    juce::String HandOver::perform (Way way, const PrivateFolder& folder, const juce::String& name, int descriptor)
    {
        const auto file = folder.fileFor (name);

        switch (way)
        {
            case Way::installer:
                if (! quitting() && ! openFile (file))
                    return "couldn't open the installer - open " + file.getFullPathName();

                return "finish in the installer, then refresh";

            case Way::terminal:
                // A terminal would start even without the script; only a script that is there counts as opened.
                return terminalMessage (::fchmod (descriptor, 0700) == 0 && ! quitting() && openInTerminal (file),
                                        file);

            case Way::archive:
                // The delivery installs an archive itself.
                break;
        }

        return {};
    }
} // namespace vorcenter
