#pragma once

#include <string>
#include <vector>

namespace vorcenter
{
    // The names in the folder name of the folder open as parent, but "." and "..", never through
    // a link at name.
    std::vector<std::string> namesIn (int parent, const char* name);

    // Removes name in the folder open as parent and everything below it, never following a link and
    // never entering another file system. Any depth takes two descriptors and no recursion. True
    // when nothing is left.
    bool removeTree (int parent, const std::string& name);
} // namespace vorcenter
