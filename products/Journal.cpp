/*
 * Reads an install's journal back from its staging folder and writes it there as JSON. read judges
 * the file through its descriptor and hands the bytes to parse, which refuses a text whose keys,
 * names or relations between them break its rules; write takes the JSON from text and replaces the
 * file whole. A refusal comes back as an unusable Reading with its problem, apart from the default
 * one, which stands for no journal. parse works from the top down: the stagings settle which
 * formats a move may name, and the replaced folder whether a move may be foreign.
 */
#include "products/Journal.h"

#include "catalogue/LinuxRelease.h"
#include "files/Descriptor.h"
#include "files/WellFormedUtf8.h"
#include "files/WholeFile.h"
#include "products/ArchiveInstaller.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace vorcenter
{
    namespace
    {
        using Json = nlohmann::json;
        using Reading = Journal::Reading;

        // The journal member stays nullopt, so nothing half read can be taken from a refusal.
        Reading unusable (const juce::String& problem)
        {
            Reading reading;
            reading.state = Reading::State::unusable;
            reading.problem = problem;
            return reading;
        }

        // An object with exactly these keys, each once.
        bool hasExactly (const Json& value, std::initializer_list<const char*> keys)
        {
            // With as many members as keys, and each key found, there is no room left for an
            // unknown one. This counts on the keys in the list being distinct.
            if (! value.is_object() || value.size() != keys.size())
                return false;

            for (const auto* key : keys)
                if (! value.contains (key))
                    return false;

            return true;
        }

        // nullopt stands for what isn't a string or isn't text we take. An empty string is a valid
        // answer, and callers that can't use one test for it themselves.
        std::optional<juce::String> textOf (const Json& value)
        {
            if (! value.is_string())
                return std::nullopt;

            const auto& bytes = value.get_ref<const std::string&>();

            // A juce::String ends at its first NUL, so "a\0b" would go on as "a", and the text
            // checked would not be the text in the file.
            if (! isWellFormedUtf8 (bytes.c_str(), bytes.size()) || bytes.find ('\0') != std::string::npos)
                return std::nullopt;

            // The cast can't overflow: parse refuses more than maxBytes, 1 MiB, and a decoded
            // string is no longer than its JSON.
            return juce::String::fromUTF8 (bytes.c_str(), (int) bytes.size());
        }

        // Finds the controls below the space, line breaks among them, and DEL; characters above
        // 0x7f pass.
        bool hasControl (const juce::String& text)
        {
            for (const auto c : text)
                if (c < 0x20 || c == 0x7f)
                    return true;

            return false;
        }

        // A staging's "format/name", as openStaging makes them.
        bool isStagingName (const juce::String& formatAndName)
        {
            // The split is at the first slash: "vst3/a/b" leaves "a/b" as the name, which the
            // slash test refuses, and a text without a slash leaves an empty name, which lacks the
            // prefix.
            const auto format = formatAndName.upToFirstOccurrenceOf ("/", false, false);
            const auto name = formatAndName.fromFirstOccurrenceOf ("/", false, false);
            return bundleFormats().contains (format) && name.startsWith (ArchiveInstaller::stagingPrefix)
                   && name.length() <= 128 && ! name.containsAnyOf ("/\\") && ! hasControl (name);
        }

        // Keys repeated in one object are refused, not taken last-one-wins.
        struct NoRepeatedKeys
        {
            // One set of keys for each object still open, the innermost last, so that a key of an
            // outer object may occur again in one nested inside it.
            std::vector<std::set<std::string>> open;
            bool repeated = false;

            bool operator() (int, Json::parse_event_t event, Json& parsed)
            {
                if (event == Json::parse_event_t::object_start)
                    open.emplace_back();
                else if (event == Json::parse_event_t::object_end && ! open.empty())
                    open.pop_back();
                else if (event == Json::parse_event_t::key && ! open.empty()
                         && ! open.back().insert (parsed.get<std::string>()).second)
                    repeated = true;

                // True keeps the value in the document. A repeat is only noted here, and parse
                // refuses the whole text once the parser is done.
                return true;
            }
        };
    } // namespace

    bool Journal::isVersion (const juce::String& version)
    {
        // The first character is looked at last, when the text is known to be non-empty and of
        // these ASCII characters, so no other script's letter can pass. "1.2.0-rc1" is a version,
        // ".5" is not.
        return version.isNotEmpty() && version.length() <= 64
               && version.containsOnly ("0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.+-_~")
               && juce::CharacterFunctions::isLetterOrDigit (version[0]);
    }

    Journal::Reading Journal::read (int stagingFd, const Expected& expected)
    {
        // From here on the open file is asked and not its name, so the file that is checked is
        // also the one that is read, whatever the name comes to lead to.
        const Descriptor file (::openat (stagingFd, fileName, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));

        if (! file.isOpen())
        {
            // A missing name alone means that there is no journal. A symbolic link there fails to
            // open as well, with ELOOP, and makes the reading unusable. errno has to be looked at
            // before another call can change it.
            if (errno == ENOENT)
                return {};

            return unusable ("its journal can't be opened");
        }

        struct stat info;

        // O_NONBLOCK lets a FIFO open at once; it is turned away here, before anything is read
        // from it.
        if (::fstat (file.get(), &info) != 0 || ! S_ISREG (info.st_mode))
            return unusable ("its journal is not a file");

        // A file the group or others may write could hold another user's words: mode 0644 is
        // taken, 0664 is not.
        if (info.st_uid != ::geteuid() || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
            return unusable ("its journal is not the user's own");

        // This spares reading a large file, but the file may still grow after fstat, so readWhole
        // is given the same bound.
        if (info.st_size > (off_t) maxBytes)
            return unusable ("its journal is too large");

        juce::MemoryBlock bytes;

        if (readWhole (file.get(), maxBytes, bytes) != WholeRead::read)
            return unusable ("its journal can't be read");

        return parse (bytes.getData(), bytes.getSize(), expected);
    }

    Journal::Reading Journal::parse (const void* data, size_t size, const Expected& expected)
    {
        // Callers may also hand over bytes that didn't come through read, so the bound is tested
        // here again.
        if (size > maxBytes)
            return unusable ("its journal is too large");

        const auto* begin = static_cast<const char*> (data);
        NoRepeatedKeys keys;
        // The parser takes its callback by value: without std::ref a copy would note the repeats,
        // and keys.repeated would stay false. The last argument turns exceptions off, so malformed
        // text gives a discarded value.
        const auto root = Json::parse (begin, begin + size, std::ref (keys), false);

        if (root.is_discarded() || keys.repeated)
            return unusable ("its journal is not JSON as we write it");

        const auto invalid = unusable ("its journal names what no install of ours would");

        // The keys are tested first because root is const: looking up a key it lacks with [] would
        // be undefined.
        if (! hasExactly (root, { "id", "version", "demo", "placed", "token", "replaced", "stagings", "moves" })
            || ! root["demo"].is_boolean() || ! root["placed"].is_boolean() || ! root["stagings"].is_array()
            || ! root["moves"].is_array())
            return invalid;

        Journal journal;
        const auto id = textOf (root["id"]);
        const auto version = textOf (root["version"]);
        const auto token = textOf (root["token"]);
        const auto replaced = textOf (root["replaced"]);

        if (! id || id->isEmpty() || id->length() > maxIdLength || hasControl (*id) || ! version
            || ! isVersion (*version) || ! token || ! BundleMark::isToken (*token) || ! replaced)
            return invalid;

        journal.id = *id;
        journal.version = *version;
        journal.token = *token;
        journal.demo = root["demo"].get<bool>();
        journal.placed = root["placed"].get<bool>();

        // Foreign bundles go into a folder of this install's own, directly in our replaced folder.
        if (replaced->isNotEmpty())
        {
            const juce::File folder (*replaced);

            // The text must come back unchanged from juce::File, which a path ending in a slash,
            // for one, doesn't. The parent must be the replaced folder itself, so neither that
            // folder nor one deeper in it is taken, and an expected root left as File() admits no
            // folder at all.
            if (! juce::File::isAbsolutePath (*replaced) || folder.getFullPathName() != *replaced
                || folder.getParentDirectory() != expected.replacedRoot || expected.replacedRoot == juce::File()
                || folder.getFileName().startsWithChar ('.') || hasControl (*replaced))
                return invalid;

            journal.replaced = *replaced;
        }

        const auto& stagings = root["stagings"];

        // There is at least one staging, since the journal lies in the first, and at most one for
        // each format.
        if (stagings.empty() || stagings.size() > (size_t) bundleFormats().size())
            return invalid;

        juce::StringArray formats;

        for (const auto& each : stagings)
        {
            const auto staging = textOf (each);

            if (! staging || ! isStagingName (*staging))
                return invalid;

            const auto format = staging->upToFirstOccurrenceOf ("/", false, false);

            // A move names just its format, so two stagings of one format would leave open which
            // of them it means.
            if (formats.contains (format))
                return invalid;

            formats.add (format);
            journal.stagings.add (*staging);
        }

        // Found where it says it lies, or it could speak for another install's stagings.
        if (journal.stagings[0] != expected.staging)
            return invalid;

        const auto& moves = root["moves"];

        // Bounded before the loop, in which each path is searched for among all those before it.
        if (moves.empty() || moves.size() > (size_t) maxBundles)
            return invalid;

        juce::StringArray paths;

        for (const auto& m : moves)
        {
            // An inode must be written as a plain non-negative integer: 12 passes, while -1 and
            // 12.0 are read as other kinds of number.
            if (! hasExactly (m, { "format", "inside", "mark", "inode", "foreign", "copied" })
                || ! m["foreign"].is_boolean() || ! m["copied"].is_boolean() || ! m["inode"].is_number_unsigned())
                return invalid;

            Move move;
            const auto format = textOf (m["format"]);
            const auto inside = textOf (m["inside"]);
            const auto mark = textOf (m["mark"]);
            const auto kind = mark ? BundleMark::kindNamed (*mark) : std::nullopt;

            // The catalogue's own rules for a bundle path, and a staging of its format.
            if (! format || ! inside || ! kind || ! formats.contains (*format)
                || bundleFormat (*format + "/" + *inside) != *format || paths.contains (*format + "/" + *inside))
                return invalid;

            move.format = *format;
            move.inside = *inside;
            move.mark = *kind;
            move.inode = m["inode"].get<juce::uint64>();
            move.foreign = m["foreign"].get<bool>();
            move.copied = m["copied"].get<bool>();

            // A foreign bundle needs a folder to go to, so this flag and an empty replaced
            // contradict each other.
            if (move.foreign && journal.replaced.isEmpty())
                return invalid;

            paths.add (*format + "/" + *inside);
            journal.moves.push_back (move);
        }

        Reading reading;
        reading.state = Reading::State::usable;
        reading.journal = std::move (journal);
        return reading;
    }

    // The keys written here and those hasExactly lists in parse have to change together, or parse
    // refuses every journal we write.
    std::string Journal::text() const
    {
        Json moveList = Json::array();

        // Each element is a pair that begins with a string, which is what makes nlohmann build an
        // object from the braces and not an array of arrays.
        for (const auto& m : moves)
            moveList.push_back ({ { "format", m.format.toStdString() },
                                  { "inside", m.inside.toStdString() },
                                  { "mark", BundleMark::nameOf (m.mark).toStdString() },
                                  { "inode", m.inode },
                                  { "foreign", m.foreign },
                                  { "copied", m.copied } });

        Json stagingList = Json::array();

        for (const auto& s : stagings)
            stagingList.push_back (s.toStdString());

        const Json object { { "id", id.toStdString() },
                            { "version", version.toStdString() },
                            { "demo", demo },
                            { "placed", placed },
                            { "token", token.toStdString() },
                            { "replaced", replaced.toStdString() },
                            { "stagings", std::move (stagingList) },
                            { "moves", std::move (moveList) } };
        // -1 keeps the text on one line. Ill-formed UTF-8 becomes the replacement character, where
        // the default handler would throw.
        return object.dump (-1, ' ', false, Json::error_handler_t::replace);
    }

    bool Journal::write (int stagingFd) const
    {
        // The journal goes out as its caller filled it in. parse's rules aren't tested here, so
        // one without moves, say, would be written and then refused when read.
        const auto bytes = text();
        return replaceWhole (stagingFd, fileName, bytes.data(), bytes.size()).wasOk();
    }
} // namespace vorcenter
