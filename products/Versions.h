#pragma once

#include "catalogue/Catalogue.h"
#include "products/PluginFolders.h"

#include <juce_core/juce_core.h>

namespace vorcenter
{
    // The installed version of a plug-in bundle (a path relative to a Library folder),
    // system-wide first, then the user's; empty when neither has one. A bundle path that is
    // absolute or holds a ".." segment is never installed, and only the first MiB of an
    // Info.plist that is a regular file is read.
    juce::String installedVersion (const juce::String& bundle);

    // The same probe over two given Library folders, in that order.
    juce::String
        installedVersionIn (const juce::String& bundle, const juce::File& systemLibrary, const juce::File& userLibrary);

    // The installed version of a product as this system finds it: on Linux that of its "linux"
    // bundles when it has them, else that of its bundle in a Library folder.
    juce::String installedVersionOf (const Product& product);

    // The installed version of a product's Linux build (its "linux" bundles): the receipt's version
    // while every bundle it lists is there; else the "Version" in moduleinfo.json of one of its
    // VST3 bundles in the user's or the system's VST3 folders; else empty.
    juce::String installedLinuxVersion (const Product& product, const PluginFolders& folders);

    // The "Version" of a VST3 moduleinfo.json text; empty when it has none.
    juce::String versionFromModuleInfo (const juce::MemoryBlock& json);

    // The value of CFBundleShortVersionString in an XML property list, trimmed; empty when absent.
    juce::String versionFromPlist (const juce::String& plistText);

    // -1, 0 or +1 comparing dotted versions part by part as numbers.
    int versionCompare (const juce::String& a, const juce::String& b);
} // namespace vorcenter
