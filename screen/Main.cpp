#include "catalogue/PrintableText.h"
#include "commandline/CommandLineApp.h"
#include "files/ProcessStart.h"
#include "screen/CenterApp.h"
#include "screen/DisplayCheck.h"
#include "style/juce7/FrameworkFontScan.h"

#include <iostream>

#if VORLANE_TRUST_ROOT_EMBEDDED
#include "VorlaneTrustRoot.h"
#endif

// The site and what the catalogue is trusted by (a key, or a root file) are fixed when the application
// is built, and only here: everything else takes them as arguments, so that the copy the window tests
// start differs from this one alone.
namespace
{
    juce::String siteAddress()
    {
#ifdef VORLANE_TEST_SITE_VARIABLE
        // Only in the copy that the window tests start: they may point it at a server of theirs.
        return juce::SystemStats::getEnvironmentVariable (VORLANE_TEST_SITE_VARIABLE, VORLANE_SITE_URL);
#else
        return VORLANE_SITE_URL;
#endif
    }

    juce::String trust()
    {
#ifdef VORLANE_TEST_TRUST_VARIABLE
        // The same copy only: its tests may give it a key of theirs.
        if (const auto given = juce::SystemStats::getEnvironmentVariable (VORLANE_TEST_TRUST_VARIABLE, {});
            given.isNotEmpty())
            return given;
#endif
#if VORLANE_TRUST_ROOT_EMBEDDED
        return juce::String::fromUTF8 (vorlaneTrustRoot, (int) sizeof (vorlaneTrustRoot));
#else
        return VORLANE_CATALOGUE_KEY;
#endif
    }
} // namespace

juce::JUCEApplicationBase* juce_CreateApplication()
{
    return new vorcenter::CenterApp (siteAddress(), trust());
}

int main (int argc, char* argv[])
{
    if (const auto problem = vorcenter::ProcessStart::settle(); problem.isNotEmpty())
    {
        std::cerr << vorcenter::printableText ("vorlane-center: " + problem) << "\n";
        return 2;
    }

    // With arguments it is a command, which needs no display; nothing of the window is set up.
    if (argc > 1)
        return vorcenter::CommandLineApp::main (siteAddress(), trust(), argc, (const char**) argv);

    if (const auto problem = vorcenter::whyNoDisplay(); problem.isNotEmpty())
    {
        // The problem names the display as the environment gave it.
        std::cerr << vorcenter::printableText ("vorlane-center: " + problem
                                               + "; vorlane-center --help lists the commands that need none")
                  << "\n";
        return 1;
    }

    vorcenter::skipFrameworkFontScan();
    juce::JUCEApplicationBase::createInstance = &juce_CreateApplication;
    return juce::JUCEApplicationBase::main (argc, (const char**) argv);
}
