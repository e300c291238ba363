/*
 * Lays out and paints the single screen, and turns the results of a fetch into a catalogue, a
 * status line and a list of cards. A fetch starts only once the claim allows it, and its result
 * comes back through a callback. A usable catalogue is stored and handed to the product list,
 * whose listener calls rebuild the cards and the update-all button. Other outcomes change the
 * status line alone, so the last catalogue stays in use. The focus code keeps Tab off the text
 * panel and scrolls the focused card into view.
 */
#include "screen/MainComponent.h"

#include "desktop/Opener.h"
#include "net/WebAddress.h"
#include "style/Palette.h"

namespace vorcenter
{

    namespace
    {
        constexpr int cardPitch = 84;
        constexpr int cardHeight = 74;
        constexpr int scrollBarThickness = 6;
        constexpr int scrollBarGap = 6;

        // Tab goes through the buttons alone. The read-only panel takes no keys but copying, so
        // it is left to the mouse.
        class ButtonsOnly : public juce::KeyboardFocusTraverser
        {
        public:
            explicit ButtonsOnly (const juce::Component& left) : skipped (left) {}

            juce::Component* getNextComponent (juce::Component* current) override { return step (current, true); }
            juce::Component* getPreviousComponent (juce::Component* current) override { return step (current, false); }

            juce::Component* getDefaultComponent (juce::Component* parent) override
            {
                // Taken from the filtered list, so the panel can't become the starting place even
                // if it came first.
                const auto all = getAllComponents (parent);
                return all.empty() ? nullptr : all.front();
            }

            std::vector<juce::Component*> getAllComponents (juce::Component* parent) override
            {
                auto all = juce::KeyboardFocusTraverser::getAllComponents (parent);
                all.erase (std::remove (all.begin(), all.end(), &skipped), all.end());
                return all;
            }

        private:
            const juce::Component& skipped;

            juce::Component* step (juce::Component* current, bool forwards)
            {
                // The framework's versions are called by their qualified names, since plain calls
                // would come back here through the overrides without end. Landing on the panel
                // takes one more step the same way; null ends the loop too.
                auto* next = current;
                do
                    next = forwards ? juce::KeyboardFocusTraverser::getNextComponent (next)
                                    : juce::KeyboardFocusTraverser::getPreviousComponent (next);
                while (next == &skipped);
                return next;
            }
        };
    } // namespace

    // The member products is declared before site and so is built first: it copies the address
    // while siteAddress still holds it, and only then is that moved into site. The fetch therefore
    // reads site. Being declared last, it is destroyed first, before the members its callback
    // uses.
    MainComponent::MainComponent (juce::String siteAddress,
                                  juce::String publicKey,
                                  InstalledProbe::Look look,
                                  WorkClaim claimToUse)
        : products (
            [&look, &siteAddress]
            {
                AppliedProducts::Settings settings;
                settings.look = std::move (look);
                settings.mirrorSite = siteAddress;
                return settings;
            }()),
          site (std::move (siteAddress)),
          claim (std::move (claimToUse)),
          catalogueFetch (site,
                          std::move (publicKey),
                          Settings::defaultFile(),
                          [this] (CatalogueFetch::Result result) { applyFetched (std::move (result)); })
    {
        setLookAndFeel (&lnf);
        setTitle (JUCE_APPLICATION_NAME_STRING);

        // Left of refresh, and only while two or more products offer an update.
        setUpTextButton (updateAllButton, "update every product that offers an update", [this] { updateAll(); });
        // This has to follow the set-up call, which makes the button visible.
        updateAllButton.setVisible (false);
        setUpTextButton (refreshButton, "check the catalogue and the installed versions again", [this] { refresh(); });
        setUpTextButton (notesButton, "show or hide the release notes", [this] { togglePanel (Panel::notes); });
        setUpTextButton (newsButton, "show or hide the news", [this] { togglePanel (Panel::news); });
        setUpTextButton (manualButton, "open the manual in the web browser", [this] { openManual(); });

        addChildComponent (panelText);

        // The cards live in a list that scrolls once there are more than fit above the buttons.
        // The list itself takes no focus: Tab goes straight from refresh to the first card's button.
        cardList.setViewedComponent (&cardHolder, false);
        cardList.setWantsKeyboardFocus (false);
        cardList.setTitle ("products");
        cardList.setScrollBarsShown (false, false);
        cardList.setScrollBarThickness (scrollBarThickness);
        auto& bar = cardList.getVerticalScrollBar();
        bar.setColour (juce::ScrollBar::thumbColourId, Palette::cream.withAlpha (0.3f));
        bar.setColour (juce::ScrollBar::trackColourId, juce::Colours::transparentBlack);
        addAndMakeVisible (cardList);

        // Every click inside the screen, on whatever child, hides the focus mark again.
        addMouseListener (this, true);
        juce::Desktop::getInstance().addFocusChangeListener (this);

        products.addListener (this);

        setSize (520, 560);
        // The claim is asked already here, inside the constructor, so the function behind it must
        // cope with an owner that doesn't hold its finished window yet.
        fetchCatalogue();
    }

    MainComponent::~MainComponent()
    {
        // Both registrations were made with a plain pointer to this screen, so they end before it
        // does. The look and feel is a member, destroyed before the base class, and has to be let
        // go of as well.
        products.removeListener (this);
        juce::Desktop::getInstance().removeFocusChangeListener (this);
        setLookAndFeel (nullptr);
    }

    void MainComponent::setUpTextButton (juce::TextButton& button,
                                         const juce::String& description,
                                         std::function<void()> action)
    {
        addAndMakeVisible (button);
        button.getProperties().set ("style", "text");
        button.setTitle (button.getButtonText());
        button.setDescription (description);
        button.onClick = std::move (action);
    }

    void MainComponent::showStatus (const juce::String& text)
    {
        status = text;
        setDescription (text);

        if (auto* handler = getAccessibilityHandler())
            handler->notifyAccessibilityEvent (juce::AccessibilityEvent::valueChanged);

        repaint();
    }

    std::unique_ptr<juce::AccessibilityHandler> MainComponent::createAccessibilityHandler()
    {
        return std::make_unique<juce::AccessibilityHandler> (*this, juce::AccessibilityRole::group);
    }

    std::unique_ptr<juce::ComponentTraverser> MainComponent::createKeyboardFocusTraverser()
    {
        return std::make_unique<ButtonsOnly> (panelText);
    }

    // A key that comes up here brings the focus mark back, whether or not it is used below. Only a
    // Space that pressed an enabled button of this screen counts as handled; other keys travel on.
    bool MainComponent::keyPressed (const juce::KeyPress& key)
    {
        showFocusMark (true);

        // Buttons press on Return by themselves; Space comes up to here.
        if (key == juce::KeyPress (juce::KeyPress::spaceKey))
            if (auto* button = dynamic_cast<juce::Button*> (getCurrentlyFocusedComponent()))
                if (isParentOf (button) && button->isEnabled())
                {
                    button->triggerClick();
                    return true;
                }

        return false;
    }

    bool MainComponent::keyStateChanged (bool isKeyDown)
    {
        // Return reaches a button alone; its going down comes up to here.
        if (isKeyDown)
            showFocusMark (true);

        return false;
    }

    void MainComponent::mouseDown (const juce::MouseEvent&)
    {
        showFocusMark (false);
    }

    void MainComponent::showFocusMark (bool shown)
    {
        if (lnf.focusMarksShown() == shown)
            return;

        lnf.showFocusMarks (shown);

        if (auto* focused = getCurrentlyFocusedComponent(); focused != nullptr && isParentOf (focused))
            focused->repaint();
    }

    void MainComponent::globalFocusChanged (juce::Component* focused)
    {
        // The desktop reports focus changes from anywhere in the application, and null when
        // nothing has the focus.
        if (focused != nullptr && isParentOf (focused))
            keepCardInView (*focused);
    }

    void MainComponent::keepCardInView (const juce::Component& inCard)
    {
        for (const auto& card : cards)
        {
            // Matches the card itself or anything inside it. A component in no card, such as the
            // refresh button, leaves the list where it is.
            if (card.get() != &inCard && ! card->isParentOf (&inCard))
                continue;

            const auto height = cardList.getViewHeight();
            auto top = cardList.getViewPositionY();

            // Moves the view no further than needed. With three cards in a view 168 high, the
            // third spans 168 to 242: seen from the top its lower edge is 74 too far down, so the
            // view moves to 74. Going back to the first card returns it to 0.
            if (card->getY() < top)
                top = card->getY();
            else if (card->getBottom() > top + height)
                top = card->getBottom() - height;

            cardList.setViewPosition (0, top);
            return;
        }
    }

    void MainComponent::paint (juce::Graphics& g)
    {
        const auto w = getWidth();
        const auto h = getHeight();

        g.fillAll (Palette::deep);

        mark.draw (g, { (float) w * 0.5f - 30.0f, 42.0f, 60.0f, 60.0f });

        g.setColour (Palette::cream);
        g.setFont (fonts.courier (13.5f, true).withExtraKerningFactor (0.22f));
        g.drawText ("VORLANE CENTER", 0, 116, w, 16, juce::Justification (36), true);

        g.setColour (Palette::cream.withAlpha (0.14f));
        g.fillRect (36, 168, w - 72, 1);
        g.fillRect (36, h - 96, w - 72, 1);

        g.setColour (Palette::cream.withAlpha (0.3f));
        g.setFont (fonts.courier (10.5f, false));
        g.drawText (status, 36, h - 24, w - 150, 13, juce::Justification (33), true);
        g.drawText (JUCE_APPLICATION_VERSION_STRING, w - 96, h - 24, 60, 13, juce::Justification (34), true);
    }

    void MainComponent::resized()
    {
        const auto w = getWidth();
        const auto h = getHeight();
        const auto n = (int) cards.size();
        const auto scrolls = n > visibleCards;
        const auto rows = juce::jmin (n, visibleCards);
        // The lower edge of the card area, counting two rows at most: 190 without cards, 274 with
        // one, 358 with two or more.
        const auto y = 190 + cardPitch * rows;

        refreshButton.setBounds (w - 102, 20, 66, 20);
        updateAllButton.setBounds (w - 196, 20, 90, 20);

        // Up to two cards the list is exactly as tall as they are; beyond, it keeps the height of
        // two (with the gap under them) and scrolls, so the buttons and the panel keep their place.
        const auto listWidth = w - 72;
        // The last card has no gap under it, so two cards need 2 * 84 - 10 = 158. Without cards
        // the sum is -10, hence the floor of 0.
        const auto contentHeight = juce::jmax (0, cardPitch * n - (cardPitch - cardHeight));
        const auto cardWidth = scrolls ? listWidth - scrollBarThickness - scrollBarGap : listWidth;
        // Read before the sizes below change, since a resized list can move its view by itself.
        const auto viewPosition = cardList.getViewPosition();

        cardList.setScrollBarsShown (scrolls, false);
        cardList.setBounds (36, 190, listWidth, scrolls ? cardPitch * visibleCards : contentHeight);
        cardHolder.setSize (cardWidth, contentHeight);

        for (int i = 0; i < n; ++i)
            cards[(size_t) i]->setBounds (0, cardPitch * i, cardWidth, cardHeight);

        // A new list keeps the place the user scrolled to, as far as it still reaches.
        cardList.setViewPosition (viewPosition);

        notesButton.setBounds (32, y + 6, 110, 20);
        newsButton.setBounds (146, y + 6, 50, 20);
        manualButton.setBounds (200, y + 6, 66, 20);

        const auto panelWidth = w - 72;
        // With two cards and a height of 560 this gives 60: the panel runs from 394 to 454 and
        // ends 10 above the lower line. Sizes below 1 become 0.
        const auto panelHeight = h - y - 142;
        panelText.setBounds (36, y + 36, panelWidth < 1 ? 0 : panelWidth, panelHeight < 1 ? 0 : panelHeight);
    }

    void MainComponent::fetchCatalogue()
    {
        // While a command works in the user's folders the window touches none of them.
        if (claim != nullptr)
        {
            // The claim is asked anew for each fetch, so a refusal holds only until a later
            // refresh finds it lifted. The catalogue and the cards on the screen stay meanwhile.
            if (const auto refusal = claim(); refusal.isNotEmpty())
            {
                showStatus (refusal);
                return;
            }
        }

        showStatus ("checking...");
        catalogueFetch.start();
    }

    void MainComponent::applyFetched (CatalogueFetch::Result result)
    {
        switch (result.outcome)
        {
            case CatalogueFetch::Outcome::usable:
                products.setRateLimit (result.limitRate);
                applyUsable (std::move (result.catalogue));

                // Replaces the status that applyUsable has just set, so it has to come after that
                // call.
                if (result.settingsTrouble)
                    showStatus ("up to date with vorlane - couldn't use the settings file");
                return;

            case CatalogueFetch::Outcome::unverified:
                showStatus ("couldn't verify the catalogue - press refresh to try again");
                return;

            case CatalogueFetch::Outcome::offline:
            case CatalogueFetch::Outcome::unusable:
                showStatus ("offline - press refresh to try again");
                return;
        }
    }

    void MainComponent::applyCatalogue (const juce::String& text)
    {
        auto fetched = parseCatalogue (text);

        // A text that doesn't parse is dropped before anything is changed, and the previous
        // catalogue stays.
        if (fetched.ok)
        {
            applyUsable (std::move (fetched));
            return;
        }

        showStatus ("offline - press refresh to try again");
    }

    void MainComponent::applyUsable (Catalogue fetched)
    {
        // The first catalogue the window may use brings the delivery, and its work folder, along.
        products.prepare();
        // Stored before it is applied, since fetched is left moved from; the panel and the manual
        // button read the same member later.
        catalogue = std::move (fetched);
        showStatus ("up to date with vorlane");
        products.apply (catalogue.products);
    }

    // A card whose job carried on into the new list stays; every other card is built anew.
    void MainComponent::productsReplaced()
    {
        std::vector<std::unique_ptr<ProductCard>> next;

        // The new cards follow the order of the entries. Take cards A and B, a job active on A,
        // and a new list of A and C: A is moved over, C is built, and B is destroyed when next
        // replaces the old list.
        for (const auto& entry : products.getEntries())
        {
            // A card moved into next leaves a null slot behind, which the search must skip. A
            // second entry with the same id would therefore get a card of its own.
            auto same =
                std::find_if (cards.begin(), cards.end(),
                              [&entry] (const auto& c) {
                                  return c != nullptr && c->getProductId() == entry.product.id && entry.job.isActive();
                              });

            if (same != cards.end())
            {
                (*same)->update();
                next.push_back (std::move (*same));
            }
            else
            {
                next.push_back (std::make_unique<ProductCard> (fonts, products, entry.product.id));
            }
        }

        cards = std::move (next);

        for (auto& card : cards)
            cardHolder.addAndMakeVisible (*card);

        showUpdateAll();
        // The screen's own size hasn't changed, so the framework wouldn't place the new cards by
        // itself.
        resized();
        repaint();
    }

    void MainComponent::productChanged (const AppliedProducts::Entry&)
    {
        showUpdateAll();
    }

    void MainComponent::showUpdateAll()
    {
        const auto shown = products.updatesOffered() >= 2;

        // The focus it had goes to its neighbour rather than nowhere.
        if (! shown && updateAllButton.hasKeyboardFocus (false))
            refreshButton.grabKeyboardFocus();

        // Hidden only after the focus has moved on, because a hidden component can't keep it.
        updateAllButton.setVisible (shown);
    }

    void MainComponent::updateAll()
    {
        products.updateAll();
        showUpdateAll();
    }

    void MainComponent::refresh()
    {
        products.lookAgain();
        fetchCatalogue();
    }

    void MainComponent::togglePanel (Panel p)
    {
        panelText.toggle (p, catalogue);
    }

    // Looks at the first product's manual alone. Without products, or when that address isn't a
    // web address, the site opens instead.
    void MainComponent::openManual()
    {
        // Only a web address goes to the browser; any other counts as none.
        const auto manual = catalogue.products.empty() ? juce::String() : catalogue.products.front().manualUrl;
        openAddress (isWebAddress (manual) ? manual : site);
    }
} // namespace vorcenter
