#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <sys/types.h>

namespace vorcenter
{
    class Spot;

    // How an install knows its own new bundles again, whatever the device numbers say after a boot:
    // each staged bundle carries the install's token, in an extended attribute where the file system
    // keeps one, else in a file inside a bundle folder, else (a bundle file on such a file system)
    // only its inode number.
    class BundleMark
    {
    public:
        enum class Kind
        {
            attribute,
            file,
            inode
        };

        // A fresh token for one install: 32 hex digits of the system's randomness.
        static juce::String newToken();

        // Whether text is a token as newToken makes them.
        static bool isToken (const juce::String& text);

        // Marks the bundle (a folder or regular file) at spot with token; the way it could, or none.
        static std::optional<Kind> write (const Spot& spot, const juce::String& token);

        // Whether what stands at spot is the bundle marked with token in that way.
        static bool carries (const Spot& spot, const juce::String& token, Kind kind, juce::uint64 inode);

        // Takes the marker file out of a placed bundle folder; the attribute may stay.
        static void removeFile (const Spot& spot);

        static constexpr const char* attributeName = "user.vorlane.install";
        static constexpr const char* fileName = ".vorlane-install";
        static constexpr int tokenLength = 32;

        static juce::String nameOf (Kind);
        static std::optional<Kind> kindNamed (const juce::String&);
    };
} // namespace vorcenter
