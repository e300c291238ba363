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

    // A .tar.gz of files and folders, with one more file of zeros at bigPath after them. Its body is
    // one gzip member of a mebibyte repeated, so a large one is cheap to make and costly to read;
    // ustar holds bodies under 8 GiB.
    void writeTarGzWithLargeFile (const juce::File& file,
                                  const std::vector<Entry>& entries,
                                  const std::string& bigPath,
                                  int mebibytes);
} // namespace testing_support
