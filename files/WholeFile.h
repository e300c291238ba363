#pragma once

#include <juce_core/juce_core.h>

#include <sys/types.h>

namespace vorcenter
{
    // Writes all of data to an open descriptor, through short writes and interruptions; false on
    // any error, a full disk included.
    bool writeAll (int descriptor, const void* data, size_t size);

    // Replaces name in the folder open as folderDescriptor with exactly these bytes, or leaves it as
    // it was: a new file under a unique name made with O_EXCL|O_NOFOLLOW, written, flushed to disk,
    // renamed over the name, and the folder flushed, so that neither a full disk, a second writer
    // nor a power cut leaves a short or mixed file. The new file gets mode; a link at the name is
    // replaced, never followed.
    juce::Result replaceWhole (int folderDescriptor,
                               const juce::String& name,
                               const void* data,
                               size_t size,
                               mode_t mode = 0600);

    // The same for a path: the folder that holds it is opened without following a link at its last name.
    juce::Result replaceWhole (const juce::File& file, const void* data, size_t size, mode_t mode = 0600);

    enum class WholeRead
    {
        read, // bytes holds the whole file
        absent, // there is no such file
        unusable // anything else: a link where none may be, a device, pipe or folder, too large, a read error
    };

    struct ReadOptions
    {
        bool followLinks = false; // false: a link at the path itself is unusable
        bool startOfLonger = false; // a longer file gives its first maxBytes instead of nothing
        mode_t* mode = nullptr; // receives the opened file's permission bits
    };

    // Reads a regular file of at most maxBytes whole. Never waits on a pipe or a device that
    // someone put at the path: those are not read.
    WholeRead readWhole (const juce::File& file, size_t maxBytes, juce::MemoryBlock& bytes, ReadOptions options = {});

    // The same for a file at a relative path below folder, taking no link at any name below folder
    // (folder itself may be one) and no "." or ".." name: nothing outside folder is read through it.
    WholeRead readWholeBelow (const juce::File& folder,
                              const juce::String& relativePath,
                              size_t maxBytes,
                              juce::MemoryBlock& bytes);

    // The same for a file already open for reading, from where its offset stands.
    WholeRead readWhole (int descriptor, size_t maxBytes, juce::MemoryBlock& bytes);

    // The text of why the last system call failed.
    juce::String systemErrorText();
} // namespace vorcenter
