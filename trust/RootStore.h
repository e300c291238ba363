#pragma once

#include "trust/Root.h"

namespace vorcenter
{
    // The newest root this user's application has accepted, in a file beside the settings, so that
    // the next walk starts there and never goes back below it. The newest is also kept in memory for
    // the run: a file that can't be read or written never lowers it. One user at a time: the object
    // has no lock of its own.
    class RootStore
    {
    public:
        RootStore (juce::File fileToUse, std::optional<Root> builtIn);

        // "root.json" beside the settings file.
        static juce::File fileBeside (const juce::File& settingsFile);

        // The highest of the built-in root, the one accepted this run and the one in the file;
        // nothing when the application was built with no usable root.
        std::optional<Root> newest();

        // Keeps an accepted root: in memory, and in the file unless it holds as high a version
        // already or can't be read.
        void remember (const Root& accepted);

        // True once, after the file could not be read or written.
        bool takeWarning();

    private:
        const juce::File file;
        std::optional<Root> newestThisRun;
        bool trouble = false, warned = false;

        // The file's root, or nothing; usable is false when something is there that isn't one.
        std::optional<Root> stored (bool& usable);
    };
} // namespace vorcenter
