#pragma once

#include <juce_core/juce_core.h>

#include <ostream>

namespace vorcenter
{

    // vorlane-catalogue release: a product's new Linux archive made ready for updates that fetch only
    // what changed. Beside the archive, in a folder of its own, it writes the release's file list,
    // files/ (every file compressed whole) and patches/ (each changed file against the file at its
    // path in each earlier archive, kept only when well smaller than the compressed copy), and sets
    // the product's "filesUrl", "filesSha256" and "filesSize" in the catalogue. The folder's contents
    // go up beside the package: the list's address is the package's with the list's name in its place.
    // On Linux alone, where the application takes such lists.
    class CatalogueToolRelease
    {
    public:
        // Runs the command; an exit status of CatalogueTool's.
        static int run (const juce::File& catalogue,
                        const juce::String& id,
                        const juce::File& newArchive,
                        const juce::Array<juce::File>& earlierArchives,
                        std::ostream& out,
                        std::ostream& err);

        // "Oxbel-2.4-linux.files.json" for "Oxbel-2.4-linux.tar.gz".
        static juce::String listNameFor (const juce::String& packageName)
        {
            for (const auto* extension : { ".tar.gz", ".tgz", ".tar.xz", ".zip" })
                if (packageName.endsWithIgnoreCase (extension))
                    return packageName.dropLastCharacters (juce::String (extension).length()) + listSuffix;

            return packageName + listSuffix;
        }

        // The folder release writes a list of that name to: "Oxbel-2.4-linux.delta".
        static juce::String folderNameFor (const juce::String& listName)
        {
            return listName.upToLastOccurrenceOf (listSuffix, false, false) + ".delta";
        }

        static constexpr const char* listSuffix = ".files.json";

        static constexpr int maxEarlier = 3;

        // A patch is kept only below this share of the file's compressed copy.
        static constexpr double patchShare = 0.7;

        static constexpr int level = 19;

    private:
        CatalogueToolRelease() = delete;
    };
} // namespace vorcenter
