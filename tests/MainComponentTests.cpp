#include "PixelTesting.h"
#include "TestSupport.h"
#include "app/MainComponent.h"

#include <gtest/gtest.h>

using testing_support::HttpTestServer;
using testing_support::pumpFor;
using testing_support::pumpUntil;
using testing_support::readRecordedCalls;
using testing_support::ScopedPathPrefix;
using testing_support::TempFolder;
using testing_support::TempHome;
using testing_support::unusedPort;
using testing_support::writeRecordingTool;

namespace
{
    // A catalogue of n products "p0".."p(n-1)", each with one note, and one news item.
    juce::String catalogueOf (int n, const juce::String& versionPrefix = "1.0.")
    {
        juce::Array<juce::var> products;
        for (int i = 0; i < n; ++i)
        {
            auto* p = new juce::DynamicObject();
            p->setProperty ("id", "p" + juce::String (i));
            p->setProperty ("name", "Product " + juce::String (i));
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

    const juce::String offline = "offline - press refresh to try again";
    const juce::String upToDate = "up to date with vorlane";

    // A site folder served by a real HTTP server.
    struct Site
    {
        Site() : server (std::make_unique<HttpTestServer> (root.get())) {}

        void publish (const juce::String& catalogue) const
        {
            auto file = root.get().getChildFile ("center/manifest.json");
            file.getParentDirectory().createDirectory();
            file.replaceWithText (catalogue);
        }

        void withdraw() const { root.get().getChildFile ("center/manifest.json").deleteFile(); }

        juce::String url() const { return server->url (""); }

        TempFolder root;
        std::unique_ptr<HttpTestServer> server;
    };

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

    EXPECT_EQ (screen.getBounds(), juce::Rectangle<int> (0, 0, 520, 560));
    EXPECT_EQ (screen.getRefreshButton().getBounds(), juce::Rectangle<int> (418, 20, 66, 20));
    EXPECT_EQ (screen.getNotesButton().getBounds(), juce::Rectangle<int> (32, 196, 110, 20));
    EXPECT_EQ (screen.getNewsButton().getBounds(), juce::Rectangle<int> (146, 196, 50, 20));
    EXPECT_EQ (screen.getManualButton().getBounds(), juce::Rectangle<int> (200, 196, 66, 20));
    EXPECT_EQ (screen.getPanelText().getBounds(), juce::Rectangle<int> (36, 226, 448, 228));

    EXPECT_FALSE (screen.getPanelText().isVisible());
    for (auto* b :
         { &screen.getRefreshButton(), &screen.getNotesButton(), &screen.getNewsButton(), &screen.getManualButton() })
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
    struct Row
    {
        int cards;
        int rowY; // the row of text buttons
        juce::Rectangle<int> panel;
    };

    for (const auto& row : { Row { 1, 280, { 36, 310, 448, 144 } }, Row { 2, 364, { 36, 394, 448, 60 } },
                             Row { 3, 448, { 36, 478, 448, 0 } }, Row { 4, 532, { 36, 562, 448, 0 } } })
    {
        TempHome home;
        MainComponent screen (deadSite());
        screen.applyManifest (catalogueOf (row.cards));

        ASSERT_EQ ((int) screen.getCards().size(), row.cards);
        for (int i = 0; i < row.cards; ++i)
        {
            const auto& card = *screen.getCards()[(size_t) i];
            EXPECT_EQ (card.getBounds(), juce::Rectangle<int> (36, 190 + 84 * i, 448, 74))
                << row.cards << " cards, card " << i;
            EXPECT_TRUE (card.isVisible());
            EXPECT_EQ (card.getParentComponent(), &screen);
        }

        EXPECT_EQ (screen.getNotesButton().getBounds(), juce::Rectangle<int> (32, row.rowY, 110, 20)) << row.cards;
        EXPECT_EQ (screen.getNewsButton().getBounds(), juce::Rectangle<int> (146, row.rowY, 50, 20)) << row.cards;
        EXPECT_EQ (screen.getManualButton().getBounds(), juce::Rectangle<int> (200, row.rowY, 66, 20)) << row.cards;
        EXPECT_EQ (screen.getPanelText().getBounds(), row.panel) << row.cards;
    }
}

//==============================================================================
TEST (MainScreenPainting, HeaderRulesAndFooter)
{
    TempHome home;
    MainComponent screen (deadSite());
    ASSERT_TRUE (pumpUntil ([&] { return settled (screen); }));

    const auto image = screen.createComponentSnapshot (screen.getLocalBounds(), true, 1.0f);
    ASSERT_EQ (image.getWidth(), 520);

    EXPECT_TRUE (pixels::near (image.getPixelAt (5, 5), look::deep, 0));
    EXPECT_TRUE (pixels::near (image.getPixelAt (260, 300), look::deep, 0));

    // Two rules of one pixel from x 36 to 483.
    const auto rule = pixels::creamOver (0.14f);
    for (const int y : { 168, 464 })
    {
        for (const int x : { 36, 260, 483 })
            EXPECT_TRUE (pixels::near (image.getPixelAt (x, y), rule, 1)) << x << "," << y;
        for (const int x : { 35, 484 })
            EXPECT_TRUE (pixels::near (image.getPixelAt (x, y), look::deep, 0)) << x << "," << y;
        EXPECT_TRUE (pixels::near (image.getPixelAt (100, y - 1), look::deep, 0)) << y;
        EXPECT_TRUE (pixels::near (image.getPixelAt (100, y + 1), look::deep, 0)) << y;
    }

    // The mark is drawn inside its 60 x 60 box, centred above the title.
    const auto mark = pixels::inkBounds (image, { 0, 0, 400, 110 }, look::deep);
    EXPECT_FALSE (mark.isEmpty());
    EXPECT_TRUE (juce::Rectangle<int> (230, 42, 60, 60).contains (mark)) << mark.toString();

    // The title sits centred in its row.
    const auto title = pixels::inkBounds (image, { 0, 116, 520, 16 }, look::deep);
    EXPECT_NEAR (title.getCentreX(), 260, 3) << title.toString();
    EXPECT_TRUE (pixels::near (pixels::strongestAgainst (image, title, look::deep), look::cream, 12));

    // "1.2.1" right-aligned in (424, 536, 60, 13); the status line starts at x 36.
    const auto version = pixels::inkBounds (image, { 410, 530, 110, 25 }, look::deep);
    EXPECT_GE (version.getX(), 440) << version.toString();
    EXPECT_GE (version.getRight(), 480) << version.toString();
    EXPECT_LE (version.getRight(), 484) << version.toString();
    const auto statusInk = pixels::inkBounds (image, { 0, 530, 410, 25 }, look::deep);
    EXPECT_GE (statusInk.getX(), 36);
    EXPECT_LE (statusInk.getX(), 39);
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
    const auto statusInk = pixels::inkBounds (image, { 0, 530, 204, 25 }, look::deep);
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
    EXPECT_EQ (screen.getStatus(), "checking...");
    ASSERT_TRUE (pumpUntil ([&] { return settled (screen); }));

    EXPECT_EQ (screen.getStatus(), upToDate);
    ASSERT_EQ (screen.getCards().size(), 3u);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ (screen.getCards()[i]->product.id, "p" + juce::String ((int) i));
    EXPECT_EQ (screen.getManifest().schema, 1);
    EXPECT_EQ (site.server->requests(), juce::StringArray ("/center/manifest.json"));
}

TEST (CatalogueFetch, FailuresGoOfflineAndKeepWhatWasShown)
{
    struct Failure
    {
        const char* what;
        std::function<void (Site&)> breakSite;
    };

    const std::vector<Failure> failures {
        { "server down", [] (Site& s) { s.server.reset(); } },
        { "404 page", [] (Site& s) { s.withdraw(); } },
        { "no usable product", [] (Site& s) { s.publish (R"({"products":[{"id":"x"},{"version":"1"}],"news":[]})"); } },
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
        const auto* firstCard = screen.getCards()[0].get();

        failure.breakSite (site);
        screen.refresh();
        EXPECT_EQ (screen.getStatus(), "checking...") << failure.what;
        ASSERT_TRUE (pumpUntil ([&] { return settled (screen); }, 15000)) << failure.what;

        EXPECT_EQ (screen.getStatus(), offline) << failure.what;
        ASSERT_EQ (screen.getCards().size(), 2u) << failure.what;
        EXPECT_EQ (screen.getCards()[0].get(), firstCard) << failure.what;
        EXPECT_EQ (screen.getManifest().products.size(), 2u) << failure.what;
    }
}

TEST (CatalogueFetch, FirstStartWithoutNetworkShowsNoCards)
{
    TempHome home;
    MainComponent screen (deadSite());
    ASSERT_TRUE (pumpUntil ([&] { return settled (screen); }));
    EXPECT_EQ (screen.getStatus(), offline);
    EXPECT_TRUE (screen.getCards().empty());
    EXPECT_FALSE (screen.getManifest().ok);
}

TEST (CatalogueFetch, OversizedAnswerIsUnusable)
{
    TempHome home;
    Site site;
    // A valid catalogue padded past the limit with white space.
    site.publish (catalogueOf (1) + juce::String::repeatedString (" ", MainComponent::maxCatalogueBytes));

    MainComponent screen (site.url());
    ASSERT_TRUE (pumpUntil ([&] { return settled (screen); }, 20000));
    EXPECT_EQ (screen.getStatus(), offline);
    EXPECT_TRUE (screen.getCards().empty());

    // Just under the limit still reads.
    site.publish (catalogueOf (1) + juce::String::repeatedString (" ", MainComponent::maxCatalogueBytes / 2));
    screen.refresh();
    ASSERT_TRUE (pumpUntil ([&] { return settled (screen); }, 20000));
    EXPECT_EQ (screen.getStatus(), upToDate);
}

TEST (CatalogueFetch, RefreshReadsInstalledVersionsBeforeTheFetch)
{
    TempHome home;
    Site site;
    site.publish (catalogueOf (1, "2.0."));

    MainComponent screen (site.url());
    ASSERT_TRUE (pumpUntil ([&] { return settled (screen); }));
    auto& card = *screen.getCards()[0];
    EXPECT_EQ (card.installed, "");
    EXPECT_EQ (card.getActionButton().getButtonText(), "INSTALL");

    // The installer finished meanwhile; then the site goes away.
    auto plist = home.get().getChildFile ("Library/Audio/Plug-Ins/VST3/P0.vst3/Contents/Info.plist");
    plist.getParentDirectory().createDirectory();
    plist.replaceWithText ("<plist><dict><key>CFBundleShortVersionString</key><string>1.5</string></dict></plist>");
    site.withdraw();

    screen.refresh();
    EXPECT_EQ (card.installed, "1.5"); // at once, before any answer
    EXPECT_EQ (card.getActionButton().getButtonText(), "UPDATE");

    ASSERT_TRUE (pumpUntil ([&] { return settled (screen); }));
    EXPECT_EQ (screen.getStatus(), offline);
    EXPECT_EQ (screen.getCards()[0].get(), &card);
    EXPECT_EQ (card.installed, "1.5");
}

TEST (CatalogueFetch, SuccessfulRefreshReplacesEveryCard)
{
    TempHome home;
    Site site;
    site.publish (catalogueOf (2));

    MainComponent screen (site.url());
    ASSERT_TRUE (pumpUntil ([&] { return settled (screen); }));
    juce::Component::SafePointer<ProductCard> old (screen.getCards()[0].get());

    screen.refresh();
    ASSERT_TRUE (pumpUntil ([&] { return settled (screen); }));
    EXPECT_EQ (screen.getStatus(), upToDate);
    EXPECT_EQ (old.getComponent(), nullptr);
    EXPECT_EQ (screen.getCards().size(), 2u);
    EXPECT_EQ (screen.getNumChildComponents(), 5 + 2);
}

TEST (CatalogueFetch, ScreenDeletedDuringAFetchDropsTheResult)
{
    TempHome home;
    Site site;
    site.publish (catalogueOf (2));

    auto screen = std::make_unique<MainComponent> (site.server->url ("/delay/300"));
    ASSERT_TRUE (pumpUntil ([&] { return site.server->requests().size() == 1; }));
    screen.reset(); // the window closes while the fetch is still out

    pumpFor (1000); // the answer is posted back to nobody, and nothing breaks
    SUCCEED();
}

TEST (CatalogueFetch, TheResultAppliedLastWins)
{
    TempHome home;
    Site site;
    site.publish (catalogueOf (1));

    // This screen's site answers slowly, so a fetch started later by hand finishes first.
    MainComponent screen (site.server->url ("/delay/1500"));
    ASSERT_TRUE (pumpUntil ([&] { return site.server->requests().size() == 1; }));

    // The older, slow answer (one card) arrives after the newer one (three cards) and wins.
    screen.applyManifest (catalogueOf (3));
    ASSERT_EQ (screen.getCards().size(), 3u);
    ASSERT_TRUE (pumpUntil ([&] { return screen.getCards().size() == 1; }, 10000));
    EXPECT_EQ (screen.getStatus(), upToDate);

    // Two quick refreshes both apply; a late bad answer after a good one keeps the cards.
    site.publish (catalogueOf (2));
    screen.refresh();
    screen.refresh();
    ASSERT_TRUE (
        pumpUntil ([&] { return site.server->requests().size() == 3 && screen.getCards().size() == 2; }, 10000));
    screen.applyManifest ("not json");
    EXPECT_EQ (screen.getStatus(), offline);
    EXPECT_EQ (screen.getCards().size(), 2u);
}

//==============================================================================
namespace
{
    struct PanelScreen
    {
        PanelScreen() : screen (deadSite())
        {
            pumpUntil ([this] { return settled (screen); });
        }

        TempHome home;
        MainComponent screen;
    };
} // namespace

TEST (InformationPanel, StateTable)
{
    using Panel = MainComponent::Panel;
    PanelScreen s;
    auto& screen = s.screen;
    screen.applyManifest (catalogueOf (1));

    struct Step
    {
        Panel press;
        Panel expected;
        bool visible;
        const char* text;
    };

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
    s.screen.getNotesButton().onClick();
    EXPECT_EQ (s.screen.getOpenPanel(), MainComponent::Panel::notes);
    s.screen.getNewsButton().onClick();
    EXPECT_EQ (s.screen.getOpenPanel(), MainComponent::Panel::news);
    s.screen.getNewsButton().onClick();
    EXPECT_EQ (s.screen.getOpenPanel(), MainComponent::Panel::none);
}

TEST (InformationPanel, TextsFromCardsAndNews)
{
    struct Case
    {
        const char* what;
        juce::String catalogue;
        MainComponent::Panel panel;
        juce::String text;
    };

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
        PanelScreen s;
        if (c.catalogue.isNotEmpty())
            s.screen.applyManifest (c.catalogue);
        s.screen.togglePanel (c.panel);
        EXPECT_EQ (s.screen.getPanelText().getText(), c.text) << c.what;
    }
}

TEST (InformationPanel, ANewCatalogueLeavesAnOpenPanelsTextAlone)
{
    PanelScreen s;
    s.screen.applyManifest (catalogueOf (1));
    s.screen.togglePanel (MainComponent::Panel::notes);
    ASSERT_EQ (s.screen.getPanelText().getText(), "v1.0.0\nnote 0");

    s.screen.applyManifest (catalogueOf (2, "3.0."));
    EXPECT_EQ (s.screen.getOpenPanel(), MainComponent::Panel::notes);
    EXPECT_EQ (s.screen.getPanelText().getText(), "v1.0.0\nnote 0");
    EXPECT_EQ (s.screen.getPanelText().getBounds().getY(), 190 + 84 * 2 + 36);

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
    EXPECT_EQ (panel.findColour (juce::TextEditor::textColourId), look::cream.withAlpha (0.75f));
    EXPECT_EQ (panel.findColour (juce::TextEditor::backgroundColourId).getARGB(), 0x2e000000u);
    EXPECT_EQ (panel.findColour (juce::TextEditor::outlineColourId).getARGB(), 0u);
    EXPECT_EQ (panel.findColour (juce::TextEditor::highlightColourId), look::cream.withAlpha (0.25f));
}

TEST (ManualButton, OpensTheFirstCardsManualOrTheSite)
{
    struct Case
    {
        const char* what;
        juce::String catalogue;
        juce::String expected; // "SITE" for the site's own address
    };

    const std::vector<Case> cases {
        { "no cards", {}, "SITE" },
        { "first card's manual",
          R"({"products":[{"id":"a","version":"1","manualUrl":"https://example.invalid/a.pdf"},{"id":"b","version":"1","manualUrl":"https://example.invalid/b.pdf"}]})",
          "https://example.invalid/a.pdf" },
        { "first card has none",
          R"({"products":[{"id":"a","version":"1"},{"id":"b","version":"1","manualUrl":"https://example.invalid/b.pdf"}]})",
          "SITE" },
    };

    for (const auto& c : cases)
    {
        TempFolder bin;
        const auto log = bin.get().getChildFile ("calls.log");
        writeRecordingTool (bin.get(), "xdg-open", log);
        ScopedPathPrefix path (bin.get());

        TempHome home;
        const auto site = deadSite();
        MainComponent screen (site);
        pumpUntil ([&] { return settled (screen); });
        if (c.catalogue.isNotEmpty())
            screen.applyManifest (c.catalogue);

        screen.getManualButton().onClick();
        ASSERT_TRUE (pumpUntil ([&] { return readRecordedCalls (log).size() == 1; })) << c.what;
        EXPECT_EQ (readRecordedCalls (log)[0], juce::StringArray (c.expected == "SITE" ? site : c.expected)) << c.what;
    }
}
