#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace vorcenter
{

    // The scale the desktop asks windows to take. GNOME says it through XSETTINGS
    // (Gdk/WindowScalingFactor); KDE and Xfce only through Xft.dpi in the X resources, which the
    // framework never reads. XSETTINGS, where it says, wins.
    class DisplayScale
    {
    public:
        struct Settings
        {
            std::optional<int> windowScalingFactor; // XSETTINGS Gdk/WindowScalingFactor
            std::optional<double> xftDpi; // Xft.dpi in the root window's resources
        };

        // What this session's desktop says; nothing where there is no X display.
        static Settings read();

        // Gdk/WindowScalingFactor in an _XSETTINGS_SETTINGS property's bytes, if it is there.
        static std::optional<int> windowScalingFactorIn (const void* data, size_t size);

        // Xft.dpi in the text of a RESOURCE_MANAGER property, if it is there.
        static std::optional<double> xftDpiIn (const juce::String& resources);

        // The total scale the settings ask for; none when they ask for nothing.
        static std::optional<double> wanted (const Settings&);

        // The factor to lay over the framework's own scale (frameworkScale) so that windows take
        // the wanted one: 1 when the framework already has it or nothing is asked for.
        static double extraFactor (const Settings&, double frameworkScale);

        static constexpr double smallest = 1.0, largest = 4.0;
    };
} // namespace vorcenter
