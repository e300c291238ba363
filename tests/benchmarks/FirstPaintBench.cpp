// Start-up: from starting the process to the first paint of its window, for the application's
// window and for a bare framework window of the same size (median of 9), with this machine's fonts
// and with 2,000 more font files in ~/.local/share/fonts. Runs under an X server (xvfb-run); both
// windows take the scale the desktop asks for, as the application does, so that a label of "2x"
// goes with Xft.dpi 192 on the server.
// Usage: FirstPaintBench WORKDIR [LABEL]
// (It starts itself as "FirstPaintBench --window bare|app|app-scanning" for each run.)

#include "screen/CenterApp.h"
#include "screen/MainComponent.h"
#include "style/juce7/FrameworkFontScan.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <vector>

namespace
{
    constexpr int runs = 9;
    constexpr int extraFontFiles = 2000;

    juce::int64 nowNs()
    {
        return (juce::int64) std::chrono::duration_cast<std::chrono::nanoseconds> (
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

    juce::String windowKind;

    // The window's content: prints the clock at its first paint and ends the program.
    class Probe : public juce::Component
    {
    public:
        explicit Probe (std::unique_ptr<juce::Component> contentToShow) : content (std::move (contentToShow))
        {
            if (content != nullptr)
                addAndMakeVisible (*content);

            setSize (520, 560);
        }

        void paint (juce::Graphics& g) override
        {
            if (content == nullptr)
                g.fillAll (juce::Colour (0xff223c5bu));
        }

        void resized() override
        {
            if (content != nullptr)
                content->setBounds (getLocalBounds());
        }

        void paintOverChildren (juce::Graphics&) override
        {
            if (painted)
                return;

            painted = true;
            const auto now = nowNs();
            auto* peer = getPeer();
            const auto width =
                peer != nullptr ? juce::roundToInt (peer->getBounds().getWidth() * peer->getPlatformScaleFactor()) : 0;
            std::printf ("%lld %d\n", (long long) now, width);
            std::fflush (stdout);
            juce::MessageManager::callAsync ([] { juce::JUCEApplicationBase::quit(); });
        }

    private:
        std::unique_ptr<juce::Component> content;
        bool painted = false;
    };

    class Window : public juce::DocumentWindow
    {
    public:
        explicit Window (std::unique_ptr<juce::Component> content)
            : juce::DocumentWindow ("Vorlane Center", juce::Colour (0xff223c5bu), 7, true)
        {
            setUsingNativeTitleBar (true);
            setContentOwned (new Probe (std::move (content)), true);
            centreWithSize (getWidth(), getHeight());
            setVisible (true);
        }
    };

    class WindowApp : public juce::JUCEApplicationBase
    {
    public:
        const juce::String getApplicationName() override { return "FirstPaintBench"; }
        const juce::String getApplicationVersion() override { return "1"; }
        bool moreThanOneInstanceAllowed() override { return true; }
        void anotherInstanceStarted (const juce::String&) override {}
        void suspended() override {}
        void resumed() override {}
        void systemRequestedQuit() override { quit(); }
        void unhandledException (const std::exception*, const juce::String&, int) override {}

        void initialise (const juce::String&) override
        {
            vorcenter::CenterApp::followDesktopScale();
            window = std::make_unique<Window> (
                windowKind == "bare" ? nullptr : std::make_unique<vorcenter::MainComponent> ("http://127.0.0.1:9"));
        }

        void shutdown() override { window = nullptr; }

    private:
        std::unique_ptr<Window> window;
    };

    juce::JUCEApplicationBase* createWindowApp()
    {
        return new WindowApp();
    }

    int windowWidth = 0; // in device pixels, as the last copy painted it

    // Milliseconds from starting a copy of this program until its window's first paint; -1 on failure.
    double firstPaintMs (const juce::String& kind)
    {
        juce::ChildProcess child;
        const auto start = nowNs();

        if (! child.start (
                juce::StringArray {
                    juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName(), "--window",
                    kind },
                juce::ChildProcess::wantStdOut))
            return -1.0;

        const auto words = juce::StringArray::fromTokens (child.readAllProcessOutput().trim(), " ", {});
        const auto painted = words[0].getLargeIntValue();
        windowWidth = words[1].getIntValue();
        child.waitForProcessToFinish (30000);
        return painted > start ? (double) (painted - start) / 1.0e6 : -1.0;
    }

    double median (std::vector<double> times)
    {
        std::sort (times.begin(), times.end());
        return times[times.size() / 2];
    }

    // Font files for the framework's scan to find: copies of up to 20 of the system's, each
    // linked under many names (what counts is the number of files it opens).
    bool fillFontFolder (const juce::File& folder, const juce::File& originals)
    {
        folder.createDirectory();
        originals.createDirectory();

        juce::Array<juce::File> sources;

        for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/usr/share/fonts"), true, "*.ttf"))
            if (sources.size() < 20 && ! entry.getFile().isSymbolicLink() && entry.getFileSize() < 4 * 1024 * 1024)
                sources.add (entry.getFile());

        if (sources.isEmpty())
            return false;

        juce::Array<juce::File> copies;

        for (const auto& source : sources)
        {
            auto copy = originals.getChildFile (source.getFileName() + ".keep");
            if (! copy.existsAsFile() && ! source.copyFileTo (copy))
                return false;
            copies.add (copy);
        }

        for (int i = 0; i < extraFontFiles; ++i)
        {
            const auto name = folder.getChildFile ("extra-" + juce::String (i).paddedLeft ('0', 4) + ".ttf");
            const auto& copy = copies.getReference (i % copies.size());

            if (! name.exists() && ::link (copy.getFullPathName().toRawUTF8(), name.getFullPathName().toRawUTF8()) != 0
                && ! copy.copyFileTo (name))
                return false;
        }

        return true;
    }

    // The kinds take turns, so that a busy moment on a shared machine doesn't fall on one alone.
    void report (const char* condition)
    {
        std::vector<double> bare, app, scanning;

        for (int i = 0; i < runs; ++i)
        {
            bare.push_back (firstPaintMs ("bare"));
            app.push_back (firstPaintMs ("app"));
            scanning.push_back (firstPaintMs ("app-scanning"));
        }

        const auto b = median (bare), a = median (app), s = median (scanning);
        std::printf ("%-34s %8.1f ms %8.1f ms  %5.2fx %8.1f ms  %5.2fx  (%d px wide)\n", condition, b, a, a / b, s,
                     s / b, windowWidth);
    }
} // namespace

int main (int argc, char* argv[])
{
    if (argc == 3 && juce::String (argv[1]) == "--window")
    {
        windowKind = argv[2];

        if (windowKind == "app")
            vorcenter::skipFrameworkFontScan();

        juce::JUCEApplicationBase::createInstance = &createWindowApp;
        return juce::JUCEApplicationBase::main (argc, (const char**) argv);
    }

    if (argc != 2 && argc != 3)
    {
        std::fprintf (stderr, "usage: FirstPaintBench WORKDIR [LABEL]\n");
        return 2;
    }

    const auto work = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);
    const auto plainHome = work.getChildFile ("home-plain");
    const auto fontHome = work.getChildFile ("home-fonts");
    plainHome.createDirectory();

    if (! fillFontFolder (fontHome.getChildFile (".local/share/fonts"), work.getChildFile ("font-originals")))
    {
        std::fprintf (stderr, "couldn't make the font files under %s\n", fontHome.getFullPathName().toRawUTF8());
        return 1;
    }

    std::printf ("first paint %-4s median of %d    bare window   application  ratio  app, framework's font scan\n",
                 argc == 3 ? argv[2] : "", runs);

    for (const auto& [home, condition] : { std::make_pair (plainHome, "this machine's fonts"),
                                           std::make_pair (fontHome, "with 2,000 more font files") })
    {
        setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
        setenv ("XDG_DATA_HOME", home.getChildFile (".local/share").getFullPathName().toRawUTF8(), 1);
        setenv ("XDG_CACHE_HOME", home.getChildFile (".cache").getFullPathName().toRawUTF8(), 1);
        report (condition);
    }

    return 0;
}
