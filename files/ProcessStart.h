#pragma once

#include <juce_core/juce_core.h>

namespace vorcenter
{
    // What the process needs settled before it opens its first file or asks where the home folder
    // is, whatever state it was started in.
    class ProcessStart
    {
    public:
        // Both of the below; the problem in one line when the process can't go on (exit 2).
        static juce::String settle();

        // Opens /dev/null on each of descriptors 0-2 that is closed. Otherwise the first file
        // opened (the lock, say) would take the number, and lines meant for the terminal would be
        // written into it. False when /dev/null can't be opened.
        static bool openStandardDescriptors();

        // Sets HOME to an absolute path when it is empty or relative, which would put every folder
        // of ours under "/" or below the working folder: the password entry's home folder. The
        // problem when that is no absolute path either.
        static juce::String settleHome();

        // The home folder to use, given HOME and the password entry's folder (empty when there is
        // none): HOME when it is absolute, else the entry's when that is; empty when neither is.
        static juce::String homeFolder (const juce::String& variable, const juce::String& passwordEntry);
    };
} // namespace vorcenter
