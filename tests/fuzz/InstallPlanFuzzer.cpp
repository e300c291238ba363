// libFuzzer target for the install plan: a bundle list and a run of archive entries, all made up,
// against the rules that every place it answers must keep.
//
// Input: bundle paths, one a line, up to a blank line; then entries, each a type byte, two mode
// bytes, and a path and a link target, each ended by a zero byte.

#include "products/InstallPlan.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{
    void require (bool condition)
    {
        if (! condition)
            std::abort();
    }

    // What a written place must be: below its bundle (or a folder on the way to it), by plain names.
    void check (const vorcenter::InstallPlan& plan, const vorcenter::InstallPlan::Destination& placed)
    {
        using Kind = vorcenter::InstallPlan::Destination::Kind;

        if (placed.kind == Kind::refuse)
            return;

        require (placed.bundle >= 0 && placed.bundle < (int) plan.getBundles().size());
        require ((placed.mode & ~0755u) == 0 && (placed.mode & 0600u) == 0600u);

        if (placed.kind == Kind::skip)
            return;

        const auto& bundle = plan.getBundles()[(size_t) placed.bundle];
        const auto& inside = placed.inside;
        require (inside.isNotEmpty() && ! inside.startsWith ("/") && ! inside.endsWith ("/"));
        require (! inside.contains ("//"));

        for (const auto& segment : juce::StringArray::fromTokens (inside, "/", ""))
            require (segment.isNotEmpty() && segment != "." && segment != "..");

        require (inside == bundle.inside || inside.startsWith (bundle.inside + "/")
                 || bundle.inside.startsWith (inside + "/"));
    }
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const std::string input (reinterpret_cast<const char*> (data), size);
    const auto blank = input.find ("\n\n");
    const auto listText = input.substr (0, blank == std::string::npos ? input.size() : blank);

    // The catalogue's reader hands over well-formed UTF-8 only; archive entries may be anything.
    if (! juce::CharPointer_UTF8::isValidString (listText.data(), (int) listText.size()))
        return 0;

    juce::StringArray bundles;
    bundles.addLines (juce::String::fromUTF8 (listText.data(), (int) listText.size()));
    auto plan = vorcenter::InstallPlan::forBundles (bundles);

    if (! plan || blank == std::string::npos)
        return 0;

    size_t at = blank + 2;

    while (at + 3 <= input.size())
    {
        vorcenter::InstallPlan::Entry entry;
        entry.type = (vorcenter::InstallPlan::Type) ((uint8_t) input[at] % 4);
        entry.hardLink = ((uint8_t) input[at] & 0x80) != 0;
        entry.mode = (unsigned int) (((uint8_t) input[at + 1] << 8) | (uint8_t) input[at + 2]) & 07777;
        at += 3;

        const auto pathEnd = input.find ('\0', at);
        const auto path = input.substr (at, pathEnd == std::string::npos ? std::string::npos : pathEnd - at);
        at = pathEnd == std::string::npos ? input.size() : pathEnd + 1;

        const auto targetEnd = input.find ('\0', at);
        const auto target = input.substr (at, targetEnd == std::string::npos ? std::string::npos : targetEnd - at);
        at = targetEnd == std::string::npos ? input.size() : targetEnd + 1;

        entry.path = path.c_str();
        entry.linkTarget = target.c_str();
        check (*plan, plan->place (entry));
    }

    return 0;
}
