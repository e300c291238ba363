#include "products/ProductCard.h"

#include "platform/Opener.h"
#include "platform/WorkFolder.h"
#include "products/Versions.h"
#include "style/Fonts.h"
#include "style/Palette.h"

#include <BinaryData.h>
#include <juce_cryptography/juce_cryptography.h>

namespace
{
    constexpr int timerIntervalMs = 150;
    constexpr int hashBufferSize = 1 << 20;

    juce::String sha256Of (const juce::File& file)
    {
        juce::FileInputStream in (file);

        if (! in.openedOk())
            return {};

        // juce::SHA256 pulls 64 bytes at a time: straight from the file that is a system call each.
        juce::BufferedInputStream buffered (in, hashBufferSize);
        return juce::SHA256 (buffered).toHexString().toLowerCase();
    }
} // namespace

ProductCard::ProductCard (const Fonts& fontsToUse, vorcenter::Product productToShow)
    : fonts (fontsToUse), product (std::move (productToShow)), installed (vorcenter::installedVersion (product.bundle))
{
    addAndMakeVisible (actionButton);
    actionButton.onClick = [this] { beginDownload (false); };

    addChildComponent (removeButton);
    removeButton.getProperties().set ("style", "text");
    removeButton.onClick = [this] { runUninstaller(); };

    addChildComponent (demoButton);
    demoButton.getProperties().set ("style", "text");
    demoButton.onClick = [this] { beginDownload (true); };

    addChildComponent (progressBar);

    refreshAction();
}

ProductCard::~ProductCard()
{
    stopTimer();
}

bool ProductCard::isDue() const
{
    return installed.isEmpty() || vorcenter::versionCompare (installed, product.version) < 0;
}

juce::String ProductCard::statusLine() const
{
    if (installed.isEmpty())
        return "not installed";

    if (isDue())
        return installed + "  >  " + product.version;

    return installed;
}

void ProductCard::refreshAction()
{
    const auto due = isDue();
    const auto downloading = isDownloading();

    actionButton.setButtonText (installed.isEmpty() ? "INSTALL" : due ? "UPDATE" : "UP TO DATE");
    actionButton.getProperties().set ("style", due ? "solid" : "ghost");
    actionButton.setEnabled (due && product.pkgUrl.isNotEmpty() && ! downloading);
    actionButton.repaint();

    if (installed.isNotEmpty())
    {
        removeButton.setVisible (! downloading);
        demoButton.setVisible (false);
    }
    else
    {
        removeButton.setVisible (false);
        demoButton.setVisible (! downloading && product.demoUrl.isNotEmpty());
    }
}

void ProductCard::paint (juce::Graphics& g)
{
    const auto due = isDue();

    g.setColour (look::cream);
    g.setFont (fonts.courier (24.0f, true));
    g.drawText (product.name, 0, 8, 220, 26, juce::Justification::centredLeft, true);

    g.setColour (look::cream.withAlpha (due ? 0.85f : 0.45f));
    g.setFont (fonts.courier (12.0f, due));
    g.drawText (statusLine(), 2, 36, 240, 14, juce::Justification::centredLeft, true);

    g.setColour (look::cream.withAlpha (0.4f));
    g.setFont (fonts.courier (11.0f, false));
    g.drawText (message.isNotEmpty() ? message : product.tagline, 2, 54, getWidth() - 4, 13,
                juce::Justification::centredLeft, true);
}

void ProductCard::resized()
{
    const auto x = getWidth() - 112;
    actionButton.setBounds (x, 12, 112, 30);
    progressBar.setBounds (x, 48, 112, 10);
    removeButton.setBounds (x, 46, 112, 16);
    demoButton.setBounds (x, 46, 112, 16);
}

juce::String ProductCard::packageFileName (const vorcenter::Product& p, const juce::String& address, bool demo)
{
    auto name = juce::URL (address).getFileName();

    if (name.isEmpty())
        name = p.id + (demo ? juce::String ("-Demo") : "-" + p.version) + ".pkg";

    // The catalogue is not trusted to name files outside the work folder.
    const auto onlyDots = name.containsOnly (".");
    if (onlyDots || name.startsWithChar ('~') || name.containsChar ('/'))
        return {};

    return name;
}

void ProductCard::beginDownload (bool demo)
{
    const auto& address = demo ? product.demoUrl : product.pkgUrl;

    if (isDownloading() || address.isEmpty())
        return;

    expectedSha = demo ? product.demoSha256 : product.pkgSha256;

    const auto folder = platform::makeWorkFolder();
    const auto name = packageFileName (product, address, demo);

    if (name.isEmpty())
    {
        target = juce::File();
        fail ("download couldn't start - check your connection");
        return;
    }

    target = folder.getChildFile (name);
    target.deleteFile();

    progress = 0.0;
    removeButton.setVisible (false);
    demoButton.setVisible (false);
    progressBar.setVisible (true);
    message = "downloading...";
    actionButton.setEnabled (false);

    // The framework connects before it hands over the task and waits for the first bytes
    // without a time-out: on the message thread a server that never answers would freeze
    // the window for good. So the connection is made on a thread of its own.
    connecting = true;
    repaint();

    juce::Component::SafePointer<ProductCard> card (this);
    juce::Thread::launch (
        [card, url = juce::URL (address), file = target]() mutable
        {
            auto task = std::make_shared<std::unique_ptr<juce::URL::DownloadTask>> (
                url.downloadToFile (file, juce::URL::DownloadTaskOptions()));

            juce::MessageManager::callAsync (
                [card, task]
                {
                    // A card gone meanwhile lets the task end with this call.
                    if (auto* c = card.getComponent())
                        c->downloadStarted (std::move (*task));
                });
        });
}

void ProductCard::downloadStarted (std::unique_ptr<juce::URL::DownloadTask> task)
{
    connecting = false;
    download = std::move (task);

    // A refused connection can still give a task, one that never got an answer: that
    // download did not start.
    if (download != nullptr && download->statusCode() == 0)
        download.reset();

    if (download == nullptr)
    {
        fail ("download couldn't start - check your connection");
        return;
    }

    startTimer (timerIntervalMs);
    repaint();
}

void ProductCard::timerCallback()
{
    if (download == nullptr)
    {
        stopTimer();
        return;
    }

    if (const auto total = download->getTotalLength(); total > 0)
        progress = (double) download->getLengthDownloaded() / (double) total;

    if (! download->isFinished())
        return;

    finishDownload();
}

void ProductCard::finishDownload()
{
    stopTimer();
    const auto hadError = download->hadError();
    download.reset(); // closes the file before it is read back

    if (hadError || ! target.existsAsFile())
    {
        fail ("download failed - check your connection");
        return;
    }

    if (expectedSha.isEmpty() || expectedSha != sha256Of (target))
    {
        target.deleteFile();
        fail ("download didn't verify - try again");
        return;
    }

    progressBar.setVisible (false);
    message = "finish in the installer, then refresh";
    refreshAction();

    // Unlike the system installer, a desktop may have nothing that opens a package: say so.
    if (! platform::openFile (target))
        message = "couldn't open the installer - open " + target.getFullPathName();

    repaint();
}

void ProductCard::fail (const juce::String& text)
{
    progressBar.setVisible (false);
    message = text;
    download.reset();
    refreshAction();
    repaint();
}

void ProductCard::runUninstaller()
{
    const auto folder = platform::makeWorkFolder();
    const auto script =
        folder.getChildFile ("Uninstall " + juce::File::createLegalFileName (product.name) + ".command");

    const auto written =
        script.replaceWithData (BinaryData::UninstallOXB_command, (size_t) BinaryData::UninstallOXB_commandSize);
    script.setExecutePermission (true);

    // A terminal would start even without the script; only a script that is there counts as opened.
    if (written && platform::openInTerminal (script))
        message = "uninstaller opened in Terminal - it asks before touching anything";
    else
        message = "couldn't open Terminal - run " + script.getFullPathName();

    repaint();
}
