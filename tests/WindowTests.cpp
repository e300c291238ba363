// The real application in a real X server (the test is started under xvfb-run).
#include "TestArchives.h"
#include "TestSupport.h"

#include "desktop/linux/SingleInstanceLock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <juce_core/juce_core.h>
#include <juce_cryptography/juce_cryptography.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <sys/stat.h>

namespace
{
    juce::String appPath;

    juce::String run (const juce::StringArray& command, int timeoutMs = 10000)
    {
        juce::ChildProcess process;
        if (! process.start (command, juce::ChildProcess::wantStdOut))
            return {};

        auto output = process.readAllProcessOutput();
        process.waitForProcessToFinish (timeoutMs);
        return output.trim();
    }

    juce::StringArray windowsNamed (const juce::String& title)
    {
        return juce::StringArray::fromLines (
            run ({ "xdotool", "search", "--onlyvisible", "--name", "^" + title + "$" }));
    }

    // Waits until exactly `count` windows of ours are visible.
    bool waitForWindows (int count, int timeoutMs = 20000)
    {
        for (auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
             juce::Time::getMillisecondCounter() < end; juce::Thread::sleep (100))
        {
            auto ids = windowsNamed ("Vorlane Center");
            ids.removeEmptyStrings();
            if (ids.size() == count)
                return true;
        }
        return false;
    }

    // One user's environment: a home and a runtime folder of its own.
    struct User
    {
        User()
        {
            home = juce::File::createTempFile ("home");
            home.createDirectory();
            runtime = home.getChildFile ("run");
            runtime.createDirectory();
        }

        ~User() { home.deleteRecursively(); }

        void apply() const
        {
            setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
            setenv ("XDG_RUNTIME_DIR", runtime.getFullPathName().toRawUTF8(), 1);
            setenv ("XDG_CACHE_HOME", home.getChildFile (".cache").getFullPathName().toRawUTF8(), 1);
        }

        juce::File home, runtime;
    };

    class Launched
    {
    public:
        explicit Launched (const User& user)
        {
            user.apply();
            started = process.start (juce::StringArray (appPath), 0);
        }

        ~Launched()
        {
            if (process.isRunning())
                process.kill();
        }

        juce::ChildProcess process;
        bool started = false;
    };

    struct Geometry
    {
        int x = -1, y = -1, width = -1, height = -1;
    };

    Geometry geometryOf (const juce::String& window)
    {
        Geometry g;
        for (auto line : juce::StringArray::fromLines (run ({ "xwininfo", "-id", window })))
        {
            line = line.trim();
            auto value = line.fromFirstOccurrenceOf (":", false, false).trim().getIntValue();
            if (line.startsWith ("Absolute upper-left X:"))
                g.x = value;
            if (line.startsWith ("Absolute upper-left Y:"))
                g.y = value;
            if (line.startsWith ("Width:"))
                g.width = value;
            if (line.startsWith ("Height:"))
                g.height = value;
        }
        return g;
    }
    // Atoms a window manager would have made before any window appeared (the framework only
    // looks for existing ones). The connection stays open meanwhile: an X server left without
    // clients starts afresh and forgets its atoms.
    struct WindowManagerAtoms
    {
        WindowManagerAtoms() : display (XOpenDisplay (nullptr))
        {
            if (display != nullptr)
            {
                XInternAtom (display, "WM_PROTOCOLS", False);
                XInternAtom (display, "WM_DELETE_WINDOW", False);
                activeWindow = XInternAtom (display, "_NET_ACTIVE_WINDOW", False);
                // Requests to the window manager travel as events on the root window.
                XSelectInput (display, DefaultRootWindow (display), SubstructureNotifyMask);
                XSync (display, False);
            }
        }

        ~WindowManagerAtoms()
        {
            if (display != nullptr)
                XCloseDisplay (display);
        }

        // Waits for a request to bring the window to the front, as a window manager gets it;
        // the events read meanwhile are gone.
        bool awaitActivationOf (const juce::String& window, int timeoutMs)
        {
            const auto wanted = (::Window) window.getLargeIntValue();

            for (auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
                 juce::Time::getMillisecondCounter() < end;)
            {
                while (XPending (display) > 0)
                {
                    XEvent event;
                    XNextEvent (display, &event);
                    if (event.type == ClientMessage && event.xclient.message_type == activeWindow
                        && event.xclient.window == wanted)
                        return true;
                }
                juce::Thread::sleep (20);
            }
            return false;
        }

        Display* display;
        Atom activeWindow = None;
    };

    // What a window shows in an area, to tell when it changes. X errors (a window that went) are
    // ignored rather than ending the test program.
    struct Area
    {
        int x, y, width, height;
    };

    std::vector<unsigned long> pixelsOf (const juce::String& window, Area area)
    {
        std::vector<unsigned long> pixels;
        auto* display = XOpenDisplay (nullptr);

        if (display == nullptr)
            return pixels;

        const auto previous = XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });

        if (auto* image = XGetImage (display, (::Window) window.getLargeIntValue(), area.x, area.y,
                                     (unsigned) area.width, (unsigned) area.height, AllPlanes, ZPixmap))
        {
            for (int y = 0; y < area.height; ++y)
                for (int x = 0; x < area.width; ++x)
                    pixels.push_back (XGetPixel (image, x, y));

            XDestroyImage (image);
        }

        XSync (display, False);
        XSetErrorHandler (previous);
        XCloseDisplay (display);
        return pixels;
    }

    // What a window manager sends when the user presses a window's close button.
    bool sendCloseRequest (const juce::String& window)
    {
        auto* display = XOpenDisplay (nullptr);
        if (display == nullptr)
            return false;

        XEvent event {};
        event.xclient.type = ClientMessage;
        event.xclient.window = (::Window) window.getLargeIntValue();
        event.xclient.message_type = XInternAtom (display, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = (long) XInternAtom (display, "WM_DELETE_WINDOW", False);
        event.xclient.data.l[1] = CurrentTime;

        const auto sent = XSendEvent (display, event.xclient.window, False, NoEventMask, &event) != 0;
        XCloseDisplay (display);
        return sent;
    }

    // The window's size once it has taken it (it is mapped first and sized a moment later).
    Geometry settledGeometryOf (const juce::String& window, int width)
    {
        auto g = geometryOf (window);
        for (int i = 0; i < 50 && g.width != width; ++i, juce::Thread::sleep (100))
            g = geometryOf (window);
        juce::Thread::sleep (300);
        return geometryOf (window);
    }

    // What a desktop session sets on the X server before any application starts, undone at the
    // end: the X server runs with -noreset, so that what is set stays while no client is connected.
    class DesktopSession
    {
    public:
        DesktopSession() = default;

        ~DesktopSession()
        {
            if (daemon.isRunning())
                daemon.kill();
            run ({ "xrdb", "-remove" });
            run ({ "xprop", "-root", "-remove", "_NET_WORKAREA" });
        }

        // As a window manager sets it: the whole screen.
        void workArea()
        {
            run ({ "xprop", "-root", "-f", "_NET_WORKAREA", "32c", "-set", "_NET_WORKAREA", "0, 0, 2560, 1600" });
        }

        // As KDE and Xfce set it, and GNOME beside XSETTINGS.
        void xftDpi (int dpi)
        {
            resources.replaceWithText ("Xft.dpi:\t" + juce::String (dpi) + "\n");
            run ({ "xrdb", "-merge", resources.getFullPathName() });
        }

        // As GNOME's settings daemon says it.
        bool xsettings (int factor)
        {
            config.replaceWithText ("Gdk/WindowScalingFactor " + juce::String (factor) + "\nXft/DPI "
                                    + juce::String (96 * factor * 1024) + "\n");
            if (! daemon.start (juce::StringArray { "xsettingsd", "-c", config.getFullPathName() }, 0))
                return false;

            auto* display = XOpenDisplay (nullptr);
            if (display == nullptr)
                return false;
            const auto selection = XInternAtom (display, "_XSETTINGS_S0", False);
            auto owned = false;
            for (int i = 0; i < 100 && ! owned; ++i, juce::Thread::sleep (50))
                owned = XGetSelectionOwner (display, selection) != None;
            XCloseDisplay (display);
            return owned;
        }

    private:
        testing_support::TempFolder folder;
        juce::File resources = folder.get().getChildFile ("resources"),
                   config = folder.get().getChildFile ("xsettingsd.conf");
        juce::ChildProcess daemon;
    };

    // A screenshot of a window, through ImageMagick, once the window has shown it for a while.
    juce::File screenshotOf (const juce::String& window, const juce::File& file)
    {
        run ({ "import", "-window", window, file.getFullPathName() });
        return file;
    }

    // ImageMagick's normalised root-mean-square difference of two pictures of one size.
    double differenceBetween (const juce::File& a, const juce::File& b)
    {
        juce::ChildProcess compare;
        if (! compare.start (
                juce::StringArray { "compare", "-metric", "RMSE", a.getFullPathName(), b.getFullPathName(), "null:" },
                juce::ChildProcess::wantStdErr))
            return 1.0;
        const auto text = compare.readAllProcessOutput();
        compare.waitForProcessToFinish (20000);
        return text.fromFirstOccurrenceOf ("(", false, false)
            .upToFirstOccurrenceOf (")", false, false)
            .getDoubleValue();
    }
} // namespace

class WindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (appPath.isNotEmpty() && juce::File (appPath).existsAsFile()) << appPath;
        ASSERT_TRUE (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isNotEmpty());
        ASSERT_TRUE (waitForWindows (0, 5000)) << "a window was left over";
    }

    void TearDown() override { waitForWindows (0, 5000); }
};

TEST_F (WindowTest, OpensOneFixedCentredWindowTitledVorlaneCenter)
{
    User user;
    Launched app (user);
    ASSERT_TRUE (app.started);
    ASSERT_TRUE (waitForWindows (1));

    const auto window = windowsNamed ("Vorlane Center")[0];
    EXPECT_EQ (run ({ "xdotool", "getwindowname", window }), "Vorlane Center");

    // The window is mapped first and takes its size a moment later.
    auto g = geometryOf (window);
    for (int i = 0; i < 50 && g.width != 520; ++i, juce::Thread::sleep (100))
        g = geometryOf (window);

    EXPECT_EQ (g.width, 520);
    EXPECT_EQ (g.height, 560);

    // The test's screen is 2560 x 1600.
    EXPECT_EQ (g.x, (2560 - 520) / 2);
    EXPECT_EQ (g.y, (1600 - 560) / 2);

    // Not resizable: the window tells the window manager its only size.
    juce::String hints;
    for (int i = 0; i < 50 && ! hints.contains ("maximum size"); ++i, juce::Thread::sleep (100))
        hints = run ({ "xprop", "-id", window, "WM_NORMAL_HINTS" });

    EXPECT_TRUE (hints.contains ("minimum size: 520 by 560")) << hints;
    EXPECT_TRUE (hints.contains ("maximum size: 520 by 560")) << hints;
}

// Start-up opens no font file: a FIFO that calls itself a font, in the user's font folder, would
// block whatever opened it.
TEST_F (WindowTest, FifoInTheFontFolderDoesNotHoldStartUpBack)
{
    User user;
    const auto share = user.home.getChildFile (".local/share");
    ASSERT_TRUE (share.getChildFile ("fonts").createDirectory());
    ASSERT_EQ (mkfifo (share.getChildFile ("fonts/stuck.ttf").getFullPathName().toRawUTF8(), 0600), 0);
    testing_support::ScopedEnv dataHome ("XDG_DATA_HOME", share.getFullPathName());

    Launched app (user);
    ASSERT_TRUE (app.started);
    EXPECT_TRUE (waitForWindows (1));
}

TEST_F (WindowTest, SecondLaunchBySameUserLeavesOneWindow)
{
    User user;
    Launched first (user);
    ASSERT_TRUE (waitForWindows (1));

    Launched second (user);
    ASSERT_TRUE (second.started);
    EXPECT_TRUE (second.process.waitForProcessToFinish (15000)) << "the second copy kept running";
    EXPECT_EQ (second.process.getExitCode(), 0u);

    EXPECT_TRUE (waitForWindows (1, 2000));
    EXPECT_TRUE (first.process.isRunning());
}

TEST_F (WindowTest, SecondLaunchAsksForTheRunningCopyToComeToTheFront)
{
    WindowManagerAtoms windowManager;
    ASSERT_NE (windowManager.display, nullptr);
    User user;
    Launched first (user);
    ASSERT_TRUE (waitForWindows (1));
    const auto window = windowsNamed ("Vorlane Center")[0];

    // The first copy asks for the front itself when it opens; only later requests count.
    windowManager.awaitActivationOf (window, 5000);
    windowManager.awaitActivationOf ({}, 100);

    Launched again (user);
    EXPECT_TRUE (again.process.waitForProcessToFinish (15000));
    EXPECT_TRUE (windowManager.awaitActivationOf (window, 5000));
    EXPECT_TRUE (waitForWindows (1, 2000));
}

TEST_F (WindowTest, AnotherUsersCopyDoesNotBlockThisUser)
{
    User alice, bob;
    Launched first (alice);
    ASSERT_TRUE (waitForWindows (1));

    Launched second (bob);
    EXPECT_TRUE (waitForWindows (2));
}

TEST_F (WindowTest, LockIsFreedWhenTheCopyEnds)
{
    User user;
    {
        Launched first (user);
        ASSERT_TRUE (waitForWindows (1));
    }
    ASSERT_TRUE (waitForWindows (0));

    Launched again (user);
    EXPECT_TRUE (waitForWindows (1));
}

TEST_F (WindowTest, CloseButtonQuitsTheApplication)
{
    WindowManagerAtoms windowManager;
    ASSERT_NE (windowManager.display, nullptr);
    User user;
    Launched app (user);
    ASSERT_TRUE (waitForWindows (1));

    ASSERT_TRUE (sendCloseRequest (windowsNamed ("Vorlane Center")[0]));
    EXPECT_TRUE (app.process.waitForProcessToFinish (10000));
    EXPECT_EQ (app.process.getExitCode(), 0u);
    EXPECT_TRUE (waitForWindows (0, 2000));
}

// The window and the command line never work in the same folders at once: a window opened while a
// command holds the lock, or while the lock can't be taken at all (a folder in its place), waits,
// touching nothing, until refresh finds the lock free; a command started while the window runs
// refuses with 4.
TEST_F (WindowTest, WindowWaitsForTheLockAndACommandRefusesWhileTheWindowRuns)
{
    const struct
    {
        const char* what;
        std::function<std::function<void()>()> block; // blocks the lock; returns what frees it
    } cases[] = {
        { "a command holds the lock",
          []
          {
              auto command = std::make_shared<vorcenter::SingleInstanceLock> (
                  "Vorlane Center", vorcenter::SingleInstanceLock::Holder::command);
              EXPECT_TRUE (command->isHeld());
              return std::function<void()> ([command]() mutable { command = nullptr; });
          } },
        { "a folder is in the lock's place",
          []
          {
              const auto lock = vorcenter::SingleInstanceLock::lockFileFor ("Vorlane Center");
              EXPECT_TRUE (lock.createDirectory());
              return std::function<void()> ([lock] { EXPECT_TRUE (lock.deleteRecursively()); });
          } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        testing_support::TempFolder www;
        testing_support::HttpTestServer server (www.get());
        const auto catalogue = www.get().getChildFile ("center/manifest.json");
        catalogue.getParentDirectory().createDirectory();
        catalogue.replaceWithText (R"({"products":[{"id":"oxb","name":"Oxbel","version":"2.0"}]})");

        User user;
        user.apply();
        testing_support::ScopedEnv site ("VORLANE_TEST_SITE", server.url ({}));
        const auto work = user.home.getChildFile (".cache/Vorlane Center");
        auto unblock = c.block();

        {
            Launched app (user);
            ASSERT_TRUE (waitForWindows (1));
            const auto window = windowsNamed ("Vorlane Center")[0];

            // It stays open, and neither fetches nor makes its work folder while the lock is blocked.
            juce::Thread::sleep (1500);
            EXPECT_TRUE (app.process.isRunning());
            EXPECT_TRUE (server.requests().isEmpty());
            EXPECT_FALSE (work.exists());

            // Once the lock is free, refresh starts the window's work.
            unblock();
            unblock = nullptr;
            run ({ "xdotool", "mousemove", "--window", window, "451", "30", "click", "1" });
            EXPECT_TRUE (
                testing_support::waitUntil ([&] { return server.requests().contains ("/center/manifest.json"); }));

            // Now the window holds the lock: a command refuses, in one line, with 4.
            const auto refused = testing_support::runProgram (user.home, appPath, { "--list" });
            EXPECT_EQ (refused.exitCode, 4);
            EXPECT_EQ (refused.err, "vorlane-center: the Vorlane Center window is open - close it, then try again\n");
            EXPECT_EQ (server.requests().size(), 1);
        }

        ASSERT_TRUE (waitForWindows (0, 5000));
    }
}

// Quitting at any moment of a fetch or a download ends the application at once and cleanly, and
// opens nothing afterwards. Each run picks its moment and its way of quitting (the close button, or
// an interrupt from the terminal) at random; the seed is printed so that a failure can be replayed.
TEST_F (WindowTest, QuitAtAnyMomentExitsCleanlyAndOpensNothing)
{
    WindowManagerAtoms windowManager;
    ASSERT_NE (windowManager.display, nullptr);

    testing_support::TempFolder www;
    const auto package = www.get().getChildFile ("p.deb");
    juce::MemoryBlock bytes (2 * 1024 * 1024);
    for (size_t i = 0; i < bytes.getSize(); ++i)
        bytes[i] = (char) (i * 13 + (i >> 10));
    package.replaceWithData (bytes.getData(), bytes.getSize());
    juce::MemoryOutputStream digest;
    for (auto b : juce::SHA256 (bytes).getRawData())
        digest << juce::String::toHexString ((int) b).paddedLeft ('0', 2);

    testing_support::HttpTestServer server (www.get());
    const auto catalogue = www.get().getChildFile ("center/manifest.json");
    catalogue.getParentDirectory().createDirectory();
    catalogue.replaceWithText (juce::String (R"({"products":[{"id":"oxb","name":"Oxbel","version":"2.0",)"
                                             R"("pkgUrl":"URL","pkgSha256":"SHA"}]})")
                                   .replace ("URL", server.url ("/slow/p.deb?ms=25"))
                                   .replace ("SHA", digest.toString()));

    testing_support::TempFolder bin;
    const auto openerLog = bin.get().getChildFile ("xdg-open.log");
    testing_support::writeRecordingTool (bin.get(), "xdg-open", openerLog);
    testing_support::ScopedPathPrefix path (bin.get());

    const auto seed = juce::Time::currentTimeMillis();
    std::printf ("random seed %lld\n", (long long) seed);
    juce::Random random (seed);

    for (int runIndex = 0; runIndex < 20; ++runIndex)
    {
        const auto duringDownload = runIndex % 2 == 1;
        const auto byInterrupt = (runIndex / 2) % 2 == 1;
        const auto fetchDelayMs = duringDownload ? 0 : 800;
        const auto waitMs = duringDownload ? random.nextInt (1500) : random.nextInt (900);
        SCOPED_TRACE (juce::String (duringDownload ? "download" : "fetch") + (byInterrupt ? ", interrupt" : ", close")
                      + ", quit after " + juce::String (waitMs) + " ms");

        User user;
        user.apply();
        testing_support::ScopedEnv site ("VORLANE_TEST_SITE", server.url ("/delay/" + juce::String (fetchDelayMs)));
        const auto requestsBefore = server.requests().size();

        // Through a shell that says the process id, so that the test can interrupt it.
        juce::ChildProcess app;
        ASSERT_TRUE (app.start (juce::StringArray { "/bin/sh", "-c", "echo $$; exec \"$0\"", appPath },
                                juce::ChildProcess::wantStdOut));
        juce::String pidLine;
        for (char c = 0; app.readProcessOutput (&c, 1) == 1 && c != '\n';)
            pidLine += c;
        const auto pid = pidLine.getIntValue();
        ASSERT_GT (pid, 0);
        ASSERT_TRUE (waitForWindows (1));
        const auto window = windowsNamed ("Vorlane Center")[0];

        if (duringDownload)
        {
            // The catalogue comes at once; then the card's main action starts the download.
            for (int i = 0; i < 100 && server.requests().size() == requestsBefore; ++i)
                juce::Thread::sleep (20);
            juce::Thread::sleep (300);
            run ({ "xdotool", "mousemove", "--window", window, "428", "217", "click", "1" });
            for (int i = 0; i < 150 && ! server.requests().joinIntoString ("\n").contains ("/slow/p.deb"); ++i)
                juce::Thread::sleep (20);
            ASSERT_TRUE (server.requests().joinIntoString ("\n").contains ("/slow/p.deb"));
        }

        juce::Thread::sleep (waitMs);
        const auto asked = juce::Time::getMillisecondCounterHiRes();

        // The window's id is read when the close is sent, not only when the window first showed.
        if (byInterrupt)
            ::kill (pid, SIGINT);
        else
            sendCloseRequest (windowsNamed ("Vorlane Center")[0]);

        // A sanitized copy checks its whole heap for leaks on the way out, which takes a while more.
        const auto exitLimitMs =
            juce::SystemStats::getEnvironmentVariable ("ASAN_OPTIONS", {}).isEmpty() ? 5000 : 15000;
        if (! app.waitForProcessToFinish (exitLimitMs))
        {
            // Where it hangs is the whole story: every thread's stack, before the process goes.
            std::printf (
                "%s\n",
                run ({ "gdb", "-p", juce::String (pid), "-batch", "-ex", "thread apply all bt" }, 60000).toRawUTF8());
            FAIL() << "still running " << exitLimitMs << " ms after the quit";
        }

        EXPECT_EQ (app.getExitCode(), 0u);
        std::printf ("  %-8s %-9s after %4d ms: exit %u in %.0f ms\n", duringDownload ? "download" : "fetch",
                     byInterrupt ? "interrupt" : "close", waitMs, app.getExitCode(),
                     juce::Time::getMillisecondCounterHiRes() - asked);

        // Nothing was handed to the installer, and a download's bytes stay for a resume.
        EXPECT_FALSE (openerLog.exists());
        const auto work = user.home.getChildFile (".cache/Vorlane Center");
        EXPECT_FALSE (work.getChildFile ("p.deb").exists());
        // A download's bytes, once some have come, stay for a resume.
        EXPECT_LE (work.findChildFiles (juce::File::findFiles, false, ".p.deb.*.part").size(), 1);

        ASSERT_TRUE (waitForWindows (0, 5000));
    }
}

// On Linux a product with a "linux" package installs into the user's folders from the card, shows
// UP TO DATE, and "remove" takes it away again after a "y" in the terminal.
TEST_F (WindowTest, LinuxPackageInstallsFromTheCardAndRemovesAfterYes)
{
    testing_support::TempFolder www;
    const auto archive = www.get().getChildFile ("Oxbel-2.0-linux.tar.gz");
    const std::string moduleInfo = "{\"Name\": \"Oxbel\", \"Version\": \"2.0\"}\n";
    testing_support::writeArchive (
        archive, testing_support::Format::tarGz,
        { { "vst3/Oxbel.vst3/Contents/Resources/moduleinfo.json", testing_support::Entry::Type::file, moduleInfo },
          { "vst3/Oxbel.vst3/Contents/x86_64-linux/Oxbel.so", testing_support::Entry::Type::file, "ELF", 0755 },
          { "clap/Oxbel.clap", testing_support::Entry::Type::file, "CLAP", 0755 } });
    juce::MemoryBlock bytes;
    ASSERT_TRUE (archive.loadFileAsData (bytes));

    testing_support::HttpTestServer server (www.get());
    const auto catalogue = www.get().getChildFile ("center/manifest.json");
    catalogue.getParentDirectory().createDirectory();
    const auto text = juce::String (R"({"products":[{"id":"oxb","name":"Oxbel","version":"2.0",)"
                                    R"("linux":{"pkgUrl":"URL","pkgSha256":"SHA","pkgSize":SIZE,)"
                                    R"("bundles":["vst3/Oxbel.vst3","clap/Oxbel.clap"]}}]})")
                          .replace ("URL", server.url ("/Oxbel-2.0-linux.tar.gz"))
                          .replace ("SHA", juce::SHA256 (bytes).toHexString())
                          .replace ("SIZE", juce::String ((juce::int64) bytes.getSize()));
    catalogue.replaceWithData (text.toRawUTF8(), text.getNumBytesAsUTF8());

    // A terminal that runs the script with the answer "y" and says when it has ended.
    testing_support::TempFolder bin;
    const auto ended = bin.get().getChildFile ("ended");
    const auto terminal = bin.get().getChildFile ("x-terminal-emulator");
    const auto stub = "#!/bin/sh\nwhile [ $# -gt 0 ] && [ \"$1\" != -e ]; do shift; done\nshift\n"
                      "printf 'y\\n\\n' | \"$@\" > /dev/null 2>&1\ntouch '"
                      + ended.getFullPathName() + "'\n";
    terminal.replaceWithData (stub.toRawUTF8(), stub.getNumBytesAsUTF8());
    terminal.setExecutePermission (true);
    testing_support::ScopedPathPrefix path (bin.get());

    User user;
    testing_support::ScopedEnv data ("XDG_DATA_HOME", user.home.getChildFile (".local/share").getFullPathName());
    testing_support::ScopedEnv site ("VORLANE_TEST_SITE", server.url ({}));
    Launched app (user);
    ASSERT_TRUE (app.started);
    ASSERT_TRUE (waitForWindows (1));
    const auto window = windowsNamed ("Vorlane Center")[0];

    const auto requestsOf = [&server] (const juce::String& prefix)
    {
        int n = 0;
        for (const auto& request : server.requests())
            n += request.startsWith (prefix) ? 1 : 0;
        return n;
    };

    const auto waitFor = [] (const std::function<bool()>& condition)
    {
        for (int i = 0; i < 300 && ! condition(); ++i)
            juce::Thread::sleep (50);
        return condition();
    };

    const auto click = [&window] (int x, int y) {
        run ({ "xdotool", "mousemove", "--window", window, juce::String (x), juce::String (y), "click", "1" });
    };

    // The first card's main button, and whether anything is drawn there yet.
    const Area mainButton { 380, 208, 96, 18 };
    const auto drawn = [&]
    {
        const auto pixels = pixelsOf (window, mainButton);
        return std::any_of (pixels.begin(), pixels.end(), [&] (auto p) { return p != pixels.front(); });
    };
    const auto changedFrom = [&] (const std::vector<unsigned long>& before)
    { return waitFor ([&] { return pixelsOf (window, mainButton) != before; }); };

    ASSERT_TRUE (waitFor ([&] { return requestsOf ("/center/manifest.json") == 1; }));
    ASSERT_TRUE (waitFor (drawn));

    // INSTALL: the bundles go into the user's folders, with the receipt.
    auto shown = pixelsOf (window, mainButton);
    click (428, 217);
    const auto bundle = user.home.getChildFile (".vst3/Oxbel.vst3");
    const auto receipt = user.home.getChildFile (".local/share/Vorlane Center/receipts/oxb.json");
    ASSERT_TRUE (waitFor ([&] { return receipt.existsAsFile(); }));
    EXPECT_EQ (bundle.getChildFile ("Contents/Resources/moduleinfo.json").loadFileAsString(),
               juce::String (moduleInfo));
    EXPECT_TRUE (user.home.getChildFile (".clap/Oxbel.clap").existsAsFile());

    // UP TO DATE: the main action does nothing more. The card says so once it hears of the end; a
    // refresh after the press is the mark that the press has been handled.
    ASSERT_TRUE (changedFrom (shown));
    click (428, 217);
    click (451, 30);
    ASSERT_TRUE (waitFor ([&] { return requestsOf ("/center/manifest.json") == 2; }));
    EXPECT_EQ (requestsOf ("/Oxbel-2.0-linux.tar.gz"), 1);

    // "remove", then "y" in the terminal: both bundles and the receipt are gone.
    click (428, 244);
    ASSERT_TRUE (waitFor ([&] { return ended.exists(); }));
    EXPECT_FALSE (bundle.exists());
    EXPECT_FALSE (user.home.getChildFile (".clap/Oxbel.clap").exists());
    EXPECT_FALSE (receipt.exists());

    // After a refresh the card says "not installed" and offers INSTALL again.
    shown = pixelsOf (window, mainButton);
    click (451, 30);
    ASSERT_TRUE (waitFor ([&] { return requestsOf ("/center/manifest.json") == 3; }));
    ASSERT_TRUE (changedFrom (shown));
    click (428, 217);
    EXPECT_TRUE (waitFor ([&] { return requestsOf ("/Oxbel-2.0-linux.tar.gz") == 2; }));
}

// The window takes the scale that the desktop asks for, in device pixels, with its size hints to
// match: XSETTINGS where it is set, else Xft.dpi. Its layout in logical pixels stays.
TEST_F (WindowTest, TakesTheDesktopsScaleFromXSettingsOrXftDpi)
{
    struct Case
    {
        const char* desktop;
        bool workArea;
        int xsettings, dpi, width, height;
    };

    const Case cases[] = {
        { "nothing set", true, 0, 0, 520, 560 },
        { "Xft.dpi 144 alone (KDE, Xfce)", true, 0, 144, 780, 840 },
        { "Xft.dpi 192 alone (KDE, Xfce)", true, 0, 192, 1040, 1120 },
        { "Xft.dpi 192 alone, no window manager", false, 0, 192, 1040, 1120 },
        { "XSETTINGS 2 (GNOME)", true, 2, 0, 1040, 1120 },
        { "XSETTINGS 2 and Xft.dpi 192, as GNOME sets both", true, 2, 192, 1040, 1120 },
        { "XSETTINGS 1 with large text (Xft.dpi 192): XSETTINGS wins", true, 1, 192, 520, 560 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.desktop);
        DesktopSession session;
        if (c.workArea)
            session.workArea();
        if (c.dpi > 0)
            session.xftDpi (c.dpi);
        if (c.xsettings > 0)
        {
            ASSERT_TRUE (session.xsettings (c.xsettings));
        }

        User user;
        Launched app (user);
        ASSERT_TRUE (app.started);
        ASSERT_TRUE (waitForWindows (1));
        const auto window = windowsNamed ("Vorlane Center")[0];
        const auto g = settledGeometryOf (window, c.width);
        std::printf ("  %-60s %4d x %4d\n", c.desktop, g.width, g.height);
        EXPECT_EQ (g.width, c.width);
        EXPECT_EQ (g.height, c.height);

        juce::String hints;
        const auto fixed = "maximum size: " + juce::String (c.width) + " by " + juce::String (c.height);
        for (int i = 0; i < 50 && ! hints.contains (fixed); ++i, juce::Thread::sleep (100))
            hints = run ({ "xprop", "-id", window, "WM_NORMAL_HINTS" });
        EXPECT_TRUE (hints.contains (fixed)) << hints;

        app.process.kill();
        ASSERT_TRUE (waitForWindows (0));
    }
}

// At 2x the window shows what it shows at 1x, drawn at twice the detail: reduced to half, the 2x
// screenshot is the 1x one but for the edges of text and the mark.
TEST_F (WindowTest, TwiceTheScaleShowsTheSameScreenInFinerDetail)
{
    testing_support::TempFolder shots;
    juce::File single, twice;

    for (const auto dpi : { 96, 192 })
    {
        DesktopSession session;
        session.workArea();
        session.xftDpi (dpi);

        User user;
        Launched app (user);
        ASSERT_TRUE (waitForWindows (1));
        const auto window = windowsNamed ("Vorlane Center")[0];
        ASSERT_EQ (settledGeometryOf (window, dpi == 96 ? 520 : 1040).width, dpi == 96 ? 520 : 1040);

        // The fetch of the start has ended (nothing listens on the test site) and the footer says so.
        juce::Thread::sleep (1500);
        auto& shot = dpi == 96 ? single : twice;
        shot = screenshotOf (window, shots.get().getChildFile (juce::String (dpi) + ".png"));
        ASSERT_TRUE (shot.existsAsFile());

        app.process.kill();
        ASSERT_TRUE (waitForWindows (0));
    }

    const auto half = shots.get().getChildFile ("192-halved.png");
    const auto doubled = shots.get().getChildFile ("96-doubled.png");
    run ({ "convert", twice.getFullPathName(), "-filter", "box", "-resize", "520x560!", half.getFullPathName() });
    run ({ "convert", single.getFullPathName(), "-filter", "box", "-resize", "1040x1120!", doubled.getFullPathName() });
    ASSERT_TRUE (half.existsAsFile() && doubled.existsAsFile());

    const auto same = differenceBetween (half, single);
    const auto finer = differenceBetween (twice, doubled);
    std::printf ("  2x halved against 1x: RMSE %.4f; 2x against 1x doubled: RMSE %.4f\n", same, finer);
    EXPECT_LT (same, 0.03);

    // The 2x one is not the 1x one blown up: it has detail of its own.
    EXPECT_GT (finer, 0.005);

    // A copy for whoever looks at a failure.
    if (auto keep = juce::SystemStats::getEnvironmentVariable ("VORLANE_KEEP_SCREENSHOTS", {}); keep.isNotEmpty())
    {
        twice.copyFileTo (juce::File (keep).getChildFile ("window@2x.png"));
        single.copyFileTo (juce::File (keep).getChildFile ("window.png"));
    }
}

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    if (argc > 1)
        appPath = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]).getFullPathName();

    // The copies of the application started here inherit it.
    ::testing::AddGlobalTestEnvironment (new testing_support::NoStrayFiles); // owned by GoogleTest
    testing_support::ScratchWorkingFolder scratch;
    return RUN_ALL_TESTS();
}
