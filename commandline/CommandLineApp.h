#pragma once

#include "catalogue/Catalogue.h"
#include "commandline/CommandLineOptions.h"
#include "commandline/ProgressReport.h"
#include "products/AppliedProducts.h"
#include "products/Delivery.h"
#include "products/InstalledProbe.h"
#include "products/MirrorMaker.h"
#include "trust/CatalogueFetch.h"

#include <juce_events/juce_events.h>

#include <memory>
#include <set>

#if JUCE_LINUX
#include "desktop/linux/SingleInstanceLock.h"
#endif

namespace vorcenter
{

    // The program without a window: the same catalogue fetch and admission, the same delivery,
    // verification and install, the same removal as the window's, driven by the command line and
    // reporting on standard output and error. It runs on the framework's message loop, which needs
    // no display.
    class CommandLineApp : public juce::JUCEApplicationBase, private juce::Timer, private AppliedProducts::Listener
    {
    public:
        CommandLineApp (juce::String siteAddress, juce::String trust, CommandLineOptions options);
        ~CommandLineApp() override;

        // The whole program when it has arguments: its exit status. siteAddress and trust are the
        // build's, as the window gets them.
        static int main (const juce::String& siteAddress, const juce::String& trust, int argc, const char* argv[]);

        const juce::String getApplicationName() override;
        const juce::String getApplicationVersion() override;
        bool moreThanOneInstanceAllowed() override { return true; }
        void initialise (const juce::String&) override;
        void shutdown() override;
        void anotherInstanceStarted (const juce::String&) override {}
        void systemRequestedQuit() override { quit(); }
        void suspended() override {}
        void resumed() override {}
        void unhandledException (const std::exception*, const juce::String&, int) override {}

        static const juce::String windowRuns, commandRuns;

    private:
        const juce::String site, trust;
        const CommandLineOptions options;
        ProgressReport report;
#if JUCE_LINUX
        std::unique_ptr<SingleInstanceLock> lock;
#endif
        std::unique_ptr<AppliedProducts> products;
        std::unique_ptr<CatalogueFetch> fetch;
        std::set<juce::String> watching; // products whose jobs the command waits for
        std::set<juce::String> downloading; // those whose download has been announced
        int failures = 0;
        bool commandRan = false, finished = false;

        void applyFetched (CatalogueFetch::Result);
        void productChanged (const AppliedProducts::Entry&) override;
        void runCommand();
        void take (const juce::String& id, const AppliedProducts::Answer&);
        void reportEnd (const AppliedProducts::Entry&);
        void finishWhenDone();
        void fail (const juce::String& id, const juce::String& text);
        void say (const juce::String& text);
        void finish (int status);
        void timerCallback() override;

        // --mirror DIR [--prune]
        std::unique_ptr<MirrorMaker> mirrorMaker;
        void makeMirror();
        void mirrored (const MirrorMaker::Summary&);

        JUCE_DECLARE_NON_COPYABLE (CommandLineApp)
    };
} // namespace vorcenter
