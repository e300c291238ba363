/*
 * Works out how much larger windows must be drawn than the framework already draws them. Two
 * parsers read what the desktop says, one from the binary XSETTINGS block and one from the X
 * resources text; wanted() picks between their results and limits the scale, and extraFactor()
 * divides it by the framework's own. Both parsers answer with no value where their input is
 * malformed or says nothing.
 */
#include "desktop/DisplayScale.h"

#include <cmath>

namespace vorcenter
{

    namespace
    {
        // A settings block is a few kilobytes; anything far larger is not one to trust.
        constexpr size_t largestSettings = 256 * 1024;
        constexpr juce::uint32 mostSettings = 4096;
        constexpr int largestResources = 1024 * 1024;

        // Reads the block front to back. Each read first checks the bytes left, and a failed one
        // leaves position where it was. position never passes size, so size - position can't wrap
        // around.
        class Reader
        {
        public:
            Reader (const void* d, size_t n) : data (static_cast<const juce::uint8*> (d)), size (n) {}

            bool bigEndian = false;

            bool skip (size_t n)
            {
                if (n > size - position)
                    return false;
                position += n;
                return true;
            }

            std::optional<juce::uint32> card32()
            {
                if (size - position < 4)
                    return {};
                const auto* p = data + position;
                position += 4;
                return bigEndian ? juce::ByteOrder::bigEndianInt (p) : juce::ByteOrder::littleEndianInt (p);
            }

            std::optional<juce::uint16> card16()
            {
                if (size - position < 2)
                    return {};
                const auto* p = data + position;
                position += 2;
                return bigEndian ? juce::ByteOrder::bigEndianShort (p) : juce::ByteOrder::littleEndianShort (p);
            }

            std::optional<juce::uint8> card8()
            {
                if (position >= size)
                    return {};
                return data[position++];
            }

            const char* here() const { return reinterpret_cast<const char*> (data + position); }

        private:
            const juce::uint8* data;
            size_t size, position = 0;
        };

        // Rounds up to a multiple of 4, as the block pads its strings: a length of 23 becomes 24,
        // and 24 stays 24.
        constexpr size_t padded (size_t n)
        {
            return (n + 3) & ~(size_t) 3;
        }
    } // namespace

    std::optional<int> DisplayScale::windowScalingFactorIn (const void* data, size_t size)
    {
        // The header alone takes 12 bytes: byte order, 3 unused, serial and count.
        if (data == nullptr || size < 12 || size > largestSettings)
            return {};

        Reader in (data, size);
        const auto order = in.card8();
        in.bigEndian = order == 1; // MSBFirst
        if (! in.skip (3) || ! in.card32())
            return {};

        const auto count = in.card32();
        if (! count || *count > mostSettings)
            return {};

        static const juce::String wantedName ("Gdk/WindowScalingFactor");

        for (juce::uint32 i = 0; i < *count; ++i)
        {
            const auto type = in.card8();
            const auto nameLength = (in.skip (1) ? in.card16() : std::nullopt);
            if (! type || ! nameLength)
                return {};

            // Only a pointer so far; the bytes are read once skip() has shown that the whole name
            // lies inside the block.
            const auto* name = in.here();
            if (! in.skip (padded (*nameLength)) || ! in.card32()) // the name, then its serial
                return {};

            const auto isWanted = wantedName == juce::String::fromUTF8 (name, (int) *nameLength);

            // Values of other settings have to be consumed too, since the next setting starts
            // where this value ends.
            switch (*type)
            {
                case 0: // integer
                {
                    const auto value = in.card32();
                    if (! value)
                        return {};
                    if (isWanted)
                    {
                        const auto v = (juce::int32) *value;
                        // The first integer setting of that name ends the search; 0 or a negative
                        // number counts as nothing said.
                        return v > 0 ? std::optional<int> (v) : std::nullopt;
                    }
                    break;
                }
                case 1: // string
                {
                    const auto length = in.card32();
                    if (! length || ! in.skip (padded (*length)))
                        return {};
                    break;
                }
                case 2: // colour
                    if (! in.skip (8))
                        return {};
                    break;
                default:
                    // An unknown type's value has no known length, so nothing after it can be
                    // found.
                    return {};
            }
        }

        return {};
    }

    std::optional<double> DisplayScale::xftDpiIn (const juce::String& resources)
    {
        if (resources.length() > largestResources)
            return {};

        std::optional<double> dpi;

        // xrdb writes one "name:\tvalue" a line; a later line wins, as in Xlib's own reading.
        for (const auto& line : juce::StringArray::fromLines (resources))
        {
            const auto name = line.upToFirstOccurrenceOf (":", false, false).trim();
            if (name != "Xft.dpi")
                continue;

            const auto value = line.fromFirstOccurrenceOf (":", false, false).trim();
            // Signs, exponents and units are refused. A refused line is passed over, so an earlier
            // good value stands.
            if (value.isEmpty() || ! value.containsOnly ("0123456789."))
                continue;

            const auto v = value.getDoubleValue();
            if (std::isfinite (v) && v > 0.0)
                dpi = v;
        }

        return dpi;
    }

    std::optional<double> DisplayScale::wanted (const Settings& settings)
    {
        std::optional<double> scale;

        // The window factor wins even when it is 1 and the dpi asks for more. A dpi of 96 is scale
        // 1, so 144 gives 1.5, and 72 gives 0.75, which the limit below raises to 1.
        if (settings.windowScalingFactor)
            scale = (double) *settings.windowScalingFactor;
        else if (settings.xftDpi)
            scale = *settings.xftDpi / 96.0;

        if (scale)
            scale = juce::jlimit (smallest, largest, *scale);

        return scale;
    }

    double DisplayScale::extraFactor (const Settings& settings, double frameworkScale)
    {
        const auto scale = wanted (settings);

        // The negated comparison catches a NaN framework scale as well as 0 and below.
        if (! scale || ! (frameworkScale > 0.0) || std::abs (*scale - frameworkScale) < 1.0e-3)
            return 1.0;

        // A wanted 3 on a framework scale of 2 leaves 1.5 to lay over it.
        return *scale / frameworkScale;
    }
} // namespace vorcenter
