// libFuzzer target for a release's file list: a bundle list and the list's bytes, all made up,
// against the rules that every list the reader takes must keep.
//
// Input: bundle paths, one a line, up to a blank line; then the list's bytes.

#include "products/FileList.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{
    void require (bool condition)
    {
        if (! condition)
            std::abort();
    }

    void check (const vorcenter::FileList& list)
    {
        using Type = vorcenter::FileList::Type;
        const char* previous = nullptr;

        for (const auto& e : list.entries)
        {
            // In byte order, each once, inside its bundle by plain names.
            require (previous == nullptr || std::strcmp (previous, e.path.toRawUTF8()) < 0);
            previous = e.path.toRawUTF8();

            require (e.bundle >= 0 && e.bundle < list.bundles.size());
            const auto& bundle = list.bundles[e.bundle];
            require (e.path == bundle || e.path.startsWith (bundle + "/"));
            require (e.path == bundle.upToFirstOccurrenceOf ("/", true, false) + e.inside);

            for (const auto& segment : juce::StringArray::fromTokens (e.path, "/", ""))
                require (segment.isNotEmpty() && segment != "." && segment != "..");

            require ((e.writtenMode & ~0755u) == 0);
            require (e.type == Type::link || (e.writtenMode & 0600u) == 0600u);
            require (e.type != Type::link || (e.target.isNotEmpty() && ! e.target.startsWith ("/")));

            if (e.type == Type::file)
            {
                require (vorcenter::FileList::isDigest (e.file.sha256)
                         && vorcenter::FileList::isDigest (e.copy.sha256));
                require (e.file.size >= 0 && e.copy.size > 0);

                for (const auto& p : e.patches)
                    require (p.from != e.file.sha256 && p.blob.size > 0);
            }
        }

        // What the maker's tool would write of it reads back the same.
        const auto written = list.toJson();
        juce::String problem;
        const auto again = vorcenter::FileList::read (written.data(), written.size(), list.bundles, problem);
        require (again.has_value() && again->toJson() == written);
    }
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const std::string input (reinterpret_cast<const char*> (data), size);
    const auto blank = input.find ("\n\n");

    if (blank == std::string::npos)
        return 0;

    // The catalogue's reader hands over well-formed UTF-8 only.
    const auto listText = input.substr (0, blank);

    if (! juce::CharPointer_UTF8::isValidString (listText.data(), (int) listText.size()))
        return 0;

    juce::StringArray bundles;
    bundles.addLines (juce::String::fromUTF8 (listText.data(), (int) listText.size()));

    juce::String problem;
    const auto list = vorcenter::FileList::read (input.data() + blank + 2, input.size() - blank - 2, bundles, problem);

    if (list)
        check (*list);
    else
        require (problem.isNotEmpty());

    return 0;
}
