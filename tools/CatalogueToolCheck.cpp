/*
 * Checks the bytes of a catalogue and gathers what it finds in a Report, with errors, warnings and
 * an entry for each element of the products array, which the functions at the end turn into text
 * lines, a summary or JSON. One Checker serves one run: it reads the bytes with JsonReader, gives
 * up early if they hold no usable object, then looks at encoding, strict syntax, duplicate keys,
 * the serial and expiry, and at last the products. Throughout, it compares two views: the raw
 * JsonValue tree, which shows what was written, and the Catalogue built from it, which shows what
 * the application makes of that. The reader's outcome and the maps of ids and file names are
 * shared by the checks, so the read must come first.
 */
#include "tools/CatalogueToolCheck.h"

#include "catalogue/Catalogue.h"
#include "catalogue/JsonReader.h"
#include "catalogue/PackageFileName.h"
#include "catalogue/ProductForSystem.h"
#include "products/FileList.h"
#include "trust/Admission.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <unordered_set>

namespace vorcenter
{

    namespace
    {
        using Finding = CatalogueToolCheck::Finding;
        using Level = Finding::Level;

        // The most findings of one kind listed one by one; the rest are counted.
        constexpr int maxListed = 20;

        // Also called on elements not yet known to be objects, so it relies on JsonValue's lookup
        // answering for a value of another kind.
        juce::String textOf (const JsonValue& object, const char* key)
        {
            return object[key].text();
        }

        // Parses for syntax alone, building nothing, and keeps the first complaint.
        class StrictSyntax : public nlohmann::json_sax<nlohmann::json>
        {
        public:
            // Set by parse_error alone; the caller looks at this instead of the parser's return
            // value.
            bool failed = false;
            size_t position = 0; // bytes read when it failed, the offending one included
            std::string message;

            // Returning true tells the parser to go on. The values themselves are thrown away, so
            // a large catalogue costs no second tree.
            bool null() override { return true; }
            bool boolean (bool) override { return true; }
            bool number_integer (number_integer_t) override { return true; }
            bool number_unsigned (number_unsigned_t) override { return true; }
            bool number_float (number_float_t, const string_t&) override { return true; }
            bool string (string_t&) override { return true; }
            bool binary (binary_t&) override { return true; }
            bool start_object (std::size_t) override { return true; }
            bool key (string_t&) override { return true; }
            bool end_object() override { return true; }
            bool start_array (std::size_t) override { return true; }
            bool end_array() override { return true; }

            // Called by the parser at the first thing it can't accept. The position counts from
            // one: in [1e999] the number ends at byte 6 and its token is 5 long, so 6 - 5 + 1 = 2,
            // the place of the digit 1.
            bool parse_error (std::size_t bytesRead,
                              const std::string& token,
                              const nlohmann::detail::exception& e) override
            {
                failed = true;
                message = e.what();

                // A number that overflows is read whole before it is refused: point to where it starts.
                position = message.find ("number overflow") != std::string::npos && token.size() < bytesRead
                               ? bytesRead - token.size() + 1
                               : bytesRead;
                // False ends the parse here, so a later complaint can't overwrite this one.
                return false;
            }
        };

        // "[json.exception.parse_error.101] parse error at line 1, column 9: syntax error while ..." without
        // the library's labels and position, which the finding carries in its own form.
        juce::String strictComplaint (const std::string& what)
        {
            // An overflow reads "[json.exception.out_of_range.406] number overflow parsing
            // '1e999'" and is left as "number overflow parsing '1e999'".
            auto text = juce::String::fromUTF8 (what.c_str()).fromFirstOccurrenceOf ("] ", false, false);

            // Only syntax errors carry a position of the library's own. It is cut up to the first
            // colon, which leaves "syntax error while ...".
            if (text.startsWith ("parse error"))
                text = text.fromFirstOccurrenceOf (": ", false, false);

            return text;
        }

        // Lets juce::String be kept in an unordered_set. Two names with the same hash are still
        // told apart, as the set compares the strings themselves.
        struct StringHash
        {
            size_t operator() (const juce::String& s) const { return (size_t) s.hash(); }
        };

        // SHA-256 gives 32 bytes, hence 64 digits. Capital A to F don't pass.
        bool isDigest (const juce::String& hex)
        {
            return hex.length() == 64 && hex.containsOnly ("0123456789abcdef");
        }

        bool isHttps (const juce::String& address)
        {
            return address.startsWithIgnoreCase ("https://") && address.length() > 8;
        }

        // Index 3 with the id abc gives "product 3 (abc)", and without an id "product 3". The
        // index counts from zero over all elements of the array, dropped ones included.
        juce::String label (int index, const juce::String& id)
        {
            return "product " + juce::String (index) + (id.isEmpty() ? juce::String() : " (" + id + ")");
        }

        // Good for one run only: the report and both maps are not cleared, so a second run would
        // add to the first one's findings and take its products for duplicates.
        class Checker
        {
        public:
            // Filled as the checks go, so an early return from run still leaves the findings made
            // up to then.
            CatalogueToolCheck::Report report;

            // Findings about the catalogue as a whole carry product -1; the others carry the
            // element's index. Each early return stands where the later checks would have nothing
            // to work on.
            void run (const juce::MemoryBlock& bytes, bool forSigning)
            {
                // Must be set before checkCatalogue, which takes the severity of serial and expiry
                // problems from it.
                signing = forSigning;

                // No return here: the size alone doesn't keep the remaining checks from reporting
                // what else is wrong in the same run.
                if (bytes.getSize() > maxCatalogueBytes)
                    error (-1, "it is " + juce::String ((juce::int64) bytes.getSize())
                                   + " bytes, over the application's limit of "
                                   + juce::String ((juce::int64) maxCatalogueBytes)
                                   + ": the application would refuse it whole");

                // Read exactly as the application reads the answer.
                read = JsonReader::read (bytes);

                // Asked before the general failure so that it gets its own message. Stopping here
                // also bounds the recursion in findDuplicates, which goes as deep as the document
                // nests.
                if (read.tooDeep)
                {
                    error (-1, "it nests arrays and objects deeper than " + juce::String (maxNesting)
                                   + " levels: the application refuses it");
                    return;
                }

                if (! read.ok)
                {
                    // The zero-character message stands as it is; the other reader errors get "not
                    // valid JSON: " in front.
                    error (-1, (read.error == JsonReader::zeroCharacter ? "" : "not valid JSON: ") + read.error,
                           read.errorPosition.line, read.errorPosition.column);
                    return;
                }

                const auto& root = read.root;

                // A read can succeed and still yield no value, so success alone doesn't mean there
                // is a root to look at.
                if (root.isNone())
                {
                    error (-1, "it is empty");
                    return;
                }

                if (! root.isObject())
                {
                    error (-1, "the top level is not an object");
                    return;
                }

                // These three report what the application's reader lets through but others may
                // not. They add findings without stopping the run, and come before the products so
                // that general findings are listed first.
                checkEncoding();
                checkStrictSyntax (bytes);
                checkDuplicateKeys (root);

                // The catalogue says what the application would use, while root still says what
                // was written. Both are needed to tell a missing member from one with an unusable
                // value.
                const auto catalogue = catalogueFrom (root);
                checkCatalogue (root, catalogue);

                const auto& productsValue = root["products"];

                // Tested after checkCatalogue, so problems with the serial and expiry are reported
                // even when there are no products to go through.
                if (! productsValue.isArray())
                {
                    error (-1, "there is no \"products\" array");
                    return;
                }

                const auto elements = productsValue.children();
                // Index of the next record in catalogue.products not yet paired with an element.
                // With elements A, one without an id, and B, the index runs 0, 1, 2, while A pairs
                // with record 0 and B with record 1.
                size_t kept = 0;

                for (int index = 0; index < (int) elements.size(); ++index)
                {
                    const auto& element = elements[(size_t) index];
                    CatalogueToolCheck::ProductLine line;
                    line.index = index;
                    line.id = textOf (element, "id");
                    line.version = textOf (element, "version");
                    // The condition for being kept: both texts present. The pairing below counts
                    // on the reader dropping exactly the elements that fail it.
                    line.shown = line.id.isNotEmpty() && line.version.isNotEmpty();

                    // The reason stays empty for a product that is shown. The order matters: the
                    // case where both are missing must come before the two single ones, or it
                    // would be reported as "no id" alone.
                    if (! element.isObject())
                        line.reason = "not an object";
                    else if (line.id.isEmpty() && line.version.isEmpty())
                        line.reason = "no id and no version";
                    else if (line.id.isEmpty())
                        line.reason = "no id";
                    else if (line.version.isEmpty())
                        line.reason = "no version";

                    // Added before the element can be skipped, so the report has an entry for
                    // dropped products too.
                    report.products.push_back (line);

                    if (! line.shown)
                    {
                        warning (index, label (index, line.id) + " is dropped: " + line.reason);
                        continue;
                    }

                    // The reader's own record for it: the fields exactly as the application has them.
                    // The reader keeps products in order, so it is the next one; checked in every build,
                    // since a reader that drops or reorders differently would pair the wrong records.
                    if (kept >= catalogue.products.size() || catalogue.products[kept].id != line.id
                        || catalogue.products[kept].version != line.version)
                    {
                        // kept stays where it is, so if the reader merely left this product out,
                        // the next element still meets its own record.
                        error (index, label (index, line.id) + " is not read as the application reads it");
                        continue;
                    }

                    // kept moves on only here, after id and version have matched, which keeps
                    // records and elements in step.
                    checkProduct (index, catalogue.products[kept++], element);
                }

                // One dropped product is a warning, but a catalogue with none left is an error. An
                // empty array ends here as well.
                if (catalogue.products.empty())
                    error (-1, "no product has both an id and a version: the application would show nothing");
            }

        private:
            // Kept for the whole run, as the findings need its text and its table of positions to
            // turn byte offsets into lines and columns.
            JsonReader::Outcome read;
            bool signing = false;
            // Maps each id to the index of the first shown product that has it.
            std::map<juce::String, int> firstWithId;
            std::map<juce::String, juce::String> firstWithFileName; // lower case, as a case-blind file system sees it

            void add (Level level, int product, const juce::String& message, int line = 0, int column = 0)
            {
                report.findings.push_back ({ level, product, message, line, column });
            }

            void error (int product, const juce::String& message, int line = 0, int column = 0)
            {
                add (Level::error, product, message, line, column);
            }

            void warning (int product, const juce::String& message) { add (Level::warning, product, message); }

            // The offset counts bytes of read.text, in which a byte-order mark is not included.
            void errorAt (size_t offset, const juce::String& message)
            {
                const auto position = read.positionOf (offset);
                error (-1, message, position.line, position.column);
            }

            // The value as the file writes it.
            juce::String written (const JsonValue& value) const
            {
                // Both positions are offsets into read.text, with the end exclusive, so the
                // difference is the length in bytes, which is what fromUTF8 takes.
                const auto* text = static_cast<const char*> (read.text.getData());
                return juce::String::fromUTF8 (text + value.beginPosition(),
                                               (int) (value.endPosition() - value.beginPosition()));
            }

            // Works from what the reader noted while it decoded the bytes, so it needs no pass of
            // its own over them.
            void checkEncoding()
            {
                if (read.encoding == JsonReader::Encoding::utf8WithByteOrderMark)
                    warning (-1, "it starts with a byte-order mark, which other readers may refuse");

                if (read.encoding == JsonReader::Encoding::utf16)
                    error (-1, "it is UTF-16: the application reads it, but JSON is UTF-8 and other readers refuse it");

                // Bounded by both the listing limit and the number of offsets recorded, so the
                // loop can't run past the end of the vector.
                const auto listed = juce::jmin ((size_t) maxListed, read.invalidSequences.size());
                const auto* text = static_cast<const juce::uint8*> (read.text.getData());

                for (size_t i = 0; i < listed; ++i)
                {
                    const auto offset = read.invalidSequences[i];
                    // The text is read as unsigned bytes: as a signed char, 0xC3 would turn
                    // negative and print as FFFFFFC3.
                    errorAt (offset, "invalid UTF-8 (byte 0x"
                                         + juce::String::toHexString ((int) text[offset]).toUpperCase()
                                         + "): the application shows U+FFFD in its place");
                }

                // Goes by the reader's full count, not by the number of offsets. With 25 sequences
                // and 20 of them listed, this says "and 5 more".
                if (read.invalidSequenceCount > listed)
                    error (-1, "and " + juce::String ((juce::int64) (read.invalidSequenceCount - listed))
                                   + " more invalid UTF-8 sequences");
            }

            // What the application forgives but a standard reader refuses: the first place, as such a
            // reader stops there.
            void checkStrictSyntax (const juce::MemoryBlock& bytes)
            {
                // checkEncoding has already reported this, and the strict parser is given raw
                // bytes, so its complaint would be about the encoding and not the syntax.
                if (read.encoding == JsonReader::Encoding::utf16)
                    return;

                StrictSyntax strict;
                const auto* begin = static_cast<const char*> (bytes.getData());
                // Parses the bytes as they came, not read.text, so that the complaint is about
                // what another reader would receive. The parser skips a UTF-8 byte-order mark by
                // itself but counts its bytes.
                nlohmann::json::sax_parse (begin, begin + bytes.getSize(), &strict);

                if (! strict.failed)
                    return;

                const size_t skipped = read.encoding == JsonReader::Encoding::utf8WithByteOrderMark ? 3 : 0;
                // Turns the parser's count from one into an offset from zero in read.text. With a
                // byte-order mark, position 8 gives 8 - 1 - 3 = 4; without one, position 5 gives
                // the same 4. The jmax keeps the unsigned subtraction from wrapping when the
                // position is smaller than what is taken off.
                const auto offset = juce::jmax (strict.position, skipped + 1) - 1 - skipped;

                // Invalid UTF-8 has its own findings.
                if (! read.invalidSequences.empty() && read.invalidSequences.front() <= offset)
                    return;

                // Invalid UTF-8 further on doesn't silence this: with the complaint at offset 10
                // and the first bad sequence at 40, both are reported.
                errorAt (offset, "not standard JSON, which other readers refuse: " + strictComplaint (strict.message));
            }

            // One level on the way from the root to a value. The key points into the JsonValue
            // tree, so a step must not outlive it.
            struct PathStep
            {
                const juce::String* key = nullptr; // a member's name, or null for an array element
                size_t index = 0;
            };

            // The steps products, 2 and id become "products[2].id": a dot goes before a name
            // unless it opens the path, and an index gets brackets.
            static juce::String pathOf (const std::vector<PathStep>& steps)
            {
                juce::String path;

                for (const auto& step : steps)
                    path << (step.key != nullptr ? (path.isEmpty() ? "" : ".") + *step.key
                                                 : "[" + juce::String ((juce::int64) step.index) + "]");

                return path;
            }

            // Readers differ on which of two members of one name counts; the application takes the last.
            void checkDuplicateKeys (const JsonValue& root)
            {
                std::vector<PathStep> steps;
                int found = 0;
                findDuplicates (root, steps, found);

                // found counts the unlisted ones too, so 23 duplicates give 20 findings and "3
                // more".
                if (found > maxListed)
                    error (-1, "and " + juce::String (found - maxListed) + " more duplicate keys");
            }

            // Walks the tree depth first. steps holds the path to the current value and is back to
            // its old length when the call returns; found runs on across the whole document.
            void findDuplicates (const JsonValue& value, std::vector<PathStep>& steps, int& found)
            {
                if (! value.isObject() && ! value.isArray())
                    return;

                // A fresh set for each object, since a name may well recur in different objects:
                // every product has its own "id".
                std::unordered_set<juce::String, StringHash> names;
                size_t index = 0;

                for (const auto& child : value.children())
                {
                    if (value.isObject())
                    {
                        steps.push_back ({ &child.key(), 0 });

                        // insert reports false for a name already there, and only then does found
                        // go up. It rises before the comparison, so repeats past the limit still
                        // count. Three members of one name make two findings, placed at the second
                        // and third.
                        if (! names.insert (child.key()).second && ++found <= maxListed)
                            errorAt (read.keyPositionOf (child),
                                     "duplicate key " + pathOf (steps)
                                         + ": readers differ on which value counts; the application takes the last");
                    }
                    else
                    {
                        // An element's index is needed only to print the path; elements themselves
                        // can't be duplicates.
                        steps.push_back ({ nullptr, index++ });
                    }

                    // Runs for a repeated member as well, so duplicates inside a value that is
                    // itself overridden are also found.
                    findDuplicates (child, steps, found);
                    // Takes off the step pushed above; otherwise the next sibling's path would run
                    // through this child.
                    steps.pop_back();
                }
            }

            // The serial and expiry matter to an application that checks signatures. So when
            // signing, a missing or unusable one is an error; otherwise a missing one passes in
            // silence and an unusable one is a warning.
            void checkCatalogue (const JsonValue& root, const Catalogue& catalogue)
            {
                const auto level = signing ? Level::error : Level::warning;
                const juce::String refused = ": a keyed application refuses the catalogue";
                const auto& serial = root["serial"];

                if (serial.isNone())
                {
                    if (signing)
                        error (-1, "there is no \"serial\"" + refused);
                }
                else if (! Admission::hasUsableSerial (catalogue))
                {
                    // Quotes the value as it was written, since the converted number wouldn't show
                    // that it was, say, a text or had a fraction.
                    add (level, -1,
                         "\"serial\" is " + written (serial)
                             + ", not a whole number from 1 to 9223372036854775807 in digits alone" + refused);
                }

                // Copied whether usable or not, and before the expiry checks can return, so the
                // output has both values even after a finding.
                report.serial = catalogue.serial;
                report.expires = catalogue.expires;

                if (catalogue.expires.isEmpty())
                {
                    if (signing)
                        error (-1, "there is no \"expires\"" + refused);

                    return;
                }

                const auto expires = parseIsoUtc (catalogue.expires);
                // Read once, so that the comparisons below all use the same moment.
                const auto now = juce::Time::getCurrentTime();

                // The order carries the meaning. hasExpired allows for differing clocks, so once
                // it says no, a time at or before now lies within that allowance and gets a mere
                // warning, even when signing. The last case is reached only by times still to
                // come.
                if (! expires)
                    add (level, -1,
                         "\"expires\" (" + catalogue.expires + ") is not a UTC time such as 2026-12-23T10:00:00Z"
                             + (signing ? refused : juce::String()));
                else if (Admission::hasExpired (*expires, now))
                    add (level, -1,
                         "\"expires\" (" + catalogue.expires + ") has passed" + (signing ? refused : juce::String()));
                else if (*expires <= now)
                    warning (-1, "\"expires\" (" + catalogue.expires + ") has passed; applications take it for "
                                     + juce::String (Admission::allowedSkewSeconds / 60)
                                     + " minutes more, for clocks that differ");
                else if (*expires > now + juce::RelativeTime::days (365))
                    warning (-1,
                             "\"expires\" (" + catalogue.expires
                                 + ") lies more than a year ahead: until then, whoever answers for the site can hold "
                                   "clients on this catalogue");
            }

            // Takes the same product twice: p holds the fields as the application has them,
            // element the raw members, needed where a bad value must be told from a missing one.
            void checkProduct (int index, const Product& p, const JsonValue& element)
            {
                const auto name = label (index, p.id);

                // emplace leaves an existing entry alone, so if products 1, 4 and 6 share an id,
                // both 4 and 6 are reported against product 1.
                if (const auto [first, inserted] = firstWithId.emplace (p.id, index); ! inserted)
                    warning (index, name + ": its id is also product " + juce::String (first->second) + "'s");

                for (const auto kind : Download::kinds)
                    checkDownload (index, p, kind, "");

                for (const auto kind : Download::kinds)
                    checkSize (index, p, element, kind);

                if (p.linuxRelease)
                    checkLinux (index, p);

                // Only the product named by VORLANE_UNINSTALLER_PRODUCT can do without an address,
                // because the built-in uninstaller is its own.
                if (p.name != VORLANE_UNINSTALLER_PRODUCT && p.downloads.uninstaller.url.isEmpty())
                    warning (index, name + ": it has no uninstaller: give it an \"uninstallUrl\" (the built-in one is "
                                        + VORLANE_UNINSTALLER_PRODUCT + "'s)");

                // Read from the raw element, so the number in the message is the note's place in
                // the written array, counted from zero.
                if (const auto& notes = element["notes"]; notes.isArray())
                    for (size_t n = 0; n < notes.children().size(); ++n)
                        if (textOf (notes.children()[n], "version").isEmpty())
                            warning (index, name + ": note " + juce::String ((int) n) + " has no version");
            }

            // The "linux" object: its bundles, and its downloads as a Linux copy of the application sees them.
            void checkLinux (int index, const Product& p)
            {
                const auto name = label (index, p.id);
                // Needs a product that has a Linux release; checkProduct tests for it before
                // calling.
                const auto& release = *p.linuxRelease;

                if (release.bundles.isEmpty())
                    warning (index, name + ": \"linux\" has no \"bundles\": its package would be refused");
                else if (release.bundles.size() > maxBundles)
                    warning (index, name + ": \"linux\" names more than " + juce::String (maxBundles)
                                        + " bundles: its package would be refused");

                // Every bundle is looked at, even when there are too many, so that one run names
                // all the bad ones.
                for (const auto& bundle : release.bundles)
                    if (const auto problem = bundleProblem (bundle); problem.isNotEmpty())
                        warning (index, name + ": \"linux\" bundle " + bundle.quoted() + " " + problem
                                            + ": its package would be refused");

                // A copy of the product with its Linux release applied lets checkDownload serve
                // both builds. Both share firstWithFileName, so clashes between the builds' files
                // are seen too.
                const auto onLinux = withLinuxRelease (p);
                for (const auto kind : Download::linuxKinds)
                    checkDownload (index, onLinux, kind, "linux.");

                checkFileList (index, p);

                // An absent address is passed over, since a release needn't have both. The kind is
                // judged by the file name in the address alone; nothing is fetched.
                for (const auto& [key, address] :
                     { std::pair<const char*, juce::String> { "linux.pkgUrl", onLinux.downloads.package.url },
                       { "linux.demoUrl", onLinux.downloads.demo.url } })
                    if (address.isNotEmpty()
                        && linuxPackageKind (juce::URL (address).getFileName()) == LinuxPackageKind::unknown)
                        warning (index,
                                 name + ": \"" + key
                                     + "\" is not a .tar.gz, .tar.xz, .zip, .deb or .rpm: Linux can't install it");
            }

            // The list of a release's files, for updates that fetch only what changed.
            void checkFileList (int index, const Product& p)
            {
                // Like checkLinux, this relies on the release being there.
                const auto& release = *p.linuxRelease;
                const auto& list = release.downloads.files;

                // The list is optional, so its absence is no finding.
                if (list.url.isEmpty())
                    return;

                const auto name = label (index, p.id);

                if (release.downloads.package.url.isEmpty())
                    warning (index, name
                                        + ": \"linux.filesUrl\" has no \"linux.pkgUrl\" beside it: an update that "
                                          "can't use the list has no package to fall back on");

                // Zero or less covers both a missing size and one that couldn't be used, and it
                // must be tested first, as such a size would also pass the upper limit.
                if (list.size <= 0)
                    warning (index, name
                                        + ": \"linux.filesUrl\" has no \"linux.filesSize\": the application fetches "
                                          "the whole package instead (vorlane-catalogue digest fills it in)");
                else if (list.size > (juce::int64) FileList::maxBytes)
                    warning (index, name + ": \"linux.filesSize\" is over "
                                        + juce::String ((juce::int64) FileList::maxBytes)
                                        + " bytes: the application refuses the list and fetches the whole package");
            }

            // Without a size a download is bounded only by the disk's free space.
            void checkSize (int index, const Product& p, const JsonValue& element, Download::Kind kind)
            {
                const auto keys = Download::keysOf (kind);
                const auto& download = p.downloads[kind];

                if (download.url.isEmpty() || download.size > 0)
                    return;

                const auto name = label (index, p.id);

                // The record has no usable size either way, so the raw element decides: a "size"
                // member holding a text gets the first message, no member at all the second.
                if (! element[keys.size].isNone())
                    warning (index, name + ": \"" + keys.size
                                        + "\" is not a positive whole number: the download's size is unknown");
                else
                    warning (index, name + ": \"" + keys.url + "\" has no \"" + keys.size
                                        + "\": the download's size is unknown (vorlane-catalogue digest fills it in)");
            }

            // prefix: "linux." for the downloads of the product's Linux build.
            void checkDownload (int index, const Product& p, Download::Kind kind, const juce::String& prefix)
            {
                const auto keys = Download::keysOf (kind);
                // Both keys are put together only for the messages: with the prefix, pkgUrl
                // becomes linux.pkgUrl, the path at which a reader finds it in the catalogue.
                const auto addressKey = prefix + keys.url;
                const auto digestKey = prefix + keys.sha256;
                const auto& address = p.downloads[kind].url;
                const auto& digest = p.downloads[kind].sha256;

                // Without an address there is nothing to download, so a missing digest isn't worth
                // a finding.
                if (address.isEmpty())
                    return;

                const auto name = label (index, p.id);

                if (! isHttps (address))
                    warning (index, name + ": \"" + addressKey + "\" is not an https address: " + address);

                // At most one finding about the digest: an empty one is reported as missing and
                // not also as malformed.
                if (digest.isEmpty())
                    warning (index, name + ": \"" + addressKey + "\" has no \"" + digestKey
                                        + "\": the download would fail its check");
                else if (! isDigest (digest))
                    warning (index, name + ": \"" + digestKey
                                        + "\" is not 64 hexadecimal digits: the download would fail its check");

                // Neither lands in the work folder under its own name.
                if (kind == Download::Kind::uninstaller || kind == Download::Kind::files)
                    return;

                const auto fileName = packageFileName (p, address, kind == Download::Kind::demo);
                // Stored in the map as the owner of the file name, and quoted when a later
                // download wants the same one.
                const auto what = name + "'s \"" + addressKey + "\"";

                // An empty name is how packageFileName turns an address down. Returning keeps it
                // out of the map, where two such downloads would seem to clash with each other.
                if (fileName.isEmpty())
                {
                    warning (index, name + ": the file name of \"" + addressKey
                                        + "\" would not lie in the work folder: the download would not start");
                    return;
                }

                // Compared in lower case, so Setup.pkg and setup.pkg clash, while the message
                // keeps the spelling. The first owner stays in the map, and later ones are each
                // reported against it.
                if (const auto [first, inserted] = firstWithFileName.emplace (fileName.toLowerCase(), what); ! inserted)
                    warning (index, name + ": \"" + addressKey + "\" downloads to " + fileName.quoted() + ", as "
                                        + first->second + " does: one download would replace the other");
            }
        };

        // The same words go into the text lines and the JSON.
        const char* levelName (Level level)
        {
            return level == Level::error ? "error" : "warning";
        }
    } // namespace

    // Counted afresh at each call, so there is no tally that must be kept in step with the
    // findings.
    int CatalogueToolCheck::Report::count (Finding::Level level) const
    {
        return (int) std::count_if (findings.begin(), findings.end(),
                                    [level] (const Finding& f) { return f.level == level; });
    }

    // A new Checker for each call keeps runs apart. The move is spelled out because returning a
    // member of a local object would otherwise copy it.
    CatalogueToolCheck::Report CatalogueToolCheck::run (const juce::MemoryBlock& catalogue, bool forSigning)
    {
        Checker checker;
        checker.run (catalogue, forSigning);
        return std::move (checker.report);
    }

    // Columns line up because the index is padded to three places and "shown" is filled up to the
    // length of "dropped". A missing id shows as a dash, and a dropped product ends with its
    // reason in brackets.
    juce::StringArray CatalogueToolCheck::productLines (const Report& report)
    {
        juce::StringArray lines;

        for (const auto& p : report.products)
            lines.add (juce::String (p.index).paddedLeft (' ', 3) + "  " + (p.shown ? "shown  " : "dropped") + "  "
                       + (p.id.isEmpty() ? juce::String ("-") : p.id) + (p.version.isEmpty() ? "" : " " + p.version)
                       + (p.shown ? "" : " (" + p.reason + ")"));

        return lines;
    }

    // Follows the form compilers use, which editors can jump to: "c.json:3:5: error: ..." with a
    // position, "c.json: error: ..." without.
    juce::StringArray CatalogueToolCheck::findingLines (const Report& report, const juce::String& fileName)
    {
        juce::StringArray lines;

        for (const auto& f : report.findings)
            lines.add (fileName
                       + (f.line > 0 ? ":" + juce::String (f.line) + ":" + juce::String (f.column) : juce::String())
                       + ": " + levelName (f.level) + ": " + f.message);

        return lines;
    }

    // Gives, for example, "3 products, 2 shown; 1 error, 2 warnings". The first number includes
    // dropped products.
    juce::String CatalogueToolCheck::summary (const Report& report)
    {
        const auto errors = report.count (Finding::Level::error);
        const auto warnings = report.count (Finding::Level::warning);
        const auto shown =
            std::count_if (report.products.begin(), report.products.end(), [] (auto& p) { return p.shown; });

        return juce::String ((int) report.products.size()) + " products, " + juce::String ((int) shown) + " shown; "
               + juce::String (errors) + (errors == 1 ? " error, " : " errors, ") + juce::String (warnings)
               + (warnings == 1 ? " warning" : " warnings");
    }

    // A serial of zero or less reads as "none", so an unusable value isn't passed off as a real
    // one. The expiry is shown as it was written, even when it is no valid time.
    juce::String CatalogueToolCheck::serialAndExpiry (const Report& report)
    {
        return "serial " + (report.serial > 0 ? juce::String (report.serial) : juce::String ("none")) + ", expires "
               + (report.expires.isNotEmpty() ? report.expires : juce::String ("none"));
    }

    // Values that are unknown become null instead of being left out, so a script finds the same
    // top-level members each time.
    juce::String CatalogueToolCheck::asJson (const Report& report, const juce::String& fileName)
    {
        // Members in the order a person reads them.
        using Json = nlohmann::ordered_json;
        const auto text = [] (const juce::String& s) { return s.toStdString(); };
        auto products = Json::array(), findings = Json::array();

        // A braced list whose entries are all pairs starting with a string is taken by the library
        // as an object, so each push adds one object to the array.
        for (const auto& p : report.products)
            products.push_back ({ { "index", p.index },
                                  { "id", text (p.id) },
                                  { "version", text (p.version) },
                                  { "shown", p.shown },
                                  { "reason", text (p.reason) } });

        for (const auto& f : report.findings)
        {
            // A product of -1 becomes null, which keeps a script from using it as an index.
            Json finding { { "level", levelName (f.level) },
                           { "product", f.product < 0 ? Json() : Json (f.product) },
                           { "message", text (f.message) } };

            // Line and column are present together or not at all, so a script must treat them as
            // optional.
            if (f.line > 0)
            {
                finding["line"] = f.line;
                finding["column"] = f.column;
            }

            findings.push_back (std::move (finding));
        }

        // Built last, since the arrays are moved into it and are not to be used afterwards. The
        // counts come from the report itself and so agree with the summary line.
        const Json document { { "file", text (fileName) },
                              { "products", std::move (products) },
                              { "findings", std::move (findings) },
                              { "serial", report.serial > 0 ? Json (report.serial) : Json() },
                              { "expires", report.expires.isNotEmpty() ? Json (text (report.expires)) : Json() },
                              { "errors", report.count (Finding::Level::error) },
                              { "warnings", report.count (Finding::Level::warning) } };

        // Should a text ever hold bytes that are no UTF-8, a strict reader still takes the output.
        return juce::String::fromUTF8 (document.dump (1, ' ', false, Json::error_handler_t::replace).c_str()) + "\n";
    }
} // namespace vorcenter
