#include "app/CenterApp.h"

juce::JUCEApplicationBase* juce_CreateApplication()
{
    return new CenterApp();
}

int main (int argc, char* argv[])
{
    juce::JUCEApplicationBase::createInstance = &juce_CreateApplication;
    return juce::JUCEApplicationBase::main (argc, (const char**) argv);
}
