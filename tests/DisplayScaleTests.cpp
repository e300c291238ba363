/*
 * Checks how the desktop scale is worked out from a binary XSETTINGS block and from the X resource
 * string. SettingsBlock builds such a block byte by byte, factorIn hands it to the parser, and the
 * first two tests look at what comes back for whole and for damaged blocks. The resource test
 * feeds plain text to the Xft.dpi reader. The last test skips parsing and gives values already
 * read, with the framework's own scale, to the function that returns the extra factor.
 */
#include "desktop/DisplayScale.h"

#include <gtest/gtest.h>

#include <vector>

namespace vorcenter
{

    namespace
    {
        // An _XSETTINGS_SETTINGS block as a settings daemon writes it, in either byte order.
        class SettingsBlock
        {
        public:
            explicit SettingsBlock (bool bigEndian = false) : big (bigEndian)
            {
                // Twelve bytes stand before the first setting: byte order and padding at 0 to 3,
                // serial at 4, count at 8. setCount and the tests that patch bytes by index rely
                // on this layout.
                bytes = { (juce::uint8) (big ? 1 : 0), 0, 0, 0 };
                card32 (7); // serial
                card32 (0); // count, filled in as settings are added
            }

            SettingsBlock& integer (const std::string& name, juce::int32 value)
            {
                header (0, name);
                card32 ((juce::uint32) value);
                return *this;
            }

            SettingsBlock& string (const std::string& name, const std::string& value)
            {
                // The length written is that of the bare value, while text pads what follows:
                // "Adwaita" claims 7 bytes and takes up 8.
                header (1, name);
                card32 ((juce::uint32) value.size());
                text (value);
                return *this;
            }

            SettingsBlock& colour (const std::string& name)
            {
                header (2, name);
                for (int i = 0; i < 8; ++i)
                    bytes.push_back (0xff);
                return *this;
            }

            // Claims more settings than there are.
            SettingsBlock& claiming (juce::uint32 claimed)
            {
                // Leaves the private count alone, so this has to be the last call in a chain: a
                // setting added later writes the true number back.
                setCount (claimed);
                return *this;
            }

            std::vector<juce::uint8> bytes;

        private:
            bool big;
            juce::uint32 count = 0;

            void card32 (juce::uint32 v)
            {
                for (int i = 0; i < 4; ++i)
                    bytes.push_back ((juce::uint8) (big ? v >> (24 - 8 * i) : v >> (8 * i)));
            }

            void card16 (juce::uint16 v)
            {
                bytes.push_back ((juce::uint8) (big ? v >> 8 : v));
                bytes.push_back ((juce::uint8) (big ? v : v >> 8));
            }

            void text (const std::string& s)
            {
                bytes.insert (bytes.end(), s.begin(), s.end());
                // Pads by the length of the whole block, which equals padding the string because
                // each string starts on a multiple of four. The 13 bytes of "Net/ThemeName" grow
                // to 16.
                while (bytes.size() % 4 != 0)
                    bytes.push_back (0);
            }

            void header (juce::uint8 type, const std::string& name)
            {
                bytes.push_back (type);
                bytes.push_back (0);
                card16 ((juce::uint16) name.size());
                text (name);
                card32 (3); // last-change serial
                setCount (++count);
            }

            void setCount (juce::uint32 n)
            {
                const auto saved = bytes;
                // Cuts the block back to the eight bytes ahead of the count, appends the new count
                // in the block's byte order and puts back everything from byte 12 on.
                bytes.resize (8);
                card32 (n);
                bytes.insert (bytes.end(), saved.begin() + 12, saved.end());
            }
        };

        std::optional<int> factorIn (const SettingsBlock& block)
        {
            return DisplayScale::windowScalingFactorIn (block.bytes.data(), block.bytes.size());
        }
    } // namespace

    TEST (XSettings, FindsTheWindowScalingFactorAmongOtherSettingsInEitherByteOrder)
    {
        for (const auto big : { false, true })
        {
            SCOPED_TRACE (big ? "big-endian" : "little-endian");
            SettingsBlock gnome (big);
            // The wanted setting stands fourth, behind a string, a colour and an integer, so the
            // parser must step over each kind of value by its right size to reach it.
            gnome.string ("Net/ThemeName", "Adwaita")
                .colour ("Gtk/Colour")
                .integer ("Xft/DPI", 196608)
                .integer ("Gdk/WindowScalingFactor", 2)
                .integer ("Gdk/UnscaledDPI", 98304);
            EXPECT_EQ (factorIn (gnome), 2);

            SettingsBlock withoutIt (big);
            withoutIt.string ("Net/ThemeName", "Adwaita").integer ("Xft/DPI", 196608);
            EXPECT_FALSE (factorIn (withoutIt).has_value());
        }
    }

    TEST (XSettings, BrokenOrHostileBlocksSayNothing)
    {
        SettingsBlock good;
        good.string ("Net/ThemeName", "Adwaita").integer ("Gdk/WindowScalingFactor", 3);
        ASSERT_EQ (factorIn (good), 3);

        // Cut anywhere before the value: nothing is read past the end.
        for (size_t cut = 0; cut + 4 <= good.bytes.size(); ++cut)
        {
            // The whole block is 84 bytes and its last four hold the factor, so the longest cut,
            // 80, still has the setting's name but none of its value.
            auto bytes = good.bytes;
            bytes.resize (cut);
            EXPECT_FALSE (DisplayScale::windowScalingFactorIn (bytes.data(), bytes.size()).has_value()) << cut;
        }

        SettingsBlock zero, negative, unknownType, tooMany, longString;
        zero.integer ("Gdk/WindowScalingFactor", 0);
        negative.integer ("Gdk/WindowScalingFactor", -2);
        EXPECT_FALSE (factorIn (zero).has_value());
        EXPECT_FALSE (factorIn (negative).has_value());

        // A string whose length runs past the end, a type that does not exist, a count in the millions.
        longString.string ("Net/ThemeName", "Adwaita").integer ("Gdk/WindowScalingFactor", 2);
        // The first setting starts at 12: four bytes of header, the name padded to 16 and a
        // four-byte serial put the length at 36. All bits set makes 4294967295, which wraps to 0
        // if rounded up to four in 32 bits.
        for (size_t i = 36; i < 40; ++i) // the theme name's length
            longString.bytes[i] = 0xff;
        EXPECT_FALSE (factorIn (longString).has_value());

        unknownType.integer ("Gdk/WindowScalingFactor", 2);
        // Byte 12 is the type of the first setting; without a known type there is no telling how
        // long its value is.
        unknownType.bytes[12] = 7;
        EXPECT_FALSE (factorIn (unknownType).has_value());

        tooMany.integer ("Gdk/WindowScalingFactor", 2).claiming (5'000'000);
        EXPECT_FALSE (factorIn (tooMany).has_value());

        EXPECT_FALSE (DisplayScale::windowScalingFactorIn (nullptr, 0).has_value());
    }

    TEST (XResources, ReadsXftDpiAsXrdbWritesIt)
    {
        struct Case
        {
            const char* resources;
            std::optional<double> dpi;
        };

        const Case cases[] = {
            { "Xft.dpi:\t192\n", 192.0 },
            { "Xcursor.size:\t24\nXft.antialias:\t1\nXft.dpi:\t144\nXft.hinting:\t1\n", 144.0 },
            { "Xft.dpi: 120.5", 120.5 },
            { "Xft.dpi:\t96\nXft.dpi:\t192\n", 192.0 }, // the later line wins
            { "Xft.dpix:\t192\n", std::nullopt },
            { "Xcursor.size:\t24\n", std::nullopt },
            { "Xft.dpi:\t\n", std::nullopt },
            { "Xft.dpi:\t-96\n", std::nullopt },
            { "Xft.dpi:\t1e9\n", std::nullopt },
            { "Xft.dpi:\t0\n", std::nullopt },
            { "", std::nullopt },
        };

        for (const auto& c : cases)
            EXPECT_EQ (DisplayScale::xftDpiIn (c.resources), c.dpi) << c.resources;

        // A property far larger than any desktop writes is not read at all.
        const auto huge = juce::String::repeatedString ("Some.resource:\tvalue\n", 60000) + "Xft.dpi:\t192\n";
        // The filler is 21 characters a line, 1,260,000 in all, and the good line at the end would
        // give 192 if the text were read.
        EXPECT_FALSE (DisplayScale::xftDpiIn (huge).has_value());
    }

    TEST (DesktopScale, XSettingsWinsThenXftDpiAndTheFrameworkKeepsWhatItHas)
    {
        using Settings = DisplayScale::Settings;

        struct Case
        {
            const char* what;
            Settings settings;
            double framework, extra;
        };

        // The rows fit one rule: take the XSETTINGS factor, else Xft.dpi over 96, at least 1, and
        // divide by what the framework applies already. So 144 gives 1.5, and with the framework
        // at 2 the extra factor is 0.75. With neither setting the result is 1 whatever the
        // framework has.
        const Case cases[] = {
            { "nothing asked", {}, 1.0, 1.0 },
            { "nothing asked, the framework found 2 itself", {}, 2.0, 1.0 },
            { "Xft.dpi 192 alone", { std::nullopt, 192.0 }, 1.0, 2.0 },
            { "Xft.dpi 144 alone", { std::nullopt, 144.0 }, 1.0, 1.5 },
            { "Xft.dpi 96", { std::nullopt, 96.0 }, 1.0, 1.0 },
            { "XSETTINGS 2, as the framework read it", { 2, 192.0 }, 2.0, 1.0 },
            { "XSETTINGS 2 where the framework did not read it", { 2, std::nullopt }, 1.0, 2.0 },
            { "XSETTINGS 1 and large text (Xft.dpi 192)", { 1, 192.0 }, 1.0, 1.0 },
            { "Xft.dpi 192 where the framework guessed 2 from the screen", { std::nullopt, 192.0 }, 2.0, 1.0 },
            { "Xft.dpi 144 where the framework guessed 2 from the screen", { std::nullopt, 144.0 }, 2.0, 0.75 },
            { "Xft.dpi far too large", { std::nullopt, 9600.0 }, 1.0, DisplayScale::largest },
            { "Xft.dpi below 96", { std::nullopt, 48.0 }, 1.0, 1.0 },
            { "XSETTINGS far too large", { 40, std::nullopt }, 1.0, DisplayScale::largest },
        };

        for (const auto& c : cases)
            EXPECT_DOUBLE_EQ (DisplayScale::extraFactor (c.settings, c.framework), c.extra) << c.what;
    }
} // namespace vorcenter
