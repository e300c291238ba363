/*
 * Checks a catalogue in a fixed order, signature, serial, expiry, then rollback, and writes down
 * the serial only once all four have passed. The highest serial lives in a small JSON file, which
 * highestSerial reads anew during accept and remember replaces as a whole. Trouble with that file
 * doesn't refuse a catalogue: it sets a flag that takeSettingsWarning hands out once.
 */
#include "app/CatalogueVerifier.h"

#include "net/Ed25519.h"
#include "platform/WholeFile.h"

namespace
{
    constexpr const char* serialKey = "catalogueSerial";
} // namespace

CatalogueVerifier::CatalogueVerifier (juce::String publicKeyBase64, juce::File settingsFileToUse)
    : key (std::move (publicKeyBase64)), settingsFile (std::move (settingsFileToUse))
{}

juce::File CatalogueVerifier::defaultSettingsFile()
{
#if JUCE_MAC
    const auto base =
        juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory).getChildFile ("Application Support");
#else
    const auto configHome = juce::SystemStats::getEnvironmentVariable ("XDG_CONFIG_HOME", {});
    const auto base = juce::File::isAbsolutePath (configHome)
                          ? juce::File (configHome)
                          : juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".config");
#endif
    return base.getChildFile ("Vorlane Center").getChildFile ("settings.json");
}

// Gives 0 when there is no file yet, but -1 when the file is over 64 KiB, isn't valid JSON or
// holds no whole number under the key, so that accept can tell a first run from trouble.
juce::int64 CatalogueVerifier::highestSerial() const
{
    if (! settingsFile.exists())
        return 0;

    juce::var settings;
    if (settingsFile.getSize() > 64 * 1024 || ! juce::JSON::parse (settingsFile.loadFileAsString(), settings).wasOk())
        return -1;

    const auto serial = settings.getProperty (serialKey, {});
    return serial.isInt() || serial.isInt64() ? (juce::int64) serial : -1;
}

bool CatalogueVerifier::accept (const juce::MemoryBlock& catalogue,
                                const juce::String& signature,
                                const vorcenter::Manifest& parsed,
                                juce::Time now)
{
    if (! net::Ed25519::verify (catalogue.getData(), catalogue.getSize(), signature.trim(), key))
        return false;

    if (parsed.serial <= 0)
        return false;

    const auto expires = vorcenter::parseIsoUtc (parsed.expires);
    if (! expires.has_value() || now > *expires + juce::RelativeTime::seconds (allowedSkewSeconds))
        return false;

    auto highest = highestSerial();
    if (highest < 0)
    {
        // Unreadable settings: go on as if no serial had been seen.
        settingsTrouble = true;
        highest = 0;
    }

    // An equal serial passes, so the same catalogue can be fetched again; the next step then
    // writes nothing.
    if (parsed.serial < highest)
        return false;

    if (parsed.serial > highest && ! remember (parsed.serial))
        settingsTrouble = true;

    return true;
}

bool CatalogueVerifier::remember (juce::int64 serial)
{
    // The var made below holds the only reference and deletes the object when that statement ends,
    // so settings must not be used after it.
    auto* settings = new juce::DynamicObject();
    settings->setProperty (serialKey, serial);
    const auto text = juce::JSON::toString (juce::var (settings)) + "\n";

    if (! settingsFile.getParentDirectory().createDirectory())
        return false;

    return platform::replaceWhole (settingsFile, text.toRawUTF8(), text.getNumBytesAsUTF8());
}

bool CatalogueVerifier::takeSettingsWarning()
{
    if (! settingsTrouble || warned)
        return false;

    warned = true;
    return true;
}
