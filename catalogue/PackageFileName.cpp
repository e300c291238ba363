#include "catalogue/PackageFileName.h"

namespace vorcenter
{
    juce::String packageFileName (const Product& p, const juce::String& address, bool demo)
    {
        auto name = juce::URL (address).getFileName();

        if (name.isEmpty())
            name = p.id + (demo ? juce::String ("-Demo") : "-" + p.version) + ".pkg";

        // The catalogue is not trusted to name files outside the work folder.
        const auto onlyDots = name.containsOnly (".");
        if (onlyDots || name.startsWithChar ('~') || name.containsChar ('/'))
            return {};

        return name;
    }
} // namespace vorcenter
