/*
 * Turns a verified file into the user's next step and answers with one line to show. One path may
 * open the file, the other stops at setting permissions and naming it. Both change permissions
 * through the descriptor, while the name serves for opening and for the text.
 */
#include "products/HandOver.h"

#include "desktop/Opener.h"
#include "files/PrivateFolder.h"

#include <sys/stat.h>

namespace vorcenter
{

    juce::String HandOver::terminalMessage (bool opened, const juce::File& script)
    {
        return opened ? juce::String ("uninstaller opened in Terminal - it asks before touching anything")
                      : "couldn't open Terminal - run " + script.getFullPathName();
    }

    juce::String HandOver::leave (Way way, const PrivateFolder& folder, const juce::String& name, int descriptor)
    {
        const auto file = folder.fileFor (name);

        // Going through the descriptor reaches the file the caller holds even if its name now
        // points elsewhere. Empty means it worked.
        if (way == Way::terminal)
            return ::fchmod (descriptor, 0700) == 0 ? juce::String()
                                                    : "couldn't make " + file.getFullPathName() + " executable";

        if (way == Way::installer)
            return "verified - install it with the system's installer: " + file.getFullPathName();

        return {};
    }

    juce::String
        HandOver::perform (Way way, const PrivateFolder& folder, const juce::String& name, int descriptor, bool mayOpen)
    {
        const auto file = folder.fileFor (name);

        switch (way)
        {
            case Way::installer:
                if (mayOpen && ! openFile (file))
                    return "couldn't open the installer - open " + file.getFullPathName();

                return "finish in the installer, then refresh";

            // fchmod comes first: with mayOpen false the script still becomes executable, as the
            // answer then tells the user to run it.
            case Way::terminal:
                // A terminal would start even without the script; only a script that is there counts as opened.
                return terminalMessage (::fchmod (descriptor, 0700) == 0 && mayOpen && openInTerminal (file), file);

            case Way::archive:
                // The delivery installs an archive itself.
                break;
        }

        return {};
    }
} // namespace vorcenter
