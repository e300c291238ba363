#pragma once

#include "files/Descriptor.h"

#include <juce_core/juce_core.h>

#include <optional>
#include <string>
#include <sys/stat.h>

namespace vorcenter
{
    // A path below a folder, reached one name at a time without following a link: the folder that
    // holds its last name, open, and that name.
    class Spot
    {
    public:
        Spot() = default;

        // The spot of inside (names separated by "/") below the folder open as folder. Missing folders
        // on the way are made (0755) when asked; a link on the way is never followed, and leaves the
        // spot closed.
        static Spot below (int folder, const juce::String& inside, bool make);

        bool isOpen() const { return parent.isOpen(); }
        int folder() const { return parent.get(); }
        const char* name() const { return leaf.c_str(); }

        // What stands there, never through a link; nothing when nothing does or the spot is closed.
        std::optional<struct stat> look() const;

        // Renames what stands here to there, with renameat2's flags.
        bool moveTo (const Spot& there, unsigned int flags = 0) const;

        // Flushes the folder that holds the name, where the file system can.
        bool flushFolder() const;

    private:
        Descriptor parent;
        std::string leaf;
    };

    // Whether a rename failed because the file system can't do what its flags ask.
    bool isUnsupported (int error);
} // namespace vorcenter
