#pragma once

#include "catalogue/Download.h"

#include <juce_core/juce_core.h>

// A product's Linux build as the catalogue describes it, under the product's "linux" key.
namespace vorcenter
{
    struct LinuxRelease
    {
        Downloads downloads;

        // Each path starts with its format folder: "vst3/Oxbel.vst3", "clap/Oxbel.clap".
        juce::StringArray bundles;
    };

    // The most bundles a product installs; a catalogue that names more is refused, since each one
    // costs file-system work on the message thread whenever the card reads its installed version.
    constexpr int maxBundles = 64;

    // The plug-in formats a bundle path may start with, as their folder names.
    const juce::StringArray& bundleFormats();

    // The format folder of a bundle path ("vst3" for "vst3/Oxbel.vst3"), or empty when the path is
    // not one the application installs: absolute, holding "." or ".." segments, empty segments,
    // control characters or a backslash, naming no bundle below the folder, of an unknown format,
    // or whose last name lacks the format's extension (".vst3" in vst3/).
    juce::String bundleFormat (const juce::String& bundle);

    // Why a bundle path is not one the application installs, for the maker; empty when it is.
    juce::String bundleProblem (const juce::String& bundle);

    enum class LinuxPackageKind
    {
        archive, // .tar.gz, .tgz, .tar.xz or .zip: the application installs it
        systemPackage, // .deb or .rpm: the system's package installer does
        unknown
    };

    LinuxPackageKind linuxPackageKind (const juce::String& fileName);

    // The path below its format folder ("Oxbel.vst3" for "vst3/Oxbel.vst3").
    juce::String bundleInsideFormat (const juce::String& bundle);
} // namespace vorcenter
