/*
 * Shows one product of a shared model and passes button presses back to it. A press calls the
 * model with the card's id; the model answers through productChanged(), and update() then sets the
 * buttons, the bar and the accessible words from the current entry. The entry is looked up by id
 * at each use instead of being stored, so painting also reads the model's present state. The model
 * and the fonts are held by reference and have to outlive the card.
 */
#include "screen/ProductCard.h"

#include "style/Fonts.h"
#include "style/Palette.h"

namespace vorcenter
{

    ProductCard::ProductCard (const Fonts& fontsToUse, AppliedProducts& productsToShow, juce::String productId)
        : fonts (fontsToUse), products (productsToShow), id (std::move (productId))
    {
        addAndMakeVisible (actionButton);
        actionButton.onClick = [this] { beginDownload (false); };

        // Added hidden, unlike the action button: update() shows this and the controls below when
        // the entry calls for them.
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

        // The first fill is done by hand, since the listener hears only of changes made after it
        // is registered.
        update();
        products.addListener (this);
    }

    ProductCard::~ProductCard()
    {
        // Pairs with addListener() in the constructor, so that the model keeps no pointer to a
        // destroyed card.
        products.removeListener (this);
    }

    void ProductCard::productChanged (const AppliedProducts::Entry& changed)
    {
        // The listener is registered for the whole model, so changes to other products are dropped
        // here.
        if (changed.product.id == id)
            update();
    }

    const AppliedProducts::Entry& ProductCard::entry() const
    {
        // Stands in when the model has no such id. Being static, it is safe to return by
        // reference, and callers need no null check.
        static const AppliedProducts::Entry none;
        const auto* found = products.find (id);
        return found != nullptr ? *found : none;
    }

    juce::String ProductCard::getMessage() const
    {
        const auto& e = entry();

        // An empty job message is returned as it is when the product is available here; paint()
        // then falls back to the tagline.
        if (e.job.message.isNotEmpty() || e.state().isAvailableHere())
            return e.job.message;

        return ProductState::notAvailable;
    }

    void ProductCard::update()
    {
        const auto& e = entry();
        const auto now = e.state();
        const auto& job = e.job;
        const auto busy = job.isActive();
        using Stage = AppliedProducts::Job::Stage;

        actionButton.setButtonText (now.actionText());
        actionButton.getProperties().set ("style", now.isDue() ? "solid" : "ghost");
        // The button stays visible during a job but can't be pressed, so the card doesn't start a
        // second one.
        actionButton.setEnabled (now.canInstall() && ! busy);
        actionButton.setVisible (now.action() != ProductState::Action::unavailable);
        actionButton.repaint();

        // Remove and demo share the bar's place in resized(), so both give way while a job is
        // active.
        removeButton.setVisible (now.isInstalled() && ! busy && hasUninstaller());
        demoButton.setVisible (now.offersDemo() && ! busy);

        // Waiting shows no bar yet; once the transfer runs, the bar stays until the job ends.
        progress = job.progress();
        // The bar holds a reference to the progress member, so the assignment above is all it
        // needs to follow the job.
        progressBar.setVisible (busy && job.stage != Stage::waiting);
        cancelButton.setVisible (job.canCancel());

        describe();
        // The name, status and message are drawn by paint() and are not child components, so they
        // need a repaint of the card itself.
        repaint();
    }

    // Screen readers name each control after its product: every card has an INSTALL.
    void ProductCard::describe()
    {
        const auto& e = entry();
        const auto& name = e.product.name;
        const auto message = getMessage();
        setTitle (name);
        setDescription (message.isNotEmpty() ? statusLine() + ", " + message : statusLine());

        const auto now = e.state();
        actionButton.setTitle (now.action() == ProductState::Action::install ? "install " + name
                               : now.isDue() ? "update " + name + " to " + e.product.version
                                             : name + " is up to date");
        removeButton.setTitle ("remove " + name);
        demoButton.setTitle ("try the demo of " + name);
        cancelButton.setTitle (e.job.stage == AppliedProducts::Job::Stage::waiting
                                   ? "take " + name + " out of the queue"
                                   : "cancel the download of " + name);
        progressBar.setTitle ("download of " + name);

        // There is no handler while the card isn't in a window, for example when update() runs
        // from the constructor.
        if (auto* handler = getAccessibilityHandler())
            handler->notifyAccessibilityEvent (juce::AccessibilityEvent::valueChanged);
    }

    std::unique_ptr<juce::AccessibilityHandler> ProductCard::createAccessibilityHandler()
    {
        // The group role presents the card as a container for its buttons.
        return std::make_unique<juce::AccessibilityHandler> (*this, juce::AccessibilityRole::group);
    }

    void ProductCard::paint (juce::Graphics& g)
    {
        const auto due = isDue();
        const auto message = getMessage();

        g.setColour (Palette::cream);
        g.setFont (fonts.courier (24.0f, true));
        fonts.drawText (g, getProduct().name, { 0, 8, 220, 26 }, juce::Justification::centredLeft);

        g.setColour (Palette::cream.withAlpha (due ? 0.85f : 0.45f));
        g.setFont (fonts.courier (12.0f, due));
        fonts.drawText (g, statusLine(), { 2, 36, 240, 14 }, juce::Justification::centredLeft);

        g.setColour (Palette::cream.withAlpha (0.4f));
        g.setFont (fonts.courier (11.0f, false));
        fonts.drawText (g, message.isNotEmpty() ? message : getProduct().tagline, { 2, 54, getWidth() - 4, 13 },
                        juce::Justification::centredLeft);
    }

    void ProductCard::resized()
    {
        // The controls form a column 112 wide at the right edge: a card 600 wide puts them at x =
        // 488.
        const auto x = getWidth() - 112;
        actionButton.setBounds (x, 12, 112, 30);
        progressBar.setBounds (x, 48, 112, 10);
        cancelButton.setBounds (x, 58, 112, 16);
        removeButton.setBounds (x, 46, 112, 16);
        demoButton.setBounds (x, 46, 112, 16);
    }

    void ProductCard::beginDownload (bool demo)
    {
        if (demo)
            products.demo (id);
        else
            products.install (id);
    }

    void ProductCard::cancelDownload()
    {
        // Too late once the transfer has ended: the install finishes, and the card hears of it.
        if (! products.cancel (id))
            cancelButton.setVisible (false);
    }

    void ProductCard::runUninstaller()
    {
        products.remove (id);
    }
} // namespace vorcenter
