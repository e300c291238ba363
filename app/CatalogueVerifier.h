#pragma once

#include "catalogue/Manifest.h"

#include <juce_core/juce_core.h>

// Decides whether a signed catalogue may be applied: its signature over the exact bytes must
// hold for the built-in key, its serial must not be lower than the highest one applied before
// (no rollback), and it must not have expired (no freeze). The highest serial is kept in the
// user's settings; settings that can't be read or written never stop the application.
class CatalogueVerifier
{
public:
    CatalogueVerifier (juce::String publicKeyBase64, juce::File settingsFileToUse);

    // "Vorlane Center/settings.json" in the user's configuration folder.
    static juce::File defaultSettingsFile();

    // Clocks differ; a catalogue is still taken this long after it expired.
    static constexpr int allowedSkewSeconds = 5 * 60;

    // False when no key is built in: catalogues are then taken unsigned.
    bool isActive() const { return key.isNotEmpty(); }

    // True when the catalogue may be applied; the serial is then remembered.
    bool accept (const juce::MemoryBlock& catalogue,
                 const juce::String& signature,
                 const vorcenter::Manifest& parsed,
                 juce::Time now);

    // True once, after the settings could not be read or written.
    bool takeSettingsWarning();

    juce::int64 highestSerial() const;

private:
    juce::String key;
    juce::File settingsFile;
    bool settingsTrouble = false;
    bool warned = false;

    bool remember (juce::int64 serial);
};
