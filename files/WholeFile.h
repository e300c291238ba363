#pragma once

#include <juce_core/juce_core.h>

namespace vorcenter
{
    // Writes all of data to an open descriptor, through short writes and interruptions; false on
    // any error, a full disk included.
    bool writeAll (int descriptor, const void* data, size_t size);

    // Replaces file with exactly these bytes, through a new file of a unique name renamed into place,
    // or leaves it as it was and returns false: neither a full disk nor a second writer at the same
    // time leaves a short or mixed file behind. The new file is readable by its owner only. With
    // flushToDisk the bytes reach the disk before the rename, so that not even a power cut can
    // leave a short file; that can take a while.
    bool replaceWhole (const juce::File& file, const void* data, size_t size, bool flushToDisk = false);

    enum class WholeRead
    {
        read, // bytes holds the whole file
        absent, // there is no such file
        unusable // anything else: a link, a device or pipe, too large, or an error while reading
    };

    // Reads a small regular file whole, without following a link at its name and without waiting on
    // a pipe or a device that another program put there.
    WholeRead readWhole (const juce::File& file, size_t maxBytes, juce::MemoryBlock& bytes);
} // namespace vorcenter
