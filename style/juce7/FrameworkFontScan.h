#pragma once

// The framework's own list of installed fonts.
namespace vorcenter
{
    // Keeps JUCE 7 on Linux from opening every installed font file when the first typeface is
    // made: every face here comes from memory, or through fontconfig when a character needs one.
    // Call it first in main(), before any typeface is made or any thread starts.
    void skipFrameworkFontScan();
} // namespace vorcenter
