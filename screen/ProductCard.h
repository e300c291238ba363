#pragma once

#include "products/AppliedProducts.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace vorcenter
{

    class Fonts;

    // One product of the model on the main screen: its versions, its main action, its remove, demo
    // and cancel buttons and its progress bar. It shows what the model says of its product and hands
    // the presses to the model; it decides nothing itself.
    class ProductCard : public juce::Component, private AppliedProducts::Listener
    {
    public:
        ProductCard (const Fonts& fontsToUse, AppliedProducts& productsToShow, juce::String productId);
        ~ProductCard() override;

        void paint (juce::Graphics&) override;
        void resized() override;
        std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

        // Shows the model's entry as it stands now: the buttons, the bar and the words.
        void update();

        // The presses, as the buttons hand them over.
        void beginDownload (bool demo);
        void cancelDownload();
        void runUninstaller();

        const AppliedProducts::Entry& entry() const;
        const Product& getProduct() const { return entry().product; }
        const juce::String& getProductId() const { return id; }
        bool isDue() const { return entry().state().isDue(); }
        juce::String statusLine() const { return entry().state().statusLine(); }
        bool hasUninstaller() const { return entry().removal() != Removal::Route::none; }

        // The third line: the job's words, else the tagline (or why nothing is offered here).
        juce::String getMessage() const;
        bool isDownloading() const { return entry().job.isActive(); }
        double getProgress() const { return progress; }
        const juce::File& getTarget() const { return entry().job.file; }

        juce::TextButton& getActionButton() { return actionButton; }
        juce::TextButton& getRemoveButton() { return removeButton; }
        juce::TextButton& getDemoButton() { return demoButton; }
        juce::TextButton& getCancelButton() { return cancelButton; }
        juce::ProgressBar& getProgressBar() { return progressBar; }

    private:
        const Fonts& fonts;
        AppliedProducts& products;
        const juce::String id;

        juce::TextButton actionButton;
        juce::TextButton removeButton { "remove" };
        juce::TextButton demoButton { "try the demo" };
        juce::TextButton cancelButton { "cancel" };
        double progress = 0.0;
        juce::ProgressBar progressBar { progress };

        void describe();
        void productChanged (const AppliedProducts::Entry&) override;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ProductCard)
    };
} // namespace vorcenter
