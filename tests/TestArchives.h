#pragma once

#include <juce_core/juce_core.h>

#include <string>
#include <vector>

// Real archives for the Linux installer's tests, made with libarchive's writer.
namespace testing_support
{
    struct Entry
    {
        enum class Type
        {
            file,
            folder,
            link,
            hardLink,
            fifo,
            charDevice,
            blockDevice,
            socket // a zip entry whose Unix mode says socket
        };

        std::string path;
        Type type = Type::file;
        std::string data; // a file's bytes, or a link's target
        int mode = 0644;
    };

    enum class Format
    {
        tarGz,
        tarXz,
        zip
    };

    // Writes the entries in order. A socket can't be written into any of these formats, so it is a
    // zip file entry whose mode is then changed in the central directory (and checked to read back
    // as a socket).
    void writeArchive (const juce::File& file, Format format, const std::vector<Entry>& entries);
} // namespace testing_support
