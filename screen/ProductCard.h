#pragma once

#include "catalogue/Catalogue.h"
#include "products/Delivery.h"
#include "products/ProductState.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace vorcenter
{

    class Fonts;

    // One catalogue product on the main screen: its versions, its main action, its remove, demo and
    // cancel buttons and its progress bar. Its downloads are the delivery's work; the card asks for
    // them and shows how they go.
    class ProductCard : public juce::Component, public juce::Timer
    {
    public:
        // installedCopy: what the last probe found; the card shows it until it is told otherwise.
        ProductCard (const Fonts& fontsToUse,
                     Delivery& deliveryToUse,
                     Product productToShow,
                     InstalledCopy installedCopy = {});
        ~ProductCard() override;

        void paint (juce::Graphics&) override;
        void resized() override;
        void timerCallback() override;

        // Sets the main action, its style and enablement, and which of remove and demo show.
        void refreshAction();

        void beginDownload (bool demo);
        void cancelDownload();
        void fail (const juce::String& text);
        void runUninstaller();

        // True when the full product is missing, a demo, or older than the catalogue's version.
        bool isDue() const { return state().isDue(); }
        juce::String statusLine() const { return state().statusLine(); }

        // A probe's new answer for this product.
        void setInstalled (InstalledCopy copy);

        // True when this card can offer "remove": the product brings its own uninstaller, or it
        // is the product that the built-in script removes.
        bool hasUninstaller() const;

        // True while a download runs that a new catalogue entry describes the same way, so that the
        // card can carry on with that entry.
        bool continuesWith (const Product& entry) const;

        const juce::String& getMessage() const { return message; }
        bool isDownloading() const { return ticket != 0; }
        double getProgress() const { return progress; }
        const juce::File& getTarget() const { return target; }
        juce::TextButton& getActionButton() { return actionButton; }
        juce::TextButton& getRemoveButton() { return removeButton; }
        juce::TextButton& getDemoButton() { return demoButton; }
        juce::TextButton& getCancelButton() { return cancelButton; }
        juce::ProgressBar& getProgressBar() { return progressBar; }

    private:
        const Fonts& fonts;
        Delivery& delivery;

    public:
        Product product;
        InstalledCopy installed;

        // Called when an install of this card's has ended, so that its product is looked at again.
        std::function<void (const Product&)> onInstallEnded;

    private:
        juce::String message;
        juce::TextButton actionButton;
        juce::TextButton removeButton { "remove" };
        juce::TextButton demoButton { "try the demo" };
        juce::TextButton cancelButton { "cancel" };
        double progress = 0.0;
        juce::ProgressBar progressBar { progress };
        Delivery::Ticket ticket = 0;
        Delivery::Order order;
        juce::File target;

        ProductState state() const { return { product, installed }; }
        void start (Delivery::Kind kind);
        void finish (const Delivery::Outcome& outcome);

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ProductCard)
    };
} // namespace vorcenter
