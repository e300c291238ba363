#include "platform/WholeFile.h"

#include <cstdio>

namespace platform
{
    bool replaceWhole (const juce::File& file, const void* data, size_t size)
    {
        const auto temporary = file.getSiblingFile ("." + file.getFileName() + ".new");
        temporary.deleteFile();
        {
            juce::FileOutputStream out (temporary);

            if (! out.openedOk())
                return false;

            out.write (data, size);
            out.flush();
        }

        // The stream does not report a short write (a full disk): the size does.
        if (temporary.getSize() != (juce::int64) size
            || std::rename (temporary.getFullPathName().toRawUTF8(), file.getFullPathName().toRawUTF8()) != 0)
        {
            temporary.deleteFile();
            return false;
        }

        return true;
    }
} // namespace platform
