/*
 * Reads the command line of the catalogue tool and carries out the one command it names, with
 * results going to one stream, problems to another and an exit status as the answer. The entry
 * point sorts the arguments into names, flags and options with values, and turns down misuse
 * before a command starts. A root named by an option is loaded next and handed on already parsed.
 * The commands that change a catalogue's digests or a signature file read and judge the bytes in
 * memory first and replace the file as a last step. The functions here share no state: what one
 * command leaves for another lies on disk, as the key file that signing needs and the signature
 * file that checking reads.
 */
#include "tools/CatalogueTool.h"

#include "tools/CatalogueToolCheck.h"
#include "tools/CatalogueToolDigest.h"
#include "tools/CatalogueToolFiles.h"
#include "tools/CatalogueToolRelease.h"
#include "tools/CatalogueToolRoot.h"
#include "trust/Ed25519.h"

#include <map>

namespace vorcenter
{

    namespace
    {
        // Printed in full only for help. Misuse prints its own short form, so a new command or
        // option has to be entered here, in that short form and in the tables that run parses by.
        const char* const usage =
            "usage: vorlane-catalogue check FILE [--json] [--signed] [--against ROOTFILE | --against-key KEY]\n"
            "       vorlane-catalogue digest FILE FOLDER\n"
            "       vorlane-catalogue keygen KEYFILE\n"
            "       vorlane-catalogue sign FILE KEYFILE [--keyed]\n"
            "       vorlane-catalogue root NEXTFILE (--after ROOTFILE | --after-key KEY) --expires TIME\n"
            "                         --root-key KEY... [--root-threshold N]\n"
            "                         --catalogue-key KEY... [--catalogue-threshold N]\n"
            "       vorlane-catalogue release FILE ID NEW [EARLIER...]\n"
            "\n"
            "check   tells which products the application shows, and what would fail later;\n"
            "        --signed: also what a keyed application refuses (serial and expiry);\n"
            "        --against: whether FILE.sig meets the root's catalogue threshold.\n"
            "        A root file is checked against the root before it (--against), or its own keys\n"
            "digest  fills in the digests of the packages found in FOLDER and rewrites FILE\n"
            "keygen  writes a new private key (mode 0600) and prints its public key\n"
            "sign    checks FILE as check --signed does (a root: that it is one) and, without errors,\n"
            "        adds the line \"<keyid> <signature>\" of its exact bytes to FILE.sig, replacing the\n"
            "        key's own line; a catalogue's first signature is written as the signature alone,\n"
            "        which every build reads, unless --keyed\n"
            "root    writes the root after ROOTFILE (or after root 1 of a build made with KEY): its\n"
            "        keys, the thresholds for the next root and for catalogues, and its expiry\n"
            "release makes product ID's new Linux archive NEW ready for updates that fetch only what\n"
            "        changed: beside NEW, in NEW's name with .delta, it writes the file list, files/ (each\n"
            "        file compressed) and patches/ (from the file at the same path in up to three EARLIER\n"
            "        archives), and sets ID's \"linux\" \"filesUrl\", \"filesSha256\" and \"filesSize\" in FILE;\n"
            "        upload that folder's contents beside the package\n";

        // The text goes out as UTF-8, so names and messages beyond ASCII keep their characters.
        std::ostream& operator<< (std::ostream& stream, const juce::String& text)
        {
            return stream << text.toStdString();
        }

        // A relative name is taken from the working directory, while an absolute path stays as it
        // is. An empty name would give the working directory itself, which is why run refuses
        // empty names.
        juce::File fileFor (const juce::String& argument)
        {
            return juce::File::getCurrentWorkingDirectory().getChildFile (argument);
        }

        // The root that --against or --after names, if any; false with the reason told when it can't be read.
        bool rootNamed (const juce::String& fileName,
                        const juce::String& key,
                        std::optional<Root>& root,
                        std::ostream& err)
        {
            // Asking for no root is a success that leaves root empty. Callers must therefore go by
            // the returned value to notice a failure, and look at root only to learn whether one
            // was named.
            if (fileName.isEmpty() && key.isEmpty())
                return true;

            juce::String problem;
            root = CatalogueToolRoot::named (fileFor (fileName), key, problem);

            if (! root)
                err << problem << "\n";

            return root.has_value();
        }

        // A root file is passed on to CatalogueToolRoot::check, whose status is final. For a
        // catalogue, the problems are gathered in one report, so that a single run tells all of
        // them, and the report is printed at the end.
        int check (const juce::String& name,
                   bool json,
                   bool forSigning,
                   const std::optional<Root>& against,
                   std::ostream& out,
                   std::ostream& err)
        {
            juce::MemoryBlock bytes;
            CatalogueToolCheck::Report report;
            juce::String signatures;
            std::optional<Signatures::Tally> tally;

            if (const auto read = CatalogueToolFiles::read (fileFor (name), bytes); read.failed())
            {
                // An unreadable file becomes a finding instead of an early return, so that --json
                // still gives a report for it.
                report.findings.push_back ({ CatalogueToolCheck::Finding::Level::error, -1, read.getErrorMessage() });
            }
            else if (const auto sigRead = CatalogueToolRoot::readSignatures (fileFor (name + ".sig"), signatures);
                     (against || CatalogueToolRoot::isRootFile (bytes)) && sigRead.failed())
            {
                // The signatures are read for every file that could be read, but a failure ends
                // the check only where they are judged: for a root file, or for a catalogue with
                // --against. A plain check of a catalogue carries on without them.
                err << name << ".sig: error: " << sigRead.getErrorMessage() << "\n";
                return CatalogueTool::failed;
            }
            else if (CatalogueToolRoot::isRootFile (bytes))
            {
                // Signatures over a root are counted there too, so the text read from the .sig
                // file goes along.
                return CatalogueToolRoot::check (name, bytes, signatures, against, out, err);
            }
            else
            {
                report = CatalogueToolCheck::run (bytes, forSigning);

                if (against)
                {
                    // The application's own count, at a serial it has never seen.
                    Catalogue parsed;
                    Signatures::Tally signers;
                    // Only the tally is used here; the answer of admit is dropped, and parsed is
                    // just a place for its output. What is wrong with the catalogue itself is
                    // already in the report from CatalogueToolCheck::run.
                    Admission::admit (bytes, signatures, *against, juce::Time::getCurrentTime(), 0, parsed, nullptr,
                                      &signers);
                    tally = signers;

                    if (! signers.met())
                        report.findings.push_back (
                            { CatalogueToolCheck::Finding::Level::error, -1,
                              "the signatures in " + name + ".sig don't meet root " + juce::String (against->version)
                                  + "'s catalogue threshold: an application that trusts it refuses the catalogue" });

                    // Expiry is tested apart from the threshold, so a root that is both expired
                    // and not met by the signatures yields two findings.
                    if (Admission::hasExpired (*against, juce::Time::getCurrentTime()))
                        report.findings.push_back ({ CatalogueToolCheck::Finding::Level::error, -1,
                                                     "root " + juce::String (against->version)
                                                         + " has expired: an application whose newest root it is "
                                                           "refuses every catalogue" });
                }
            }

            // JSON output is the report alone, with nothing else on either stream. In text form
            // the products and summaries go to out and the findings to err, so the two can be
            // redirected separately.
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

                // The tally is set only in the branch where against holds a root, so against can
                // be dereferenced here.
                if (tally)
                    out << name << ".sig: "
                        << CatalogueToolRoot::describe (*tally,
                                                        "root " + juce::String (against->version) + "'s catalogue keys")
                        << "\n";

                out << name << ": " << CatalogueToolCheck::summary (report) << "\n";
            }

            // Findings below the error level are shown but leave the status at succeeded.
            return report.count (CatalogueToolCheck::Finding::Level::error) > 0 ? CatalogueTool::failed
                                                                                : CatalogueTool::succeeded;
        }

        // Works on a copy in memory: fill returns the new text, and the catalogue on disk stays as
        // it was until that text is complete. A failure at any step before the replacement leaves
        // the file untouched.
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

            // A package that isn't in the folder is only a warning. The digests that could be
            // found are still written, and the command succeeds.
            for (const auto& missing : outcome.notFound)
                err << name << ": warning: " << missing << "\n";

            // With nothing filled in, the file is not rewritten. Signatures cover its exact bytes,
            // so existing ones go on matching.
            if (outcome.filled.empty())
                return CatalogueTool::succeeded;

            if (const auto written =
                    CatalogueToolFiles::replaceAtomically (file, outcome.text.getData(), outcome.text.getSize());
                written.failed())
            {
                err << name << ": error: " << written.getErrorMessage() << "\n";
                return CatalogueTool::failed;
            }

            // Told only after the file is replaced, so each digest listed here is one that has
            // been written.
            for (const auto& f : outcome.filled)
                out << "product " << juce::String (f.product) << " (" << f.id << "): " << f.key << " " << f.digest
                    << " " << f.fileName << "\n";

            return CatalogueTool::succeeded;
        }

        // Stores the private key before it prints the public one. If the file can't be created, no
        // public key appears for which the private half is lost.
        int keygen (const juce::String& keyName, std::ostream& out, std::ostream& err)
        {
            const auto keys = Ed25519::generate();

            // A failure to generate shows as empty text in either half.
            if (keys.privateKeyPem.isEmpty() || keys.publicKeyBase64.isEmpty())
            {
                err << keyName << ": error: no key could be made\n";
                return CatalogueTool::failed;
            }

            // The byte count leaves out the terminating zero, so the file holds just the PEM text.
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

        // Goes from the cheapest refusal to the only write: read the key and the file, judge the
        // file, sign, merge with the lines already in the .sig file, then replace that file. Until
        // the last step nothing on disk changes.
        int sign (const juce::String& name,
                  const juce::String& keyName,
                  bool keyed,
                  std::ostream& out,
                  std::ostream& err)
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

            const auto isRoot = CatalogueToolRoot::isRootFile (bytes);

            // A root is judged by Root::parse alone. The catalogue check that follows gets an
            // empty report for it, which counts no errors and so lets it pass.
            if (juce::String problem; isRoot && ! Root::parse (bytes, problem))
            {
                key.fillWith (0);
                err << name << ": not signed: not a root: " << problem << "\n";
                return CatalogueTool::failed;
            }

            // Never a signature over what a keyed application would refuse.
            if (const auto report = isRoot ? CatalogueToolCheck::Report() : CatalogueToolCheck::run (bytes, true);
                report.count (CatalogueToolCheck::Finding::Level::error) > 0)
            {
                // The key has no further use once signing is refused, so its block is zeroed
                // before the findings are printed.
                key.fillWith (0);

                for (const auto& line : CatalogueToolCheck::findingLines (report, name))
                    err << line << "\n";

                err << name << ": not signed: " << CatalogueToolCheck::summary (report) << "\n";
                return CatalogueTool::failed;
            }

            const auto signature = Ed25519::sign (bytes.getData(), bytes.getSize(), key.toString());
            const auto publicKey = Ed25519::publicKeyOf (key.toString());
            // This must come after both calls above, which still read the key. The steps below
            // need only the signature and the public key.
            key.fillWith (0);

            // Either value is empty when the key text can't be used, so this is where a wrong key
            // file is noticed.
            if (signature.isEmpty() || publicKey.isEmpty())
            {
                err << keyName << ": error: not an Ed25519 private key in PEM form\n";
                return CatalogueTool::failed;
            }

            const auto signatureName = name + ".sig";
            juce::String existing;

            // The present lines are needed before writing because the file is replaced as a whole:
            // lines of other signers survive only if they are carried over.
            if (const auto read = CatalogueToolRoot::readSignatures (fileFor (signatureName), existing); read.failed())
            {
                err << signatureName << ": error: " << read.getErrorMessage() << "\n";
                return CatalogueTool::failed;
            }

            const auto lines = Signatures::parse (existing);
            // A line without a key id is a bare signature. A single keyed line is enough to choose
            // the keyed form below, because writing a bare signature alone would drop that
            // signer's line.
            const auto hasKeyedLines =
                std::any_of (lines.begin(), lines.end(), [] (const auto& l) { return l.keyId.isNotEmpty(); });
            juce::String line;

            // All three conditions must hold for the bare form. A root is always signed with a
            // keyed line, and so is a catalogue with --keyed or with a keyed line already present.
            if (! isRoot && ! keyed && ! hasKeyedLines)
            {
                // One signer: the signature alone, as builds from before roots read it.
                line = signature + "\n";

                // Signing unchanged bytes again with the same key stays silent, since the old
                // signature verifies. Any other line that gets replaced is reported, but it is
                // replaced all the same.
                for (const auto& replaced : lines)
                    if (! Ed25519::verify (bytes.getData(), bytes.getSize(), replaced.signature, publicKey))
                        err << signatureName
                            << ": replaced a signature this key did not make over these bytes (an earlier "
                               "release's, or another key's: with several signers, sign with --keyed)\n";
            }
            else
            {
                // A bare line of this key over these bytes becomes its keyed line.
                juce::String others;
                // Counts the lines that remain for other keys. Suppose the file has this key's
                // bare signature over these bytes, its older keyed line and a line of another key:
                // the first is skipped, the other two go into others, and kept ends at 1. The
                // older keyed line isn't counted because withLine replaces it.
                int kept = 0;

                for (const auto& old : lines)
                {
                    if (old.keyId.isEmpty()
                        && Ed25519::verify (bytes.getData(), bytes.getSize(), old.signature, publicKey))
                        continue;

                    // Each line is put back in the form it had, so a bare signature that this key
                    // did not make stays bare.
                    const auto text = old.keyId.isEmpty() ? old.signature : old.keyId + " " + old.signature;
                    others << text << "\n";
                    kept += old.keyId == Root::keyIdOf (publicKey) ? 0 : 1;
                }

                line = Signatures::withLine (others, { Root::keyIdOf (publicKey), signature });

                if (kept > 0)
                    err << signatureName << ": kept " << kept << (kept == 1 ? " line" : " lines")
                        << " of other keys; check --against tells whether they hold over these bytes\n";
            }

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

    // Expects the arguments without the program's name. With none at all, the command is an empty
    // string and the removal does nothing, so the call ends at the last line as "no command".
    int CatalogueTool::run (const juce::StringArray& arguments, std::ostream& out, std::ostream& err)
    {
        const auto command = arguments[0];
        auto operands = arguments;
        operands.remove (0);

        // Tested before the operands are parsed, so whatever follows a request for help is
        // ignored.
        if (command == "help" || command == "--help" || command == "-h")
        {
            out << usage;
            return succeeded;
        }

        const auto misuse = [&err] (const juce::String& problem)
        {
            err << "vorlane-catalogue: " << problem
                << "; usage: vorlane-catalogue check FILE [--json] [--signed] | digest FILE FOLDER | keygen KEYFILE"
                   " | sign FILE KEYFILE [--keyed] | root NEXTFILE --after ROOTFILE ..."
                   " | release FILE ID NEW [EARLIER...]"
                   " (--help for more)\n";
            return misused;
        };

        // Options start with two dashes; those in valued take the argument after them. Anything
        // after "--" is a name.
        const std::map<juce::String, juce::StringArray> flagsOf = { { "check", { "--json", "--signed" } },
                                                                    { "sign", { "--keyed" } } };
        // A command that is in neither table takes no options, so "digest --json" is refused as an
        // unknown option. Release is absent from both for the same reason.
        const std::map<juce::String, juce::StringArray> valuedOf = {
            { "check", { "--against", "--against-key" } },
            { "root",
              { "--after", "--after-key", "--expires", "--root-key", "--root-threshold", "--catalogue-key",
                "--catalogue-threshold" } },
        };
        const auto flags = flagsOf.count (command) > 0 ? flagsOf.at (command) : juce::StringArray();
        const auto valued = valuedOf.count (command) > 0 ? valuedOf.at (command) : juce::StringArray();
        const juce::StringArray repeatable { "--root-key", "--catalogue-key" };

        juce::StringArray names, flagsGiven;
        std::map<juce::String, juce::StringArray> values;

        for (int i = 0; i < operands.size(); ++i)
        {
            const auto& operand = operands[i];

            if (operand == "--")
            {
                // Uses up the remaining operands and with them the outer loop. This is how a file
                // named "--json" can be given.
                for (++i; i < operands.size(); ++i)
                    names.add (operands[i]);
            }
            else if (flags.contains (operand))
            {
                flagsGiven.addIfNotAlreadyThere (operand);
            }
            else if (valued.contains (operand))
            {
                // The next argument is taken as the value whatever it looks like: in "--expires
                // --root-key" the second word becomes the expiry. An empty value counts as
                // missing, so the code below can read an empty string as "not given".
                if (i + 1 >= operands.size() || operands[i + 1].isEmpty())
                    return misuse (operand + " needs a value");

                if (values.count (operand) > 0 && ! repeatable.contains (operand))
                    return misuse (operand + " is given twice");

                // The increment steps over the value, which would otherwise be read again as a
                // name or an option.
                values[operand].add (operands[++i]);
            }
            else if (operand.startsWith ("--"))
            {
                // Only two dashes mark an option here. A word such as "-x" ends up among the
                // names.
                return misuse ("unknown option " + operand);
            }
            else
            {
                names.add (operand);
            }
        }

        // Gives the first value, which for an option that can't be repeated is the only one.
        const auto value = [&values] (const char* option)
        { return values.count (option) > 0 ? values.at (option)[0] : juce::String(); };

        for (const auto& [file, key] : { std::pair<const char*, const char*> { "--against", "--against-key" },
                                         std::pair<const char*, const char*> { "--after", "--after-key" } })
            if (values.count (file) > 0 && values.count (key) > 0)
                return misuse (juce::String (file) + " and " + key + " name one root; give one of them");

        // Together with the refusal of empty values, this guarantees that rootNamed is asked for a
        // root further down and that after is filled when it succeeds.
        if (command == "root" && values.count ("--after") == 0 && values.count ("--after-key") == 0)
            return misuse ("root needs --after ROOTFILE or --after-key KEY");

        if (command == "release")
        {
            // Release is handled apart from the table below because its number of names varies:
            // three are required, and each one beyond them is an earlier archive.
            if (names.size() < 3 || names.size() > 3 + CatalogueToolRelease::maxEarlier || names.contains (""))
                return misuse ("release takes a catalogue, a product id, the new archive and up to "
                               + juce::String (CatalogueToolRelease::maxEarlier) + " earlier ones");

#if JUCE_LINUX
            juce::Array<juce::File> earlier;

            for (int i = 3; i < names.size(); ++i)
                earlier.add (fileFor (names[i]));

            return CatalogueToolRelease::run (fileFor (names[0]), names[1], fileFor (names[2]), earlier, out, err);
#else
            err << "vorlane-catalogue: release runs on Linux, where the application takes file lists\n";
            return failed;
#endif
        }

        // Pairs each command with the exact number of names it takes. A command added here also
        // needs its own branch in the loop below, since what falls through to the end of the loop
        // is signed.
        const std::pair<const char*, int> commands[] = {
            { "check", 1 }, { "digest", 2 }, { "keygen", 1 }, { "sign", 2 }, { "root", 1 }
        };

        for (const auto& [name, count] : commands)
        {
            if (command != name)
                continue;

            if (names.size() != count || names.contains (""))
                return misuse (juce::String (name) + " takes " + juce::String (count)
                               + (count == 1 ? " name" : " names"));

            if (command == "check")
            {
                std::optional<Root> against;

                if (! rootNamed (value ("--against"), value ("--against-key"), against, err))
                    return failed;

                return check (names[0], flagsGiven.contains ("--json"), flagsGiven.contains ("--signed"), against, out,
                              err);
            }

            if (command == "digest")
                return digest (names[0], names[1], out, err);

            if (command == "keygen")
                return keygen (names[0], out, err);

            if (command == "root")
            {
                std::optional<Root> after;

                if (! rootNamed (value ("--after"), value ("--after-key"), after, err))
                    return failed;

                // Indexing the map adds an empty list for an option that wasn't given, so absent
                // keys reach make as empty lists and an absent expiry as empty text.
                CatalogueToolRoot::NextRoot next;
                next.rootKeys = values["--root-key"];
                next.catalogueKeys = values["--catalogue-key"];
                next.expires = value ("--expires");

                // The thresholds are set only when given; otherwise they keep the values that
                // NextRoot starts with.
                if (values.count ("--root-threshold") > 0)
                    next.rootThreshold = value ("--root-threshold");

                if (values.count ("--catalogue-threshold") > 0)
                    next.catalogueThreshold = value ("--catalogue-threshold");

                return CatalogueToolRoot::make (*after, next, fileFor (names[0]), names[0], out, err);
            }

            return sign (names[0], names[1], flagsGiven.contains ("--keyed"), out, err);
        }

        // Reached only when no command matched. The options are parsed earlier, so an unknown
        // command with an option is reported for the option first.
        return misuse (command.isEmpty() ? juce::String ("no command") : "unknown command " + command);
    }
} // namespace vorcenter
