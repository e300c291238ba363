#pragma once

#include "catalogue/Catalogue.h"
#include "products/Delivery.h"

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
        ProductCard (const Fonts& fontsToUse, Delivery& deliveryToUse, Product productToShow);
        ~ProductCard() override;

        void paint (juce::Graphics&) override;
        void resized() override;
        void timerCallback() override;
        std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

        // Sets the main action, its style and enablement, and which of remove and demo show.
        void refreshAction();

        void beginDownload (bool demo);
        void cancelDownload();
        void fail (const juce::String& text);
        void runUninstaller();

        // True when the product is missing or older than the catalogue's version.
        bool isDue() const;
        juce::String statusLine() const;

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
        juce::String installed;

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

        void start (Delivery::Kind kind);
        void finish (const Delivery::Outcome& outcome);
        void describe();

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ProductCard)
    };
} // namespace vorcenter
