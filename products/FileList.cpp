/*
 * Turns the JSON file list of a release into checked entries, and writes such a list back as text.
 * Reading has two stages. A SAX reader first fills a FileList while it enforces member names,
 * value types, number ranges and path order; a handler that returns false stops the parse.
 * FileList::read then walks the finished entries, checks digests, modes and patches, and has an
 * InstallPlan place each one. The reader knows its position from two stacks that must grow and
 * shrink together. A list is returned only when both stages pass, never in part.
 */
#include "products/FileList.h"

#include <nlohmann/json.hpp>

#include <cstring>
#include <set>

namespace vorcenter
{

    namespace
    {
        using Json = nlohmann::json;

        // The objects the list is made of, each with the members it may hold.
        enum class Level
        {
            // The levels named entries and patches are arrays and have no members of their own;
            // the other four are objects.
            top,
            entries,
            entry,
            copy,
            patches,
            patch
        };

        // A member's position in its list is also its bit in the reader's seen mask, for setting
        // it in key() and for testing it in leave(). A list may therefore hold no more members
        // than an unsigned int has bits.
        const std::vector<const char*>& membersOf (Level level)
        {
            static const std::vector<const char*> top { "format", "id", "version", "entries" };
            static const std::vector<const char*> entry { "path", "type",   "mode", "target",
                                                          "size", "sha256", "copy", "patches" };
            static const std::vector<const char*> blob { "size", "sha256" };
            static const std::vector<const char*> patch { "from", "size", "sha256" };
            static const std::vector<const char*> none;

            switch (level)
            {
                case Level::top:
                    return top;
                case Level::entry:
                    return entry;
                case Level::copy:
                    return blob;
                case Level::patch:
                    return patch;
                // Keys occur only inside objects, so the empty list for the two arrays just
                // completes the switch.
                case Level::entries:
                case Level::patches:
                    break;
            }

            return none;
        }

        // Reads the list as it streams by into records, building no document: its cost stays with its
        // length, and a duplicate or unknown member is seen where it stands.
        class Reader : public nlohmann::json_sax<Json>
        {
        public:
            // Filled while the text streams by, so after a refusal it holds only the part read up
            // to there.
            FileList list;
            std::string problem;

            // These kinds have no place in the format and are refused wherever they stand, so a
            // null cannot pass for a member left out.
            bool null() override { return refuse ("a null"); }
            bool boolean (bool) override { return refuse ("a true or false"); }
            // An integer too long for 64 bits arrives here as well, because the parser turns it
            // into a floating-point number.
            bool number_float (number_float_t, const string_t&) override { return refuse ("a fraction"); }
            bool binary (binary_t&) override { return refuse ("binary data"); }

            // The parser sends numbers written with a minus sign here, so "-0" comes as zero and
            // goes on like an unsigned number.
            bool number_integer (number_integer_t value) override
            {
                if (value < 0)
                    return refuse ("a negative number");

                return number_unsigned ((number_unsigned_t) value);
            }

            bool number_unsigned (number_unsigned_t value) override
            {
                // The test for an open level comes first because here() needs one: a bare number
                // as the whole text has none. The bound of 2^40, itself allowed, makes the cast to
                // a signed 64-bit number lossless.
                if (levels.empty() || value > (number_unsigned_t) FileList::maxFileBytes)
                    return refuse ("a number too large");

                const auto n = (juce::int64) value;

                switch (here())
                {
                    case Level::top:
                        // Capped before it is narrowed to int, so that a huge number cannot wrap
                        // into a valid one: 4294967297 would become 1 and pass as the current
                        // format, but is stored as 1000000 and refused in read(). The comma
                        // expression stores the value and then returns true, which lets the parse
                        // go on.
                        if (member == "format")
                            return (list.format = (int) juce::jmin (n, (juce::int64) 1000000)), true;
                        break;
                    case Level::entry:
                        // Capped at 4096, one above 07777, for the same reason: 4294967789 would
                        // wrap to 493, a valid mode. 4096 has a bit outside 0755, so problemOf()
                        // still refuses it.
                        if (member == "mode")
                            return (entry().mode = (unsigned int) juce::jmin (n, (juce::int64) 07777 + 1)), true;
                        if (member == "size")
                            return (entry().file.size = n), true;
                        break;
                    case Level::copy:
                        if (member == "size")
                            return (entry().copy.size = n), true;
                        break;
                    case Level::patch:
                        if (member == "size")
                            return (entry().patches.back().blob.size = n), true;
                        break;
                    case Level::entries:
                    case Level::patches:
                        break;
                }

                // Reached by a known member that takes no number, such as "path", and by a bare
                // number in an array, where the message quotes the member read last.
                return refuse ("a number for \"" + member + "\"");
            }

            bool string (string_t& value) override
            {
                // Text stops at a zero for everything after the reader.
                if (levels.empty() || value.find ('\0') != std::string::npos)
                    return refuse ("a text where none goes, or one with a zero character");

                // The cast to int cannot overflow, since read() refuses texts above maxBytes
                // before parsing.
                const auto text = juce::String::fromUTF8 (value.data(), (int) value.size());

                switch (here())
                {
                    case Level::top:
                        if (member == "id")
                            return (list.id = text), true;
                        if (member == "version")
                            return (list.version = text), true;
                        break;
                    case Level::entry:
                        if (member == "path")
                        {
                            // The order of paths is the order of their bytes.
                            if (! lastPath.empty() && value <= lastPath)
                                return refuse ("entries out of order or twice: " + value);

                            // The comparison is on raw bytes and strict, so looking at one earlier
                            // path is enough to find any duplicate. A folder's path is a prefix of
                            // the paths below it and sorts before them, which the folder check in
                            // read() depends on.
                            lastPath = value;
                            return (entry().path = text), true;
                        }
                        if (member == "type")
                            return typeOf (value);
                        if (member == "target")
                            return (entry().target = text), true;
                        if (member == "sha256")
                            return (entry().file.sha256 = text), true;
                        break;
                    case Level::copy:
                        if (member == "sha256")
                            return (entry().copy.sha256 = text), true;
                        break;
                    case Level::patch:
                        if (member == "from")
                            return (entry().patches.back().from = text), true;
                        if (member == "sha256")
                            return (entry().patches.back().blob.sha256 = text), true;
                        break;
                    case Level::entries:
                    case Level::patches:
                        break;
                }

                return refuse ("a text for \"" + member + "\"");
            }

            bool start_object (std::size_t) override
            {
                // No level is open before the first value, so the root has to be this object.
                if (levels.empty())
                    return enter (Level::top);

                switch (here())
                {
                    // The limit is tested before the entry is added, so the list never grows past
                    // maxEntries: the 200000th entry is taken and the next refused.
                    case Level::entries:
                        if (list.entries.size() >= FileList::maxEntries)
                            return refuse ("more than " + std::to_string (FileList::maxEntries) + " entries");

                        // The entry is added before its members arrive, because the handlers write
                        // through entry(), which is the last one in the list.
                        list.entries.emplace_back();
                        return enter (Level::entry);
                    case Level::entry:
                        // The copy is a part of the entry that already exists, so only the level
                        // changes. A second "copy" never gets here, as key() refuses it.
                        if (member == "copy")
                            return enter (Level::copy);
                        break;
                    case Level::patches:
                        if (entry().patches.size() >= FileList::maxPatchesPerFile)
                            return refuse ("more than " + std::to_string (FileList::maxPatchesPerFile)
                                           + " patches for one file");

                        // Added first for the same reason as an entry: "from", "size" and "sha256"
                        // are written to patches.back().
                        entry().patches.emplace_back();
                        return enter (Level::patch);
                    case Level::top:
                    case Level::copy:
                    case Level::patch:
                        break;
                }

                return refuse ("an object for \"" + member + "\"");
            }

            bool start_array (std::size_t) override
            {
                if (! levels.empty() && here() == Level::top && member == "entries")
                    return enter (Level::entries);

                // An empty "patches" array is accepted and leaves the entry as if the member were
                // missing, which is how toJson() writes it.
                if (! levels.empty() && here() == Level::entry && member == "patches")
                    return enter (Level::patches);

                return refuse ("a list for \"" + member + "\"");
            }

            bool key (string_t& name) override
            {
                const auto& allowed = membersOf (here());
                const auto found =
                    std::find_if (allowed.begin(), allowed.end(), [&name] (const char* m) { return name == m; });

                if (found == allowed.end())
                    return refuse ("an unknown member \"" + name + "\"");

                // In an entry "size" stands at index 4 and so has bit 16; a second "size" in the
                // same object finds that bit set.
                const auto bit = 1u << (unsigned int) (found - allowed.begin());

                if ((seen.back() & bit) != 0)
                    return refuse ("\"" + name + "\" twice");

                seen.back() |= bit;
                // One name is enough without a stack: when a nested object closes, the parser
                // reads another key before the next value in the outer object, and array elements
                // are judged by level alone.
                member = name;
                return true;
            }

            bool end_object() override { return leave(); }
            bool end_array() override { return leave(); }

            bool parse_error (std::size_t position, const std::string&, const nlohmann::detail::exception& e) override
            {
                // An earlier complaint stays, so problem names the first fault found.
                if (problem.empty())
                    problem = "not strict JSON at byte " + std::to_string (position) + ": " + e.what();

                return false;
            }

        private:
            // The open objects and arrays from the root inwards, pushed and popped together with
            // seen.
            std::vector<Level> levels;
            std::vector<unsigned int> seen; // of each open level
            std::string member, lastPath; // the member whose value comes next; the last entry's path

            // Needs an open level, since back() on an empty vector is undefined. Handlers that may
            // meet the root value test levels.empty() first.
            Level here() const { return levels.back(); }
            FileList::Entry& entry() { return list.entries.back(); }

            // Gives false in every case, so a handler can refuse and stop the parser with a single
            // return.
            bool refuse (const std::string& why)
            {
                if (problem.empty())
                    problem = "it holds " + why;

                return false;
            }

            bool enter (Level level)
            {
                levels.push_back (level);
                // Each opened level starts with no members seen, so two entries may both have a
                // "path" while one entry may not have it twice.
                seen.push_back (0);
                return true;
            }

            // An object that closes must hold what its kind needs.
            bool leave()
            {
                // Both are copied before the pop, after which here() and seen.back() would
                // describe the parent.
                const auto level = here();
                const auto members = seen.back();
                levels.pop_back();
                seen.pop_back();

                // Tells whether the closed level had the member. A name that its list lacks gives
                // the bit just past the last one, which key() never sets, and counts as absent.
                const auto has = [&] (const char* name)
                {
                    const auto& allowed = membersOf (level);
                    const auto at = std::find_if (allowed.begin(), allowed.end(),
                                                  [name] (const char* m) { return std::strcmp (m, name) == 0; });
                    return (members & (1u << (unsigned int) (at - allowed.begin()))) != 0;
                };

                switch (level)
                {
                    // "id" and "version" may be missing here; read() compares them only when its
                    // caller expects certain ones.
                    case Level::top:
                        if (! has ("format") || ! has ("entries"))
                            return refuse ("no \"format\" or no \"entries\"");
                        break;
                    case Level::entry:
                        return entryIsWhole (has);
                    case Level::copy:
                    case Level::patch:
                        if (! has ("size") || ! has ("sha256") || (level == Level::patch && ! has ("from")))
                            return refuse ("a copy or patch without its size, digest or source");
                        break;
                    case Level::entries:
                    case Level::patches:
                        break;
                }

                return true;
            }

            // Runs when the entry closes, not as members arrive, because they may come in any
            // order: "target" can stand before the "type" that allows it.
            template <typename Has>
            bool entryIsWhole (const Has& has)
            {
                if (! has ("path") || ! has ("type"))
                    return refuse ("an entry without its path or type");

                const auto& e = entry();
                const auto isFile = e.type == FileList::Type::file, isLink = e.type == FileList::Type::link;

                // A link must have a target and no mode, anything else a mode and no target. A
                // folder with both fails the first comparison, a link with both the second.
                if (isLink != has ("target") || isLink == has ("mode"))
                    return refuse ("a link without its target only, or a mode without a file or folder: "
                                   + e.path.toStdString());

                // Size, digest and copy are required of a file and forbidden to the rest; patches
                // are optional, but for a file only.
                if (isFile != has ("size") || isFile != has ("sha256") || isFile != has ("copy")
                    || (! isFile && has ("patches")))
                    return refuse ("a file without its size, digest and copy, or those of something else: "
                                   + e.path.toStdString());

                return true;
            }

            // An entry starts out as a file, but that default never decides anything, since
            // entryIsWhole() insists on a written type.
            bool typeOf (const std::string& name)
            {
                if (name == "file")
                    entry().type = FileList::Type::file;
                else if (name == "folder")
                    entry().type = FileList::Type::folder;
                else if (name == "link")
                    entry().type = FileList::Type::link;
                else
                    return refuse ("an unknown type \"" + name + "\"");

                return true;
            }
        };

        // The entry's own checks beyond its shape: digests, lengths, modes and patches.
        juce::String problemOf (const FileList::Entry& e)
        {
            // A file may be empty, but its compressed copy and a patch may not: zstd writes a
            // frame even for no bytes.
            const auto blobIsGood = [] (const FileList::Blob& b, bool mayBeEmpty)
            { return FileList::isDigest (b.sha256) && (b.size > 0 || (mayBeEmpty && b.size == 0)); };

            // Tests bits, not size: 0644 passes, while 0664 is a smaller number than 0755 and is
            // still refused for its group write bit.
            if (e.type != FileList::Type::link && (e.mode & ~0755u) != 0)
                return "a mode above 0755";

            if (e.type != FileList::Type::file)
                return {};

            if (! blobIsGood (e.file, true) || ! blobIsGood (e.copy, false))
                return "a file's or its copy's digest or length that is none";

            // Holds the digests that patches start from, so that at most one patch applies to any
            // given earlier file.
            std::set<juce::String> sources;

            for (const auto& patch : e.patches)
                if (! FileList::isDigest (patch.from) || patch.from == e.file.sha256 || ! blobIsGood (patch.blob, false)
                    || ! sources.insert (patch.from).second)
                    return "a patch whose digests or length are none, or from the file itself, or twice";

            return {};
        }

        // The reader's complaint quotes the bytes it stopped at, which may be no UTF-8: ASCII alone goes on.
        juce::String asciiOf (const std::string& text)
        {
            juce::String ascii;

            for (const auto c : text)
                ascii << ((unsigned char) c >= 0x20 && (unsigned char) c < 0x7f ? c : '?');

            return ascii;
        }

        // Joins the first count segments: "vst3", "Oxbel.vst3" and "Contents" with a count of 2
        // give "vst3/Oxbel.vst3".
        juce::String join (const juce::StringArray& segments, int count)
        {
            juce::String joined;

            for (int i = 0; i < count; ++i)
                joined << (i > 0 ? "/" : "") << segments[i];

            return joined;
        }
    } // namespace

    bool FileList::isDigest (const juce::String& text)
    {
        // Upper-case digits are refused, so one digest has one spelling and can be compared as
        // plain text. The allowed characters also hold no separator, so a digest can be part of a
        // path.
        return text.length() == 64 && text.containsOnly ("0123456789abcdef");
    }

    juce::String FileList::copyPath (const juce::String& sha256)
    {
        // The text goes in unchecked; the file entries of a list from read() carry digests that
        // passed isDigest().
        return "files/" + sha256 + ".zst";
    }

    juce::String FileList::patchPath (const juce::String& from, const juce::String& to)
    {
        // The "-" between the two is no hex digit, so the name splits in one way only.
        return "patches/" + from + "-" + to + ".zst";
    }

    std::optional<FileList> FileList::read (const void* data,
                                            size_t size,
                                            const juce::StringArray& catalogueBundles,
                                            juce::String& problem,
                                            const juce::String& expectedId,
                                            const juce::String& expectedVersion)
    {
        // Sets problem on failure only; after a successful read it holds whatever the caller left
        // in it.
        const auto refuse = [&problem] (const juce::String& why) -> std::optional<FileList>
        {
            problem = why;
            return std::nullopt;
        };

        // Checked before parsing, which bounds the work and memory that a list can cost.
        if (size > maxBytes)
            return refuse ("it is longer than " + juce::String ((juce::int64) maxBytes) + " bytes");

        auto plan = InstallPlan::forBundles (catalogueBundles);

        if (! plan)
            return refuse ("the catalogue's bundles are none to install");

        Reader reader;
        const auto* begin = static_cast<const char*> (data);

        if (! Json::sax_parse (begin, begin + size, &reader))
            return refuse (reader.problem.empty() ? juce::String ("not strict JSON") : asciiOf (reader.problem));

        auto list = std::move (reader.list);
        list.bundles = catalogueBundles;

        // Compared after the whole parse, so a list of another format that also brings new members
        // is refused sooner, as having an unknown member.
        if (list.format != currentFormat)
            return refuse ("its format is " + juce::String (list.format) + ", not " + juce::String (currentFormat));

        // An empty expectation matches anything; a given one must match exactly.
        if ((expectedId.isNotEmpty() && list.id != expectedId)
            || (expectedVersion.isNotEmpty() && list.version != expectedVersion))
            return refuse ("it is the list of " + list.id + " " + list.version);

        // Paths of the folder entries met so far. Files and links never go in, so nothing can be
        // listed below them.
        std::set<juce::String> folders;
        std::vector<bool> bundleListed (plan->getBundles().size(), false);

        for (auto& e : list.entries)
        {
            const auto where = "\"" + e.path + "\": ";

            if (const auto wrong = problemOf (e); wrong.isNotEmpty())
                return refuse (where + wrong);

            // Written plainly, so that the paths' order is the order of what they name.
            const auto segments = juce::StringArray::fromTokens (e.path, "/", "");

            // "/a", "a//b" and "a/" each give an empty segment. Such spellings, like "a/./b",
            // would name the same place as another path yet compare as different text.
            for (const auto& segment : segments)
                if (segment.isEmpty() || segment == "." || segment == "..")
                    return refuse (where + "not a plain path");

            InstallPlan::Entry planned;
            // Kept as locals until place() has run, because c_str() points into them; taken from a
            // temporary, the pointer would dangle.
            const auto path = e.path.toStdString();
            const auto target = e.target.toStdString();
            planned.path = path.c_str();
            planned.linkTarget = e.type == Type::link ? target.c_str() : nullptr;
            planned.mode = e.mode;
            planned.type = e.type == Type::file     ? InstallPlan::Type::file
                           : e.type == Type::folder ? InstallPlan::Type::folder
                                                    : InstallPlan::Type::link;

            const auto placed = plan->place (planned);

            // Entries are not skipped: any outcome but write refuses the whole list.
            if (placed.kind != InstallPlan::Destination::Kind::write)
                return refuse (where + "not an entry the package may hold");

            const auto& bundle = plan->getBundles()[(size_t) placed.bundle];
            const auto depth = bundle.segments.size();

            // Inside a bundle, not on the way to one.
            if (segments.size() < depth)
                return refuse (where + "outside the catalogue's bundles");

            // For the bundle "vst3/Oxbel.vst3" the depth is 2. That path itself marks the bundle
            // as listed, while "vst3/Oxbel.vst3/Contents" has three segments and needs
            // "vst3/Oxbel.vst3" among the folders already seen.
            if (segments.size() == depth)
                bundleListed[(size_t) placed.bundle] = true;
            else if (folders.count (join (segments, segments.size() - 1)) == 0)
                return refuse (where + "its folder is not listed before it");

            if (e.type == Type::folder)
                folders.insert (e.path);

            // The loop holds a reference, so the placement is stored in the list that is returned.
            e.bundle = placed.bundle;
            e.inside = placed.inside;
            e.writtenMode = placed.mode;
        }

        // An empty "entries" array passes the reader and is caught here, provided the plan has a
        // bundle.
        if (std::find (bundleListed.begin(), bundleListed.end(), false) != bundleListed.end())
            return refuse ("a bundle of the catalogue's is not listed");

        return list;
    }

    // Writes without checking. The placement fields and bundles are left out, since read() works
    // them out again from the paths and the catalogue.
    std::string FileList::toJson() const
    {
        // Members in the order the format describes them.
        using Ordered = nlohmann::ordered_json;
        const auto text = [] (const juce::String& s) { return s.toStdString(); };
        const auto blob = [&text] (const Blob& b) {
            return Ordered { { "size", b.size }, { "sha256", text (b.sha256) } };
        };
        auto listed = Ordered::array();

        for (const auto& e : entries)
        {
            Ordered entry { { "path", text (e.path) },
                            { "type", e.type == Type::file     ? "file"
                                      : e.type == Type::folder ? "folder"
                                                               : "link" } };

            // A target or a mode, never both, as entryIsWhole() demands.
            if (e.type == Type::link)
                entry["target"] = text (e.target);
            else
                entry["mode"] = e.mode;

            if (e.type == Type::file)
            {
                entry["size"] = e.file.size;
                entry["sha256"] = text (e.file.sha256);
                entry["copy"] = blob (e.copy);

                if (! e.patches.empty())
                {
                    auto patches = Ordered::array();

                    // Each pair begins with a text, so the JSON library makes the braces one
                    // object and not a list of lists.
                    for (const auto& p : e.patches)
                        patches.push_back (
                            { { "from", text (p.from) }, { "size", p.blob.size }, { "sha256", text (p.blob.sha256) } });

                    entry["patches"] = std::move (patches);
                }
            }

            listed.push_back (std::move (entry));
        }

        // One entry a line: a list that a person can read and a diff can follow. Text that is no UTF-8
        // goes out replaced, and the reader then refuses it.
        const auto dump = [] (const Ordered& value)
        { return value.dump (-1, ' ', false, Ordered::error_handler_t::replace); };
        // The frame is put together by hand to control the line breaks, while id and version still
        // go through dump, which quotes and escapes them.
        std::string out = "{\"format\": " + std::to_string (format) + ", \"id\": " + dump (text (id))
                          + ", \"version\": " + dump (text (version)) + ",\n \"entries\": [";

        // The comma goes before each entry but the first, because strict JSON allows none after
        // the last.
        for (size_t i = 0; i < listed.size(); ++i)
            out += (i > 0 ? ",\n  " : "\n  ") + dump (listed[i]);

        return out + "]}\n";
    }
} // namespace vorcenter
