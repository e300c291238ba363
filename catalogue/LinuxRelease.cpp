/*
 * Checks the path of a plug-in bundle in a Linux release and sorts package files by extension. The
 * rules for a path are in bundleFormat, which the other functions that take a bundle call first,
 * so a path is valid exactly when it returns a format. Nothing here touches the disk; only the
 * strings are judged.
 */
#include "catalogue/LinuxRelease.h"

namespace vorcenter
{
    const juce::StringArray& bundleFormats()
    {
        static const juce::StringArray formats { "vst3", "clap", "lv2" };
        return formats;
    }

    juce::String bundleFormat (const juce::String& bundle)
    {
        // A host would never look below a name like these, and a shell script names them.
        if (bundle.isEmpty() || bundle.startsWithChar ('/') || bundle.startsWithChar ('~') || bundle.containsChar ('\\')
            || bundle.length() > 1024)
            return {};

        for (auto p = bundle.getCharPointer(); ! p.isEmpty(); ++p)
            if (*p < 0x20 || *p == 0x7f)
                return {};

        // Empty tokens are kept, so a doubled or trailing slash, as in vst3/Name.vst3/, is refused
        // below.
        const auto segments = juce::StringArray::fromTokens (bundle, "/", "");

        if (segments.size() < 2 || ! bundleFormats().contains (segments[0]))
            return {};

        for (const auto& segment : segments)
            if (segment.isEmpty() || segment == "." || segment == "..")
                return {};

        // Hosts load a bundle only by its extension.
        const auto extension = "." + segments[0];
        const auto& last = segments[segments.size() - 1];

        // The length test refuses a last segment that is nothing but the extension, as in
        // vst3/.vst3.
        if (! last.endsWith (extension) || last.length() == extension.length())
            return {};

        return segments[0];
    }

    juce::String bundleProblem (const juce::String& bundle)
    {
        if (bundleFormat (bundle).isNotEmpty())
            return {};

        // From here the path is known to be refused, and the first reason that matches is given:
        // /../x is only called absolute.
        if (bundle.isEmpty())
            return "is empty";

        if (bundle.startsWithChar ('/') || bundle.startsWithChar ('~'))
            return "is absolute";

        if (juce::StringArray::fromTokens (bundle, "/\\", "").contains (".."))
            return "holds \"..\"";

        // Without a slash the whole text is compared, so a bare vst3 passes here and gets the last
        // message.
        if (! bundleFormats().contains (bundle.upToFirstOccurrenceOf ("/", false, false)))
            return "names an unknown format (not vst3, clap or lv2)";

        return "is not a bundle in its format folder, such as vst3/Name.vst3";
    }

    LinuxPackageKind linuxPackageKind (const juce::String& fileName)
    {
        const auto name = fileName.toLowerCase();

        if (name.endsWith (".tar.gz") || name.endsWith (".tgz") || name.endsWith (".tar.xz") || name.endsWith (".zip"))
            return LinuxPackageKind::archive;

        if (name.endsWith (".deb") || name.endsWith (".rpm"))
            return LinuxPackageKind::systemPackage;

        return LinuxPackageKind::unknown;
    }

    juce::String bundleInsideFormat (const juce::String& bundle)
    {
        // For example, vst3/Sub/Name.vst3 gives Sub/Name.vst3.
        return bundleFormat (bundle).isEmpty() ? juce::String() : bundle.fromFirstOccurrenceOf ("/", false, false);
    }
} // namespace vorcenter
