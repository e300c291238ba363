#include "screen/MainComponent.h"

#include "catalogue/ProductForSystem.h"
#include "desktop/Opener.h"
#include "net/WebAddress.h"
#include "style/Palette.h"

#include <BinaryData.h>

namespace vorcenter
{

    namespace
    {
        constexpr int cardPitch = 84;
        constexpr int cardHeight = 74;
        constexpr int scrollBarThickness = 6;
        constexpr int scrollBarGap = 6;
    } // namespace

    MainComponent::MainComponent (juce::String siteAddress,
                                  juce::String publicKey,
                                  InstalledProbe::Look look,
                                  WorkClaim claimToUse)
        : site (std::move (siteAddress)),
          claim (std::move (claimToUse)),
          catalogueFetch (site,
                          std::move (publicKey),
                          Settings::defaultFile(),
                          [this] (CatalogueFetch::Result result) { applyFetched (std::move (result)); }),
          probe ([this] (const juce::String& id, const InstalledCopy& copy) { takeInstalled (id, copy); },
                 std::move (look))
    {
        setLookAndFeel (&lnf);

        logo = juce::ImageCache::getFromMemory (BinaryData::CenterMark_png, BinaryData::CenterMark_pngSize);

        setUpTextButton (refreshButton, [this] { refresh(); });
        setUpTextButton (notesButton, [this] { togglePanel (Panel::notes); });
        setUpTextButton (newsButton, [this] { togglePanel (Panel::news); });
        setUpTextButton (manualButton, [this] { openManual(); });

        addChildComponent (panelText);

        // The cards live in a list that scrolls once there are more than fit above the buttons.
        cardList.setViewedComponent (&cardHolder, false);
        cardList.setScrollBarsShown (false, false);
        cardList.setScrollBarThickness (scrollBarThickness);
        auto& bar = cardList.getVerticalScrollBar();
        bar.setColour (juce::ScrollBar::thumbColourId, Palette::cream.withAlpha (0.3f));
        bar.setColour (juce::ScrollBar::trackColourId, juce::Colours::transparentBlack);
        addAndMakeVisible (cardList);

        setSize (520, 560);
        fetchCatalogue();
    }

    MainComponent::~MainComponent()
    {
        setLookAndFeel (nullptr);
    }

    void MainComponent::setUpTextButton (juce::TextButton& button, std::function<void()> action)
    {
        addAndMakeVisible (button);
        button.getProperties().set ("style", "text");
        button.onClick = std::move (action);
    }

    void MainComponent::paint (juce::Graphics& g)
    {
        const auto w = getWidth();
        const auto h = getHeight();

        g.fillAll (Palette::deep);

        if (logo.isValid())
            g.drawImage (logo, { (float) w * 0.5f - 30.0f, 42.0f, 60.0f, 60.0f }, juce::RectanglePlacement (36), false);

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
        const auto y = 190 + cardPitch * rows;

        refreshButton.setBounds (w - 102, 20, 66, 20);

        // Up to two cards the list is exactly as tall as they are; beyond, it keeps the height of
        // two (with the gap under them) and scrolls, so the buttons and the panel keep their place.
        const auto listWidth = w - 72;
        const auto contentHeight = juce::jmax (0, cardPitch * n - (cardPitch - cardHeight));
        const auto cardWidth = scrolls ? listWidth - scrollBarThickness - scrollBarGap : listWidth;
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
        const auto panelHeight = h - y - 142;
        panelText.setBounds (36, y + 36, panelWidth < 1 ? 0 : panelWidth, panelHeight < 1 ? 0 : panelHeight);
    }

    void MainComponent::fetchCatalogue()
    {
        // While a command works in the user's folders the window touches none of them.
        if (claim != nullptr)
        {
            if (const auto refusal = claim(); refusal.isNotEmpty())
            {
                status = refusal;
                repaint();
                return;
            }
        }

        status = "checking...";
        repaint();
        catalogueFetch.start();
    }

    void MainComponent::applyFetched (CatalogueFetch::Result result)
    {
        switch (result.outcome)
        {
            case CatalogueFetch::Outcome::usable:
                applyUsable (std::move (result.catalogue));

                if (result.settingsTrouble)
                {
                    status = "up to date with vorlane - couldn't use the settings file";
                    repaint();
                }
                return;

            case CatalogueFetch::Outcome::unverified:
                status = "couldn't verify the catalogue - press refresh to try again";
                break;

            case CatalogueFetch::Outcome::offline:
            case CatalogueFetch::Outcome::unusable:
                status = "offline - press refresh to try again";
                break;
        }

        repaint();
    }

    void MainComponent::applyCatalogue (const juce::String& text)
    {
        auto fetched = parseCatalogue (text);

        if (fetched.ok)
        {
            applyUsable (std::move (fetched));
            return;
        }

        status = "offline - press refresh to try again";
        repaint();
    }

    void MainComponent::applyUsable (Catalogue fetched)
    {
        // The first catalogue the window may use brings the delivery, and its work folder, along.
        if (delivery == nullptr)
            delivery = std::make_unique<Delivery>();

        catalogue = std::move (fetched);

        // On Linux a product's "linux" downloads take the place of the others.
        for (auto& product : catalogue.products)
            product = forThisSystem (std::move (product));

        status = "up to date with vorlane";

        // A card whose download is under way carries on when the new catalogue still describes that
        // download the same way; every other card is built anew.
        std::vector<std::unique_ptr<ProductCard>> next;

        for (const auto& product : catalogue.products)
        {
            auto running =
                std::find_if (cards.begin(), cards.end(),
                              [&product] (const auto& c) { return c != nullptr && c->continuesWith (product); });

            if (running != cards.end())
            {
                auto card = std::move (*running);
                card->product = product;
                card->refreshAction();
                card->repaint();
                next.push_back (std::move (card));
            }
            else
            {
                next.push_back (makeCard (product));
            }
        }

        cards = std::move (next);

        for (auto& card : cards)
            cardHolder.addAndMakeVisible (*card);

        resized();
        repaint();

        // The cards show the last answers meanwhile.
        probe.ask (catalogue.products);
    }

    std::unique_ptr<ProductCard> MainComponent::makeCard (const Product& product)
    {
        const auto known = lastInstalled.find (product.id);
        auto card = std::make_unique<ProductCard> (fonts, *delivery, product,
                                                   known != lastInstalled.end() ? known->second : InstalledCopy());
        card->onInstallEnded = [this] (const Product& p) { probe.ask ({ p }); };
        return card;
    }

    void MainComponent::takeInstalled (const juce::String& productId, const InstalledCopy& copy)
    {
        lastInstalled[productId] = copy;

        for (auto& card : cards)
            if (card->product.id == productId)
                card->setInstalled (copy);
    }

    void MainComponent::refresh()
    {
        std::vector<Product> shown;

        for (const auto& card : cards)
            shown.push_back (card->product);

        probe.ask (std::move (shown));
        fetchCatalogue();
    }

    void MainComponent::togglePanel (Panel p)
    {
        panelText.toggle (p, catalogue);
    }

    void MainComponent::openManual()
    {
        // Only a web address goes to the browser; any other counts as none.
        const auto manual = catalogue.products.empty() ? juce::String() : catalogue.products.front().manualUrl;
        openAddress (isWebAddress (manual) ? manual : site);
    }
} // namespace vorcenter
