#include "screen/ProductCard.h"

#include "catalogue/PackageFileName.h"
#include "products/DeliveryNames.h"
#include "style/Fonts.h"
#include "style/Palette.h"

namespace vorcenter
{

    namespace
    {
        constexpr int timerIntervalMs = 150;
    } // namespace

    ProductCard::ProductCard (const Fonts& fontsToUse,
                              Delivery& deliveryToUse,
                              Product productToShow,
                              InstalledCopy installedCopy)
        : fonts (fontsToUse),
          delivery (deliveryToUse),
          product (std::move (productToShow)),
          installed (std::move (installedCopy))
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

        addChildComponent (cancelButton);
        cancelButton.getProperties().set ("style", "text");
        cancelButton.onClick = [this] { cancelDownload(); };

        refreshAction();
    }

    ProductCard::~ProductCard()
    {
        stopTimer();
        delivery.withdraw (ticket);
    }

    void ProductCard::setInstalled (InstalledCopy copy)
    {
        if (copy == installed)
            return;

        installed = std::move (copy);
        refreshAction();
        repaint();
    }

    bool ProductCard::hasUninstaller() const
    {
        if (product.downloads.uninstaller.url.isNotEmpty())
            return true;

        // The built-in script removes macOS paths; a Linux build is removed by a script made for it.
        if (product.linuxRelease)
            return installed.removalScript.isNotEmpty();

        return product.name == Delivery::builtInUninstallerProduct;
    }

    bool ProductCard::continuesWith (const Product& entry) const
    {
        return isDownloading() && Delivery::Order::of (entry, order.kind) == order;
    }

    void ProductCard::refreshAction()
    {
        const auto now = state();
        const auto downloading = isDownloading();

        actionButton.setButtonText (now.actionText());
        actionButton.getProperties().set ("style", now.isDue() ? "solid" : "ghost");
        actionButton.setEnabled (now.canInstall() && ! downloading);
        actionButton.repaint();

        removeButton.setVisible (now.isInstalled() && ! downloading && hasUninstaller());
        demoButton.setVisible (now.offersDemo() && ! downloading);

        describe();
    }

    // Screen readers name each control after its product: every card has an INSTALL.
    void ProductCard::describe()
    {
        const auto& name = product.name;
        setTitle (name);
        setDescription (message.isNotEmpty() ? statusLine() + ", " + message : statusLine());

        const auto now = state();
        actionButton.setTitle (! now.isInstalled() || installed.demo ? "install " + name
                               : now.isDue()                         ? "update " + name + " to " + product.version
                                                                     : name + " is up to date");
        removeButton.setTitle ("remove " + name);
        demoButton.setTitle ("try the demo of " + name);
        cancelButton.setTitle ("cancel the download of " + name);
        progressBar.setTitle ("download of " + name);

        if (auto* handler = getAccessibilityHandler())
            handler->notifyAccessibilityEvent (juce::AccessibilityEvent::valueChanged);
    }

    std::unique_ptr<juce::AccessibilityHandler> ProductCard::createAccessibilityHandler()
    {
        return std::make_unique<juce::AccessibilityHandler> (*this, juce::AccessibilityRole::group);
    }

    void ProductCard::paint (juce::Graphics& g)
    {
        const auto due = isDue();

        g.setColour (Palette::cream);
        g.setFont (fonts.courier (24.0f, true));
        fonts.drawText (g, product.name, { 0, 8, 220, 26 }, juce::Justification::centredLeft);

        g.setColour (Palette::cream.withAlpha (due ? 0.85f : 0.45f));
        g.setFont (fonts.courier (12.0f, due));
        fonts.drawText (g, statusLine(), { 2, 36, 240, 14 }, juce::Justification::centredLeft);

        g.setColour (Palette::cream.withAlpha (0.4f));
        g.setFont (fonts.courier (11.0f, false));
        fonts.drawText (g, message.isNotEmpty() ? message : product.tagline, { 2, 54, getWidth() - 4, 13 },
                        juce::Justification::centredLeft);
    }

    void ProductCard::resized()
    {
        const auto x = getWidth() - 112;
        actionButton.setBounds (x, 12, 112, 30);
        progressBar.setBounds (x, 48, 112, 10);
        cancelButton.setBounds (x, 58, 112, 16);
        removeButton.setBounds (x, 46, 112, 16);
        demoButton.setBounds (x, 46, 112, 16);
    }

    void ProductCard::beginDownload (bool demo)
    {
        if (isDownloading() || (demo ? product.downloads.demo.url : product.downloads.package.url).isEmpty())
            return;

        start (demo ? Delivery::Kind::demo : Delivery::Kind::package);
    }

    void ProductCard::start (Delivery::Kind kind)
    {
        order = Delivery::Order::of (product, kind);
        const auto request = delivery.start (order, [this] (const Delivery::Outcome& outcome) { finish (outcome); });

        if (request.ticket == 0)
        {
            target = juce::File();
            fail (request.message);
            return;
        }

        ticket = request.ticket;
        progress = 0.0;
        removeButton.setVisible (false);
        demoButton.setVisible (false);
        progressBar.setVisible (true);
        cancelButton.setVisible (true);
        message = "downloading...";
        actionButton.setEnabled (false);
        describe();

        startTimer (timerIntervalMs);
        repaint();
    }

    void ProductCard::timerCallback()
    {
        if (! isDownloading())
        {
            stopTimer();
            return;
        }

        const auto now = delivery.progressOf (ticket);

        if (now.total > 0)
            progress = (double) now.received / (double) now.total;

        // What follows the transfer runs to its end: the cancel button goes with the transfer.
        if (now.transferEnded && cancelButton.isVisible())
        {
            cancelButton.setVisible (false);

            if (order.bundles.size() > 0)
            {
                message = "installing...";
                repaint();
            }
        }
    }

    void ProductCard::finish (const Delivery::Outcome& outcome)
    {
        ticket = 0;
        target = outcome.file;

        if (outcome.total > 0)
            progress = (double) outcome.received / (double) outcome.total;

        fail (outcome.message);

        // A package the delivery installed itself is looked at again.
        if (order.bundles.size() > 0 && onInstallEnded != nullptr)
            onInstallEnded (product);
    }

    void ProductCard::cancelDownload()
    {
        if (! isDownloading())
            return;

        // Too late once the transfer has ended: the install finishes, and the card hears of it.
        if (! delivery.cancel (ticket))
        {
            cancelButton.setVisible (false);
            return;
        }

        ticket = 0;
        fail (Delivery::stopped);
    }

    void ProductCard::fail (const juce::String& text)
    {
        stopTimer();
        delivery.withdraw (ticket);
        ticket = 0;
        progressBar.setVisible (false);
        cancelButton.setVisible (false);
        message = text;
        refreshAction();
        repaint();
    }

    void ProductCard::runUninstaller()
    {
        if (isDownloading() || ! hasUninstaller())
            return;

        // A product's own script comes from the catalogue and is checked like a package.
        if (product.downloads.uninstaller.url.isNotEmpty())
        {
            start (Delivery::Kind::uninstaller);
            return;
        }

        if (product.linuxRelease)
            message = delivery.runUninstallerScript (product.id, installed.removalScript);
        else
            message = delivery.runBuiltInUninstaller (product.id);

        target = delivery.getFolder().getChildFile (DeliveryNames::uninstallerFile (product.id));
        describe();
        repaint();
    }
} // namespace vorcenter
