/*
 * Checks what a product card says, offers and paints as the installed version and the catalogue's
 * version differ. The table-driven test writes an Info.plist into a temporary home, lets
 * InstalledProbe look for it and hands the answer to the card; the other tests give the card its
 * installed copy directly or none at all. The temporary home therefore comes first in each test,
 * before anything is installed, probed or built. Layout is compared by exact rectangles, while
 * painting goes to an image of the card's size and is judged by the colour and reach of its ink.
 */
#include "CardTesting.h"
#include "PixelTesting.h"
#include "TestSupport.h"
#include "products/InstalledProbe.h"
#include "screen/ProductCard.h"
#include "style/CenterLnF.h"
#include "style/Fonts.h"

#include <gtest/gtest.h>

namespace vorcenter
{

    using testing_support::TempHome;

    namespace
    {
        // Installs a bundle with the given version in the (temporary) home Library.
        void installInHome (const juce::File& home, const juce::String& bundle, const juce::String& version)
        {
            // For Echo.vst3 the file lands in
            // Library/Audio/Plug-Ins/VST3/Echo.vst3/Contents/Info.plist under home. The folders
            // are made first, because writing text to a juce::File does not make them.
            auto plist = home.getChildFile ("Library").getChildFile (bundle).getChildFile ("Contents/Info.plist");
            plist.getParentDirectory().createDirectory();
            plist.replaceWithText ("<?xml version=\"1.0\"?>\n<plist version=\"1.0\"><dict>\n"
                                   "<key>CFBundleShortVersionString</key>\n<string>"
                                   + version + "</string>\n</dict></plist>\n");
        }

        Product productWith (const juce::String& version,
                             bool pkg,
                             bool demo,
                             const juce::String& bundle = "Audio/Plug-Ins/VST3/Echo.vst3")
        {
            Product p;
            p.id = "echo";
            p.name = "Echo";
            p.tagline = "tape delay";
            p.version = version;
            p.bundle = bundle;
            // A download without a url is one the product does not offer. Without a package the
            // card still says INSTALL or UPDATE, but with the button disabled, as two of the
            // situations below show.
            if (pkg)
                p.downloads.package.url = "http://127.0.0.1:9/echo.deb";
            if (demo)
                p.downloads.demo.url = "http://127.0.0.1:9/echo-demo.deb";
            p.downloads.uninstaller.url = "http://127.0.0.1:9/uninstall-echo.command"; // so that "remove" can show
            return p;
        }

        // One row of the table: the fields down to bundle are the input, the rest is what the card
        // must show for it. Rows are filled by position, so a field added or moved here shifts the
        // values in every row.
        struct Situation
        {
            const char* what;
            const char* installed; // nullptr: not installed
            const char* catalogue;
            bool pkg, demo;
            // The bundle the product names, empty in the last row. The installed copy is written
            // under echo whatever stands here, so a row can have files on disk that its product
            // does not claim.
            const char* bundle;
            // what the user sees
            const char* statusLine;
            const char* action;
            const char* style;
            // True in the table just where a package is offered and the version is due; the button
            // itself stays visible in every row.
            bool actionEnabled;
            // The value before the platform is considered; the test masks it on Linux. No row sets
            // both this and demoVisible, which matters because the two buttons share one
            // rectangle.
            bool removeVisible;
            bool demoVisible;
            // Also true when nothing is installed, not just for an older version.
            bool due;
        };

        // Failure messages name the situation rather than dumping its bytes.
        void PrintTo (const Situation& s, std::ostream* os)
        {
            *os << s.what;
        }

        const char* const echo = "Audio/Plug-Ins/VST3/Echo.vst3";
    } // namespace

    class CardSituations : public ::testing::TestWithParam<Situation>
    {};

    TEST_P (CardSituations, ShowTheRightActionAndButtons)
    {
        const auto& s = GetParam();
        // Made first and kept to the end of the body, so that the plist is written to and looked
        // for in a throwaway home.
        TempHome home;
        if (s.installed != nullptr)
            installInHome (home.get(), echo, s.installed);

        Fonts fonts;
        const auto product = productWith (s.catalogue, s.pkg, s.demo, s.bundle);
        // The probe has to run after installInHome: it looks here, and the card is given what it
        // found.
        testing_support::ModelCard card (fonts, product, InstalledProbe::lookOnThisSystem (product));
        card.setSize (448, 74);

        EXPECT_EQ (card.statusLine(), s.statusLine);
        EXPECT_EQ (card.isDue(), s.due);
        EXPECT_EQ (card.getActionButton().getButtonText(), s.action);
        EXPECT_EQ (card.getActionButton().getProperties()["style"].toString(), s.style);
        EXPECT_EQ (card.getActionButton().isEnabled(), s.actionEnabled);
        EXPECT_TRUE (card.getActionButton().isVisible());
        // A product without a Linux build has no uninstaller on Linux.
        EXPECT_EQ (card.getRemoveButton().isVisible(), s.removeVisible && ! testing_support::onLinux);
        EXPECT_EQ (card.getDemoButton().isVisible(), s.demoVisible);
        EXPECT_FALSE (card.getProgressBar().isVisible());
        EXPECT_FALSE (card.isDownloading());
    }

    // The later rows pin down how versions compare: 1.5 is ahead of 1.4.0 and so not due, and 1.4
    // equals 1.4.0, a missing part counting as zero. In the last row a plist with 1.4.0 is on
    // disk, yet the product names no bundle, so the card must offer INSTALL.
    INSTANTIATE_TEST_SUITE_P (
        ProductCard,
        CardSituations,
        ::testing::Values (Situation { "not installed, package and demo", nullptr, "1.4.0", true, true, echo,
                                       "not installed", "INSTALL", "solid", true, false, true, true },
                           Situation { "not installed, no package, no demo", nullptr, "1.4.0", false, false, echo,
                                       "not installed", "INSTALL", "solid", false, false, false, true },
                           Situation { "update due", "1.3.2", "1.4.0", true, true, echo, "1.3.2  >  1.4.0", "UPDATE",
                                       "solid", true, true, false, true },
                           Situation { "update due, no package", "1.3.2", "1.4.0", false, false, echo,
                                       "1.3.2  >  1.4.0", "UPDATE", "solid", false, true, false, true },
                           Situation { "up to date", "1.4.0", "1.4.0", true, true, echo, "1.4.0", "UP TO DATE", "ghost",
                                       false, true, false, false },
                           Situation { "newer than the catalogue", "1.5", "1.4.0", true, false, echo, "1.5",
                                       "UP TO DATE", "ghost", false, true, false, false },
                           Situation { "same version written longer", "1.4", "1.4.0", true, false, echo, "1.4",
                                       "UP TO DATE", "ghost", false, true, false, false },
                           Situation { "no bundle is never installed", "1.4.0", "1.4.0", true, true, "",
                                       "not installed", "INSTALL", "solid", true, false, true, true }),
        [] (const ::testing::TestParamInfo<Situation>& param)
        {
            // GoogleTest takes only letters, digits and underscores in these names and wants each
            // one unique. "not installed, package and demo" loses its comma and becomes
            // not_installed_package_and_demo. Two descriptions that differ only in digits,
            // capitals or punctuation would end up as the same name.
            return juce::String (param.param.what)
                .retainCharacters ("abcdefghijklmnopqrstuvwxyz ")
                .replaceCharacter (' ', '_')
                .toStdString();
        });

    TEST (ProductCardTest, RefreshActionFollowsTheInstalledVersion)
    {
        TempHome home;
        Fonts fonts;
        testing_support::ModelCard card (fonts, productWith ("2.0", true, true));
        ASSERT_EQ (card.getActionButton().getButtonText(), "INSTALL");

        // The same card has to change in place, without being built again. With 1.0 against the
        // catalogue's 2.0 an update is due, and the demo button goes although the product offers a
        // demo.
        card.setInstalled ({ "1.0" });
        EXPECT_EQ (card.getActionButton().getButtonText(), "UPDATE");
        EXPECT_EQ (card.getRemoveButton().isVisible(), ! testing_support::onLinux);
        EXPECT_FALSE (card.getDemoButton().isVisible());

        card.setInstalled ({ "2.0" });
        EXPECT_EQ (card.getActionButton().getButtonText(), "UP TO DATE");
        EXPECT_EQ (card.getActionButton().getProperties()["style"].toString(), "ghost");
        EXPECT_FALSE (card.getActionButton().isEnabled());
    }

    TEST (ProductCardTest, LayoutIsAColumnAtTheRightEdge)
    {
        TempHome home;
        Fonts fonts;
        testing_support::ModelCard card (fonts, productWith ("1", true, true));
        card.setSize (448, 74);

        // The column is 112 wide and starts at 336, so it ends at 448, the card's own width. The
        // bar fills 48 to 58 and cancel follows from 58 to 74, the bottom edge. Remove and demo
        // take 46 to 62 and so overlap both, which works only while they are hidden during a
        // download.
        EXPECT_EQ (card.getActionButton().getBounds(), juce::Rectangle<int> (336, 12, 112, 30));
        EXPECT_EQ (card.getProgressBar().getBounds(), juce::Rectangle<int> (336, 48, 112, 10));
        EXPECT_EQ (card.getRemoveButton().getBounds(), juce::Rectangle<int> (336, 46, 112, 16));
        EXPECT_EQ (card.getDemoButton().getBounds(), juce::Rectangle<int> (336, 46, 112, 16));
        EXPECT_EQ (card.getCancelButton().getBounds(), juce::Rectangle<int> (336, 58, 112, 16));
        EXPECT_EQ (card.getRemoveButton().getButtonText(), "remove");
        EXPECT_EQ (card.getDemoButton().getButtonText(), "try the demo");
        EXPECT_EQ (card.getRemoveButton().getProperties()["style"].toString(), "text");
        EXPECT_EQ (card.getDemoButton().getProperties()["style"].toString(), "text");
        EXPECT_EQ (card.getCancelButton().getButtonText(), "cancel");
        EXPECT_EQ (card.getCancelButton().getProperties()["style"].toString(), "text");
        EXPECT_FALSE (card.getCancelButton().isVisible());
    }

    namespace
    {
        // Calling paint directly draws the card's own text and leaves out its child buttons, so
        // their ink can't disturb the measurements.
        juce::Image paintCard (ProductCard& card)
        {
            auto image = pixels::deepImage (448, 74);
            juce::Graphics g (image);
            card.paint (g);
            return image;
        }
    } // namespace

    TEST (ProductCardPainting, StatusLineIsBrightBoldWhenDueAndDimOtherwise)
    {
        TempHome home;
        Fonts fonts;

        // Both cards have 1.4.0 installed; just the catalogue's version differs, so a change in
        // the status line's colour comes from being due.
        testing_support::ModelCard current (fonts, productWith ("1.4.0", true, false), InstalledCopy { "1.4.0" });
        testing_support::ModelCard due (fonts, productWith ("2.0", true, false), InstalledCopy { "1.4.0" });
        current.setSize (448, 74);
        due.setSize (448, 74);

        // Rows 36 to 50 lie between the name's box, which ends at 34, and the tagline's, which
        // starts at 54. A box that reached into either would pick up their colours instead.
        const auto statusBox = juce::Rectangle<int> (2, 36, 240, 14);
        const auto dim = pixels::strongestAgainst (paintCard (current), statusBox, Palette::deep);
        const auto bright = pixels::strongestAgainst (paintCard (due), statusBox, Palette::deep);
        EXPECT_TRUE (pixels::near (dim, pixels::creamOver (0.45f), 6)) << pixels::describe (dim);
        EXPECT_TRUE (pixels::near (bright, pixels::creamOver (0.85f), 6)) << pixels::describe (bright);

        // The name in full cream, the tagline at 0.4.
        const auto name = pixels::strongestAgainst (paintCard (due), { 0, 8, 220, 26 }, Palette::deep);
        EXPECT_TRUE (pixels::near (name, Palette::cream, 6)) << pixels::describe (name);
        const auto tagline = pixels::strongestAgainst (paintCard (due), { 2, 54, 444, 13 }, Palette::deep);
        EXPECT_TRUE (pixels::near (tagline, pixels::creamOver (0.4f), 6)) << pixels::describe (tagline);
    }

    TEST (ProductCardPainting, LongNameIsCutWithin220Pixels)
    {
        TempHome home;
        Fonts fonts;
        auto product = productWith ("1", false, false);
        product.name = "An Extraordinarily Long Product Name";
        // 130 characters, meant to overrun the full width just as the name overruns its 220
        // pixels.
        product.tagline = juce::String::repeatedString ("long tagline ", 10);
        testing_support::ModelCard card (fonts, product);
        card.setSize (448, 74);

        const auto image = paintCard (card);
        // Looks across the whole width but only at the top 35 rows, so ink of the name beyond 220
        // would be found, while the longer lines below don't count.
        EXPECT_LE (pixels::inkBounds (image, { 0, 0, 448, 35 }, Palette::deep).getRight(), 220);
        // The third line may use the card's full width less 4, and no more.
        const auto third = pixels::inkBounds (image, { 0, 52, 448, 18 }, Palette::deep);
        // Reaching past 300 shows that the name's limit of 220 is not applied to this line as
        // well.
        EXPECT_GT (third.getRight(), 300);
        EXPECT_LE (third.getRight(), 444);
    }
} // namespace vorcenter
