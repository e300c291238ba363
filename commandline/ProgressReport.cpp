#include "commandline/ProgressReport.h"

#include "catalogue/PrintableText.h"

#include <unistd.h>

namespace vorcenter
{

    ProgressReport::ProgressReport (std::FILE* streamToUse)
        : stream (streamToUse), terminal (::isatty (::fileno (streamToUse)) == 1)
    {}

    void ProgressReport::write (const juce::String& text)
    {
        std::fputs (text.toRawUTF8(), stream);
        std::fflush (stream);
    }

    void ProgressReport::step (const juce::String& text)
    {
        endTransfer();
        write (printableText (text) + "\n");
    }

    void ProgressReport::transfer (const juce::String& labelToShow, juce::int64 received, juce::int64 total)
    {
        if (! terminal)
            return;

        const auto now = juce::Time::getMillisecondCounterHiRes() / 1000.0;

        // A resumed download starts its count with what was there already: speed is of this run.
        // The label names a product of the catalogue's: shown without control characters.
        if (const auto shown = printableText (labelToShow); shown != label || firstReceived < 0)
        {
            label = shown;
            startedAt = now;
            firstReceived = received;
        }

        juce::String line = label + ": " + bytesText (received);

        if (total > 0)
            line << " of " << bytesText (total) << " (" << juce::String ((int) (100 * received / total)) << " %)";

        const auto seconds = now - startedAt;

        if (seconds >= 1.0 && received > firstReceived)
        {
            const auto speed = (double) (received - firstReceived) / seconds;
            line << ", " << bytesText ((juce::int64) speed) << "/s";

            if (total > received)
                line << ", " << durationText ((double) (total - received) / speed) << " left";
        }

        // Back to the line's start, and the rest of the old line cleared.
        write ("\r" + line + "\x1b[K");
        lineOpen = true;
    }

    void ProgressReport::endTransfer()
    {
        if (lineOpen)
            write ("\r\x1b[K");

        lineOpen = false;
        label.clear();
        firstReceived = -1;
    }

    juce::String ProgressReport::bytesText (juce::int64 bytes)
    {
        if (bytes < 1000)
            return juce::String (bytes) + " B";

        const char* const units[] = { "kB", "MB", "GB", "TB" };
        auto value = (double) bytes / 1000.0;
        size_t unit = 0;

        for (; value >= 1000.0 && unit + 1 < std::size (units); ++unit)
            value /= 1000.0;

        return juce::String (value, value < 100.0 ? 1 : 0) + " " + units[unit];
    }

    juce::String ProgressReport::durationText (double seconds)
    {
        const auto whole = (juce::int64) juce::jlimit (0.0, 360000.0, std::ceil (seconds));
        const auto hours = whole / 3600, minutes = (whole / 60) % 60, rest = whole % 60;
        const auto twoDigits = [] (juce::int64 n) { return juce::String (n).paddedLeft ('0', 2); };

        return hours > 0 ? juce::String (hours) + ":" + twoDigits (minutes) + ":" + twoDigits (rest)
                         : juce::String (minutes) + ":" + twoDigits (rest);
    }
} // namespace vorcenter
