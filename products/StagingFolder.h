#pragma once

#include "files/Descriptor.h"

#include <juce_core/juce_core.h>

#include <sys/stat.h>

namespace vorcenter
{
    // One format's private folder for one install, inside that format's folder in the user's home
    // (~/.vst3/.vorlane-staging-...), so that putting a bundle in place is a rename on one file
    // system. It holds "new", where the archive unpacks, "old", where an earlier bundle waits when
    // the file system can't exchange two names in one step, and the install's journal.
    class StagingFolder
    {
    public:
        enum class Opening
        {
            opened,
            cannotWrite,
            writableByOthers
        };

        StagingFolder (juce::String formatName, juce::File formatFolder);

        // Opens the format folder (made 0755 if missing; the user may keep it elsewhere through a
        // link), refuses one that isn't the user's own, and makes the staging with its "new" folder.
        Opening open();

        // What its file system can take in bytes and in files while keeping a floor free: keepFree
        // bytes, or for a negative keepFree a floor scaled to that disk (floorFor). Unbounded when
        // the file system won't say.
        void measureRoom (juce::int64 keepFree);

        // Removes the staging with all it holds, and the format folder if it was made for this
        // install and is empty again.
        void remove (bool removeMadeFolder);

        // Whether a format folder (or a staging) is one that only the user can change: theirs, and
        // not writable by group or others. Only there are stagings made, or journals believed.
        static bool isUsersOwn (const struct stat& info);

        // A disk's floor: a twentieth of its size, at most 1 GiB.
        static juce::int64 floorFor (juce::int64 diskBytes);

        const juce::String format;
        const juce::File folder; // ~/.vst3
        Descriptor folderFd, fd, newFd;
        juce::String name; // .vorlane-staging-...
        bool madeFolder = false;
        juce::int64 room = 0, taken = 0; // bytes
        juce::int64 fileRoom = 0, filesTaken = 0;

        // "vst3/.vorlane-staging-...", as a journal names it.
        juce::String journalName() const { return format + "/" + name; }

        static constexpr const char* newFolder = "new";
        static constexpr const char* oldFolder = "old";
    };
} // namespace vorcenter
