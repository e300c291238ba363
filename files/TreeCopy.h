#pragma once

#include <string>

namespace vorcenter
{
    // Copies name in the folder open as fromParent, with everything below it, to toName in the
    // folder open as toParent, which must not exist yet: folders, regular files (their permission
    // bits and times), links as links (never followed) and pipes. Every file and folder it makes is
    // flushed to disk before it returns true; false on anything else (a device, a tree deeper than
    // maxDepth, a full disk), leaving whatever it made for its caller to remove.
    bool copyTree (int fromParent, const std::string& name, int toParent, const std::string& toName);

    // A tree deeper than this is not copied: each level holds two descriptors.
    constexpr int maxCopyDepth = 128;
} // namespace vorcenter
