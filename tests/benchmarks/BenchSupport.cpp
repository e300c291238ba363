/*
 * Helpers for benchmark programs: timing work, turning bytes into rates, reading this process's
 * memory figures, running tools and taking arguments; the tool runner times itself with the same
 * clock helper.
 */
#include "BenchSupport.h"

#include <cstdio>

namespace bench
{
    double secondsFor (const std::function<void()>& work)
    {
        const auto start = juce::Time::getHighResolutionTicks();
        work();
        return juce::Time::highResolutionTicksToSeconds (juce::Time::getHighResolutionTicks() - start);
    }

    double megabytesPerSecond (juce::int64 bytes, double seconds)
    {
        // 50,000,000 bytes in 2 s give 25; a zero time gives 0 instead of dividing by it.
        return seconds > 0.0 ? (double) bytes / 1.0e6 / seconds : 0.0;
    }

    juce::int64 statusKiB (const char* field)
    {
        juce::StringArray lines;
        juce::File ("/proc/self/status").readLines (lines);

        // The colon keeps a field from matching a longer name; from "VmHWM:   20480 kB" the number
        // parser takes 20480 and stops at the unit.
        for (auto& line : lines)
            if (line.startsWith (juce::String (field) + ":"))
                return line.fromFirstOccurrenceOf (":", false, false).trim().getLargeIntValue();

        return -1;
    }

    ToolRun runTool (const juce::StringArray& command)
    {
        ToolRun run;
        juce::ChildProcess process;

        run.seconds = secondsFor (
            [&]
            {
                if (! process.start (command, juce::ChildProcess::wantStdOut))
                    return;

                // Drained before the wait, since a child blocked on a full pipe would never exit.
                run.output = process.readAllProcessOutput();
                run.ok = process.waitForProcessToFinish (-1) && process.getExitCode() == 0;
            });
        return run;
    }

    bool readDownloadArguments (int argc, char** argv, DownloadArguments& arguments)
    {
        if (argc != 4)
        {
            std::fprintf (stderr, "usage: %s URL SHA256 WORKDIR\n", argv[0]);
            return false;
        }

        arguments.url = argv[1];
        arguments.sha = argv[2];
        // An absolute WORKDIR is taken as it stands.
        arguments.work = juce::File::getCurrentWorkingDirectory().getChildFile (argv[3]);
        arguments.work.deleteRecursively();
        arguments.work.createDirectory();
        return true;
    }
} // namespace bench
