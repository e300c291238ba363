#pragma once

#include <string>

namespace vorcenter
{
    // Brings name in the folder open as parent, and everything below it, to disk: every regular file
    // and every folder, the folder that holds name included, without waiting for what others write
    // to the same disk. Writeback of all the files starts before the first wait. Links are never
    // followed. False when anything couldn't be flushed or the tree is deeper than maxFlushDepth.
    bool flushTree (int parent, const std::string& name);

    constexpr int maxFlushDepth = 512;
} // namespace vorcenter
