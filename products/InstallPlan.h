#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <set>
#include <vector>

namespace vorcenter
{

    // Where each entry of a Linux package goes, decided from the catalogue's bundle list and the
    // entry's own header alone: no disk, no system call. The unpacker asks for every entry in the
    // archive's order; what it answers is all the unpacker writes.
    //
    // An entry goes below one of the catalogue's bundles, or is a folder on the way to one. Anything
    // else refuses the whole package: a path that climbs, is absolute, is empty once "." and "//" are
    // taken out, lies below a link, or is too long; a hard link, device or set-id file; a link that
    // points out of its bundle.
    class InstallPlan
    {
    public:
        struct Bundle
        {
            juce::String path; // as the catalogue names it: "vst3/Vorlane/Oxbel.vst3"
            juce::StringArray segments; // format folder first
            juce::String format; // "vst3"
            juce::String inside; // below the format folder: "Vorlane/Oxbel.vst3"
        };

        enum class Type
        {
            file,
            folder,
            link,
            other // devices, fifos, sockets
        };

        struct Entry
        {
            const char* path = nullptr; // UTF-8, as the archive has it; may be null
            Type type = Type::file;
            unsigned int mode = 0644; // permission bits, set-id bits included
            const char* linkTarget = nullptr; // a link's; may be null
            bool hardLink = false;
        };

        struct Destination
        {
            enum class Kind
            {
                refuse, // the package is not as the catalogue says
                skip, // a format folder itself: there already
                write
            } kind = Kind::refuse;

            int bundle = -1; // which of the bundles it belongs to, or leads to
            juce::String inside; // its path below the bundle's format folder
            unsigned int mode = 0; // what to write it with: the user's always, never others'
        };

        // A plan for the catalogue's bundles, or none when the list itself is not one to install:
        // empty, too long, a path of no known format, or one bundle inside another.
        static std::optional<InstallPlan> forBundles (const juce::StringArray& bundles);

        // Where the next entry goes. Remembers the links it lets through.
        Destination place (const Entry& entry);

        const std::vector<Bundle>& getBundles() const { return bundles; }

        static constexpr size_t maxPathBytes = 4096;
        static constexpr int maxPathSegments = 256;

    private:
        std::vector<Bundle> bundles;
        std::set<juce::String> links; // every link let through so far, as archive paths

        bool pointsInside (const char* target, const juce::StringArray& segments, const Bundle& bundle);
    };
} // namespace vorcenter
