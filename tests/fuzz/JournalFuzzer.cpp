// libFuzzer target for the install journal's reader: any bytes, as a planted journal could hold,
// against the rules that every journal it takes must keep.

#include "catalogue/LinuxRelease.h"
#include "products/ArchiveInstaller.h"
#include "products/BundleMark.h"
#include "products/Journal.h"

#include <cstdint>
#include <cstdlib>

namespace
{
    void require (bool condition)
    {
        if (! condition)
            std::abort();
    }

    const juce::File replacedRoot ("/home/user/.local/share/Vorlane Center/replaced");
    const juce::String ownStaging = juce::String ("vst3/") + vorcenter::ArchiveInstaller::stagingPrefix + "1";
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    using vorcenter::Journal;
    const auto reading = Journal::parse (data, size, { replacedRoot, ownStaging });

    require (reading.journal.has_value() == (reading.state == Journal::Reading::State::usable));
    require (reading.journal.has_value() || reading.problem.isNotEmpty());

    if (! reading.journal)
        return 0;

    const auto& journal = *reading.journal;
    require (Journal::isVersion (journal.version));
    require (vorcenter::BundleMark::isToken (journal.token));
    require (journal.stagings[0] == ownStaging);
    require (journal.replaced.isEmpty() || juce::File (journal.replaced).getParentDirectory() == replacedRoot);

    for (const auto& move : journal.moves)
    {
        // Every place it names stays in its format folder, by the catalogue's own rules.
        require (vorcenter::bundleFormat (move.format + "/" + move.inside) == move.format);
        require (! move.inside.startsWithChar ('/'));

        for (const auto& segment : juce::StringArray::fromTokens (move.inside, "/", ""))
            require (segment.isNotEmpty() && segment != "." && segment != "..");
        require (! move.foreign || journal.replaced.isNotEmpty());
    }

    // What it takes, it writes back the same.
    const auto text = journal.text();
    const auto again = Journal::parse (text.data(), text.size(), { replacedRoot, ownStaging });
    require (again.journal.has_value() && again.journal->text() == text);
    return 0;
}
