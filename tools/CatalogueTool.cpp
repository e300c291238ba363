#include "tools/CatalogueTool.h"

#include "tools/CatalogueToolCheck.h"
#include "tools/CatalogueToolDigest.h"
#include "tools/CatalogueToolFiles.h"
#include "trust/Ed25519.h"

namespace vorcenter
{

    namespace
    {
        const char* const usage = "usage: vorlane-catalogue check FILE [--json] [--signed]\n"
                                  "       vorlane-catalogue digest FILE FOLDER\n"
                                  "       vorlane-catalogue keygen KEYFILE\n"
                                  "       vorlane-catalogue sign FILE KEYFILE\n"
                                  "\n"
                                  "check   tells which products the application shows, and what would fail later;\n"
                                  "        --signed: also what a keyed application refuses (serial and expiry)\n"
                                  "digest  fills in the digests of the packages found in FOLDER and rewrites FILE\n"
                                  "keygen  writes a new private key (mode 0600) and prints its public key\n"
                                  "sign    checks FILE as check --signed does and, without errors, writes FILE.sig,\n"
                                  "        the signature of its exact bytes\n";

        std::ostream& operator<< (std::ostream& stream, const juce::String& text)
        {
            return stream << text.toStdString();
        }

        juce::File fileFor (const juce::String& argument)
        {
            return juce::File::getCurrentWorkingDirectory().getChildFile (argument);
        }

        int check (const juce::String& name, bool json, bool forSigning, std::ostream& out, std::ostream& err)
        {
            juce::MemoryBlock bytes;
            CatalogueToolCheck::Report report;

            if (const auto read = CatalogueToolFiles::read (fileFor (name), bytes); read.failed())
                report.findings.push_back ({ CatalogueToolCheck::Finding::Level::error, -1, read.getErrorMessage() });
            else
                report = CatalogueToolCheck::run (bytes, forSigning);

            if (json)
            {
                out << CatalogueToolCheck::asJson (report, name);
            }
            else
            {
                for (const auto& line : CatalogueToolCheck::productLines (report))
                    out << line << "\n";

                for (const auto& line : CatalogueToolCheck::findingLines (report, name))
                    err << line << "\n";

                out << name << ": " << CatalogueToolCheck::serialAndExpiry (report) << "\n";
                out << name << ": " << CatalogueToolCheck::summary (report) << "\n";
            }

            return report.count (CatalogueToolCheck::Finding::Level::error) > 0 ? CatalogueTool::failed
                                                                                : CatalogueTool::succeeded;
        }

        int digest (const juce::String& name, const juce::String& folderName, std::ostream& out, std::ostream& err)
        {
            const auto file = fileFor (name);
            const auto folder = fileFor (folderName);

            if (! folder.isDirectory())
            {
                err << folderName << ": error: not a folder\n";
                return CatalogueTool::failed;
            }

            juce::MemoryBlock bytes;

            if (const auto read = CatalogueToolFiles::read (file, bytes); read.failed())
            {
                err << name << ": error: " << read.getErrorMessage() << "\n";
                return CatalogueTool::failed;
            }

            const auto outcome = CatalogueToolDigest::fill (bytes, folder);

            if (outcome.result.failed())
            {
                err << name << ": error: " << outcome.result.getErrorMessage() << "\n";
                return CatalogueTool::failed;
            }

            for (const auto& missing : outcome.notFound)
                err << name << ": warning: " << missing << "\n";

            if (outcome.filled.empty())
                return CatalogueTool::succeeded;

            if (const auto written =
                    CatalogueToolFiles::replaceAtomically (file, outcome.text.getData(), outcome.text.getSize());
                written.failed())
            {
                err << name << ": error: " << written.getErrorMessage() << "\n";
                return CatalogueTool::failed;
            }

            for (const auto& f : outcome.filled)
                out << "product " << juce::String (f.product) << " (" << f.id << "): " << f.key << " " << f.digest
                    << " " << f.fileName << "\n";

            return CatalogueTool::succeeded;
        }

        int keygen (const juce::String& keyName, std::ostream& out, std::ostream& err)
        {
            const auto keys = Ed25519::generate();

            if (keys.privateKeyPem.isEmpty() || keys.publicKeyBase64.isEmpty())
            {
                err << keyName << ": error: no key could be made\n";
                return CatalogueTool::failed;
            }

            if (const auto created = CatalogueToolFiles::createPrivate (
                    fileFor (keyName), keys.privateKeyPem.toRawUTF8(), keys.privateKeyPem.getNumBytesAsUTF8());
                created.failed())
            {
                err << keyName << ": error: " << created.getErrorMessage() << "\n";
                return CatalogueTool::failed;
            }

            out << keys.publicKeyBase64 << "\n";
            return CatalogueTool::succeeded;
        }

        int sign (const juce::String& name, const juce::String& keyName, std::ostream& out, std::ostream& err)
        {
            juce::MemoryBlock key;

            if (const auto read = CatalogueToolFiles::readPrivate (fileFor (keyName), key); read.failed())
            {
                err << keyName << ": error: " << read.getErrorMessage() << "\n";
                return CatalogueTool::failed;
            }

            juce::MemoryBlock bytes;

            if (const auto read = CatalogueToolFiles::read (fileFor (name), bytes); read.failed())
            {
                err << name << ": error: " << read.getErrorMessage() << "\n";
                return CatalogueTool::failed;
            }

            // Never a signature over what a keyed application would refuse.
            if (const auto report = CatalogueToolCheck::run (bytes, true);
                report.count (CatalogueToolCheck::Finding::Level::error) > 0)
            {
                key.fillWith (0);

                for (const auto& line : CatalogueToolCheck::findingLines (report, name))
                    err << line << "\n";

                err << name << ": not signed: " << CatalogueToolCheck::summary (report) << "\n";
                return CatalogueTool::failed;
            }

            const auto signature = Ed25519::sign (bytes.getData(), bytes.getSize(), key.toString());
            key.fillWith (0);

            if (signature.isEmpty())
            {
                err << keyName << ": error: not an Ed25519 private key in PEM form\n";
                return CatalogueTool::failed;
            }

            const auto signatureName = name + ".sig";
            const auto line = signature + "\n";

            if (const auto written = CatalogueToolFiles::replaceAtomically (fileFor (signatureName), line.toRawUTF8(),
                                                                            line.getNumBytesAsUTF8());
                written.failed())
            {
                err << signatureName << ": error: " << written.getErrorMessage() << "\n";
                return CatalogueTool::failed;
            }

            out << signatureName << "\n";
            return CatalogueTool::succeeded;
        }
    } // namespace

    int CatalogueTool::run (const juce::StringArray& arguments, std::ostream& out, std::ostream& err)
    {
        const auto command = arguments[0];
        auto operands = arguments;
        operands.remove (0);

        if (command == "help" || command == "--help" || command == "-h")
        {
            out << usage;
            return succeeded;
        }

        const auto misuse = [&err] (const juce::String& problem)
        {
            err << "vorlane-catalogue: " << problem
                << "; usage: vorlane-catalogue check FILE [--json] [--signed] | digest FILE FOLDER | keygen KEYFILE"
                   " | sign FILE KEYFILE"
                   " (--help for more)\n";
            return misused;
        };

        // Options start with two dashes; anything after "--" is a name.
        bool json = false, forSigning = false;
        juce::StringArray names;

        for (int i = 0; i < operands.size(); ++i)
        {
            if (operands[i] == "--")
            {
                for (++i; i < operands.size(); ++i)
                    names.add (operands[i]);
            }
            else if (command == "check" && operands[i] == "--json")
            {
                json = true;
            }
            else if (command == "check" && operands[i] == "--signed")
            {
                forSigning = true;
            }
            else if (operands[i].startsWith ("--"))
            {
                return misuse ("unknown option " + operands[i]);
            }
            else
            {
                names.add (operands[i]);
            }
        }

        const std::pair<const char*, int> commands[] = {
            { "check", 1 }, { "digest", 2 }, { "keygen", 1 }, { "sign", 2 }
        };

        for (const auto& [name, count] : commands)
        {
            if (command != name)
                continue;

            if (names.size() != count || names.contains (""))
                return misuse (juce::String (name) + " takes " + juce::String (count)
                               + (count == 1 ? " name" : " names"));

            if (command == "check")
                return check (names[0], json, forSigning, out, err);

            if (command == "digest")
                return digest (names[0], names[1], out, err);

            if (command == "keygen")
                return keygen (names[0], out, err);

            return sign (names[0], names[1], out, err);
        }

        return misuse (command.isEmpty() ? juce::String ("no command") : "unknown command " + command);
    }
} // namespace vorcenter
