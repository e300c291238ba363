#include "products/Versions.h"

#include "catalogue/LeadingInt.h"

#include "files/WholeFile.h"
#include "products/Receipt.h"

#if JUCE_LINUX
#include "products/Lv2Version.h"
#endif

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

namespace vorcenter
{
    namespace
    {
        // A real Info.plist is a few KiB; the key sits near its start.
        constexpr size_t maxPlistBytes = 1024 * 1024;

        // A moduleinfo.json lists a module's classes: a few KiB.
        constexpr size_t maxModuleInfoBytes = 1024 * 1024;

        // Relative, and never climbing out of the Library folder it is joined to. The framework
        // takes a path that starts with "~" as absolute too.
        bool staysInsideLibrary (const juce::String& bundle)
        {
            if (bundle.isEmpty() || juce::File::isAbsolutePath (bundle))
                return false;

            for (const auto& segment : juce::StringArray::fromTokens (bundle, "/\\", ""))
                if (segment == "..")
                    return false;

            return true;
        }

        // The start of a regular file (a symlink to one is fine) as text; empty for anything else.
        // Whatever lies at the path is not trusted: a FIFO would block a plain open for good and
        // a device or a huge file would be read without end, on the message thread.
        juce::String readPlistText (const juce::File& plist)
        {
            juce::MemoryBlock bytes;
            return readWhole (plist, maxPlistBytes, bytes, { true, true }) != WholeRead::read
                       ? juce::String()
                       : juce::String::createStringFromData (bytes.getData(), (int) bytes.getSize());
        }

        // The "Version" of a VST3 bundle's moduleinfo.json, read without following a link below the folder.
        juce::String vst3BundleVersion (const juce::File& folder, const juce::String& bundle)
        {
            juce::MemoryBlock json;
            readWholeBelow (folder, bundle + "/Contents/Resources/moduleinfo.json", maxModuleInfoBytes, json);
            return versionFromModuleInfo (json);
        }

        juce::String lv2VersionBelow ([[maybe_unused]] const juce::File& folder,
                                      [[maybe_unused]] const juce::String& bundle)
        {
#if JUCE_LINUX
            return lv2BundleVersion (folder, bundle);
#else
            return {};
#endif
        }

        // Moves p behind the next dot; false when there is none, that is when p was in the last part.
        bool skipPastDot (juce::String::CharPointerType& p)
        {
            for (;;)
            {
                const auto c = p.getAndAdvance();

                if (c == '.')
                    return true;

                if (c == 0)
                    return false;
            }
        }
    } // namespace

    juce::String installedVersion (const juce::String& bundle)
    {
        return installedVersionIn (
            bundle, juce::File ("/Library"),
            juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("Library"));
    }

    juce::String
        installedVersionIn (const juce::String& bundle, const juce::File& systemLibrary, const juce::File& userLibrary)
    {
        // An empty path would name the Library folder itself; an absolute one, or one with "..",
        // would reach files elsewhere.
        if (! staysInsideLibrary (bundle))
            return {};

        for (const auto* library : { &systemLibrary, &userLibrary })
        {
            const auto plist = library->getChildFile (bundle).getChildFile ("Contents").getChildFile ("Info.plist");
            auto version = versionFromPlist (readPlistText (plist));

            if (version.isNotEmpty())
                return version;
        }

        return {};
    }

    juce::String installedVersionOf (const Product& product)
    {
#if JUCE_LINUX
        if (product.linuxRelease)
            return installedLinuxVersion (product, PluginFolders::forThisUser());
#endif

        return installedVersion (product.bundle);
    }

    juce::String installedLinuxVersion (const Product& product, const PluginFolders& folders)
    {
        if (! product.linuxRelease)
            return {};

        // The receipt counts only while all it installed is still there.
        if (const auto receipt = Receipt::read (folders.receipts(), product.id);
            receipt && receipt->bundles.size() <= maxBundles)
        {
            const auto allThere = std::all_of (receipt->bundles.begin(), receipt->bundles.end(),
                                               [] (const juce::String& bundle)
                                               {
                                                   struct stat info = {};
                                                   return ::lstat (bundle.toRawUTF8(), &info) == 0;
                                               });

            if (allThere)
                return receipt->version;
        }

        // Without a receipt only the bundles' own descriptions count. A CLAP plug-in states its
        // version only from its code, and no plug-in code ever runs in this process.
        const auto& bundles = product.linuxRelease->bundles;

        for (int i = 0; i < juce::jmin (bundles.size(), maxBundles); ++i)
        {
            const auto& bundle = bundles[i];
            const auto format = bundleFormat (bundle);

            if (format != "vst3" && format != "lv2")
                continue;

            for (const auto& folder : folders.searchFolders (format))
            {
                auto version = format == "vst3" ? vst3BundleVersion (folder, bundleInsideFormat (bundle))
                                                : lv2VersionBelow (folder, bundleInsideFormat (bundle));

                if (version.isNotEmpty())
                    return version;
            }
        }

        return {};
    }

    juce::String versionFromModuleInfo (const juce::MemoryBlock& json)
    {
        if (json.isEmpty() || json.getSize() > maxModuleInfoBytes)
            return {};

        // The SDK's own files may carry comments; nothing else beyond standard JSON is taken.
        const auto* begin = static_cast<const char*> (json.getData());
        const auto root = nlohmann::json::parse (begin, begin + json.getSize(), nullptr, false, true);

        if (! root.is_object())
            return {};

        const auto version = root.find ("Version");

        if (version == root.end() || ! version->is_string())
            return {};

        return juce::String::fromUTF8 (version->get_ref<const std::string&>().c_str()).trim();
    }

    juce::String versionFromPlist (const juce::String& plistText)
    {
        const auto key = plistText.indexOf ("<key>CFBundleShortVersionString</key>");

        if (key < 0)
            return {};

        const auto start = plistText.indexOf (key, "<string>");

        if (start < 0)
            return {};

        const auto end = plistText.indexOf (start, "</string>");

        if (end < 0)
            return {};

        return plistText.substring (start + 8, end).trim();
    }

    int versionCompare (const juce::String& a, const juce::String& b)
    {
        const auto trimmedA = a.trim();
        const auto trimmedB = b.trim();

        auto pa = trimmedA.getCharPointer();
        auto pb = trimmedB.getCharPointer();

        // A version that has run out of parts counts 0 in every further position.
        bool moreA = trimmedA.isNotEmpty();
        bool moreB = trimmedB.isNotEmpty();

        while (moreA || moreB)
        {
            const auto valueA = moreA ? leadingInt (pa) : 0;
            const auto valueB = moreB ? leadingInt (pb) : 0;

            if (valueA != valueB)
                return valueA < valueB ? -1 : 1;

            moreA = moreA && skipPastDot (pa);
            moreB = moreB && skipPastDot (pb);
        }

        return 0;
    }
} // namespace vorcenter
