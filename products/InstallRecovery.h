#pragma once

#include "products/PluginFolders.h"

#include <juce_core/juce_core.h>

namespace vorcenter
{
    // What installs that were cut off left in the user's plug-in folders, found again at the next
    // start: each journal's install is finished or undone, and its stagings go once it has ended.
    // A staging whose journal can't be trusted, or whose install can't be brought to an end, is
    // left alone as it is, and said so: it may hold the only copy of a bundle.
    class InstallRecovery
    {
    public:
        explicit InstallRecovery (PluginFolders foldersToUse);

        // Finishes or undoes each journal's install and clears the stagings that may go. One line
        // for each staging left alone, saying where and why; empty when none was.
        juce::StringArray clearLeftovers() const;

        // Whether a journal of ours says an install of this product was cut off and hasn't been
        // finished or undone yet: its bundles may be of two versions.
        bool hasUnfinishedInstall (const juce::String& productId) const;

    private:
        PluginFolders folders;
    };
} // namespace vorcenter
