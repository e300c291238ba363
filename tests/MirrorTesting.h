#pragma once

#include "TestMessageLoop.h"
#include "TestSupport.h"

#include "products/MirrorMaker.h"

#include <optional>

namespace testing_support
{

    // One run of --mirror's work into folder from the site, with no mirror list of the user's, and
    // its summary once it has ended.
    inline vorcenter::MirrorMaker::Summary makeMirror (const juce::String& site,
                                                       const juce::String& publicKey,
                                                       const juce::File& settingsFile,
                                                       const juce::File& folder,
                                                       bool prune)
    {
        std::optional<vorcenter::MirrorMaker::Summary> summary;
        vorcenter::MirrorMaker maker (site, publicKey, settingsFile, folder, prune,
                                      [&] (const vorcenter::MirrorMaker::Summary& s) { summary = s; });
        maker.setMirrors (vorcenter::MirrorList::Places::none());
        maker.start();
        EXPECT_TRUE (pumpUntil ([&] { return summary.has_value(); }, 60000));
        return summary.value_or (vorcenter::MirrorMaker::Summary());
    }
} // namespace testing_support
