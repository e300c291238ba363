/*
 * Writes progress to one stream, as plain step lines or as a block of transfer lines redrawn in
 * place. linesOpen ties the calls together: transfers() sets it to the number of lines drawn and
 * leaves the cursor on the last, and the next transfers() or endTransfer() uses it to find the way
 * back up. Where the stream is no terminal it stays 0, so no escape codes are written.
 */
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
        // A transfer line ends without a newline, so a buffered stream could hold it back.
        std::fflush (stream);
    }

    void ProgressReport::step (const juce::String& text)
    {
        endTransfer();
        write (printableText (text) + "\n");
    }

    juce::String ProgressReport::lineFor (const Line& l)
    {
        // The label names a product of the catalogue's: shown without control characters.
        juce::String line = printableText (l.label) + ": " + bytesText (l.received);

        if (l.total > 0)
            line << " of " << bytesText (l.total) << " (" << juce::String ((int) (100 * l.received / l.total)) << " %)";

        if (l.bytesPerSecond > 0.0)
        {
            line << ", " << bytesText ((juce::int64) l.bytesPerSecond) << "/s";

            // With 2,800,000 bytes to go at 512,000 a second this is 5.47 seconds, shown as 0:06.
            if (l.total > l.received)
                line << ", " << durationText ((double) (l.total - l.received) / l.bytesPerSecond) << " left";
        }

        return line;
    }

    void ProgressReport::transfers (const std::vector<Line>& lines)
    {
        if (! terminal)
            return;

        // Back to the first line's start; each line rewritten and the rest of it cleared, and what
        // lay below the last one cleared too.
        juce::String text = "\r";

        // Three open lines need two steps up. One needs none, and the code is left out then
        // because terminals commonly take a count of 0 as 1.
        if (linesOpen > 1)
            text << "\x1b[" << (linesOpen - 1) << "A";

        for (size_t i = 0; i < lines.size(); ++i)
            text << lineFor (lines[i]) << "\x1b[K" << (i + 1 < lines.size() ? "\n" : "");

        write (text + "\x1b[J");
        linesOpen = (int) lines.size();
    }

    void ProgressReport::endTransfer()
    {
        if (linesOpen > 0)
        {
            juce::String text = "\r";

            if (linesOpen > 1)
                text << "\x1b[" << (linesOpen - 1) << "A";

            write (text + "\x1b[J");
        }

        linesOpen = 0;
    }

    juce::String ProgressReport::bytesText (juce::int64 bytes)
    {
        if (bytes < 1000)
            return juce::String (bytes) + " B";

        const char* const units[] = { "kB", "MB", "GB", "TB" };
        auto value = (double) bytes / 1000.0;
        size_t unit = 0;

        // 1,234,567 bytes start as 1234.567 kB and become 1.2 MB; TB is the last unit, however
        // large the value.
        for (; value >= 1000.0 && unit + 1 < std::size (units); ++unit)
            value /= 1000.0;

        return juce::String (value, value < 100.0 ? 1 : 0) + " " + units[unit];
    }

    juce::String ProgressReport::durationText (double seconds)
    {
        // Rounded up, so 0.2 seconds show as 0:01, and limited to 100 hours before the cast, which
        // a huge estimate could overflow.
        const auto whole = (juce::int64) juce::jlimit (0.0, 360000.0, std::ceil (seconds));
        const auto hours = whole / 3600, minutes = (whole / 60) % 60, rest = whole % 60;
        const auto twoDigits = [] (juce::int64 n) { return juce::String (n).paddedLeft ('0', 2); };

        return hours > 0 ? juce::String (hours) + ":" + twoDigits (minutes) + ":" + twoDigits (rest)
                         : juce::String (minutes) + ":" + twoDigits (rest);
    }
} // namespace vorcenter
