#pragma once

#include <juce_core/juce_core.h>

namespace vorcenter
{
    // The mirrors to try before the maker's site: from VORLANE_MIRRORS (addresses separated by spaces),
    // else the user's mirrors file, else the system's, one address a line with blank lines and
    // "#" comments. Addresses are https://, http:// or file:// (folders): what a mirror sends is
    // checked against signed records, so plain http and folders do for mirrors and nothing else.
    class MirrorList
    {
    public:
        // Where the list is read from; tests point it elsewhere.
        struct Places
        {
            bool environmentSet = false;
            juce::String environment;
            juce::File userFile, systemFile;

            // VORLANE_MIRRORS, $XDG_CONFIG_HOME/Vorlane Center/mirrors (~/.config by default) and
            // /etc/vorlane-center/mirrors.
            static Places ofThisUser();
            static Places none();
        };

        static constexpr int maxAddresses = 16;
        static constexpr int maxLineBytes = 4096;
        static constexpr size_t maxFileBytes = 64 * 1024;

        MirrorList() = default;

        // Reads the first place that is there. Bad lines are skipped, with one warning for them all.
        static MirrorList read (const Places&);

        // From a text of addresses, one a line or separated by white space; for the reading above.
        static MirrorList parse (const juce::String& text, const juce::String& where);

        // Each without a trailing "/", in the order given.
        const juce::StringArray& getAddresses() const { return addresses; }
        bool isEmpty() const { return addresses.isEmpty(); }

        // Empty, or one line saying what was skipped, and where.
        const juce::String& getWarning() const { return warning; }

        // Where path (a relative path in the site's layout, as an address writes it) lies on each mirror.
        juce::StringArray addressesOf (const juce::String& path) const;

        // True for an address a mirror may have: https, http or a file:// folder, nothing after the path.
        static bool isMirrorAddress (const juce::String& address);

    private:
        juce::StringArray addresses;
        juce::String warning;
    };
} // namespace vorcenter
