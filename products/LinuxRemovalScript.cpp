/*
 * Finds what is installed of a product for the user and for the system, and writes a bash script
 * that removes the user's part. forProduct takes the user's bundles from the receipt and the
 * system's from the catalogue, keeping those that are on disk at that moment. text then writes
 * them into the script as quoted arrays. The paths to act on and the paths to print go in apart
 * and are matched by their index.
 */
#include "products/LinuxRemovalScript.h"

#include "catalogue/PrintableText.h"

#include "products/Receipt.h"

#include <sys/stat.h>

namespace vorcenter
{

    namespace
    {
        bool exists (const juce::File& file)
        {
            // lstat looks at a link itself, so one that leads nowhere still counts as there; the
            // script's own tests with -L agree.
            struct stat info = {};
            return ::lstat (file.getFullPathName().toRawUTF8(), &info) == 0;
        }

        // One word for bash, whatever the text holds.
        juce::String quoted (const juce::String& text)
        {
            // A single quote can't stand inside single quotes, so each one closes the word, adds
            // an escaped quote and opens it again: it's becomes 'it'\''s'.
            return "'" + text.replace ("'", "'\\''") + "'";
        }

        // With shown the paths are made printable but keep their number and order, so the script
        // can print shown[i] for what it removes as bundles[i]. No paths give an empty array.
        juce::String arrayOf (const juce::String& variable, const juce::StringArray& paths, bool shown = false)
        {
            juce::String text = variable + "=(\n";

            for (const auto& path : paths)
                text << "    " << quoted (shown ? printableText (path) : path) << "\n";

            return text + ")\n";
        }
    } // namespace

    LinuxRemovalScript LinuxRemovalScript::forProduct (const Product& product, const PluginFolders& folders)
    {
        LinuxRemovalScript script;
        script.name = product.name;

        const auto receiptFile = Receipt::fileFor (folders.receipts(), product.id);

        // The receipt counts by being there, not by being readable, so the script clears one that
        // can't be read as well.
        if (exists (receiptFile))
            script.receipt = receiptFile.getFullPathName();

        // Only what our receipt lists, and of that only what lies directly in a format folder of the
        // user's: a bundle of the same name without our receipt is another vendor's, and stays.
        const auto addUserBundle = [&] (const juce::File& bundle)
        {
            // isAChildOf holds at any depth, so a bundle in a vendor's folder within the format
            // folder counts, while the format folder itself does not.
            for (const auto& format : bundleFormats())
                if (bundle.isAChildOf (folders.userFolder (format)) && exists (bundle))
                    script.userBundles.addIfNotAlreadyThere (bundle.getFullPathName());
        };

        // Without a readable receipt no user bundle is listed. A longer list is cut at maxBundles.
        if (const auto receipt = Receipt::read (folders.receipts(), product.id))
            for (int i = 0; i < juce::jmin (receipt->bundles.size(), maxBundles); ++i)
                addUserBundle (juce::File (receipt->bundles[i]));

        // The system's copies are only named: the package manager owns them.
        if (product.linuxRelease)
        {
            const auto& bundles = product.linuxRelease->bundles;

            for (int i = 0; i < juce::jmin (bundles.size(), maxBundles); ++i)
            {
                const auto format = bundleFormat (bundles[i]);

                if (format.isEmpty())
                    continue;

                // A format can have several system folders, and the bundle is named in each one
                // that holds it.
                for (const auto& folder : folders.systemFolders (format))
                    if (const auto system = folder.getChildFile (bundleInsideFormat (bundles[i])); exists (system))
                        script.systemBundles.addIfNotAlreadyThere (system.getFullPathName());
            }
        }

        return script;
    }

    juce::String LinuxRemovalScript::text() const
    {
        juce::String script;
        // The fixed part takes the product's values only through these variables, so a name
        // changed here has to change there too. Any answer but y, Y, yes or YES cancels with exit
        // status 1, and so does the end of input.
        script << "#!/bin/bash\n"
                  "# Removes a product's plug-ins from your home folder, after asking.\n"
                  "set -u\n"
               << "name=" << quoted (printableText (name)) << "\n"
               << arrayOf ("bundles", userBundles) << arrayOf ("shown", userBundles, true)
               << "receipt=" << quoted (receipt) << "\n"
               << "receipt_shown=" << quoted (printableText (receipt)) << "\n"
               << arrayOf ("system", systemBundles, true) << R"(
# In a terminal of its own it asks, and waits before the terminal closes; --here runs it in the
# caller's terminal, which stays; --yes removes without asking.
ask=true
pause=true
case "${1:-}" in
    --here) pause=false ;;
    --yes) ask=false pause=false ;;
esac
printf '%s uninstaller\n\n' "$name"
echo "This removes:"
for path in "${shown[@]}"; do printf '  %s\n' "$path"; done
[ -n "$receipt" ] && printf '  %s (the install receipt)\n' "$receipt_shown"
if [ ${#system[@]} -gt 0 ]; then
    echo
    echo "These belong to the system's package manager and stay; remove them with it:"
    for path in "${system[@]}"; do printf '  %s\n' "$path"; done
fi
if $ask; then
    echo
    printf 'Continue? [y/N] '
    read -r ans
    ans="${ans#"${ans%%[![:space:]]*}"}"
    ans="${ans%"${ans##*[![:space:]]}"}"
    case "$ans" in
        y | Y | yes | YES) ;;
        *)
            echo "Cancelled."
            if $pause; then
                printf 'Press return to close.'
                read -r _
            fi
            exit 1
            ;;
    esac
fi
echo
echo "Removing..."
for i in "${!bundles[@]}"; do
    path="${bundles[$i]}"
    if [ -e "$path" ] || [ -L "$path" ]; then
        rm -rf -- "$path" && printf '  removed  %s\n' "${shown[$i]}"
    fi
done
if [ -n "$receipt" ] && { [ -e "$receipt" ] || [ -L "$receipt" ]; }; then
    rm -f -- "$receipt" && echo "  cleared  install receipt"
fi
echo
echo "Done. Rescan plug-ins in your host."
if $pause; then
    echo
    printf 'Press return to close.'
    read -r _
fi
)";

        return script;
    }
} // namespace vorcenter
