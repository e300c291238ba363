/*
 * Decides how a product leaves this system, produces the script that does it and runs that script.
 * whyNot is the gate: routeOf picks a script only when whyNot returns an empty string, and
 * writing, opening and running all start from that choice. Scripts are written through the
 * Delivery, which is kept by reference and must outlive this object. A run in this terminal ends
 * with a fresh look at the product, and that look, not the script's exit status, decides success.
 */
#include "products/Removal.h"

#include "desktop/Opener.h"
#include "products/Delivery.h"
#include "products/DeliveryNames.h"
#include "products/HandOver.h"
#include "products/LinuxRemovalScript.h"
#include "products/Versions.h"

#include <BinaryData.h>

namespace vorcenter
{

    const juce::String Removal::removed = "removed";
    const juce::String Removal::asksFirst = "its uninstaller asks before it removes anything - run it without --yes";

    Removal::Route Removal::routeOf (const Product& product, const InstalledCopy& copy)
    {
        // The order matters: an uninstaller in the catalogue wins over the receipt's script. On
        // Linux the last choice is never reached, because whyNot has already refused a product
        // without a Linux release.
        return whyNot (product, copy).isEmpty() ? (product.downloads.uninstaller.url.isNotEmpty() ? Route::ownScript
                                                   : product.linuxRelease                         ? Route::receiptScript
                                                                          : Route::builtInScript)
                                                : Route::none;
    }

    juce::String Removal::whyNot (const Product& product, const InstalledCopy& copy)
    {
#if JUCE_LINUX
        // What macOS installers put in place is not here to remove; a .deb's is the package manager's.
        if (! product.linuxRelease)
            return "it has no uninstaller for linux";

        // A catalogue uninstaller needs only an installed version; the receipt's script further
        // down needs text to run, so there an empty removalScript is the reason to refuse.
        if (product.downloads.uninstaller.url.isNotEmpty())
            return copy.version.isNotEmpty() ? juce::String() : "it is not installed";

        return copy.removalScript.isNotEmpty() ? juce::String() : "nothing of it is installed in your folders";
#else
        if (copy.version.isEmpty())
            return "it is not installed";

        if (product.downloads.uninstaller.url.isNotEmpty() || product.name == builtInProduct)
            return {};

        return "it has no uninstaller";
#endif
    }

    Removal::Removal (Delivery& deliveryToUse) : delivery (deliveryToUse) {}

    juce::File Removal::writeScript (const Product& product, const InstalledCopy& copy)
    {
        const auto name = DeliveryNames::uninstallerFile (product.id);

        switch (routeOf (product, copy))
        {
            case Route::receiptScript:
                return delivery.writeFile (name, copy.removalScript.toRawUTF8(),
                                           copy.removalScript.getNumBytesAsUTF8());

            case Route::builtInScript:
                return delivery.writeFile (name, BinaryData::UninstallOXB_command,
                                           (size_t) BinaryData::UninstallOXB_commandSize);

            // The catalogue's uninstaller is a download, so there is nothing to write for it;
            // runHere takes that file from its caller instead.
            case Route::ownScript:
            case Route::none:
                break;
        }

        return {};
    }

    juce::String Removal::openInTerminal (const Product& product, const InstalledCopy& copy)
    {
        const auto script = writeScript (product, copy);
        // Worked out apart from the script, so that the message can name the path even when
        // writing failed and script is empty.
        const auto path = delivery.getFolder().getChildFile (DeliveryNames::uninstallerFile (product.id));
        return HandOver::terminalMessage (
            script != juce::File() && delivery.isHandingOver() && vorcenter::openInTerminal (script), path);
    }

    bool Removal::isStillThere (const Product& product, Route route)
    {
        // Built again from the folders as they are now; the copy passed to runHere was taken
        // before the script ran and can't show what it removed.
        if (route == Route::receiptScript)
            return LinuxRemovalScript::forProduct (product, PluginFolders::forThisUser()).removesAnything();

        return installedVersionOf (product).isNotEmpty();
    }

    Removal::Result
        Removal::runHere (const Product& product, const InstalledCopy& copy, const juce::File& ownScript, bool yes)
    {
        const auto route = routeOf (product, copy);

        if (route == Route::none)
            return { false, whyNot (product, copy) };

        // A script that asks whatever it is given would wait for an answer no one gives.
        if (yes && ! honoursYes (route))
            return { false, asksFirst };

        const auto script = route == Route::ownScript ? ownScript : writeScript (product, copy);

        if (script == juce::File())
            return { false, Delivery::cantWrite (delivery.getFolder()) };

        // Ours asks on this terminal without waiting for return at the end, unless --yes answered.
        juce::StringArray command { "/bin/bash", script.getFullPathName() };
        // No other route gets an argument.
        if (route == Route::receiptScript)
            command.add (yes ? "--yes" : "--here");

        // The namespace is spelled out because the member of the same name would hide the free
        // function.
        const auto status = vorcenter::runHere (command);

        // Asked before the status is looked at: a script that ends with 1 but leaves nothing
        // behind still counts as removed, and one that ends with 0 but leaves the product doesn't.
        if (! isStillThere (product, route))
            return { true, removed };

        // Must come before the test for non-zero, which would report a negative value as the
        // script's own status.
        if (status < 0)
            return { false, "the uninstaller couldn't run: " + script.getFullPathName() };

        if (status != 0)
            return { false, "not removed (the uninstaller ended with status " + juce::String (status) + ")" };

        return { false, "not removed - the uninstaller left it in place" };
    }
} // namespace vorcenter
