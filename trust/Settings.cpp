#include "trust/Settings.h"

#include "files/WholeFile.h"
#include "net/BandwidthCap.h"

#include <nlohmann/json.hpp>

#include <limits>
#include <optional>

namespace vorcenter
{

    namespace
    {
        constexpr const char* serialKey = "catalogueSerial";
        constexpr const char* keySetKey = "catalogueKeys";
        constexpr const char* limitRateKey = "limitRate";

        // The key set a file's serial belongs to, or nothing when the member is not a text.
        std::optional<juce::String> keySetIn (const nlohmann::json& settings, const juce::String& builtIn)
        {
            const auto found = settings.find (keySetKey);

            if (found == settings.end())
                return builtIn;

            if (! found->is_string())
                return std::nullopt;

            return juce::String (found->get<std::string>());
        }

        // A serial as the file holds it: a whole number from 0 to the largest 64-bit one, or nothing.
        std::optional<juce::int64> serialIn (const nlohmann::json& settings)
        {
            const auto found = settings.find (serialKey);

            if (found == settings.end())
                return juce::int64 { 0 };

            if (found->is_number_unsigned())
            {
                const auto value = found->get<std::uint64_t>();

                if (value <= (std::uint64_t) std::numeric_limits<juce::int64>::max())
                    return (juce::int64) value;
            }
            else if (found->is_number_integer() && found->get<std::int64_t>() >= 0)
            {
                return (juce::int64) found->get<std::int64_t>();
            }

            return std::nullopt;
        }

        // The file's settings: an empty object when there is no file, nothing when it can't be used.
        // Read strictly: a file cut short or changed by hand is not guessed at.
        std::optional<nlohmann::json> load (const juce::File& file)
        {
            juce::MemoryBlock bytes;

            switch (readWhole (file, Settings::maxBytes, bytes))
            {
                case WholeRead::absent:
                    return nlohmann::json::object();

                case WholeRead::unusable:
                    return std::nullopt;

                case WholeRead::read:
                    break;
            }

            const auto* begin = static_cast<const char*> (bytes.getData());
            auto settings = nlohmann::json::parse (begin, begin + bytes.getSize(), nullptr, false);

            if (settings.is_discarded() || ! settings.is_object() || ! serialIn (settings).has_value()
                || ! keySetIn (settings, {}).has_value())
                return std::nullopt;

            return settings;
        }
    } // namespace

    Settings::Settings (juce::File fileToUse, juce::String builtInKeySetToUse)
        : file (std::move (fileToUse)), builtInKeySet (std::move (builtInKeySetToUse)), keySetThisRun (builtInKeySet)
    {}

    juce::File Settings::defaultFile()
    {
#if JUCE_MAC
        const auto base = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
                              .getChildFile ("Application Support");
#else
        const auto configHome = juce::SystemStats::getEnvironmentVariable ("XDG_CONFIG_HOME", {});
        const auto base = juce::File::isAbsolutePath (configHome)
                              ? juce::File (configHome)
                              : juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".config");
#endif
        return base.getChildFile ("Vorlane Center").getChildFile ("settings.json");
    }

    juce::int64 Settings::highestSerial()
    {
        return highestSerial (builtInKeySet);
    }

    juce::int64 Settings::highestSerial (const juce::String& keySet)
    {
        const auto inMemory = keySet == keySetThisRun ? appliedThisRun : 0;
        const auto settings = load (file);

        if (! settings.has_value())
        {
            trouble = true;
            return inMemory;
        }

        return *keySetIn (*settings, builtInKeySet) == keySet ? juce::jmax (inMemory, *serialIn (*settings)) : inMemory;
    }

    void Settings::rememberSerial (juce::int64 serial)
    {
        rememberSerial (serial, builtInKeySet);
    }

    void Settings::rememberSerial (juce::int64 serial, const juce::String& keySet)
    {
        if (keySet != keySetThisRun)
        {
            keySetThisRun = keySet;
            appliedThisRun = 0;
        }

        appliedThisRun = juce::jmax (appliedThisRun, serial);

        auto settings = load (file);

        if (! settings.has_value())
        {
            trouble = true;
            return;
        }

        if (*keySetIn (*settings, builtInKeySet) == keySet && *serialIn (*settings) >= serial)
            return;

        // Whatever else the file holds stays as it was. The built-in set goes unnamed, as it was
        // before keys could rotate.
        (*settings)[serialKey] = serial;

        if (keySet == builtInKeySet)
            settings->erase (keySetKey);
        else
            (*settings)[keySetKey] = keySet.toStdString();

        const auto text = settings->dump() + "\n";

        // Flushed: a file cut short by a power cut would be refused, and warned about, from then on.
        if (! file.getParentDirectory().createDirectory() || ! replaceWhole (file, text.data(), text.size()).wasOk())
            trouble = true;
    }

    std::optional<juce::int64> Settings::limitRate()
    {
        const auto settings = load (file);

        if (! settings.has_value())
        {
            trouble = true;
            return std::nullopt;
        }

        const auto found = settings->find (limitRateKey);

        if (found == settings->end())
            return juce::int64 { 0 };

        std::optional<juce::int64> rate;

        if (found->is_string())
            rate = BandwidthCap::parseRate (juce::String::fromUTF8 (found->get_ref<const std::string&>().c_str()));
        else if (found->is_number_unsigned()
                 && found->get<std::uint64_t>() <= (std::uint64_t) std::numeric_limits<juce::int64>::max())
            rate = (juce::int64) found->get<std::uint64_t>();
        else if (found->is_number_integer() && ! found->is_number_unsigned())
            rate = (juce::int64) found->get<std::int64_t>();

        if (! rate.has_value() || *rate < BandwidthCap::minimumRate)
        {
            trouble = true;
            return std::nullopt;
        }

        return rate;
    }

    bool Settings::takeWarning()
    {
        if (! trouble || warned)
            return false;

        warned = true;
        return true;
    }
} // namespace vorcenter
