#pragma once

#include "screen/EventWake.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

#if JUCE_LINUX
#include "desktop/linux/SingleInstanceLock.h"
#endif

namespace vorcenter
{

    class CenterApp : public juce::JUCEApplication
    {
    public:
        // The site the catalogue is read from and what it is trusted by: a base64 key, the text of a
        // root file, or empty (unsigned).
        CenterApp (juce::String siteAddress, juce::String catalogueKey);

        const juce::String getApplicationName() override;
        const juce::String getApplicationVersion() override;
        bool moreThanOneInstanceAllowed() override;
        void initialise (const juce::String& commandLine) override;
        void shutdown() override;
        void systemRequestedQuit() override;

        // Takes the scale that the desktop asks for where the framework does not see it (Xft.dpi
        // alone, or XSETTINGS on a desktop without a window manager's work area). Call before any
        // window is made.
        static void followDesktopScale();

        class MainWindow : public juce::DocumentWindow
        {
        public:
            MainWindow (const juce::String& name,
                        const juce::String& siteAddress,
                        const juce::String& catalogueKey,
                        std::function<juce::String()> claimWork);
            void closeButtonPressed() override;

        private:
            EventWake eventWake { *this };

            JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainWindow)
        };

        // What the status line says while a command holds the lock.
        static const juce::String commandRuns;

    private:
        const juce::String site, key;
#if JUCE_LINUX
        // Elsewhere the framework keeps to one copy, and the system hands a second launch over to it.
        // The command line takes the same lock: while a command holds it, the window waits.
        std::unique_ptr<SingleInstanceLock> instanceLock;
        void listenForLaunches();
#endif
        std::unique_ptr<MainWindow> mainWindow;

        juce::String claimWork();
    };
} // namespace vorcenter
