/*
 * Names the function that creates CenterApp before entering JUCE's own main, which calls it to get
 * the application.
 */
#include "app/CenterApp.h"
#include "platform/FrameworkFonts.h"

juce::JUCEApplicationBase* juce_CreateApplication()
{
    return new CenterApp();
}

int main (int argc, char* argv[])
{
    platform::skipFrameworkFontScan();
    juce::JUCEApplicationBase::createInstance = &juce_CreateApplication;
    return juce::JUCEApplicationBase::main (argc, (const char**) argv);
}
