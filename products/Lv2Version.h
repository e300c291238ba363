#pragma once

#include <juce_core/juce_core.h>

namespace vorcenter
{
    // The version of the LV2 bundle at bundle (a relative path) below a search folder, as
    // "minor.micro" from lv2:minorVersion and lv2:microVersion of its first plug-in, in the order of
    // their URIs, that has a minor version; empty when none has. Only the bundle's Turtle files are
    // read, never its code: lilv reads bounded copies of them (maxTurtleBytes each, at most
    // maxTurtleFiles) that lie in a private folder, with dynamic manifests, which would load code,
    // turned off. No link below the search folder is followed, and a plug-in whose data files are
    // not the bundle's own direct children is passed over. A Turtle file that nests too deep or
    // that serd would complain of counts as one that can't be read.
    juce::String lv2BundleVersion (const juce::File& searchFolder, const juce::String& bundle);

    // A plug-in's description with every port and preset is some tens of KiB.
    constexpr size_t maxTurtleBytes = 1024 * 1024;
    constexpr int maxTurtleFiles = 16;
} // namespace vorcenter
