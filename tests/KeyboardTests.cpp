// The main screen in a real window of a real X server (the program runs under xvfb-run): the
// keyboard focus, keys pressed as X events, the focus mark, the card list following the focus,
// and what the framework's accessibility handlers tell screen readers.
#include "DisplayQueue.h"
#include "PixelTesting.h"
#include "TestMessageLoop.h"
#include "TestSupport.h"
#include "screen/CenterApp.h"
#include "screen/MainComponent.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

namespace vorcenter
{

    using testing_support::pumpFor;
    using testing_support::pumpUntil;

    namespace
    {
        // Alpha and Gamma offer a demo, Beta does not; nothing is installed.
        juce::String catalogue()
        {
            const auto sha = juce::String::repeatedString ("ab", 32);
            juce::String products;
            for (const auto& [id, name, demo] :
                 { std::make_tuple ("a", "Alpha", true), std::make_tuple ("b", "Beta", false),
                   std::make_tuple ("g", "Gamma", true) })
            {
                products << (products.isEmpty() ? "" : ",") << R"({"id":")" << id << R"(","name":")" << name
                         << R"(","version":"1.0","pkgUrl":"http://127.0.0.1:9/)" << id << R"(.deb","pkgSha256":")"
                         << sha << "\"";
                if (demo)
                    products << R"(,"demoUrl":"http://127.0.0.1:9/)" << id << R"(-demo.deb","demoSha256":")" << sha
                             << "\"";
                products << "}";
            }
            return R"({"products":[)" + products + R"(],"news":[{"date":"1 May","title":"t","body":"b"}]})";
        }

        juce::String run (const juce::StringArray& command)
        {
            juce::ChildProcess process;
            if (! process.start (command, juce::ChildProcess::wantStdOut))
                return {};
            auto output = process.readAllProcessOutput();
            process.waitForProcessToFinish (10000);
            return output;
        }

        juce::String titleOf (juce::Component* c)
        {
            if (c == nullptr)
                return "(nothing)";
            auto* handler = c->getAccessibilityHandler();
            return handler != nullptr ? handler->getTitle() : "(no handler: " + c->getName() + ")";
        }

        // The window's requests name atoms that a window manager would have made; here there is
        // none, and outside an application the framework leaves X errors fatal.
        bool ignoreXErrors()
        {
            XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });
            return true;
        }

        // The application's window with its screen, shown, holding the X input focus.
        class ShownScreen
        {
        public:
            ShownScreen()
            {
                screen = dynamic_cast<MainComponent*> (window.getContentComponent());
                pumpUntil ([this] { return screen->getStatus() != "checking..."; });
                screen->applyCatalogue (catalogue());

                window.setTopLeftPosition (0, 0);
                id = juce::String ((juce::int64) (juce::pointer_sized_int) window.getWindowHandle());
                pumpUntil ([this] { return window.isShowing() && window.getPeer() != nullptr; });
                pumpFor (200);
                run ({ "xdotool", "windowfocus", "--sync", id });
                pumpUntil ([] { return juce::Component::getCurrentlyFocusedComponent() != nullptr; });
            }

            // Keys as the keyboard sends them, to whichever window has the input focus.
            void keys (const juce::StringArray& names)
            {
                auto command = juce::StringArray { "xdotool", "key", "--delay", "20" };
                command.addArray (names);
                run (command);
                pumpFor (150);
            }

            void click (int x, int y)
            {
                run ({ "xdotool", "mousemove", "--window", id, juce::String (x), juce::String (y), "click", "1" });
                pumpFor (150);
            }

            juce::Component* focused() const { return juce::Component::getCurrentlyFocusedComponent(); }

            const bool xErrorsIgnored = ignoreXErrors();
            testing_support::TempHome home;
            CenterApp::MainWindow window { "Vorlane Center", "http://127.0.0.1:9", {}, nullptr };
            MainComponent* screen = nullptr;
            juce::String id;
        };

        const juce::StringArray readingOrder { "refresh",       "install Alpha", "try the demo of Alpha",
                                               "install Beta",  "install Gamma", "try the demo of Gamma",
                                               "release notes", "news",          "manual" };
    } // namespace

    TEST (Keyboard, TabAndShiftTabGoThroughEveryButtonInReadingOrder)
    {
        ShownScreen shown;
        ASSERT_EQ (shown.screen->getCards().size(), 3u);

        // The screen starts on its first button, without the mark: no key has been used yet.
        EXPECT_EQ (shown.focused(), &shown.screen->getRefreshButton());
        EXPECT_FALSE (shown.screen->focusMarkShown());

        juce::StringArray forwards { titleOf (shown.focused()) };
        for (int i = 0; i < readingOrder.size(); ++i)
        {
            shown.keys ({ "Tab" });
            forwards.add (titleOf (shown.focused()));
        }
        std::printf ("Tab:       %s\n", forwards.joinIntoString (" > ").toRawUTF8());

        auto expected = readingOrder;
        expected.add ("refresh"); // round again
        EXPECT_EQ (forwards, expected);

        juce::StringArray backwards { titleOf (shown.focused()) };
        for (int i = 0; i < readingOrder.size(); ++i)
        {
            shown.keys ({ "shift+Tab" });
            backwards.add (titleOf (shown.focused()));
        }
        std::printf ("Shift+Tab: %s\n", backwards.joinIntoString (" > ").toRawUTF8());

        juce::StringArray reversed { "refresh" };
        for (int i = readingOrder.size(); --i >= 0;)
            reversed.add (readingOrder[i]);
        EXPECT_EQ (backwards, reversed);
    }

    TEST (Keyboard, ReturnAndSpacePressTheFocusedButton)
    {
        ShownScreen shown;
        auto& screen = *shown.screen;

        // refresh: a new fetch, which ends offline.
        shown.keys ({ "Return" });
        EXPECT_TRUE (pumpUntil ([&] { return screen.isFetching() || screen.getStatus() == "checking..."; }, 2000)
                     || screen.getStatus().startsWith ("offline"));
        pumpUntil ([&] { return ! screen.isFetching(); });

        // release notes with Space, news with Return, then news with Space closes it.
        shown.keys ({ "shift+Tab", "shift+Tab", "shift+Tab" });
        ASSERT_EQ (titleOf (shown.focused()), "release notes");
        shown.keys ({ "space" });
        EXPECT_TRUE (pumpUntil ([&] { return screen.getOpenPanel() == MainComponent::Panel::notes; }, 2000));

        shown.keys ({ "Tab", "Return" });
        EXPECT_TRUE (pumpUntil ([&] { return screen.getOpenPanel() == MainComponent::Panel::news; }, 2000));
        shown.keys ({ "space" });
        EXPECT_TRUE (pumpUntil ([&] { return screen.getOpenPanel() == MainComponent::Panel::none; }, 2000));

        // An open panel is left out: the read-only text takes no keys but copying. After manual
        // comes refresh, and back.
        shown.keys ({ "shift+Tab" });
        ASSERT_EQ (titleOf (shown.focused()), "release notes");
        shown.keys ({ "Return", "Tab", "Tab" });
        ASSERT_TRUE (pumpUntil ([&] { return screen.getOpenPanel() == MainComponent::Panel::notes; }, 2000));
        ASSERT_EQ (shown.focused(), &screen.getManualButton());
        shown.keys ({ "Tab" });
        EXPECT_EQ (shown.focused(), &screen.getRefreshButton());
        shown.keys ({ "shift+Tab" });
        EXPECT_EQ (shown.focused(), &screen.getManualButton());

        // A card's main button starts that card's download (which fails here: nothing listens).
        auto& beta = *screen.getCards()[1];
        while (titleOf (shown.focused()) != "install Beta" && titleOf (shown.focused()) != "(nothing)")
            shown.keys ({ "shift+Tab" });
        shown.keys ({ "space" });
        EXPECT_TRUE (pumpUntil ([&] { return beta.getMessage().isNotEmpty(); }, 5000));
        EXPECT_TRUE (screen.getCards()[0]->getMessage().isEmpty());
        EXPECT_TRUE (screen.getCards()[2]->getMessage().isEmpty());
    }

    TEST (Keyboard, TheMarkShowsAfterAKeyAndAClickHidesIt)
    {
        ShownScreen shown;
        auto& screen = *shown.screen;
        auto& notes = screen.getNotesButton();

        // The brightest pixel of a button's left edge, half-way down.
        const auto edgeOf = [&] (juce::Button& b)
        {
            const auto image = screen.createComponentSnapshot (b.getBoundsInParent(), false);
            return pixels::strongestAgainst (image, { 0, b.getHeight() / 2, 2, 1 }, Palette::deep);
        };
        const auto unmarked = edgeOf (notes);

        // From refresh, back to manual, news and release notes.
        shown.keys ({ "shift+Tab", "shift+Tab", "shift+Tab" });
        ASSERT_EQ (shown.focused(), &notes);
        EXPECT_TRUE (screen.focusMarkShown());
        EXPECT_TRUE (pixels::near (edgeOf (notes), pixels::creamOver (0.9f), 12)) << pixels::describe (edgeOf (notes));
        EXPECT_TRUE (pixels::near (unmarked, Palette::deep)) << pixels::describe (unmarked);

        // A click on the background hides it and leaves the focus where it was.
        shown.click (20, 400);
        EXPECT_FALSE (screen.focusMarkShown());
        EXPECT_EQ (shown.focused(), &notes);
        EXPECT_TRUE (pixels::near (edgeOf (notes), Palette::deep)) << pixels::describe (edgeOf (notes));

        // Any key brings it back; a click on a button moves the focus there, unmarked.
        shown.keys ({ "x" });
        EXPECT_TRUE (screen.focusMarkShown());
        shown.click (screen.getNewsButton().getBounds().getCentreX(), screen.getNewsButton().getBounds().getCentreY());
        EXPECT_EQ (shown.focused(), &screen.getNewsButton());
        EXPECT_FALSE (screen.focusMarkShown());

        // On a solid button the mark is a ring of the background's colour inside its edge.
        // (news opened its panel; Tab passes it by: manual, refresh, then Alpha's INSTALL.)
        shown.keys ({ "Tab", "Tab", "Tab" });
        auto& install = screen.getCards()[0]->getActionButton();
        ASSERT_EQ (shown.focused(), &install);
        const auto image =
            screen.createComponentSnapshot (screen.getLocalArea (&install, install.getLocalBounds()), false);
        EXPECT_TRUE (pixels::near (image.getPixelAt (2, install.getHeight() / 2), Palette::deep, 60))
            << pixels::describe (image.getPixelAt (2, install.getHeight() / 2));
        EXPECT_TRUE (pixels::near (image.getPixelAt (6, install.getHeight() / 2), pixels::creamOver (0.92f), 12))
            << pixels::describe (image.getPixelAt (6, install.getHeight() / 2));
    }

    TEST (Keyboard, TheCardListFollowsTheFocus)
    {
        ShownScreen shown;
        auto& list = shown.screen->getCardList();
        const auto& cards = shown.screen->getCards();
        ASSERT_EQ (list.getViewPositionY(), 0);

        const auto inView = [&] (size_t i)
        {
            const auto top = list.getViewPositionY();
            return cards[i]->getY() >= top && cards[i]->getBottom() <= top + list.getViewHeight();
        };

        // To Gamma's demo: the third card comes wholly into view.
        shown.keys ({ "Tab", "Tab", "Tab", "Tab", "Tab" });
        ASSERT_EQ (titleOf (shown.focused()), "try the demo of Gamma");
        EXPECT_TRUE (inView (2));
        EXPECT_GT (list.getViewPositionY(), 0);

        // Back to Alpha: the list returns to the top.
        shown.keys ({ "shift+Tab", "shift+Tab", "shift+Tab" });
        ASSERT_EQ (titleOf (shown.focused()), "try the demo of Alpha");
        EXPECT_TRUE (inView (0));
        EXPECT_EQ (list.getViewPositionY(), 0);
    }

    // A key that the framework's own requests took off the display's connection, into the display
    // library's queue, is still answered though nothing more arrives on the connection.
    TEST (Keyboard, AKeyAlreadyReadFromTheDisplayIsAnswered)
    {
        ShownScreen shown;
        ASSERT_EQ (shown.focused(), &shown.screen->getRefreshButton());
        pumpFor (500); // what the window drew has been answered

        ASSERT_TRUE (testing_support::leaveKeyInDisplayQueue (shown.window, "Tab"));
        EXPECT_TRUE (pumpUntil ([&] { return titleOf (shown.focused()) == "install Alpha"; }, 3000))
            << titleOf (shown.focused());
    }

    TEST (Accessibility, EveryControlHasATitleAndARole)
    {
        ShownScreen shown;
        auto& screen = *shown.screen;

        struct Expected
        {
            juce::Component* component;
            juce::AccessibilityRole role;
            juce::String title;
        };

        const auto& alpha = *screen.getCards()[0];
        const Expected expected[] = {
            { &screen, juce::AccessibilityRole::group, "Vorlane Center" },
            { &screen.getRefreshButton(), juce::AccessibilityRole::button, "refresh" },
            { &screen.getNotesButton(), juce::AccessibilityRole::button, "release notes" },
            { &screen.getNewsButton(), juce::AccessibilityRole::button, "news" },
            { &screen.getManualButton(), juce::AccessibilityRole::button, "manual" },
            { screen.getCards()[0].get(), juce::AccessibilityRole::group, "Alpha" },
            { screen.getCards()[1].get(), juce::AccessibilityRole::group, "Beta" },
            { &screen.getCards()[0]->getActionButton(), juce::AccessibilityRole::button, "install Alpha" },
            { &screen.getCards()[0]->getDemoButton(), juce::AccessibilityRole::button, "try the demo of Alpha" },
            { &screen.getCards()[1]->getActionButton(), juce::AccessibilityRole::button, "install Beta" },
        };

        for (const auto& e : expected)
        {
            auto* handler = e.component->getAccessibilityHandler();
            ASSERT_NE (handler, nullptr) << e.title;
            EXPECT_EQ (handler->getRole(), e.role) << e.title;
            EXPECT_EQ (handler->getTitle(), e.title);
        }

        // Descriptions: what a button does, a card's state, the screen's status line.
        EXPECT_EQ (screen.getRefreshButton().getAccessibilityHandler()->getDescription(),
                   "check the catalogue and the installed versions again");
        EXPECT_EQ (alpha.getDescription(), "not installed");
        EXPECT_EQ (screen.getAccessibilityHandler()->getDescription(), screen.getStatus());

        // Hidden controls are named too, for when they show: remove, cancel, the progress bar.
        EXPECT_EQ (screen.getCards()[0]->getRemoveButton().getTitle(), "remove Alpha");
        EXPECT_EQ (screen.getCards()[0]->getCancelButton().getTitle(), "cancel the download of Alpha");
        EXPECT_EQ (screen.getCards()[0]->getProgressBar().getTitle(), "download of Alpha");

        // The panel is read-only text named after what it shows.
        screen.togglePanel (MainComponent::Panel::news);
        auto* panel = screen.getPanelText().getAccessibilityHandler();
        ASSERT_NE (panel, nullptr);
        EXPECT_EQ (panel->getRole(), juce::AccessibilityRole::staticText);
        EXPECT_EQ (panel->getTitle(), "news");

        // Every focusable control on the screen has a title.
        for (auto* c : screen.createKeyboardFocusTraverser()->getAllComponents (&screen))
            EXPECT_TRUE (titleOf (c).isNotEmpty() && ! titleOf (c).startsWith ("(")) << titleOf (c);
    }
} // namespace vorcenter
