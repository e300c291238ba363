#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace vorcenter
{

    // The user's settings file. It holds the highest catalogue serial applied, which keeps an older
    // signed catalogue from coming back (rollback). The highest serial is also kept in memory for the
    // run, so a file that can't be written or read never lets a lower one through. A file that can't
    // be used never stops the application either, and is never replaced by one that holds less.
    // A serial belongs to the set of catalogue keys (their ids) that signed it. It holds for a new
    // set that keeps any of those keys, as an older catalogue signed by a kept key could come back;
    // for a set that keeps none the count starts again, so a huge serial signed by a stolen key
    // can't freeze the maker out once the keys are rotated away. One user at a time: the object
    // has no lock of its own.
    class Settings
    {
    public:
        // A file that names no key set holds the serial of builtInKeys'.
        explicit Settings (juce::File fileToUse, juce::StringArray builtInKeys = {});

        // "Vorlane Center/settings.json" in the user's configuration folder.
        static juce::File defaultFile();

        // Anything larger is not a settings file of ours.
        static constexpr size_t maxBytes = 64 * 1024;

        // The higher of the serial applied in this run and the one in the file, for the built-in keys
        // or others; 0 for keys that share none with those of the serial last applied.
        juce::int64 highestSerial();
        juce::int64 highestSerial (const juce::StringArray& keys);

        // Records a serial as applied under keys: in memory, and in the file unless it holds as
        // much already for the same keys, or can't be read.
        void rememberSerial (juce::int64 serial);
        void rememberSerial (juce::int64 serial, const juce::StringArray& keys);

        // The cap on every download at once that the user set under "limitRate", in bytes a second:
        // curl's forms of a rate as text ("500K", "4M") or a whole number. 0 when none is set;
        // nothing, and a warning, when the file or the value can't be used. The program only reads it.
        std::optional<juce::int64> limitRate();

        // True once, after the file could not be read or written.
        bool takeWarning();

    private:
        juce::File file;
        const juce::StringArray builtInKeys;
        juce::StringArray keysThisRun;
        juce::int64 appliedThisRun = 0;
        bool trouble = false, warned = false;
    };
} // namespace vorcenter
