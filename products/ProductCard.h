#pragma once

#include "catalogue/Manifest.h"
#include "net/Transfer.h"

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

    // True when this card can offer "remove": the product brings its own uninstaller, or it
    // is the product that the built-in script removes.
    bool hasUninstaller() const;

    // True while a download runs that a new catalogue entry describes the same way (same id,
    // address and digest), so that the card can carry on with that entry.
    bool continuesWith (const vorcenter::Product& entry) const;

    // Where a download of address with the expected digest collects its bytes until it is
    // verified: one partial file per address and digest, so no other download ever reuses it.
    static juce::File partialFileFor (const juce::File& target, const juce::String& address, const juce::String& sha);

    const juce::String& getMessage() const { return message; }
    bool isDownloading() const { return download != nullptr; }
    double getProgress() const { return progress; }
    const juce::File& getTarget() const { return target; }
    const net::Transfer* getTransfer() const { return download.get(); }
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
    enum class Job
    {
        package,
        demo,
        uninstaller
    };

    juce::String message;
    juce::TextButton actionButton;
    juce::TextButton removeButton { "remove" };
    juce::TextButton demoButton { "try the demo" };
    juce::String expectedSha;
    double progress = 0.0;
    juce::ProgressBar progressBar { progress };
    std::unique_ptr<net::Transfer> download;
    juce::File target;
    juce::File partial;
    juce::String jobAddress;
    Job job = Job::package;

    void startTransfer (Job newJob, const juce::String& address, const juce::String& sha, const juce::File& file);
    void finishDownload();
    void handOver();
    void openUninstaller (bool scriptInPlace);
    juce::File uninstallerScript() const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ProductCard)
};
