#pragma once

#include "catalogue/Manifest.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

class Fonts;

// One catalogue product on the main screen: its versions, its main action, and the
// download, verification and hand-off of its package or demo, or the uninstaller.
class ProductCard : public juce::Component, public juce::Timer
{
public:
    ProductCard (const Fonts& fontsToUse, vorcenter::Product productToShow);
    ~ProductCard() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void timerCallback() override;

    // Sets the main action, its style and enablement, and which of remove and demo show.
    void refreshAction();

    void beginDownload (bool demo);
    void fail (const juce::String& text);
    void runUninstaller();

    // True when the product is missing or older than the catalogue's version.
    bool isDue() const;
    juce::String statusLine() const;

    // The package file name for a download address, or empty when the name would not
    // lie directly in the work folder.
    static juce::String packageFileName (const vorcenter::Product&, const juce::String& address, bool demo);

    const juce::String& getMessage() const { return message; }
    bool isDownloading() const { return connecting || download != nullptr; }
    double getProgress() const { return progress; }
    const juce::File& getTarget() const { return target; }
    juce::TextButton& getActionButton() { return actionButton; }
    juce::TextButton& getRemoveButton() { return removeButton; }
    juce::TextButton& getDemoButton() { return demoButton; }
    juce::ProgressBar& getProgressBar() { return progressBar; }

private:
    const Fonts& fonts;

public:
    vorcenter::Product product;
    juce::String installed;

private:
    juce::String message;
    juce::TextButton actionButton;
    juce::TextButton removeButton { "remove" };
    juce::TextButton demoButton { "try the demo" };
    juce::String expectedSha;
    double progress = 0.0;
    juce::ProgressBar progressBar { progress };
    std::unique_ptr<juce::URL::DownloadTask> download;
    juce::File target;
    bool connecting = false;

    void downloadStarted (std::unique_ptr<juce::URL::DownloadTask> task);
    void finishDownload();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ProductCard)
};
