/*
 * Drives a real MainComponent from the test's own message thread and checks its layout, painting,
 * catalogue fetching, update queue, information panel and manual button. A catalogue reaches a
 * screen in one of two ways: handed straight to applyCatalogue, or published in a Site folder and
 * fetched over HTTP from a local server. The first fetch starts in the constructor and its outcome
 * arrives through the message loop, so a test that needs it pumps until settled() is true before
 * it looks at status or cards. Looks at installed copies come back separately from the fetch and
 * are waited for on their own. Temporary homes and servers are declared ahead of the screen, so
 * that they outlive it.
 */
#include "PixelTesting.h"
#if JUCE_LINUX
#include "TestArchives.h"
#endif
#include "TestMessageLoop.h"
#include "TestSupport.h"
#include "net/Sha256.h"
#include "screen/MainComponent.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace vorcenter
{

    using testing_support::HttpTestServer;
    using testing_support::pumpFor;
    using testing_support::pumpUntil;
    using testing_support::readRecordedCalls;
    using testing_support::ScopedPathPrefix;
    using testing_support::TempFolder;
    using testing_support::TempHome;
    using testing_support::unusedPort;
    using testing_support::writeRecordingTool;

    using testing_support::threadCount;

    namespace
    {
        // A catalogue of n products "p0".."p(n-1)", each with one note, and one news item.
        juce::String catalogueOf (int n, const juce::String& versionPrefix = "1.0.")
        {
            juce::Array<juce::var> products;
            for (int i = 0; i < n; ++i)
            {
                // The raw pointers made here are not leaked: a juce::var holds a DynamicObject by
                // reference count, and the last var to let go deletes it.
                auto* p = new juce::DynamicObject();
                p->setProperty ("id", "p" + juce::String (i));
                p->setProperty ("name", "Product " + juce::String (i));
                // The index is the last part of the version: with the default prefix p2 is at
                // 1.0.2, and with "2.0." p0 is at 2.0.0.
                p->setProperty ("version", versionPrefix + juce::String (i));
                p->setProperty ("bundle", "Audio/Plug-Ins/VST3/P" + juce::String (i) + ".vst3");
                auto* note = new juce::DynamicObject();
                note->setProperty ("version", versionPrefix + juce::String (i));
                note->setProperty ("text", "note " + juce::String (i));
                p->setProperty ("notes", juce::Array<juce::var> { juce::var (note) });
                products.add (juce::var (p));
            }

            auto* news = new juce::DynamicObject();
            news->setProperty ("date", "12 May");
            news->setProperty ("title", "Echo 1.4");
            news->setProperty ("body", "Out now.");

            auto* root = new juce::DynamicObject();
            root->setProperty ("schema", 1);
            root->setProperty ("products", products);
            root->setProperty ("news", juce::Array<juce::var> { juce::var (news) });
            return juce::JSON::toString (juce::var (root));
        }

        // Nothing listens there, so the start-up fetch ends offline at once.
        juce::String deadSite()
        {
            return "http://127.0.0.1:" + juce::String (unusedPort());
        }

        // Complete status texts, compared exactly. Together with "checking..." they are the three
        // texts the status line takes in these tests.
        const juce::String offline = "offline - press refresh to try again";
        const juce::String upToDate = "up to date with vorlane";

        // A site folder served by a real HTTP server.
        struct Site
        {
            // The server is built from the folder's path, which works because root is declared
            // first and so exists by then.
            Site() : server (std::make_unique<HttpTestServer> (root.get())) {}

            // May be called again while a screen is alive: the text is replaced in place, and the
            // next fetch to read the file gets the new one.
            void publish (const juce::String& catalogue) const
            {
                // The path the screen asks for below the site's address; a test further down
                // checks the request itself.
                auto file = root.get().getChildFile ("center/manifest.json");
                file.getParentDirectory().createDirectory();
                file.replaceWithText (catalogue);
            }

            // Takes the catalogue away but leaves the server running, so a fetch still gets an
            // answer, just not a catalogue. Resetting server is the other kind of failure, where
            // nobody answers.
            void withdraw() const { root.get().getChildFile ("center/manifest.json").deleteFile(); }

            // Needs a live server: after server.reset() this would go through a null pointer, so
            // take the address before breaking the site.
            juce::String url() const { return server->url (""); }

            // Members are destroyed in reverse order, so the server is gone before the folder it
            // serves.
            TempFolder root;
            std::unique_ptr<HttpTestServer> server;
        };

        // True after success and after failure alike, so callers check the status text as well.
        // refresh() puts "checking..." back before it returns, so a wait that follows it cannot be
        // satisfied by the previous outcome. It says nothing about the looks at installed copies.
        bool settled (const MainComponent& screen)
        {
            return screen.getStatus() != "checking...";
        }

    } // namespace

    //==============================================================================
    TEST (MainScreenLayout, WithoutCards)
    {
        TempHome home;
        MainComponent screen (deadSite());

        // The content keeps a margin of 36 on both sides: the panel runs from 36 to 36 + 448 =
        // 484, which is 520 - 36, and the refresh button ends there too, at 418 + 66.
        EXPECT_EQ (screen.getBounds(), juce::Rectangle<int> (0, 0, 520, 560));
        EXPECT_EQ (screen.getRefreshButton().getBounds(), juce::Rectangle<int> (418, 20, 66, 20));
        // The row is spaced by 4: 32 + 110 + 4 = 146 for news, and 146 + 50 + 4 = 200 for the
        // manual. The panel starts 10 below the row, at 196 + 20 + 10 = 226, and ends at 454.
        EXPECT_EQ (screen.getNotesButton().getBounds(), juce::Rectangle<int> (32, 196, 110, 20));
        EXPECT_EQ (screen.getNewsButton().getBounds(), juce::Rectangle<int> (146, 196, 50, 20));
        EXPECT_EQ (screen.getManualButton().getBounds(), juce::Rectangle<int> (200, 196, 66, 20));
        EXPECT_EQ (screen.getPanelText().getBounds(), juce::Rectangle<int> (36, 226, 448, 228));

        EXPECT_FALSE (screen.getPanelText().isVisible());
        for (auto* b : { &screen.getRefreshButton(), &screen.getNotesButton(), &screen.getNewsButton(),
                         &screen.getManualButton() })
        {
            EXPECT_TRUE (b->isVisible());
            EXPECT_EQ (b->getProperties()["style"].toString(), "text");
        }
        EXPECT_EQ (screen.getRefreshButton().getButtonText(), "refresh");
        EXPECT_EQ (screen.getNotesButton().getButtonText(), "release notes");
        EXPECT_EQ (screen.getNewsButton().getButtonText(), "news");
        EXPECT_EQ (screen.getManualButton().getButtonText(), "manual");
    }

    TEST (MainScreenLayout, CardsStackAndPushTheRowAndPanelDown)
    {
        // Expected places for a number of cards. With n cards, n at most 2, the row sits at 190 +
        // 84 n + 6 and the panel at 190 + 84 n + 36; the panel's bottom stays at 454, so it
        // shrinks from 144 to 60 between one card and two.
        struct Row
        {
            int cards;
            int rowY; // the row of text buttons
            juce::Rectangle<int> panel;
        };

        // Up to two cards the screen is laid out as always; from three on, as with two.
        for (const auto& row : { Row { 1, 280, { 36, 310, 448, 144 } }, Row { 2, 364, { 36, 394, 448, 60 } },
                                 Row { 3, 364, { 36, 394, 448, 60 } }, Row { 10, 364, { 36, 394, 448, 60 } } })
        {
            TempHome home;
            MainComponent screen (deadSite());
            // Builds and lays out the cards before it returns, so the checks below need no
            // pumping.
            screen.applyCatalogue (catalogueOf (row.cards));

            const auto scrolls = row.cards > 2;
            // The scroll bar takes 12 of the list's 448, and the cards give way to it: 448 - 12 =
            // 436.
            const auto cardWidth = scrolls ? 436 : 448;
            auto& list = screen.getCardList();
            // A card is 74 high with a gap of 10, and there is no gap after the last: two cards
            // need 84 * 2 - 10 = 158. A scrolling list is 168 high, exactly two steps, so the
            // third card starts just below its lower edge.
            EXPECT_EQ (list.getBounds(), juce::Rectangle<int> (36, 190, 448, scrolls ? 168 : 84 * row.cards - 10));
            // The first call gives the viewport's setting, the second whether the bar is really
            // showing. A list that fits must not show one.
            EXPECT_EQ (list.isVerticalScrollBarShown() && list.getVerticalScrollBar().isVisible(), scrolls);
            EXPECT_FALSE (list.getHorizontalScrollBar().isVisible());

            ASSERT_EQ ((int) screen.getCards().size(), row.cards);
            for (int i = 0; i < row.cards; ++i)
            {
                auto& card = *screen.getCards()[(size_t) i];
                // Converted to the screen's coordinates through whatever parents lie between.
                // Cards keep their step of 84 even beyond the list's edge: the tenth is at 190 +
                // 84 * 9 = 946, well outside the 560 high screen.
                EXPECT_EQ (screen.getLocalArea (&card, card.getLocalBounds()),
                           juce::Rectangle<int> (36, 190 + 84 * i, cardWidth, 74))
                    << row.cards << " cards, card " << i;
                // This is the component's own flag, which stays true for a card that is merely
                // scrolled out of view.
                EXPECT_TRUE (card.isVisible());
                EXPECT_TRUE (screen.isParentOf (&card));
            }

            EXPECT_EQ (screen.getNotesButton().getBounds(), juce::Rectangle<int> (32, row.rowY, 110, 20)) << row.cards;
            EXPECT_EQ (screen.getNewsButton().getBounds(), juce::Rectangle<int> (146, row.rowY, 50, 20)) << row.cards;
            EXPECT_EQ (screen.getManualButton().getBounds(), juce::Rectangle<int> (200, row.rowY, 66, 20)) << row.cards;
            EXPECT_EQ (screen.getPanelText().getBounds(), row.panel) << row.cards;
        }
    }

    TEST (MainScreenLayout, TwoCardsPaintAsBeforeAndAThirdScrollsInTheirSpace)
    {
        // Two cards painted straight onto the screen at their places, with no scrolling.
        TempHome home;
        MainComponent screen (deadSite());
        // Nothing pumps the message loop after this, so the status line reads the same in both
        // pictures and cannot cause a difference.
        ASSERT_TRUE (pumpUntil ([&] { return settled (screen); }));
        screen.applyCatalogue (catalogueOf (2));
        const auto withList = screen.createComponentSnapshot (screen.getLocalBounds(), true, 1.0f);

        juce::Image byHand (juce::Image::ARGB, 520, 560, true);
        {
            juce::Graphics g (byHand);
            // Without the list, the screen paints just itself and its other children; the loop
            // then adds the cards by hand.
            screen.getCardList().setVisible (false);
            screen.paintEntireComponent (g, true);
            for (auto& card : screen.getCards())
            {
                // Restores clip and origin after each card. Otherwise the second card's origin
                // would be added to the first's and its clip cut down to the overlap of both,
                // which is empty.
                juce::Graphics::ScopedSaveState state (g);
                // The clip is given in the screen's coordinates, so it has to come before the
                // origin moves to the card.
                g.reduceClipRegion (screen.getLocalArea (card.get(), card->getLocalBounds()));
                g.setOrigin (screen.getLocalPoint (card.get(), juce::Point<int>()));
                card->paintEntireComponent (g, true);
            }
            // Shown again because the second half of the test takes a picture of the scrolling
            // list.
            screen.getCardList().setVisible (true);
        }

        int differing = 0;
        // An exact comparison of every pixel: a list that shifted, clipped or tinted the cards by
        // the least amount would be counted here.
        for (int y = 0; y < 560; ++y)
            for (int x = 0; x < 520; ++x)
                differing += withList.getPixelAt (x, y) != byHand.getPixelAt (x, y) ? 1 : 0;
        EXPECT_EQ (differing, 0);

        // With five, the space under the second card stays clear: nothing is drawn over the row.
        screen.applyCatalogue (catalogueOf (5));
        const auto scrolled = screen.createComponentSnapshot (screen.getLocalBounds(), true, 1.0f);
        // The list ends at 190 + 168 = 358 and the row of buttons starts at 364; these are the six
        // lines between them.
        EXPECT_TRUE (pixels::inkBounds (scrolled, { 36, 358, 448, 6 }, Palette::deep).isEmpty());

        // The scroll bar is thin, in the palette, and at the list's right edge.
        const auto bar = pixels::inkBounds (scrolled, { 472, 190, 12, 168 }, Palette::deep);
        EXPECT_FALSE (bar.isEmpty());
        // The strip looked at covers x 472 to 483, the 12 the cards leave free. Ink from 478 on
        // means the bar itself is at most 6 wide.
        EXPECT_GE (bar.getX(), 478) << bar.toString();
    }

    TEST (MainScreenLayout, WheelScrollsAndANewCatalogueKeepsThePlace)
    {
        TempHome home;
        MainComponent screen (deadSite());
        ASSERT_TRUE (pumpUntil ([&] { return settled (screen); }));
        screen.applyCatalogue (catalogueOf (6)); // 494 high in a 168 high list
        auto& list = screen.getCardList();
        ASSERT_EQ (list.getViewPositionY(), 0);

        // The wheel over a card scrolls the list.
        auto& card = *screen.getCards()[1];
        // Built by hand, as no real mouse moves in a test. The card is both the component hit and
        // the one the event started in, so the wheel has to find its own way from card to list.
        const juce::MouseEvent event (juce::Desktop::getInstance().getMainMouseSource(), { 10.0f, 10.0f },
                                      juce::ModifierKeys(), 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &card, &card,
                                      juce::Time::getCurrentTime(), { 10.0f, 10.0f }, juce::Time::getCurrentTime(), 1,
                                      false);
        // The empty braces set the remaining fields to zero or false; only the vertical movement
        // matters. A negative deltaY moves the view down.
        juce::MouseWheelDetails down {};
        down.deltaY = -1.0f;
        for (int i = 0; i < 3; ++i)
            card.mouseWheelMove (event, down);
        const auto scrolledTo = list.getViewPositionY();
        // How far one turn moves is the viewport's business, so the distance is recorded and not
        // fixed here.
        EXPECT_GT (scrolledTo, 0);

        // The same catalogue again keeps the place; a shorter one clamps it; a long one keeps it.
        screen.applyCatalogue (catalogueOf (6));
        EXPECT_EQ (list.getViewPositionY(), scrolledTo);
        // Far past the end on purpose, to bring the view to its last possible position.
        list.setViewPosition (0, 10000);
        // Content less view: 494 - 168 = 326.
        EXPECT_EQ (list.getViewPositionY(), 84 * 6 - 10 - 168);
        screen.applyCatalogue (catalogueOf (3));
        // Three cards are 242 high, so the old position 326 is pulled back to 242 - 168 = 74.
        EXPECT_EQ (list.getViewPositionY(), 84 * 3 - 10 - 168);
        screen.applyCatalogue (catalogueOf (2));
        // Two cards fit without scrolling, so the only valid position is the top.
        EXPECT_EQ (list.getViewPositionY(), 0);
    }

    //==============================================================================
    TEST (MainScreenPainting, HeaderRulesAndFooter)
    {
        TempHome home;
        MainComponent screen (deadSite());
        ASSERT_TRUE (pumpUntil ([&] { return settled (screen); }));

        const auto image = screen.createComponentSnapshot (screen.getLocalBounds(), true, 1.0f);
        ASSERT_EQ (image.getWidth(), 520);

        EXPECT_TRUE (pixels::near (image.getPixelAt (5, 5), Palette::deep, 0));
        // With no cards and the panel closed, the middle of the screen is bare background.
        EXPECT_TRUE (pixels::near (image.getPixelAt (260, 300), Palette::deep, 0));

        // Two rules of one pixel from x 36 to 483.
        const auto rule = pixels::creamOver (0.14f);
        // The lower rule lies 10 below the panel's fixed bottom edge, 454.
        for (const int y : { 168, 464 })
        {
            for (const int x : { 36, 260, 483 })
                EXPECT_TRUE (pixels::near (image.getPixelAt (x, y), rule, 1)) << x << "," << y;
            // The pixels just outside both ends must be pure background, which pins the length to
            // 448; the lines above and below, checked next, pin the thickness to one.
            for (const int x : { 35, 484 })
                EXPECT_TRUE (pixels::near (image.getPixelAt (x, y), Palette::deep, 0)) << x << "," << y;
            EXPECT_TRUE (pixels::near (image.getPixelAt (100, y - 1), Palette::deep, 0)) << y;
            EXPECT_TRUE (pixels::near (image.getPixelAt (100, y + 1), Palette::deep, 0)) << y;
        }

        // The mark is drawn inside its 60 x 60 box, centred above the title.
        const auto mark = pixels::inkBounds (image, { 0, 0, 400, 110 }, Palette::deep);
        EXPECT_FALSE (mark.isEmpty());
        // 230 + 60 / 2 = 260, the middle of the 520 wide screen.
        EXPECT_TRUE (juce::Rectangle<int> (230, 42, 60, 60).contains (mark)) << mark.toString();

        // The title sits centred in its row.
        const auto title = pixels::inkBounds (image, { 0, 116, 520, 16 }, Palette::deep);
        // Letters do not fill their box evenly on both sides, hence a few pixels of tolerance.
        EXPECT_NEAR (title.getCentreX(), 260, 3) << title.toString();
        // The edges of letters are blends of text and background, so the title's strongest pixel
        // is the one compared with the text colour.
        EXPECT_TRUE (pixels::near (pixels::strongestAgainst (image, title, Palette::deep), Palette::cream, 12));

        // "1.2.1" right-aligned in (424, 536, 60, 13); the status line starts at x 36.
        const auto version = pixels::inkBounds (image, { 410, 530, 110, 25 }, Palette::deep);
        EXPECT_GE (version.getX(), 440) << version.toString();
        // The box ends at 484; the last digit may stop a little short of it but must not run over.
        EXPECT_GE (version.getRight(), 480) << version.toString();
        EXPECT_LE (version.getRight(), 484) << version.toString();
        const auto statusInk = pixels::inkBounds (image, { 0, 530, 410, 25 }, Palette::deep);
        EXPECT_GE (statusInk.getX(), 36);
        EXPECT_LE (statusInk.getX(), 39);
        // The status box ends 18 before the version's box: 424 - 18 = 406.
        EXPECT_LE (statusInk.getRight(), 406);
    }

    TEST (MainScreenPainting, LongStatusEndsInAnEllipsisWithinItsBox)
    {
        TempHome home;
        MainComponent screen (deadSite());
        ASSERT_TRUE (pumpUntil ([&] { return settled (screen); }));

        // The status is only ever one of three texts; a long catalogue name cannot reach it. Check the
        // box instead with the widest one drawn at a narrower width.
        screen.setSize (300, 560);
        const auto image = screen.createComponentSnapshot (screen.getLocalBounds(), true, 1.0f);
        // The version's box starts at x 204; the status box ends at 186.
        const auto statusInk = pixels::inkBounds (image, { 0, 530, 204, 25 }, Palette::deep);
        // Reaching past 150 shows that the text fills its box and was not merely short; the next
        // check shows that it stops at the box's edge, 186.
        EXPECT_GT (statusInk.getRight(), 150);
        EXPECT_LE (statusInk.getRight(), 36 + 150);
    }

    //==============================================================================
    TEST (CatalogueFetch, UsableCatalogueBuildsCardsInOrder)
    {
        TempHome home;
        Site site;
        site.publish (catalogueOf (3));

        MainComponent screen (site.url());
        // Holds straight after construction, before any message is pumped: the constructor has
        // started the fetch and cannot have taken its result yet.
        EXPECT_EQ (screen.getStatus(), "checking...");
        ASSERT_TRUE (pumpUntil ([&] { return settled (screen); }));

        EXPECT_EQ (screen.getStatus(), upToDate);
        ASSERT_EQ (screen.getCards().size(), 3u);
        // The order of the catalogue is the order of the cards; nothing sorts them by name or
        // version.
        for (size_t i = 0; i < 3; ++i)
            EXPECT_EQ (screen.getCards()[i]->getProduct().id, "p" + juce::String ((int) i));
        EXPECT_EQ (screen.getCatalogue().schema, 1);
        // Start-up costs exactly one request.
        EXPECT_EQ (site.server->requests(), juce::StringArray ("/center/manifest.json"));
    }

    TEST (CatalogueFetch, FailuresGoOfflineAndKeepWhatWasShown)
    {
        // One way to break a site that has already served a good catalogue; what names it in the
        // failure output.
        struct Failure
        {
            const char* what;
            std::function<void (Site&)> breakSite;
        };

        // They range from no connection to an answer that parses but is of no use. In "no usable
        // product" one entry has an id and no version and the other a version and no id; a product
        // needs both.
        const std::vector<Failure> failures {
            { "server down", [] (Site& s) { s.server.reset(); } },
            { "404 page", [] (Site& s) { s.withdraw(); } },
            { "no usable product",
              [] (Site& s) { s.publish (R"({"products":[{"id":"x"},{"version":"1"}],"news":[]})"); } },
            { "not json", [] (Site& s) { s.publish ("<html>maintenance</html>"); } },
            { "empty answer", [] (Site& s) { s.publish (""); } },
        };

        for (const auto& failure : failures)
        {
            TempHome home;
            Site site;
            site.publish (catalogueOf (2));
            const auto address = site.url();

            MainComponent screen (address);
            ASSERT_TRUE (pumpUntil ([&] { return settled (screen); })) << failure.what;
            ASSERT_EQ (screen.getStatus(), upToDate) << failure.what;
            // Kept to compare identity: a failed refresh must leave the very same card in place,
            // not build an equal one.
            const auto* firstCard = screen.getCards()[0].get();

            failure.breakSite (site);
            screen.refresh();
            // The status changes inside refresh() itself, which is what lets the wait below see
            // the new outcome and not the old one.
            EXPECT_EQ (screen.getStatus(), "checking...") << failure.what;
            ASSERT_TRUE (pumpUntil ([&] { return settled (screen); }, 15000)) << failure.what;

            EXPECT_EQ (screen.getStatus(), offline) << failure.what;
            ASSERT_EQ (screen.getCards().size(), 2u) << failure.what;
            EXPECT_EQ (screen.getCards()[0].get(), firstCard) << failure.what;
            // The catalogue kept in memory survives along with the cards, so the two still agree.
            EXPECT_EQ (screen.getCatalogue().products.size(), 2u) << failure.what;
        }
    }

    TEST (CatalogueFetch, FirstStartWithoutNetworkShowsNoCards)
    {
        TempHome home;
        MainComponent screen (deadSite());
        ASSERT_TRUE (pumpUntil ([&] { return settled (screen); }));
        EXPECT_EQ (screen.getStatus(), offline);
        EXPECT_TRUE (screen.getCards().empty());
        // With nothing fetched before, there is no earlier catalogue to fall back on, and ok stays
        // false.
        EXPECT_FALSE (screen.getCatalogue().ok);
    }

    TEST (CatalogueFetch, OversizedAnswerIsUnusable)
    {
        TempHome home;
        // White space after the value leaves the JSON valid, so its size is the one thing wrong
        // with this answer.
        Site site;
        // A valid catalogue padded past the limit with white space.
        site.publish (catalogueOf (1) + juce::String::repeatedString (" ", (int) maxCatalogueBytes));

        MainComponent screen (site.url());
        ASSERT_TRUE (pumpUntil ([&] { return settled (screen); }, 20000));
        EXPECT_EQ (screen.getStatus(), offline);
        EXPECT_TRUE (screen.getCards().empty());

        // Just under the limit still reads.
        site.publish (catalogueOf (1) + juce::String::repeatedString (" ", (int) maxCatalogueBytes / 2));
        screen.refresh();
        ASSERT_TRUE (pumpUntil ([&] { return settled (screen); }, 20000));
        EXPECT_EQ (screen.getStatus(), upToDate);
    }

    TEST (CatalogueFetch, RefreshLooksAtInstalledVersionsAgainWithoutTheSite)
    {
        TempHome home;
        Site site;
        // p0 is offered at 2.0.0.
        site.publish (catalogueOf (1, "2.0."));

        MainComponent screen (site.url());
        ASSERT_TRUE (pumpUntil ([&] { return settled (screen); }));
        auto& card = *screen.getCards()[0];
        // An empty version means that no installed copy was found, and the card then offers
        // INSTALL.
        EXPECT_EQ (card.entry().installed.version, "");
        EXPECT_EQ (card.getActionButton().getButtonText(), "INSTALL");

        // The installer finished meanwhile; then the site goes away.
        auto plist = home.get().getChildFile ("Library/Audio/Plug-Ins/VST3/P0.vst3/Contents/Info.plist");
        plist.getParentDirectory().createDirectory();
        plist.replaceWithText ("<plist><dict><key>CFBundleShortVersionString</key><string>1.5</string></dict></plist>");
        site.withdraw();

        screen.refresh();
        // The failed fetch and the look at the disk finish independently, so both are waited for.
        // The reference to the card stays valid because a failed refresh keeps the cards.
        ASSERT_TRUE (pumpUntil ([&] { return settled (screen) && card.entry().installed.version == "1.5"; }));
        // 1.5 is older than the 2.0.0 on offer, so the button changes from INSTALL to UPDATE.
        EXPECT_EQ (card.getActionButton().getButtonText(), "UPDATE");
        EXPECT_EQ (screen.getStatus(), offline);
        EXPECT_EQ (screen.getCards()[0].get(), &card);
    }

    // Plug-in folders may sit on a stalled disk: the window goes on answering while a look at them
    // hangs, and the cards take the answer when it comes.
    TEST (CatalogueFetch, TheWindowAnswersWhileAProbeIsBlocked)
    {
        TempHome home;
        Site site;
        site.publish (catalogueOf (2, "2.0."));

        // What the probe uses is declared outside the screen's block, because the probe holds
        // references to it and runs on another thread.
        std::mutex lock;
        std::condition_variable released;
        bool blocked = true;
        std::atomic<int> looking { 0 };

        const auto look = [&] (const Product&)
        {
            // Counted before the wait, so the test can tell that a look has begun while it is
            // still held.
            ++looking;
            std::unique_lock<std::mutex> guard (lock);
            // The condition is checked before sleeping and after each wake-up, so a release that
            // came first is not missed and a spurious wake-up does not let the probe through.
            released.wait (guard, [&] { return ! blocked; });
            return InstalledCopy { "1.0" };
        };

        const auto release = [&]
        {
            {
                // The flag changes under the probe's own lock; otherwise the change could fall
                // between its check and its sleep, and the notification would be lost. Calling
                // release twice does no harm, as the flag just stays false.
                const std::lock_guard<std::mutex> guard (lock);
                blocked = false;
            }

            released.notify_all();
        };

        // Released however the test ends, or the screen's probe would never be joined.
        const juce::ScopeGuard releaseAtTheEnd { release };

        {
            // The third argument takes the place of the usual look at the disk.
            MainComponent screen (site.url(), {}, look);
            // Both conditions matter: the catalogue has been applied, and a probe is known to be
            // stuck at this moment.
            ASSERT_TRUE (pumpUntil ([&] { return settled (screen) && looking > 0; }));
            ASSERT_EQ (screen.getCards().size(), 2u);
            EXPECT_EQ (screen.getStatus(), upToDate);
            // Cards appear without waiting for the probe; until it answers they show no installed
            // version.
            EXPECT_EQ (screen.getCards()[0]->entry().installed.version, "");

            // The message thread takes a posted call at once, again and again.
            double slowest = 0.0;

            for (int i = 0; i < 10; ++i)
            {
                std::atomic<bool> answered { false };
                const auto posted = juce::Time::getHighResolutionTicks();
                // Measures the round trip of a posted call: it runs only when the message loop
                // gets to it, so a message thread stuck behind the probe would show up as a long
                // time.
                juce::MessageManager::callAsync ([&] { answered = true; });
                ASSERT_TRUE (pumpUntil ([&] { return answered.load(); }, 5000));
                slowest = juce::jmax (slowest, testing_support::millisecondsSince (posted));
            }

            // The slowest of the ten counts, since an average would hide a single stall.
            EXPECT_LT (slowest, 50.0);
            // Two products but one look so far: they are looked at one after the other, and the
            // second waits behind the blocked first.
            EXPECT_EQ (looking, 1);

            release();
            // The second product's look starts only now, so both cards are waited for.
            ASSERT_TRUE (pumpUntil (
                [&]
                {
                    return screen.getCards()[0]->entry().installed.version == "1.0"
                           && screen.getCards()[1]->entry().installed.version == "1.0";
                }));
            EXPECT_EQ (screen.getCards()[1]->getActionButton().getButtonText(), "UPDATE");
        }
    }

    TEST (CatalogueFetch, SuccessfulRefreshReplacesEveryCard)
    {
        TempHome home;
        Site site;
        site.publish (catalogueOf (2));

        MainComponent screen (site.url());
        ASSERT_TRUE (pumpUntil ([&] { return settled (screen); }));
        // A SafePointer turns null when its component is deleted. A plain address would prove
        // nothing, as a new card may be given the old one's memory.
        juce::Component::SafePointer<ProductCard> old (screen.getCards()[0].get());

        screen.refresh();
        ASSERT_TRUE (pumpUntil ([&] { return settled (screen); }));
        EXPECT_EQ (screen.getStatus(), upToDate);
        // The catalogue is unchanged and the card is replaced all the same; the exception, a card
        // with a download running, has its own test below.
        EXPECT_EQ (old.getComponent(), nullptr);
        ASSERT_EQ (screen.getCards().size(), 2u);
        // Counts the children of the cards' shared parent, so an old card left behind under the
        // new ones would be noticed.
        EXPECT_EQ (screen.getCards()[0]->getParentComponent()->getNumChildComponents(), 2);
    }

    TEST (CatalogueFetch, ScreenDeletedDuringAFetchEndsItAtOnce)
    {
        TempHome home;
        Site site;
        site.publish (catalogueOf (2));

        // One whole screen first, so that whatever the framework starts once is running already.
        {
            MainComponent warmUp (site.url());
            ASSERT_TRUE (pumpUntil ([&] { return settled (warmUp); }));
        }
        // Taken after the first screen has come and gone, so threads that the framework starts
        // once and keeps are already counted.
        const auto threadsBefore = threadCount();

        // The answer is held for longer than the one second allowed below, so a destructor that
        // waited for it would fail the test.
        auto screen = std::make_unique<MainComponent> (site.server->url ("/delay/3000"));
        // The first request was the warm-up's. Seeing the second on the server proves that the
        // fetch is really under way when the screen goes.
        ASSERT_TRUE (pumpUntil ([&] { return site.server->requests().size() == 2; }));
        ASSERT_TRUE (screen->isFetching());

        // The window closes while the fetch is still out: the fetch ends with it, thread and all.
        const auto started = juce::Time::getMillisecondCounterHiRes();
        screen.reset();
        EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - started, 1000.0);
        // Equal, not merely close: the fetch's threads have been joined by the time the destructor
        // returns.
        EXPECT_EQ (threadCount(), threadsBefore);
        // Lets a callback left behind by the fetch run now, inside this test, where touching the
        // deleted screen can still be noticed.
        pumpFor (200);
    }

    TEST (CatalogueFetch, OnlyTheNewestFetchIsApplied)
    {
        TempHome home;
        Site site;
        site.publish (catalogueOf (1));

        // The first answer is held back and carries one card; the fetch started after it is answered
        // at once with three. The slow one, had it been applied last, would leave one card.
        MainComponent screen (site.server->url ("/holdfirst/1500"));
        // The first request must have reached the server before the catalogue changes and the
        // second fetch starts, or the two could swap roles.
        ASSERT_TRUE (pumpUntil ([&] { return site.server->requests().size() == 1; }));
        site.publish (catalogueOf (3));
        screen.refresh();
        ASSERT_TRUE (pumpUntil ([&] { return settled (screen); }, 10000));
        EXPECT_EQ (screen.getCards().size(), 3u);

        pumpFor (2500); // long past the held answer
        EXPECT_EQ (screen.getCards().size(), 3u);
        EXPECT_EQ (screen.getStatus(), upToDate);
        // Both requests did go out, so the three cards are the result of choosing between two
        // answers.
        EXPECT_EQ (site.server->requests().size(), 2);
    }

    TEST (CatalogueFetch, RefreshesAgainstASilentServerNeverPileUp)
    {
        TempHome home;
        Site site;
        const auto threadsBefore = threadCount();
        // Linux lists a process's open descriptors as entries of this folder. Where the folder
        // does not exist, both counts are 0.
        const auto openFiles = []
        { return juce::File ("/proc/self/fd").getNumberOfChildFiles (juce::File::findFiles); };
        const auto filesBefore = openFiles();

        MainComponent screen (site.server->url ("/silent"));
        // With the one from the constructor this makes 51 fetches, none of which gets an answer.
        // If they piled up, threads and descriptors would grow by dozens.
        for (int i = 0; i < 50; ++i)
            screen.refresh();

        // One fetch at a time (its transfer and its worker), whatever was pressed before; the third is
        // the delivery's worker.
        EXPECT_LE (threadCount(), threadsBefore + 3);
        // Some room for the descriptors of one transfer and its threads, yet far below one for
        // each of the 51.
        EXPECT_LE (openFiles(), filesBefore + 8);
        EXPECT_EQ (screen.getStatus(), "checking...");
    }

    // A large catalogue is checked and parsed off the message thread: the screen answers a click
    // meanwhile, and the catalogue is applied afterwards.
    TEST (CatalogueFetch, TheScreenAnswersWhileALargeCatalogueIsParsed)
    {
        TempHome home;
        Site site;
        // Nothing is published yet, so the start-up fetch ends offline and is over before the
        // probe below is set; the probe then sees the refresh alone.
        MainComponent screen (site.url());
        ASSERT_TRUE (pumpUntil ([&] { return settled (screen); }));

        // One product, then an object of distinct keys up to the size.
        constexpr int size = (int) maxCatalogueBytes - 64;
        juce::MemoryOutputStream text;
        text << R"({"products":[{"id":"a","version":"1"}],"extra":{)";
        for (int i = 0; text.getDataSize() < (size_t) size - 32; ++i)
            text << (i > 0 ? "," : "") << "\"k" << i << "\":" << i;
        text << "}}";
        site.publish (text.toString());

        // Written by the probe on the fetch's thread and read by the test, hence atomic.
        std::atomic<int> parses { 0 };
        std::atomic<bool> onMessageThread { false }, clickedMeanwhile { false };
        juce::WaitableEvent clicked;
        // The probe runs as part of the parse step and holds it until the click has been answered.
        // wait() gives false after ten seconds, so a screen that does not answer fails the check
        // below and does not hang the test.
        screen.getCatalogueFetch().setParseProbe (
            [&]
            {
                onMessageThread = juce::MessageManager::getInstance()->isThisTheMessageThread();
                ++parses;
                clickedMeanwhile = clicked.wait (10000);
            });

        screen.refresh();
        ASSERT_TRUE (pumpUntil ([&] { return parses.load() == 1; }));
        // triggerClick() only posts the click, so the panel can open only if the message loop is
        // running. That makes it the right call here, where calling onClick() directly would prove
        // nothing.
        screen.getNotesButton().triggerClick();
        EXPECT_TRUE (pumpUntil ([&] { return screen.getPanelText().isVisible(); }));
        clicked.signal();

        ASSERT_TRUE (pumpUntil ([&] { return settled (screen); }, 60000));
        EXPECT_FALSE (onMessageThread.load());
        EXPECT_TRUE (clickedMeanwhile.load());
        EXPECT_EQ (screen.getStatus(), upToDate);
        // The large "extra" object costs time to parse but adds no card.
        EXPECT_EQ (screen.getCards().size(), 1u);
    }

    // A refresh while a fetch is parsing supersedes it at once; closing the screen then ends every
    // fetch, thread and all.
    TEST (CatalogueFetch, ARefreshOrCloseWhileParsingWaitsForNothing)
    {
        TempHome home;
        Site site;
        site.publish (catalogueOf (1));
        {
            MainComponent warmUp (site.url());
            ASSERT_TRUE (pumpUntil ([&] { return settled (warmUp); }));
        }
        // As in the test of a deleted screen, the baseline is taken after a complete screen has
        // come and gone.
        const auto threadsBefore = threadCount();

        auto screen = std::make_unique<MainComponent> (site.url());
        ASSERT_TRUE (pumpUntil ([&] { return settled (*screen); }));

        // The first fetch is held inside its parse step; the one after it parses at once.
        std::atomic<int> parses { 0 };
        juce::WaitableEvent release;
        screen->getCatalogueFetch().setParseProbe (
            [&]
            {
                // Only the first parse is held; the count lets later ones straight through. The
                // limit of ten seconds keeps a failing test from hanging.
                if (++parses == 1)
                    release.wait (10000);
            });
        screen->refresh();
        ASSERT_TRUE (pumpUntil ([&] { return parses.load() == 1; }));

        site.publish (catalogueOf (3));
        const auto started = juce::Time::getMillisecondCounterHiRes();
        // Called while the old parse is still held. A refresh that waited for it would need the
        // full ten seconds, as the release comes later.
        screen->refresh();
        EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - started, 1000.0);
        ASSERT_TRUE (pumpUntil ([&] { return settled (*screen); }));
        EXPECT_EQ (screen->getCards().size(), 3u);

        // The superseded one ends later and is never applied.
        release.signal();
        // Time for the superseded fetch to finish and for anything it might still deliver to
        // arrive. It read the catalogue with one card, so applying it would show as one card and
        // not three.
        pumpFor (300);
        EXPECT_EQ (screen->getCards().size(), 3u);
        EXPECT_EQ (screen->getStatus(), upToDate);

        // Closed while a parse runs: it waits for that parse alone, and leaves no thread.
        std::atomic<bool> parsing { false };
        // Replaces the earlier probe. The sleep keeps the parse going long enough for the close to
        // fall inside it, while 100 ms stays well under the second allowed.
        screen->getCatalogueFetch().setParseProbe (
            [&]
            {
                parsing = true;
                juce::Thread::sleep (100);
            });
        screen->refresh();
        ASSERT_TRUE (pumpUntil ([&] { return parsing.load(); }));
        const auto closing = juce::Time::getMillisecondCounterHiRes();
        screen.reset();
        EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - closing, 1000.0);
        // The superseded fetch counts here as well: its thread must be gone too.
        EXPECT_EQ (threadCount(), threadsBefore);
        pumpFor (200);
    }

    TEST (CatalogueFetch, ARefreshLetsARunningDownloadCarryOn)
    {
        TempHome home;
        Site site;
        TempFolder bin;
        // A replacement for the desktop's xdg-open that writes its calls to a log, so a finished
        // package is not handed to a real installer.
        writeRecordingTool (bin.get(), "xdg-open", bin.get().getChildFile ("xdg-open.log"));
        // Puts the folder ahead in the search path, so a program started by name is found here
        // first.
        ScopedPathPrefix path (bin.get());
        auto bytes = juce::MemoryBlock (3 * 1024 * 1024);
        // The second term changes the pattern every 2048 bytes: byte 0 is 0, while byte 2048 is 1,
        // since 2048 * 7 is a multiple of 256. Plain i * 7 would repeat every 256 bytes.
        for (size_t i = 0; i < bytes.getSize(); ++i)
            bytes[i] = (char) (i * 7 + (i >> 11));
        site.root.get().getChildFile ("p1.deb").replaceWithData (bytes.getData(), bytes.getSize());
        Sha256 sha;
        sha.update (bytes.getData(), bytes.getSize());
        // The digest as the catalogue carries it, taken over the same bytes the server hands out.
        const auto digest = sha.finishHex();

        // Five products; the second one's package arrives slowly.
        auto catalogue = [&] (const juce::String& firstId, const juce::String& secondDigest)
        {
            // The parsed tree is shared by reference, so setting a property through these pointers
            // changes parsed itself, and that is what is turned back into text.
            auto parsed = juce::JSON::parse (catalogueOf (5));
            auto* products = parsed["products"].getArray();
            products->getReference (0).getDynamicObject()->setProperty ("id", firstId);
            auto* second = products->getReference (1).getDynamicObject();
            second->setProperty ("pkgUrl", site.server->url ("/slow/p1.deb?ms=40"));
            second->setProperty ("pkgSha256", secondDigest);
            return juce::JSON::toString (parsed);
        };

        site.publish (catalogue ("p0", digest));
        MainComponent screen (site.url());
        ASSERT_TRUE (pumpUntil ([&] { return settled (screen); }));
        ASSERT_EQ (screen.getCards().size(), 5u);
        // One card is expected to survive the refresh and the other to be replaced; both pointers
        // show which by turning null or not.
        juce::Component::SafePointer<ProductCard> downloading (screen.getCards()[1].get());
        juce::Component::SafePointer<ProductCard> other (screen.getCards()[0].get());
        downloading->beginDownload (false);
        ASSERT_TRUE (downloading->isDownloading());

        // Scrolled out of sight, and a refresh whose catalogue changed another product: the
        // download carries on with the new record; the other card is new.
        screen.getCardList().setViewPosition (0, 1000);
        site.publish (catalogue ("p0-renamed", digest));
        screen.refresh();
        ASSERT_TRUE (pumpUntil ([&] { return settled (screen); }));
        ASSERT_EQ (screen.getCards().size(), 5u);
        // The same card object, still in second place, though the list around it was rebuilt.
        EXPECT_EQ (screen.getCards()[1].get(), downloading.getComponent());
        EXPECT_TRUE (downloading->isDownloading());
        // The product in first place had no download to protect, so its card went the usual way
        // and was replaced.
        EXPECT_EQ (other.getComponent(), nullptr);
        EXPECT_EQ (screen.getCards()[0]->getProduct().id, "p0-renamed");

        // The null check comes first, so a card that was wrongly deleted makes the wait time out
        // and does not crash the test.
        ASSERT_TRUE (pumpUntil ([&] { return downloading != nullptr && ! downloading->isDownloading(); }, 20000));
        EXPECT_EQ (downloading->getMessage(), "finish in the installer, then refresh");

        // A new digest for the product describes another download: that card is replaced.
        downloading->beginDownload (false);
        ASSERT_TRUE (downloading->isDownloading());
        // Still 64 hexadecimal characters, the length of a SHA-256 digest, but not the digest of
        // the package being downloaded.
        site.publish (catalogue ("p0", juce::String::repeatedString ("0", 64)));
        screen.refresh();
        ASSERT_TRUE (pumpUntil ([&] { return settled (screen); }));
        // A running download protects its card only as long as the catalogue still describes that
        // same download.
        EXPECT_EQ (downloading.getComponent(), nullptr);
    }

#if JUCE_LINUX
    //==============================================================================
    namespace
    {
        // A site of Linux products "p0".."p(n-1)" at 2.0, each an archive of its own bundle; those
        // whose index is in slow come through the server's slow path, p0 (when big) unpacks long.
        struct UpdateSite
        {
            // Writes one archive for each product first and the catalogue last, because the
            // catalogue needs the finished archives' sizes and digests. The server and the folders
            // already exist here, as members are built before this body runs.
            UpdateSite (int n, int bigMebibytes)
            {
                juce::StringArray products;

                for (int i = 0; i < n; ++i)
                {
                    const auto name = "P" + juce::String (i);
                    const auto file = site.root.get().getChildFile (name + "-2.0.tar.gz");
                    // Bytes no compressor shrinks, so that the slow path takes its time.
                    const auto random = testing_support::randomBytes (200 * 1024, i);
                    const std::string noise (static_cast<const char*> (random.getData()), random.getSize());
                    // A minimal VST3 bundle: a moduleinfo.json that states the version, and a
                    // library marked executable that carries the bulk.
                    const std::vector<testing_support::Entry> entries {
                        { ("vst3/" + name + ".vst3/Contents/Resources/moduleinfo.json").toStdString(),
                          testing_support::Entry::Type::file, "{\"Version\": \"2.0\"}" },
                        { ("vst3/" + name + ".vst3/Contents/x86_64-linux/x.so").toStdString(),
                          testing_support::Entry::Type::file, noise, 0755 }
                    };

                    // A large file is added to p0 alone, so its install lasts while the others are
                    // still being transferred.
                    if (i == 0 && bigMebibytes > 0)
                        testing_support::writeTarGzWithLargeFile (
                            file, entries, ("vst3/" + name + ".vst3/Contents/big").toStdString(), bigMebibytes);
                    else
                        testing_support::writeArchive (file, testing_support::Format::tarGz, entries);

                    juce::MemoryBlock bytes;
                    file.loadFileAsData (bytes);
                    // Taken over the compressed archive as it lies on disk, since that is what the
                    // transfer delivers.
                    Sha256 sha;
                    sha.update (bytes.getData(), bytes.getSize());
                    // p0 is served directly, so it gets to its install early; the others take the
                    // slow path and keep their transfers busy.
                    const auto path =
                        i == 0 ? "/" + file.getFileName() : "/slow/" + file.getFileName() + "?ms=50&chunk=4096";
                    products.add ("{\"id\":\"p" + juce::String (i) + "\",\"name\":\"" + name
                                  + "\",\"version\":\"2.0\",\"tagline\":\"t\",\"linux\":{\"pkgUrl\":\""
                                  + site.server->url (path) + "\",\"pkgSha256\":\"" + sha.finishHex()
                                  + "\",\"pkgSize\":" + juce::String (file.getSize()) + ",\"bundles\":[\"vst3/" + name
                                  + ".vst3\"]}}");
                }

                // One publish with the complete list, so no fetch can see a catalogue with some of
                // the products missing.
                site.publish ("{\"products\":[" + products.joinIntoString (",") + "]}");
            }

            TempHome home;
            // Built after home, whose path it uses. It points the user data folder into the
            // temporary home, so nothing that follows the variable touches the real one.
            testing_support::ScopedEnv data { "XDG_DATA_HOME",
                                              home.get().getChildFile (".local/share").getFullPathName() };
            Site site;
        };

        // What the probe finds: 1.0 of the products named, nothing of the rest.
        struct Installed
        {
            // Called from the screen's probe while the test may be changing the list, so both
            // sides take the lock. An empty InstalledCopy stands for "not installed".
            InstalledCopy look (const Product& p) const
            {
                const std::lock_guard<std::mutex> guard (lock);
                return ids.contains (p.id) ? InstalledCopy { "1.0" } : InstalledCopy {};
            }

            // Changes what later looks find; the screen learns of it only when it looks again, for
            // instance through refresh().
            void set (const juce::StringArray& now)
            {
                const std::lock_guard<std::mutex> guard (lock);
                ids = now;
            }

            // Mutable, so that the const look() can lock it.
            mutable std::mutex lock;
            juce::StringArray ids;
        };

        // Counts the cards whose job is at the given stage at this moment. The numbers move as
        // messages are handled, so callers pump until they see the one they want.
        int cardsAt (const MainComponent& screen, AppliedProducts::Job::Stage stage)
        {
            int n = 0;
            for (const auto& card : screen.getCards())
                n += card->entry().job.stage == stage ? 1 : 0;
            return n;
        }
    } // namespace

    // "update all" shows from the second update on and while two or more are on offer. Three cards at
    // work with their bars, a press queues the rest ("waiting..."), and a waiting card's cancel takes
    // it out of the line.
    TEST (UpdateAll, AppearsAtTheSecondUpdateAndQueuesThem)
    {
        UpdateSite updates (6, 0);
        Installed installed;
        installed.set ({ "p1" });

        MainComponent screen (updates.site.url(), {}, [&installed] (const Product& p) { return installed.look (p); });
        // settled() covers the catalogue alone. Until the installed copies are known there are no
        // updates to count, and a hidden button would prove nothing.
        ASSERT_TRUE (pumpUntil ([&] { return settled (screen) && screen.getProducts().knowsEveryInstalledCopy(); }));
        ASSERT_EQ (screen.getCards().size(), 6u);
        auto& button = screen.getUpdateAllButton();
        // One update, p1, is not enough to show it.
        EXPECT_FALSE (button.isVisible());
        // Ends at 324 + 90 = 414, which is 4 before the refresh button at 418.
        EXPECT_EQ (button.getBounds(), juce::Rectangle<int> (324, 20, 90, 20));
        EXPECT_EQ (button.getProperties()["style"].toString(), "text");
        EXPECT_EQ (button.getTitle(), "update all");

        // The second update: it shows. p0 stays not installed: INSTALL, which it leaves alone.
        installed.set ({ "p1", "p2", "p3", "p4", "p5" });
        screen.refresh();
        // The new looks may bring the button up before the fetch is done, so the end of the fetch
        // is waited for too.
        ASSERT_TRUE (pumpUntil ([&] { return button.isVisible() && ! screen.isFetching(); }));
        pumpFor (200); // the refreshed catalogue is applied: the cards pressed below are the ones that stay

        // Three pressed one by one: at work with their bars, and two updates still on offer.
        for (size_t i = 1; i < 4; ++i)
            screen.getCards()[i]->getActionButton().triggerClick();

        ASSERT_TRUE (pumpUntil ([&] { return cardsAt (screen, AppliedProducts::Job::Stage::downloading) == 3; }));
        // p4 and p5 are still on offer, exactly the two it takes to keep the button.
        EXPECT_TRUE (button.isVisible());

        for (size_t i = 1; i < 4; ++i)
        {
            auto& card = *screen.getCards()[i];
            EXPECT_EQ (card.getMessage(), "downloading...");
            EXPECT_TRUE (card.getProgressBar().isVisible());
            EXPECT_FALSE (card.getActionButton().isEnabled());
        }

        // Progress above zero shows that bytes are arriving, not just that a transfer was opened.
        ASSERT_TRUE (pumpUntil ([&] { return screen.getCards()[1]->getProgress() > 0.0; }));

        // Writes a picture of the screen when the variable names a file; an ordinary run skips
        // this.
        if (const auto shot = juce::SystemStats::getEnvironmentVariable ("VORLANE_SCREENSHOT", {}); shot.isNotEmpty())
        {
            // One step of 84 brings the first two cards at work to the top of the list.
            screen.getCardList().setViewPosition (0, 84);
            // A FileOutputStream appends to a file that exists, so an old picture has to go first.
            juce::File (shot).deleteFile();
            juce::FileOutputStream out (shot);
            juce::PNGImageFormat().writeImageToStream (screen.createComponentSnapshot (screen.getLocalBounds()), out);
        }

        // The rest wait for a transfer to be free; nothing is left to offer.
        button.triggerClick();
        ASSERT_TRUE (pumpUntil ([&] { return ! button.isVisible(); }));
        // The three pressed cards hold the transfers there are, so p4 and p5 queue behind them.
        EXPECT_EQ (cardsAt (screen, AppliedProducts::Job::Stage::waiting), 2);
        // p0 is not installed, which makes it an INSTALL and no update; the button passes it by.
        EXPECT_EQ (screen.getCards()[0]->entry().job.stage, AppliedProducts::Job::Stage::none);

        auto& waiting = *screen.getCards()[5];
        EXPECT_EQ (waiting.getMessage(), "waiting...");
        EXPECT_FALSE (waiting.getProgressBar().isVisible());
        EXPECT_TRUE (waiting.getCancelButton().isVisible());
        EXPECT_EQ (waiting.getCancelButton().getTitle(), "take P5 out of the queue");

        waiting.getCancelButton().triggerClick();
        // isDownloading() covers a job in the queue as well, so it turns false once the card has
        // left the line.
        ASSERT_TRUE (pumpUntil ([&] { return ! waiting.isDownloading(); }));
        EXPECT_EQ (waiting.getMessage(), "");
        EXPECT_FALSE (waiting.getCancelButton().isVisible());
        EXPECT_TRUE (waiting.getActionButton().isEnabled());

        // The one left waiting gets its bar once a transfer is free.
        auto& next = *screen.getCards()[4];
        // p4 starts only when one of the slow transfers has ended, hence the long limit.
        ASSERT_TRUE (pumpUntil ([&] { return next.getProgressBar().isVisible(); }, 30000));

        ASSERT_TRUE (pumpUntil ([&] { return ! screen.getProducts().isBusy(); }, 60000));
        // p1 to p4: the three pressed one by one and the one that waited its turn.
        for (size_t i = 1; i < 5; ++i)
            EXPECT_EQ (screen.getCards()[i]->getMessage(), "installed - rescan plug-ins in your host") << i;
        // The server's own list shows that the cancelled product was never asked for, so it left
        // the queue before any transfer began. The same goes for p0, which was never queued.
        EXPECT_FALSE (updates.site.server->requests().joinIntoString (" ").contains ("P5-2.0"));
        EXPECT_FALSE (updates.site.server->requests().joinIntoString (" ").contains ("P0-2.0"));
    }

    // While three transfers and an install run, the message thread answers every posted call at once.
    TEST (CatalogueFetch, TheWindowAnswersWhileThreeTransfersAndAnInstallRun)
    {
        // p0 carries an extra 128 MiB to unpack, while p1 to p3 come slowly; this is what makes an
        // install and three transfers overlap.
        UpdateSite updates (4, 128);
        Installed installed;
        installed.set ({ "p0", "p1", "p2", "p3" });

        MainComponent screen (updates.site.url(), {}, [&installed] (const Product& p) { return installed.look (p); });
        ASSERT_TRUE (pumpUntil ([&] { return settled (screen) && screen.getProducts().knowsEveryInstalledCopy(); }));
        screen.updateAll();

        double slowest = 0.0;
        int whileAllRan = 0;

        // Runs for as long as p0's job does, from its transfer to the end of its install.
        while (screen.getCards()[0]->entry().job.isActive())
        {
            std::atomic<bool> answered { false };
            const auto posted = juce::Time::getHighResolutionTicks();
            juce::MessageManager::callAsync ([&] { answered = true; });
            ASSERT_TRUE (pumpUntil ([&] { return answered.load(); }, 5000));
            slowest = juce::jmax (slowest, testing_support::millisecondsSince (posted));

            // Counts the rounds in which all four were really at work. An install does not take up
            // one of the three transfers, so this state can be reached.
            if (cardsAt (screen, AppliedProducts::Job::Stage::installing) == 1
                && cardsAt (screen, AppliedProducts::Job::Stage::downloading) == 3)
                ++whileAllRan;

            // A look every few ticks of the cards' timers, as a user's clicks come.
            pumpFor (30);
        }

        // Without this the timing below could pass on a run where the load never built up.
        EXPECT_GT (whileAllRan, 0) << "the install ended before the three transfers ran beside it";
        EXPECT_LT (slowest, 50.0);
        EXPECT_EQ (screen.getCards()[0]->getMessage(), "installed - rescan plug-ins in your host");
    }
#endif

    //==============================================================================
    namespace
    {
        // A screen whose start-up fetch has already ended offline, so no late result can disturb
        // the panel tests.
        struct PanelScreen
        {
            // The wait's result is not checked: gtest's ASSERT macros return from the function,
            // which a constructor does not allow.
            PanelScreen() : screen (deadSite())
            {
                pumpUntil ([this] { return settled (screen); });
            }

            // Must stay ahead of screen: members are built in this order and destroyed in reverse.
            TempHome home;
            MainComponent screen;
        };
    } // namespace

    TEST (InformationPanel, StateTable)
    {
        using Panel = MainComponent::Panel;
        PanelScreen s;
        auto& screen = s.screen;
        screen.applyCatalogue (catalogueOf (1));

        // One press and what it must lead to. The steps share one screen, so each starts from the
        // state the previous one left.
        struct Step
        {
            Panel press;
            Panel expected;
            bool visible;
            const char* text;
        };

        // Pressing the open panel's button closes it, and pressing the other one switches without
        // closing first. Closing only hides the text: after the second step the editor still holds
        // the notes.
        for (const auto& step : { Step { Panel::notes, Panel::notes, true, "v1.0.0\nnote 0" },
                                  Step { Panel::notes, Panel::none, false, "v1.0.0\nnote 0" },
                                  Step { Panel::news, Panel::news, true, "12 May  Echo 1.4\nOut now." },
                                  Step { Panel::notes, Panel::notes, true, "v1.0.0\nnote 0" },
                                  Step { Panel::news, Panel::news, true, "12 May  Echo 1.4\nOut now." },
                                  Step { Panel::news, Panel::none, false, "12 May  Echo 1.4\nOut now." } })
        {
            screen.togglePanel (step.press);
            EXPECT_EQ (screen.getOpenPanel(), step.expected);
            EXPECT_EQ (screen.getPanelText().isVisible(), step.visible);
            EXPECT_EQ (screen.getPanelText().getText(), step.text);
        }
    }

    TEST (InformationPanel, ButtonsToggleThePanel)
    {
        PanelScreen s;
        // Calls the handler directly, so the panel has changed by the next line and nothing needs
        // pumping.
        s.screen.getNotesButton().onClick();
        EXPECT_EQ (s.screen.getOpenPanel(), MainComponent::Panel::notes);
        s.screen.getNewsButton().onClick();
        EXPECT_EQ (s.screen.getOpenPanel(), MainComponent::Panel::news);
        s.screen.getNewsButton().onClick();
        EXPECT_EQ (s.screen.getOpenPanel(), MainComponent::Panel::none);
    }

    TEST (InformationPanel, TextsFromCardsAndNews)
    {
        // An empty catalogue means that none is applied, so the screen stays as it started.
        struct Case
        {
            const char* what;
            juce::String catalogue;
            MainComponent::Panel panel;
            juce::String text;
        };

        // Entries are separated by a blank line, and a product without notes adds nothing, not
        // even a gap. A note is "v" plus its version, then its text on a new line; for an empty
        // note that leaves "v" once the line break at the end is gone. News made of nothing but
        // white space falls back to the placeholder.
        const std::vector<Case> cases {
            { "no catalogue yet: notes", {}, MainComponent::Panel::notes, "nothing here yet" },
            { "no catalogue yet: news", {}, MainComponent::Panel::news, "nothing here yet" },
            { "notes of all cards in order",
              R"({"products":[{"id":"a","version":"1","notes":[{"version":"1.4.0","text":"ping-pong mode"},{"version":"1.3.2","text":"faster loading"}]},
                          {"id":"b","version":"1"},
                          {"id":"c","version":"1","notes":[{"version":"2","text":"new"}]}]})",
              MainComponent::Panel::notes, "v1.4.0\nping-pong mode\n\nv1.3.2\nfaster loading\n\nv2\nnew" },
            { "products without notes", R"({"products":[{"id":"a","version":"1"}]})", MainComponent::Panel::notes,
              "nothing here yet" },
            { "an empty note still gives v", R"({"products":[{"id":"a","version":"1","notes":[{}]}]})",
              MainComponent::Panel::notes, "v" },
            { "news in order",
              R"({"products":[{"id":"a","version":"1"}],"news":[{"date":"12 May","title":"Echo 1.4","body":"Out now."},{"date":"1 Jun","title":"T","body":"B"}]})",
              MainComponent::Panel::news, "12 May  Echo 1.4\nOut now.\n\n1 Jun  T\nB" },
            { "news of blanks only",
              R"({"products":[{"id":"a","version":"1"}],"news":[{"date":" ","title":"\t","body":"\n"}]})",
              MainComponent::Panel::news, "nothing here yet" },
        };

        for (const auto& c : cases)
        {
            // A new screen for each case, so the panel starts closed and a single toggle opens it.
            PanelScreen s;
            if (c.catalogue.isNotEmpty())
                s.screen.applyCatalogue (c.catalogue);
            s.screen.togglePanel (c.panel);
            EXPECT_EQ (s.screen.getPanelText().getText(), c.text) << c.what;
        }
    }

    TEST (InformationPanel, ANewCatalogueLeavesAnOpenPanelsTextAlone)
    {
        PanelScreen s;
        s.screen.applyCatalogue (catalogueOf (1));
        s.screen.togglePanel (MainComponent::Panel::notes);
        ASSERT_EQ (s.screen.getPanelText().getText(), "v1.0.0\nnote 0");

        s.screen.applyCatalogue (catalogueOf (2, "3.0."));
        // The panel stays open and its text stays as it was: the text is made when the panel
        // opens, not when a catalogue arrives.
        EXPECT_EQ (s.screen.getOpenPanel(), MainComponent::Panel::notes);
        EXPECT_EQ (s.screen.getPanelText().getText(), "v1.0.0\nnote 0");
        // The layout does follow the new catalogue: with two cards the panel moves to 190 + 168 +
        // 36 = 394, as in the layout table.
        EXPECT_EQ (s.screen.getPanelText().getBounds().getY(), 190 + 84 * 2 + 36);

        // The first press closes the panel, the second opens it and builds the text from the new
        // catalogue.
        s.screen.togglePanel (MainComponent::Panel::notes);
        s.screen.togglePanel (MainComponent::Panel::notes);
        EXPECT_EQ (s.screen.getPanelText().getText(), "v3.0.0\nnote 0\n\nv3.0.1\nnote 1");
    }

    TEST (InformationPanel, PanelIsSetUpReadOnlyInCream)
    {
        PanelScreen s;
        auto& panel = s.screen.getPanelText();
        EXPECT_TRUE (panel.isMultiLine());
        EXPECT_TRUE (panel.isReadOnly());
        EXPECT_FALSE (panel.isCaretVisible());
        EXPECT_EQ (panel.findColour (juce::TextEditor::textColourId), Palette::cream.withAlpha (0.75f));
        // Black with an alpha of 0x2e, which is 46 of 255 or about 18 percent, so the background
        // shows through darkened.
        EXPECT_EQ (panel.findColour (juce::TextEditor::backgroundColourId).getARGB(), 0x2e000000u);
        // Fully transparent, so no outline is seen.
        EXPECT_EQ (panel.findColour (juce::TextEditor::outlineColourId).getARGB(), 0u);
        EXPECT_EQ (panel.findColour (juce::TextEditor::highlightColourId), Palette::cream.withAlpha (0.25f));
    }

    TEST (ManualButton, OpensTheFirstCardsManualOrTheSite)
    {
        struct Case
        {
            const char* what;
            juce::String catalogue;
            juce::String expected; // "SITE" for the site's own address
        };

        // Only the first card counts: when it has no usable address, the site is opened and the
        // second card's manual is not tried. The scheme is matched without regard to case, but the
        // address is passed on as written. White space in front is not trimmed away, and a bare
        // scheme without a host is refused.
        const std::vector<Case> cases {
            { "no cards", {}, "SITE" },
            { "first card's manual",
              R"({"products":[{"id":"a","version":"1","manualUrl":"https://example.invalid/a.pdf"},{"id":"b","version":"1","manualUrl":"https://example.invalid/b.pdf"}]})",
              "https://example.invalid/a.pdf" },
            { "first card has none",
              R"({"products":[{"id":"a","version":"1"},{"id":"b","version":"1","manualUrl":"https://example.invalid/b.pdf"}]})",
              "SITE" },
            { "scheme in capitals", R"({"products":[{"id":"a","version":"1","manualUrl":"HTTP://example.invalid/a"}]})",
              "HTTP://example.invalid/a" },
            // Only web addresses go to the browser; anything else counts as none.
            { "a file", R"({"products":[{"id":"a","version":"1","manualUrl":"file:///etc/passwd"}]})", "SITE" },
            { "script", R"x({"products":[{"id":"a","version":"1","manualUrl":"javascript:alert(1)"}]})x", "SITE" },
            { "a custom scheme", R"({"products":[{"id":"a","version":"1","manualUrl":"vorlane-helper://run?x=1"}]})",
              "SITE" },
            { "web address after white space",
              R"({"products":[{"id":"a","version":"1","manualUrl":" https://example.invalid/a"}]})", "SITE" },
            { "no host", R"({"products":[{"id":"a","version":"1","manualUrl":"https://"}]})", "SITE" },
        };

        for (const auto& c : cases)
        {
            // Each case has its own folder and log, so the single call waited for below belongs to
            // this case.
            TempFolder bin;
            const auto log = bin.get().getChildFile ("calls.log");
            writeRecordingTool (bin.get(), "xdg-open", log);
            ScopedPathPrefix path (bin.get());

            TempHome home;
            // Kept in a variable, because another call to deadSite() may pick a different port and
            // the comparison needs the same address.
            const auto site = deadSite();
            MainComponent screen (site);
            pumpUntil ([&] { return settled (screen); });
            if (c.catalogue.isNotEmpty())
                screen.applyCatalogue (c.catalogue);

            screen.getManualButton().onClick();
            // The tool runs as a separate process, so its log fills some time after the click has
            // returned.
            ASSERT_TRUE (pumpUntil ([&] { return readRecordedCalls (log).size() == 1; })) << c.what;
            // The whole argument list is compared: the address is the one argument, unchanged and
            // in one piece.
            EXPECT_EQ (readRecordedCalls (log)[0], juce::StringArray (c.expected == "SITE" ? site : c.expected))
                << c.what;
        }
    }
} // namespace vorcenter
