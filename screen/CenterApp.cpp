#include "screen/CenterApp.h"

#include "desktop/DisplayScale.h"
#include "screen/MainComponent.h"
#include "screen/WindowSizeHints.h"
#include "style/Palette.h"

namespace vorcenter
{

    const juce::String CenterApp::commandRuns = "a vorlane-center command is running - press refresh once it has ended";

    CenterApp::CenterApp (juce::String siteAddress, juce::String catalogueKey)
        : site (std::move (siteAddress)), key (std::move (catalogueKey))
    {}

    const juce::String CenterApp::getApplicationName()
    {
        return JUCE_APPLICATION_NAME_STRING;
    }

    const juce::String CenterApp::getApplicationVersion()
    {
        return JUCE_APPLICATION_VERSION_STRING;
    }

    bool CenterApp::moreThanOneInstanceAllowed()
    {
#if JUCE_LINUX
        // The framework's lock here is shared by every user of the machine; ours is per user.
        return true;
#else
        return false;
#endif
    }

    void CenterApp::initialise (const juce::String&)
    {
#if JUCE_LINUX
        instanceLock = std::make_unique<SingleInstanceLock> (getApplicationName());

        if (instanceLock->anotherCopyRuns() && instanceLock->otherCopy() == SingleInstanceLock::Holder::window)
        {
            instanceLock->notifyRunningCopy();
            quit();
            return;
        }
#endif

        followDesktopScale();
        mainWindow = std::make_unique<MainWindow> (getApplicationName(), site, key, [this] { return claimWork(); });

#if JUCE_LINUX
        if (instanceLock->isHeld())
            listenForLaunches();
#endif
    }

#if JUCE_LINUX
    void CenterApp::listenForLaunches()
    {
        instanceLock->listenForLaunches (
            [this]
            {
                if (mainWindow != nullptr)
                    mainWindow->toFront (true);
            });
    }
#endif

    // Asked before the window fetches or downloads anything: empty when the work is the window's.
    juce::String CenterApp::claimWork()
    {
#if JUCE_LINUX
        if (instanceLock->isHeld())
            return {};

        // A command held the lock when last looked at, or it couldn't be taken; either may have changed.
        instanceLock = std::make_unique<SingleInstanceLock> (getApplicationName());

        if (instanceLock->isHeld())
        {
            if (mainWindow != nullptr)
                listenForLaunches();

            return {};
        }

        // Unlocked, the window would meet a command in the same folders: it waits, and says why.
        if (! instanceLock->anotherCopyRuns())
            return instanceLock->whyNotTaken() + " - press refresh to try again";

        // Another window took it meanwhile: that one comes to the front, this one goes.
        if (instanceLock->otherCopy() == SingleInstanceLock::Holder::window)
        {
            instanceLock->notifyRunningCopy();
            quit();
        }

        return commandRuns;
#else
        return {};
#endif
    }

    void CenterApp::followDesktopScale()
    {
        auto& desktop = juce::Desktop::getInstance();
        const auto* display = desktop.getDisplays().getPrimaryDisplay();
        const auto global = (double) desktop.getGlobalScaleFactor();
        const auto framework = display != nullptr && global > 0.0 ? display->scale / global : 1.0;
        const auto extra = DisplayScale::extraFactor (DisplayScale::read(), framework);

        if (extra != 1.0)
            desktop.setGlobalScaleFactor ((float) (global * extra));
    }

    void CenterApp::systemRequestedQuit()
    {
        // Nothing new opens in the moments before the window goes.
        if (mainWindow != nullptr)
            if (auto* screen = dynamic_cast<MainComponent*> (mainWindow->getContentComponent()))
                screen->prepareToQuit();

        quit();
    }

    void CenterApp::shutdown()
    {
        mainWindow = nullptr;
#if JUCE_LINUX
        instanceLock = nullptr;
#endif
    }

    CenterApp::MainWindow::MainWindow (const juce::String& name,
                                       const juce::String& siteAddress,
                                       const juce::String& catalogueKey,
                                       std::function<juce::String()> claimWork)
        : juce::DocumentWindow (name, Palette::deep, 7, true)
    {
        setUsingNativeTitleBar (true);
        // The window passes the keyboard focus on to the screen's first button, so that Tab has a
        // place to start from.
        setWantsKeyboardFocus (false);
        setContentOwned (
            new MainComponent (siteAddress, catalogueKey, InstalledProbe::lookOnThisSystem, std::move (claimWork)),
            true);
        setResizable (false, false);
        centreWithSize (getWidth(), getHeight());
        setVisible (true);
        keepWindowSizeFixed (*this);
    }

    void CenterApp::MainWindow::closeButtonPressed()
    {
        juce::JUCEApplication::getInstance()->systemRequestedQuit();
    }
} // namespace vorcenter
