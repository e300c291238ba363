#include "tools/CatalogueToolCheck.h"

#include "catalogue/Manifest.h"
#include "catalogue/PackageFileName.h"
#include "catalogue/ProductForSystem.h"

#include <algorithm>
#include <map>

namespace
{
    using Finding = CatalogueToolCheck::Finding;
    using Level = Finding::Level;

    juce::String textOf (const juce::var& object, const char* key)
    {
        return object.getProperty (juce::Identifier (key), {}).toString();
    }

    bool isDigest (const juce::String& hex)
    {
        return hex.length() == 64 && hex.containsOnly ("0123456789abcdef");
    }

    bool isHttps (const juce::String& address)
    {
        return address.startsWithIgnoreCase ("https://") && address.length() > 8;
    }

    juce::String label (int index, const juce::String& id)
    {
        return "product " + juce::String (index) + (id.isEmpty() ? juce::String() : " (" + id + ")");
    }

    // Counted as the framework's parser counts: the first line and column are 1.
    std::pair<int, int> lineAndColumn (const juce::String& text, int characters)
    {
        int line = 1, column = 1;
        auto p = text.getCharPointer();

        for (int i = 0; i < characters && ! p.isEmpty(); ++i)
        {
            if (p.getAndAdvance() == '\n')
            {
                ++line;
                column = 1;
            }
            else
            {
                ++column;
            }
        }

        return { line, column };
    }

    class Checker
    {
    public:
        CatalogueToolCheck::Report report;

        void run (const juce::MemoryBlock& bytes)
        {
            if (bytes.getSize() > vorcenter::maxCatalogueBytes)
                error (-1, "it is " + juce::String ((juce::int64) bytes.getSize())
                               + " bytes, over the application's limit of "
                               + juce::String ((juce::int64) vorcenter::maxCatalogueBytes)
                               + ": the application would refuse it whole");

            // Decoded exactly as the application decodes the answer.
            const auto text = juce::String::createStringFromData (bytes.getData(), (int) bytes.getSize());

            switch (vorcenter::scanNesting (text))
            {
                case vorcenter::Nesting::tooDeep:
                    error (-1, "it nests arrays and objects deeper than " + juce::String (vorcenter::maxNesting)
                                   + " levels: the application refuses it");
                    return;

                case vorcenter::Nesting::unfinished:
                {
                    const auto [line, column] = lineAndColumn (text, text.length());
                    error (-1, "not valid JSON: the text ends inside a value", line, column);
                    return;
                }

                case vorcenter::Nesting::shallow:
                    break;
            }

            juce::var root;
            const auto parsed = juce::JSON::parse (text, root);

            if (parsed.failed())
            {
                syntaxError (parsed.getErrorMessage());
                return;
            }

            if (root.isVoid())
            {
                error (-1, "it is empty");
                return;
            }

            if (! root.isObject() || root.isArray())
            {
                error (-1, "the top level is not an object");
                return;
            }

            const auto manifest = vorcenter::parseManifest (text);
            checkCatalogue (root, manifest);

            const auto* elements = root.getProperty ("products", {}).getArray();

            if (elements == nullptr)
            {
                error (-1, "there is no \"products\" array");
                return;
            }

            size_t kept = 0;

            for (int index = 0; index < elements->size(); ++index)
            {
                const auto& element = elements->getReference (index);
                CatalogueToolCheck::ProductLine line;
                line.index = index;
                line.id = textOf (element, "id");
                line.version = textOf (element, "version");
                line.shown = line.id.isNotEmpty() && line.version.isNotEmpty();

                if (! element.isObject() || element.isArray())
                    line.reason = "not an object";
                else if (line.id.isEmpty() && line.version.isEmpty())
                    line.reason = "no id and no version";
                else if (line.id.isEmpty())
                    line.reason = "no id";
                else if (line.version.isEmpty())
                    line.reason = "no version";

                report.products.push_back (line);

                if (! line.shown)
                {
                    warning (index, label (index, line.id) + " is dropped: " + line.reason);
                    continue;
                }

                // The reader's own record for it: the fields exactly as the application has them.
                // The reader keeps products in order, so it is the next one; checked in every build,
                // since a reader that drops or reorders differently would pair the wrong records.
                if (kept >= manifest.products.size() || manifest.products[kept].id != line.id
                    || manifest.products[kept].version != line.version)
                {
                    error (index, label (index, line.id) + " is not read as the application reads it");
                    continue;
                }

                checkProduct (index, manifest.products[kept++], element);
            }

            if (manifest.products.empty())
                error (-1, "no product has both an id and a version: the application would show nothing");
        }

    private:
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

        // The framework's message reads "LINE:COLUMN: error: TEXT".
        void syntaxError (const juce::String& message)
        {
            const auto position = message.upToFirstOccurrenceOf (": ", false, false);
            const auto line = position.upToFirstOccurrenceOf (":", false, false);
            const auto column = position.fromFirstOccurrenceOf (":", false, false);

            if (line.containsOnly ("0123456789") && column.containsOnly ("0123456789") && line.isNotEmpty()
                && column.isNotEmpty())
                error (-1,
                       "not valid JSON: "
                           + message.fromFirstOccurrenceOf (": ", false, false)
                                 .fromFirstOccurrenceOf ("error: ", false, false),
                       line.getIntValue(), column.getIntValue());
            else
                error (-1, "not valid JSON: " + message);
        }

        void checkCatalogue (const juce::var& root, const vorcenter::Manifest& manifest)
        {
            if (root.hasProperty ("serial") && manifest.serial == 0)
                warning (-1, "\"serial\" is not a positive whole number: it reads as 0");

            if (manifest.expires.isNotEmpty())
            {
                if (const auto expires = vorcenter::parseIsoUtc (manifest.expires))
                {
                    if (*expires <= juce::Time::getCurrentTime())
                        warning (-1, "\"expires\" (" + manifest.expires + ") has passed");
                }
                else
                {
                    warning (-1,
                             "\"expires\" (" + manifest.expires + ") is not a UTC time such as 2026-12-23T10:00:00Z");
                }
            }
        }

        void checkProduct (int index, const vorcenter::Product& p, const juce::var& element)
        {
            const auto name = label (index, p.id);

            if (const auto [first, inserted] = firstWithId.emplace (p.id, index); ! inserted)
                warning (index, name + ": its id is also product " + juce::String (first->second) + "'s");

            checkDownload (index, p, Download::package, "pkgUrl", p.pkgUrl, "pkgSha256", p.pkgSha256);
            checkDownload (index, p, Download::demo, "demoUrl", p.demoUrl, "demoSha256", p.demoSha256);
            checkDownload (index, p, Download::uninstaller, "uninstallUrl", p.uninstallUrl, "uninstallSha256",
                           p.uninstallSha256);
            checkSize (index, p, element, "pkgUrl", p.pkgUrl, "pkgSize", p.pkgSize);
            checkSize (index, p, element, "demoUrl", p.demoUrl, "demoSize", p.demoSize);
            checkSize (index, p, element, "uninstallUrl", p.uninstallUrl, "uninstallSize", p.uninstallSize);

            if (p.linuxRelease)
                checkLinux (index, p);

            if (p.name != vorcenter::builtInUninstallerProduct && p.uninstallUrl.isEmpty())
                warning (index, name + ": it has no uninstaller: give it an \"uninstallUrl\" (the built-in one is "
                                    + vorcenter::builtInUninstallerProduct + "'s)");

            if (const auto* notes = element.getProperty ("notes", {}).getArray())
                for (int n = 0; n < notes->size(); ++n)
                    if (textOf (notes->getReference (n), "version").isEmpty())
                        warning (index, name + ": note " + juce::String (n) + " has no version");
        }

        // The "linux" object: its bundles, and its downloads as a Linux copy of the application sees them.
        void checkLinux (int index, const vorcenter::Product& p)
        {
            const auto name = label (index, p.id);
            const auto& release = *p.linuxRelease;

            if (release.bundles.isEmpty())
                warning (index, name + ": \"linux\" has no \"bundles\": its package would be refused");
            else if (release.bundles.size() > vorcenter::maxBundles)
                warning (index, name + ": \"linux\" names more than " + juce::String (vorcenter::maxBundles)
                                    + " bundles: its package would be refused");

            for (const auto& bundle : release.bundles)
                if (const auto problem = vorcenter::bundleProblem (bundle); problem.isNotEmpty())
                    warning (index, name + ": \"linux\" bundle " + bundle.quoted() + " " + problem
                                        + ": its package would be refused");

            const auto onLinux = vorcenter::withLinuxRelease (p);
            checkDownload (index, onLinux, Download::package, "linux.pkgUrl", onLinux.pkgUrl, "linux.pkgSha256",
                           onLinux.pkgSha256);
            checkDownload (index, onLinux, Download::demo, "linux.demoUrl", onLinux.demoUrl, "linux.demoSha256",
                           onLinux.demoSha256);
            checkDownload (index, onLinux, Download::uninstaller, "linux.uninstallUrl", onLinux.uninstallUrl,
                           "linux.uninstallSha256", onLinux.uninstallSha256);

            for (const auto& [key, address] : { std::pair<const char*, juce::String> { "linux.pkgUrl", onLinux.pkgUrl },
                                                { "linux.demoUrl", onLinux.demoUrl } })
                if (address.isNotEmpty()
                    && vorcenter::linuxPackageKind (juce::URL (address).getFileName())
                           == vorcenter::LinuxPackageKind::unknown)
                    warning (index, name + ": \"" + key
                                        + "\" is not a .tar.gz, .tar.xz, .zip, .deb or .rpm: Linux can't install it");
        }

        // Without a size a download is bounded only by the disk's free space.
        void checkSize (int index,
                        const vorcenter::Product& p,
                        const juce::var& element,
                        const char* addressKey,
                        const juce::String& address,
                        const char* sizeKey,
                        juce::int64 size)
        {
            if (address.isEmpty() || size > 0)
                return;

            const auto name = label (index, p.id);

            if (element.hasProperty (sizeKey))
                warning (index,
                         name + ": \"" + sizeKey + "\" is not a positive whole number: the download's size is unknown");
            else
                warning (index, name + ": \"" + addressKey + "\" has no \"" + sizeKey
                                    + "\": the download's size is unknown (vorlane-catalogue digest fills it in)");
        }

        enum class Download
        {
            package,
            demo,
            uninstaller
        };

        void checkDownload (int index,
                            const vorcenter::Product& p,
                            Download kind,
                            const char* addressKey,
                            const juce::String& address,
                            const char* digestKey,
                            const juce::String& digest)
        {
            if (address.isEmpty())
                return;

            const auto name = label (index, p.id);

            if (! isHttps (address))
                warning (index, name + ": \"" + addressKey + "\" is not an https address: " + address);

            if (digest.isEmpty())
                warning (index, name + ": \"" + addressKey + "\" has no \"" + digestKey
                                    + "\": the download would fail its check");
            else if (! isDigest (digest))
                warning (index, name + ": \"" + digestKey
                                    + "\" is not 64 hexadecimal digits: the download would fail its check");

            if (kind == Download::uninstaller)
                return;

            const auto fileName = vorcenter::packageFileName (p, address, kind == Download::demo);
            const auto what = name + "'s \"" + addressKey + "\"";

            if (fileName.isEmpty())
            {
                warning (index, name + ": the file name of \"" + addressKey
                                    + "\" would not lie in the work folder: the download would not start");
                return;
            }

            if (const auto [first, inserted] = firstWithFileName.emplace (fileName.toLowerCase(), what); ! inserted)
                warning (index, name + ": \"" + addressKey + "\" downloads to " + fileName.quoted() + ", as "
                                    + first->second + " does: one download would replace the other");
        }
    };

    juce::String quoted (const juce::String& text)
    {
        juce::String out ("\"");

        for (auto p = text.getCharPointer(); ! p.isEmpty();)
        {
            const auto c = p.getAndAdvance();

            switch (c)
            {
                case '"':
                    out << "\\\"";
                    break;
                case '\\':
                    out << "\\\\";
                    break;
                case '\n':
                    out << "\\n";
                    break;
                case '\r':
                    out << "\\r";
                    break;
                case '\t':
                    out << "\\t";
                    break;
                default:
                    if (c < 0x20)
                        out << "\\u" << juce::String::toHexString ((int) c).paddedLeft ('0', 4);
                    else
                        out << juce::String::charToString (c);
                    break;
            }
        }

        return out + "\"";
    }

    const char* levelName (Level level)
    {
        return level == Level::error ? "error" : "warning";
    }
} // namespace

int CatalogueToolCheck::Report::count (Finding::Level level) const
{
    return (int) std::count_if (findings.begin(), findings.end(),
                                [level] (const Finding& f) { return f.level == level; });
}

CatalogueToolCheck::Report CatalogueToolCheck::run (const juce::MemoryBlock& catalogue)
{
    Checker checker;
    checker.run (catalogue);
    return std::move (checker.report);
}

juce::StringArray CatalogueToolCheck::productLines (const Report& report)
{
    juce::StringArray lines;

    for (const auto& p : report.products)
        lines.add (juce::String (p.index).paddedLeft (' ', 3) + "  " + (p.shown ? "shown  " : "dropped") + "  "
                   + (p.id.isEmpty() ? juce::String ("-") : p.id) + (p.version.isEmpty() ? "" : " " + p.version)
                   + (p.shown ? "" : " (" + p.reason + ")"));

    return lines;
}

juce::StringArray CatalogueToolCheck::findingLines (const Report& report, const juce::String& fileName)
{
    juce::StringArray lines;

    for (const auto& f : report.findings)
        lines.add (fileName
                   + (f.line > 0 ? ":" + juce::String (f.line) + ":" + juce::String (f.column) : juce::String()) + ": "
                   + levelName (f.level) + ": " + f.message);

    return lines;
}

juce::String CatalogueToolCheck::summary (const Report& report)
{
    const auto errors = report.count (Finding::Level::error);
    const auto warnings = report.count (Finding::Level::warning);
    const auto shown = std::count_if (report.products.begin(), report.products.end(), [] (auto& p) { return p.shown; });

    return juce::String ((int) report.products.size()) + " products, " + juce::String ((int) shown) + " shown; "
           + juce::String (errors) + (errors == 1 ? " error, " : " errors, ") + juce::String (warnings)
           + (warnings == 1 ? " warning" : " warnings");
}

juce::String CatalogueToolCheck::asJson (const Report& report, const juce::String& fileName)
{
    juce::StringArray products, findings;

    for (const auto& p : report.products)
        products.add ("{\"index\":" + juce::String (p.index) + ",\"id\":" + quoted (p.id)
                      + ",\"version\":" + quoted (p.version) + ",\"shown\":" + (p.shown ? "true" : "false")
                      + ",\"reason\":" + quoted (p.reason) + "}");

    for (const auto& f : report.findings)
        findings.add ("{\"level\":\"" + juce::String (levelName (f.level))
                      + "\",\"product\":" + (f.product < 0 ? juce::String ("null") : juce::String (f.product))
                      + ",\"message\":" + quoted (f.message)
                      + (f.line > 0 ? ",\"line\":" + juce::String (f.line) + ",\"column\":" + juce::String (f.column)
                                    : juce::String())
                      + "}");

    return "{\"file\":" + quoted (fileName) + ",\n \"products\":[" + products.joinIntoString (",\n  ")
           + "],\n \"findings\":[" + findings.joinIntoString (",\n  ")
           + "],\n \"errors\":" + juce::String (report.count (Finding::Level::error))
           + ",\n \"warnings\":" + juce::String (report.count (Finding::Level::warning)) + "}\n";
}
