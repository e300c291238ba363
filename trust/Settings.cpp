#include "trust/Settings.h"

#include "files/WholeFile.h"
#include "net/BandwidthCap.h"
#include "trust/Root.h"

#include <nlohmann/json.hpp>

#include <limits>
#include <optional>

namespace vorcenter
{

    namespace
    {
        constexpr const char* serialKey = "catalogueSerial";
        constexpr const char* keySetKey = "catalogueKeys";
        constexpr const char* keyIdsKey = "catalogueKeyIds";
        constexpr const char* limitRateKey = "limitRate";

        // The keys a file's serial belongs to: the set's name, and its ids where the file lists
        // them (a file from before they were listed names the set alone).
        struct StoredKeys
        {
            juce::String name;
            std::optional<juce::StringArray> ids;
        };

        // The file's keys, or nothing when a member is not what it should be. A file that names no
        // set holds the built-in one's.
        std::optional<StoredKeys> keysIn (const nlohmann::json& settings, const juce::StringArray& builtIn)
        {
            const auto name = settings.find (keySetKey);
            const auto ids = settings.find (keyIdsKey);

            if ((name != settings.end() && ! name->is_string()) || (ids != settings.end() && ! ids->is_array()))
                return std::nullopt;

            StoredKeys stored;

            if (ids != settings.end())
            {
                stored.ids.emplace();

                for (const auto& id : *ids)
                {
                    if (! id.is_string())
                        return std::nullopt;

                    stored.ids->add (juce::String::fromUTF8 (id.get_ref<const std::string&>().c_str()));
                }
            }

            if (name == settings.end())
            {
                stored.name = Root::keySetName (builtIn);

                if (! stored.ids.has_value())
                    stored.ids = builtIn;
            }
            else
            {
                stored.name = juce::String::fromUTF8 (name->get_ref<const std::string&>().c_str());
            }

            return stored;
        }

        // Whether b keeps a key of a's; two empty sets (a build that trusts no key) are the same set.
        bool shareAKey (const juce::StringArray& a, const juce::StringArray& b)
        {
            if (a.isEmpty() && b.isEmpty())
                return true;

            for (const auto& id : a)
                if (b.contains (id))
                    return true;

            return false;
        }

        // Whether the serial stored for these keys holds for keys: they keep one of its keys.
        bool holdsFor (const StoredKeys& stored, const juce::StringArray& keys)
        {
            return stored.ids.has_value() ? shareAKey (*stored.ids, keys) : stored.name == Root::keySetName (keys);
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
                || ! keysIn (settings, {}).has_value())
                return std::nullopt;

            return settings;
        }
    } // namespace

    Settings::Settings (juce::File fileToUse, juce::StringArray builtInKeysToUse)
        : file (std::move (fileToUse)), builtInKeys (std::move (builtInKeysToUse)), keysThisRun (builtInKeys)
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
        return highestSerial (builtInKeys);
    }

    juce::int64 Settings::highestSerial (const juce::StringArray& keys)
    {
        const auto inMemory = shareAKey (keysThisRun, keys) ? appliedThisRun : 0;
        const auto settings = load (file);

        if (! settings.has_value())
        {
            trouble = true;
            return inMemory;
        }

        return holdsFor (*keysIn (*settings, builtInKeys), keys) ? juce::jmax (inMemory, *serialIn (*settings))
                                                                 : inMemory;
    }

    void Settings::rememberSerial (juce::int64 serial)
    {
        rememberSerial (serial, builtInKeys);
    }

    void Settings::rememberSerial (juce::int64 serial, const juce::StringArray& keys)
    {
        if (! shareAKey (keysThisRun, keys))
            appliedThisRun = 0;

        keysThisRun = keys;
        appliedThisRun = juce::jmax (appliedThisRun, serial);

        auto settings = load (file);

        if (! settings.has_value())
        {
            trouble = true;
            return;
        }

        const auto stored = *keysIn (*settings, builtInKeys);
        const auto storedSerial = *serialIn (*settings);
        const auto name = Root::keySetName (keys);

        if (stored.name == name && storedSerial >= serial)
            return;

        // Whatever else the file holds stays as it was. The built-in set goes unnamed, as it was
        // before keys could rotate.
        (*settings)[serialKey] = holdsFor (stored, keys) ? juce::jmax (storedSerial, serial) : serial;

        if (name == Root::keySetName (builtInKeys))
        {
            settings->erase (keySetKey);
            settings->erase (keyIdsKey);
        }
        else
        {
            auto ids = nlohmann::json::array();

            for (const auto& id : keys)
                ids.push_back (id.toStdString());

            (*settings)[keySetKey] = name.toStdString();
            (*settings)[keyIdsKey] = std::move (ids);
        }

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
