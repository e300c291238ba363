/*
 * Draws one product's card and takes its downloads from a button press to the hand-off.
 * startTransfer starts a net::Transfer into a partial file, the timer polls it, finishDownload
 * judges outcome and digest, and handOver renames the verified file into place and opens it.
 * download doubles as the busy flag: while it is set, no second job starts and the buttons hold
 * back. job, jobAddress, expectedSha, target and partial describe the current job and are read
 * again when it ends, so they must stay unchanged while it runs.
 */
#include "products/ProductCard.h"

#include "catalogue/PackageFileName.h"
#include "net/Sha256.h"
#include "platform/Opener.h"
#include "platform/WholeFile.h"
#include "platform/WorkFolder.h"
#include "products/Versions.h"
#include "style/Fonts.h"
#include "style/Palette.h"

#include <BinaryData.h>

#include <cstdio>
#include <map>

namespace
{
    constexpr int timerIntervalMs = 150;

    const juce::String notStarted = "download couldn't start - check your connection";
    const juce::String failed = "download failed - check your connection";
    const juce::String notVerified = "download didn't verify - try again";

    juce::String cantWrite (const juce::File& folder)
    {
        return "download failed - couldn't write to " + folder.getFullPathName();
    }

    // Packages handed to the installer in this run: which product each file belongs to, and where
    // each product's package of a given name went. Another product's package of the same name must
    // not replace one that may still be open; the same product's replaces its own.
    struct HandedOverPackages
    {
        std::map<juce::String, juce::String> ownerOf;
        std::map<juce::String, juce::File> placeOf;
    };

    // Made on first use and shared by all cards until the process ends. It has no lock: handOver
    // uses it from the timer callback, on the message thread.
    HandedOverPackages& handedOverPackages()
    {
        static HandedOverPackages packages;
        return packages;
    }

    // Asks without creating a message manager; when there is none, the answer is no.
    bool quitting()
    {
        auto* mm = juce::MessageManager::getInstanceWithoutCreating();
        return mm != nullptr && mm->hasStopMessageBeenSent();
    }
} // namespace

// installed is read from the product member, so product must stay declared before it in the class.
// fonts is kept by reference and must outlive the card.
ProductCard::ProductCard (const Fonts& fontsToUse, vorcenter::Product productToShow)
    : fonts (fontsToUse), product (std::move (productToShow)), installed (vorcenter::installedVersion (product.bundle))
{
    addAndMakeVisible (actionButton);
    actionButton.onClick = [this] { beginDownload (false); };

    // Added hidden, like the demo button and the progress bar; refreshAction and startTransfer
    // decide when they show.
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

bool ProductCard::hasUninstaller() const
{
    return product.uninstallUrl.isNotEmpty() || product.name == vorcenter::builtInUninstallerProduct;
}

bool ProductCard::continuesWith (const vorcenter::Product& entry) const
{
    if (! isDownloading() || entry.id != product.id)
        return false;

    // jobAddress and expectedSha hold what the transfer was started with, and job picks the pair
    // of the entry to compare. A new tagline or version doesn't matter; a new digest at the same
    // address does, because finishDownload would still check against the old one.
    switch (job)
    {
        case Job::package:
            return entry.pkgUrl == jobAddress && entry.pkgSha256 == expectedSha;
        case Job::demo:
            return entry.demoUrl == jobAddress && entry.demoSha256 == expectedSha;
        case Job::uninstaller:
            return entry.uninstallUrl == jobAddress && entry.uninstallSha256 == expectedSha;
    }

    return false;
}

// Reads installed, product and download, so it has to run after a change to any of them.
void ProductCard::refreshAction()
{
    const auto due = isDue();
    const auto downloading = isDownloading();

    actionButton.setButtonText (installed.isEmpty() ? "INSTALL" : due ? "UPDATE" : "UP TO DATE");
    actionButton.getProperties().set ("style", due ? "solid" : "ghost");
    // A product that is due but has no package address still reads INSTALL or UPDATE, with the
    // button disabled.
    actionButton.setEnabled (due && product.pkgUrl.isNotEmpty() && ! downloading);
    actionButton.repaint();

    if (installed.isNotEmpty())
    {
        removeButton.setVisible (! downloading && hasUninstaller());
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
    // Once set, a message stands in the tagline's place.
    g.drawText (message.isNotEmpty() ? message : product.tagline, 2, 54, getWidth() - 4, 13,
                juce::Justification::centredLeft, true);
}

void ProductCard::resized()
{
    const auto x = getWidth() - 112;
    actionButton.setBounds (x, 12, 112, 30);
    progressBar.setBounds (x, 48, 112, 10);
    // Both text buttons share this spot, and the progress bar crosses it. That works because
    // refreshAction shows at most one of them, and neither during a download.
    removeButton.setBounds (x, 46, 112, 16);
    demoButton.setBounds (x, 46, 112, 16);
}

juce::File ProductCard::partialFileFor (const juce::File& file, const juce::String& address, const juce::String& sha)
{
    // The line break keeps address and digest apart, so "ab" with "c" and "a" with "bc" give
    // different keys. The file is a sibling of the target, which lets handOver move it by a plain
    // rename.
    net::Sha256 key;
    const auto text = address + "\n" + sha;
    key.update (text.toRawUTF8(), text.getNumBytesAsUTF8());
    return file.getSiblingFile ("." + file.getFileName() + "." + key.finishHex().substring (0, 16) + ".part");
}

void ProductCard::beginDownload (bool demo)
{
    const auto& address = demo ? product.demoUrl : product.pkgUrl;

    if (isDownloading() || address.isEmpty())
        return;

    expectedSha = demo ? product.demoSha256 : product.pkgSha256;

    const auto folder = platform::makeWorkFolder();
    const auto name = vorcenter::packageFileName (product, address, demo);

    // Without a name there is nowhere to put the package. target is emptied so that getTarget
    // doesn't go on naming an earlier job's file.
    if (name.isEmpty())
    {
        target = juce::File();
        fail (notStarted);
        return;
    }

    // The package keeps its name until a verified one replaces it: the bytes arrive elsewhere.
    startTransfer (demo ? Job::demo : Job::package, address, expectedSha, folder.getChildFile (name));
}

void ProductCard::startTransfer (Job newJob,
                                 const juce::String& address,
                                 const juce::String& sha,
                                 const juce::File& file)
{
    job = newJob;
    jobAddress = address;
    expectedSha = sha;
    target = file;
    partial = partialFileFor (target, address, sha);

    // The same address and digest lead to the same partial file, so a later attempt can continue
    // an earlier one. Hashing is switched on because finishDownload needs the digest.
    net::Transfer::Options options;
    options.file = partial;
    options.resume = true;
    options.hash = true;
    download = std::make_unique<net::Transfer> (address, std::move (options));

    // progressBar holds a reference to this member, so assigning it is enough to move the bar.
    progress = 0.0;
    removeButton.setVisible (false);
    demoButton.setVisible (false);
    progressBar.setVisible (true);
    message = "downloading...";
    actionButton.setEnabled (false);

    startTimer (timerIntervalMs);
    repaint();
}

void ProductCard::timerCallback()
{
    // fail drops the transfer without stopping the timer; the next tick then ends here.
    if (download == nullptr)
    {
        stopTimer();
        return;
    }

    // 50 of 200 bytes gives 0.25. While the length is unknown, the bar keeps its last value.
    if (const auto total = download->getTotalLength(); total > 0)
        progress = (double) download->getBytesReceived() / (double) total;

    if (! download->isFinished())
        return;

    finishDownload();
}

void ProductCard::finishDownload()
{
    stopTimer();
    // Outcome and digest must be read before the reset destroys the transfer. The reset in turn
    // comes before fail and handOver, whose refreshAction would otherwise still see a download and
    // hold the buttons back.
    const auto outcome = download->getOutcome();
    const auto digest = download->getSha256();
    const auto folder = partial.getParentDirectory();
    download.reset();

    switch (outcome)
    {
        case net::Transfer::Outcome::done:
            break;
        case net::Transfer::Outcome::couldNotStart:
            fail (notStarted);
            return;
        case net::Transfer::Outcome::writeFailed:
            fail (cantWrite (folder));
            return;
        case net::Transfer::Outcome::running:
        case net::Transfer::Outcome::cancelled:
        case net::Transfer::Outcome::failed:
        case net::Transfer::Outcome::tooLarge:
            fail (failed);
            return;
    }

    // An entry without a digest fails here too. The digests are compared as text, so letter case
    // counts.
    if (expectedSha.isEmpty() || expectedSha != digest)
    {
        // The next attempt gets the same partial name and would otherwise resume from the bytes
        // that just failed.
        net::Transfer::discardPartial (partial);
        fail (notVerified);
        return;
    }

    handOver();
}

void ProductCard::handOver()
{
    // A package of the same name that another product handed to the installer stays where it is.
    auto& packages = handedOverPackages();
    // The key is built from the name first wanted, before target may change, so that the product's
    // next package of that name finds the place chosen now.
    const auto place = target.getFullPathName() + "\n" + product.id;

    if (job != Job::uninstaller)
    {
        // If products A and B both bring Setup.deb, B's goes to a free name such as Setup2.deb,
        // and B's next one replaces Setup2.deb.
        if (const auto own = packages.placeOf.find (place); own != packages.placeOf.end())
            target = own->second;
        else if (const auto owner = packages.ownerOf.find (target.getFullPathName());
                 target.existsAsFile() && owner != packages.ownerOf.end() && owner->second != product.id)
            target = target.getNonexistentSibling (false);
    }

    // On POSIX systems rename replaces an existing target in one step, and a program that has the
    // old file open keeps reading the old one.
    if (std::rename (partial.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) != 0)
    {
        net::Transfer::discardPartial (partial);
        fail (cantWrite (target.getParentDirectory()));
        return;
    }

    if (job == Job::uninstaller)
    {
        // The renamed file brings its own permissions, so this has to follow the rename and come
        // before the terminal gets the script.
        target.setExecutePermission (true);
        progressBar.setVisible (false);
        refreshAction();
        openUninstaller (true);
        return;
    }

    // Recorded only after the rename has succeeded, so a failed hand-over claims no name.
    packages.ownerOf[target.getFullPathName()] = product.id;
    packages.placeOf[place] = target;
    progressBar.setVisible (false);
    message = "finish in the installer, then refresh";
    refreshAction();

    // Once the user has asked to quit, nothing new opens.
    if (! quitting() && ! platform::openFile (target))
        message = "couldn't open the installer - open " + target.getFullPathName();

    repaint();
}

void ProductCard::fail (const juce::String& text)
{
    progressBar.setVisible (false);
    message = text;
    // Must come before refreshAction, which keeps the buttons back while a transfer exists. A
    // transfer still running is dropped here.
    download.reset();
    refreshAction();
    repaint();
}

juce::File ProductCard::uninstallerScript() const
{
    // createLegalFileName removes slashes, among others: "A/B" becomes "AB" and can't lead into
    // another folder.
    return platform::makeWorkFolder().getChildFile ("Uninstall " + juce::File::createLegalFileName (product.name)
                                                    + ".command");
}

void ProductCard::runUninstaller()
{
    if (isDownloading() || ! hasUninstaller())
        return;

    const auto script = uninstallerScript();

    // A product's own script comes from the catalogue and is checked like a package.
    if (product.uninstallUrl.isNotEmpty())
    {
        startTransfer (Job::uninstaller, product.uninstallUrl, product.uninstallSha256, script);
        return;
    }

    // No transfer runs for the built-in script, so target is set here for openUninstaller, which
    // opens it and names it in its message.
    target = script;
    const auto written = platform::replaceWhole (script, BinaryData::UninstallOXB_command,
                                                 (size_t) BinaryData::UninstallOXB_commandSize);

    if (written)
        script.setExecutePermission (true);

    openUninstaller (written);
}

void ProductCard::openUninstaller (bool scriptInPlace)
{
    // A terminal would start even without the script; only a script that is there counts as opened.
    if (scriptInPlace && ! quitting() && platform::openInTerminal (target))
        message = "uninstaller opened in Terminal - it asks before touching anything";
    else
        message = "couldn't open Terminal - run " + target.getFullPathName();

    repaint();
}
