#pragma once

#include <juce_core/juce_core.h>

namespace vorcenter
{
    // Where the maker's files lie in the site's layout, which a mirror keeps: a path relative to the
    // site, written as in an address. The catalogue is center/manifest.json, the roots
    // center/root/<N>.json, and a download under the site keeps its path there. A download on another
    // host lies under center/hosts/<host>/ (<host>_<port> with a port given), so that a mirror holds
    // every file of the catalogue and a room without a network needs nothing else.
    class SiteLayout
    {
    public:
        static constexpr const char* cataloguePath = "center/manifest.json";
        static constexpr const char* rootsPath = "center/root/";
        static constexpr const char* otherHostsPath = "center/hosts/";

        // The path of an http or https address in the layout of site (its address without a trailing
        // "/"), or empty when the address has none: a query, a fragment, a user name, or a name that
        // is empty, "." or ".." once decoded.
        static juce::String pathOf (const juce::String& address, const juce::String& site);

        // The file at path below folder, each name decoded, or none when a name is unsafe.
        static juce::File fileIn (const juce::File& folder, const juce::String& path);

    private:
        SiteLayout() = delete;
    };
} // namespace vorcenter
