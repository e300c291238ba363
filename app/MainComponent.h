#pragma once

#include "app/CatalogueVerifier.h"
#include "catalogue/Manifest.h"
#include "net/Transfer.h"
#include "products/ProductCard.h"
#include "style/CenterLnF.h"
#include "style/Fonts.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

// The one screen: header, product cards, the information panel and the footer.
class MainComponent : public juce::Component, private juce::AsyncUpdater
{
public:
    enum class Panel
    {
        none = 0,
        notes = 1,
        news = 2
    };

    // The screen for the catalogue under siteAddress, signed with publicKey (empty: unsigned).
    explicit MainComponent (juce::String siteAddress, juce::String publicKey = {});
    ~MainComponent() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    void fetchManifest();
    void applyManifest (const juce::String& text);
    void refresh();
    void togglePanel (Panel p);
    void openManual();

    // The most a catalogue answer may hold; a real one is a few KiB.
    static constexpr int maxCatalogueBytes = (int) vorcenter::maxCatalogueBytes;

    // A fetch that has not ended by then counts as offline.
    static constexpr int fetchTimeLimitMs = 30000;

    // Up to this many cards show at once; more scroll.
    static constexpr int visibleCards = 2;

    const juce::String& getStatus() const { return status; }
    const vorcenter::Manifest& getManifest() const { return manifest; }
    const std::vector<std::unique_ptr<ProductCard>>& getCards() const { return cards; }
    Panel getOpenPanel() const { return openPanel; }
    juce::TextEditor& getPanelText() { return panelText; }
    juce::TextButton& getRefreshButton() { return refreshButton; }
    juce::TextButton& getNotesButton() { return notesButton; }
    juce::TextButton& getNewsButton() { return newsButton; }
    juce::TextButton& getManualButton() { return manualButton; }
    juce::Viewport& getCardList() { return cardList; }
    bool isFetching() const { return fetch != nullptr; }

private:
    Fonts fonts;
    CenterLnF lnf { fonts };
    juce::Image logo;
    vorcenter::Manifest manifest;
    juce::Component cardHolder;
    juce::Viewport cardList;
    std::vector<std::unique_ptr<ProductCard>> cards;
    juce::TextButton refreshButton { "refresh" };
    juce::TextButton notesButton { "release notes" };
    juce::TextButton newsButton { "news" };
    juce::TextButton manualButton { "manual" };
    juce::TextEditor panelText;
    Panel openPanel = Panel::none;
    juce::String status { "..." };
    const juce::String site;
    CatalogueVerifier verifier;
    std::unique_ptr<net::Transfer> fetch, signatureFetch;

    void setUpTextButton (juce::TextButton& button, std::function<void()> action);
    void handleAsyncUpdate() override;
    void applyFetched (const juce::MemoryBlock& catalogue, const juce::String& signature);
    void applyUsable (vorcenter::Manifest fetched);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainComponent)
};
