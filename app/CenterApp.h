/*
 * Declares the JUCE application object, which owns the single-instance lock and the one main
 * window.
 */
#pragma once

#include "platform/SingleInstanceLock.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

class CenterApp : public juce::JUCEApplication
{
public:
    CenterApp();

    const juce::String getApplicationName() override;
    const juce::String getApplicationVersion() override;
    bool moreThanOneInstanceAllowed() override;
    void initialise (const juce::String& commandLine) override;
    void shutdown() override;

    class MainWindow : public juce::DocumentWindow
    {
    public:
        explicit MainWindow (const juce::String& name);
        void closeButtonPressed() override;

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainWindow)
    };

private:
    /* Members are destroyed in reverse order, so standing before mainWindow keeps the lock until
       the window is gone. */
    std::unique_ptr<SingleInstanceLock> instanceLock;
    std::unique_ptr<MainWindow> mainWindow;
};
