#pragma once

#include "catalogue/Catalogue.h"
#include "products/AppliedProducts.h"
#include "screen/InfoPanel.h"
#include "screen/ProductCard.h"
#include "style/CenterLnF.h"
#include "style/Fonts.h"
#include "style/Mark.h"
#include "trust/CatalogueFetch.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <map>
#include <memory>
#include <vector>

namespace vorcenter
{

    // The one screen: header, product cards, the information panel and the footer. Tab and
    // Shift+Tab go through its buttons in reading order; Return and Space press the focused one.
    class MainComponent : public juce::Component, private juce::FocusChangeListener, private AppliedProducts::Listener
    {
    public:
        using Panel = InfoPanel::Content;

        // The screen for the catalogue under siteAddress, trusted by publicKey: a base64 key, the text of
        // a root file, or empty (unsigned).
        // look finds what is installed of a product, on the probe's thread.
        // Asked before each fetch: empty when the window may work (fetch, download, install), else the
        // status line that says why not (a command holds the user's folders).
        using WorkClaim = std::function<juce::String()>;

        // claim: none lets the screen work at once.
        explicit MainComponent (juce::String siteAddress,
                                juce::String publicKey = {},
                                InstalledProbe::Look look = InstalledProbe::lookOnThisSystem,
                                WorkClaim claim = {});
        ~MainComponent() override;

        void paint (juce::Graphics&) override;
        void resized() override;
        bool keyPressed (const juce::KeyPress&) override;
        bool keyStateChanged (bool isKeyDown) override;
        void mouseDown (const juce::MouseEvent&) override;
        std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;
        std::unique_ptr<juce::ComponentTraverser> createKeyboardFocusTraverser() override;

        // Scrolls the card list so that the card holding this component is wholly in view.
        void keepCardInView (const juce::Component& inCard);

        // True while the focused button carries its mark: from a key's use to a mouse click.
        bool focusMarkShown() const { return lnf.focusMarksShown(); }

        void fetchCatalogue();

        // Parses a text at hand on this thread and applies it; a fetched catalogue is parsed off it.
        void applyCatalogue (const juce::String& text);

        void refresh();

        // The application is quitting: downloads that end from now on open nothing.
        void prepareToQuit() { products.stopHandingOver(); }

        // Queues every update on offer.
        void updateAll();
        void togglePanel (Panel p);
        void openManual();

        // Up to this many cards show at once; more scroll.
        static constexpr int visibleCards = 2;

        const juce::String& getStatus() const { return status; }
        const Catalogue& getCatalogue() const { return catalogue; }
        const std::vector<std::unique_ptr<ProductCard>>& getCards() const { return cards; }
        Panel getOpenPanel() const { return panelText.getContent(); }
        InfoPanel& getPanelText() { return panelText; }
        juce::TextButton& getRefreshButton() { return refreshButton; }
        juce::TextButton& getUpdateAllButton() { return updateAllButton; }
        AppliedProducts& getProducts() { return products; }
        juce::TextButton& getNotesButton() { return notesButton; }
        juce::TextButton& getNewsButton() { return newsButton; }
        juce::TextButton& getManualButton() { return manualButton; }
        juce::Viewport& getCardList() { return cardList; }
        CatalogueFetch& getCatalogueFetch() { return catalogueFetch; }
        bool isFetching() const { return catalogueFetch.isRunning(); }

    private:
        Fonts fonts;
        CenterLnF lnf { fonts };
        Mark mark;
        Catalogue catalogue;
        // What the cards show, and their jobs; outlives the cards. Its delivery is made with the first
        // catalogue applied, once the claim has allowed a fetch: it clears the work folder of old files
        // as it starts.
        AppliedProducts products;
        juce::Component cardHolder;
        juce::Viewport cardList;
        std::vector<std::unique_ptr<ProductCard>> cards;
        juce::TextButton updateAllButton { "update all" };
        juce::TextButton refreshButton { "refresh" };
        juce::TextButton notesButton { "release notes" };
        juce::TextButton newsButton { "news" };
        juce::TextButton manualButton { "manual" };
        InfoPanel panelText { fonts };
        juce::String status { "..." };
        const juce::String site;
        const WorkClaim claim;
        CatalogueFetch catalogueFetch;

        void setUpTextButton (juce::TextButton& button, const juce::String& description, std::function<void()> action);
        void showStatus (const juce::String& text);
        void showFocusMark (bool shown);
        void globalFocusChanged (juce::Component* focused) override;
        void applyFetched (CatalogueFetch::Result result);
        void applyUsable (Catalogue fetched);
        void productsReplaced() override;
        void productChanged (const AppliedProducts::Entry&) override;
        void showUpdateAll();

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainComponent)
    };
} // namespace vorcenter
