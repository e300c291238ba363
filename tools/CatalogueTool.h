#pragma once

#include <juce_core/juce_core.h>

#include <ostream>

namespace vorcenter
{

    // vorlane-catalogue: the maker's side of the catalogue. It checks a catalogue with the application's
    // own reader, fills in package digests, makes the signing key and signs the catalogue.
    class CatalogueTool
    {
    public:
        // Exit statuses.
        static constexpr int succeeded = 0, failed = 1, misused = 2;

        // Runs one command line (without the program's name) and returns its exit status.
        static int run (const juce::StringArray& arguments, std::ostream& out, std::ostream& err);

    private:
        CatalogueTool() = delete;
    };
} // namespace vorcenter
