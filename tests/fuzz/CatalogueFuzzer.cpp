#include "catalogue/Manifest.h"
#include "products/Versions.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace
{
    void require (bool condition)
    {
        if (! condition)
            std::abort();
    }

    void checkCompare (const juce::String& a, const juce::String& b)
    {
        const auto ab = vorcenter::versionCompare (a, b);
        require (ab >= -1 && ab <= 1);
        require (vorcenter::versionCompare (b, a) == -ab);
        require (vorcenter::versionCompare (a, a) == 0);
    }
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    // Bytes become text the way a downloaded catalogue or a read file does: through a stream, whose
    // buffer has room behind the data (String::createStringFromData reads one byte past a lone BOM).
    juce::MemoryInputStream input (data, size, false);
    const auto text = input.readEntireStreamAsString();

    const auto manifest = vorcenter::parseManifest (text);
    require (manifest.ok == ! manifest.products.empty());

    for (const auto& product : manifest.products)
    {
        require (product.id.isNotEmpty() && product.version.isNotEmpty());
        require (product.pkgSha256 == product.pkgSha256.toLowerCase());
        require (product.demoSha256 == product.demoSha256.toLowerCase());
        checkCompare (product.version, manifest.products.front().version);
    }

    vorcenter::versionFromPlist (text);

    const auto half = text.length() / 2;
    checkCompare (text.substring (0, half), text.substring (half));
    return 0;
}
