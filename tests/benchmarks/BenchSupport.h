#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace bench
{
    // Seconds taken by a piece of work, from a monotonic clock.
    double secondsFor (const std::function<void()>& work);

    // Decimal megabytes per second, as curl and sha256sum users quote them.
    double megabytesPerSecond (juce::int64 bytes, double seconds);

    // A value in KiB from /proc/self/status, such as "VmHWM" (the peak resident size); -1 if absent.
    juce::int64 statusKiB (const char* field);

    // Runs a program found on PATH and waits for it; its standard output, or nothing on failure.
    struct ToolRun
    {
        bool ok = false;
        juce::String output;
        double seconds = 0.0;
    };

    ToolRun runTool (const juce::StringArray& command);

    // The arguments of the download benchmarks, "URL SHA256 WORKDIR", with WORKDIR made afresh;
    // false, after a usage line, when they are not there.
    struct DownloadArguments
    {
        juce::String url, sha;
        juce::File work;
    };

    bool readDownloadArguments (int argc, char** argv, DownloadArguments& arguments);
} // namespace bench
