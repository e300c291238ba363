/*
 * Draws the screen and fills it from the catalogue. fetchManifest reads the answer on a background
 * thread and hands the text back to the message thread, where applyManifest swaps in the new
 * manifest and rebuilds the cards. Manifest and cards are the shared state: resized places things
 * by the number of cards, togglePanel builds its text from both and openManual takes its address
 * from the first card. Until a catalogue has been applied there are no cards.
 */
#include "app/MainComponent.h"

#include "platform/Opener.h"
#include "products/Versions.h"
#include "style/Palette.h"

#include <BinaryData.h>

MainComponent::MainComponent() : MainComponent (siteUrl) {}

MainComponent::MainComponent (juce::String siteAddress) : site (std::move (siteAddress))
{
    setLookAndFeel (&lnf);

    logo = juce::ImageCache::getFromMemory (BinaryData::CenterMark_png, BinaryData::CenterMark_pngSize);

    setUpTextButton (refreshButton, [this] { refresh(); });
    setUpTextButton (notesButton, [this] { togglePanel (Panel::notes); });
    setUpTextButton (newsButton, [this] { togglePanel (Panel::news); });
    setUpTextButton (manualButton, [this] { openManual(); });

    addChildComponent (panelText);
    panelText.setMultiLine (true, true);
    panelText.setReadOnly (true);
    panelText.setCaretVisible (false);
    panelText.setScrollbarsShown (false);
    panelText.setFont (fonts.courier (12.0f, false));
    panelText.setColour (juce::TextEditor::textColourId, look::cream.withAlpha (0.75f));
    panelText.setColour (juce::TextEditor::backgroundColourId, juce::Colour (0x2e000000u));
    panelText.setColour (juce::TextEditor::outlineColourId, juce::Colour (0x00000000u));

    setSize (520, 560);
    fetchManifest();
}

MainComponent::~MainComponent()
{
    // lnf is a member and is destroyed before the Component base that still points to it, so it
    // has to be detached first.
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

    g.fillAll (look::deep);

    if (logo.isValid())
        g.drawImage (logo, { (float) w * 0.5f - 30.0f, 42.0f, 60.0f, 60.0f }, juce::RectanglePlacement (36), false);

    g.setColour (look::cream);
    g.setFont (fonts.courier (13.5f, true).withExtraKerningFactor (0.22f));
    g.drawText ("VORLANE CENTER", 0, 116, w, 16, juce::Justification (36), true);

    g.setColour (look::cream.withAlpha (0.14f));
    g.fillRect (36, 168, w - 72, 1);
    g.fillRect (36, h - 96, w - 72, 1);

    g.setColour (look::cream.withAlpha (0.3f));
    g.setFont (fonts.courier (10.5f, false));
    g.drawText (status, 36, h - 24, w - 150, 13, juce::Justification (33), true);
    g.drawText (JUCE_APPLICATION_VERSION_STRING, w - 96, h - 24, 60, 13, juce::Justification (34), true);
}

void MainComponent::resized()
{
    const auto w = getWidth();
    const auto h = getHeight();
    const auto n = (int) cards.size();
    // What stands below the cards hangs on this y. Each card takes 84 pixels, 74 of card and 10 of
    // gap, so two cards give 190 + 168 = 358.
    const auto y = 190 + 84 * n;

    refreshButton.setBounds (w - 102, 20, 66, 20);

    for (int i = 0; i < n; ++i)
        cards[(size_t) i]->setBounds (36, 190 + 84 * i, w - 72, 74);

    notesButton.setBounds (32, y + 6, 110, 20);
    newsButton.setBounds (146, y + 6, 50, 20);
    manualButton.setBounds (200, y + 6, 66, 20);

    const auto panelWidth = w - 72;
    // The panel ends 10 pixels above the line that paint draws at h - 96. At a height of 560 two
    // cards leave 560 - 358 - 142 = 60 pixels; three would give -24, which becomes 0.
    const auto panelHeight = h - y - 142;
    panelText.setBounds (36, y + 36, panelWidth < 1 ? 0 : panelWidth, panelHeight < 1 ? 0 : panelHeight);
}

juce::String MainComponent::readCatalogue (const juce::String& address)
{
    auto stream = juce::URL (address).createInputStream (
        juce::URL::InputStreamOptions (juce::URL::ParameterHandling::inAddress).withConnectionTimeoutMs (6000));

    if (stream == nullptr)
        return {};

    // The answer comes from the network: stop reading long before it could exhaust memory.
    juce::MemoryOutputStream text;
    juce::HeapBlock<char> buffer (16384);

    while (! stream->isExhausted())
    {
        const auto got = stream->read (buffer.get(), 16384);

        // Ends the loop for a stream that fails without ever being exhausted; what was read before
        // is kept.
        if (got <= 0)
            break;

        // Tested before the write, so text never grows past the limit. A longer answer gives an
        // empty string, just as a failed connection does.
        if (text.getDataSize() + (size_t) got > (size_t) maxCatalogueBytes)
            return {};

        text.write (buffer.get(), (size_t) got);
    }

    return text.toString();
}

void MainComponent::fetchManifest()
{
    status = "checking...";
    repaint();

    // The component may be gone when the answer comes. The thread works with copies of this
    // pointer and of the address, and the pointer is followed only on the message thread, where it
    // gives null once the component is deleted.
    juce::Component::SafePointer<MainComponent> screen (this);

    juce::Thread::launch (
        [screen, address = site + "/center/manifest.json"]
        {
            auto text = readCatalogue (address);

            juce::MessageManager::callAsync (
                [screen, text = std::move (text)]
                {
                    if (auto* s = screen.getComponent())
                        s->applyManifest (text);
                });
        });
}

void MainComponent::applyManifest (const juce::String& text)
{
    auto fetched = vorcenter::parseManifest (text);

    // A failed fetch leaves the last manifest and its cards in place; only the status changes.
    if (fetched.ok)
    {
        manifest = std::move (fetched);
        status = "up to date with vorlane";
        cards.clear();

        for (const auto& product : manifest.products)
        {
            auto card = std::make_unique<ProductCard> (fonts, product);
            addAndMakeVisible (*card);
            cards.push_back (std::move (card));
        }

        // New cards don't change the component's own size, so JUCE would not call this by itself.
        resized();
    }
    else
    {
        status = "offline - press refresh to try again";
    }

    repaint();
}

void MainComponent::refresh()
{
    // The cards on show are brought up to date at once, without waiting for the answer of the
    // fetch below.
    for (auto& card : cards)
    {
        card->installed = vorcenter::installedVersion (card->product.bundle);
        card->refreshAction();
        card->repaint();
    }

    fetchManifest();
}

void MainComponent::togglePanel (Panel p)
{
    if (p == openPanel)
    {
        openPanel = Panel::none;
        panelText.setVisible (false);
        return;
    }

    openPanel = p;
    juce::String text;

    if (p == Panel::notes)
    {
        for (const auto& card : cards)
            for (const auto& note : card->product.notes)
                text << "v" << note.version << "\n" << note.text << "\n\n";
    }
    else
    {
        for (const auto& item : manifest.news)
            text << item.date << "  " << item.title << "\n" << item.body << "\n\n";
    }

    text = text.trim();
    panelText.setText (text.isEmpty() ? juce::String ("nothing here yet") : text, false);
    panelText.setVisible (true);
}

void MainComponent::openManual()
{
    const auto address =
        ! cards.empty() && cards.front()->product.manualUrl.isNotEmpty() ? cards.front()->product.manualUrl : site;

    platform::openAddress (address);
}
