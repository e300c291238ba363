// Updates that fetch only what changed, against a package of this machine's shared libraries and
// resource files: the maker's release, the bytes an update plans to fetch against the full package,
// the build of the new bundles from the installed ones, and a patch's apply speed and peak memory
// (in a process of its own).
// Usage: DeltaBench TOOL WORKDIR OLD NEW ALL REBUILT-OLD REBUILT-NEW BUNDLE
//   OLD, NEW: the installed version's package and the next, in which one large library was replaced
//   and five resource files changed; ALL: the next version with every file changed; REBUILT-OLD,
//   REBUILT-NEW: a package of one large library and of another build of it at the same path.

#include "BenchSupport.h"

#include "files/Descriptor.h"
#include "files/WholeFile.h"
#include "products/DeltaBuilder.h"
#include "products/DeltaPlan.h"
#include "products/FileList.h"
#include "products/InstalledFiles.h"

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace vorcenter
{
    // build() puts this in front of the list file's path and fetchLocally cuts it off again, so
    // the two have to agree on it.
    constexpr const char* listPrefix = "local:";

    // Files beside the list come from the release folder on this disk: the network is the lead's.
    bool fetchLocally (const juce::String& address,
                       int fd,
                       const vorcenter::FileList::Blob& expected,
                       const std::atomic<bool>&)
    {
        juce::MemoryBlock bytes;
        // An address without the prefix gives an empty string here, so there is no file to load
        // and the fetch fails.
        const juce::File file (address.fromFirstOccurrenceOf (listPrefix, false, false));

        // The size is compared first, so a file of the wrong length is never read. A file that
        // passes is held whole in memory until it is written, which counts towards the peak that
        // applyAlone reports.
        return file.getSize() == expected.size && file.loadFileAsData (bytes)
               && writeAll (fd, bytes.getData(), bytes.getSize());
    }

    juce::String mib (juce::int64 bytes)
    {
        // 1,572,864 bytes come out as "1.5 MiB".
        return juce::String ((double) bytes / (1024.0 * 1024.0), 1) + " MiB";
    }

    juce::String percent (juce::int64 part, juce::int64 whole)
    {
        // The lower bound of 1 keeps an empty whole from dividing by zero: 0 of 0 prints "0.00 %",
        // 1 of 8 prints "12.50 %".
        return juce::String (100.0 * (double) part / (double) juce::jmax ((juce::int64) 1, whole), 2) + " %";
    }

    Descriptor openFolder (const juce::File& folder)
    {
        // O_DIRECTORY makes the open fail on anything but a folder, and O_CLOEXEC keeps the
        // descriptor out of the tools this program starts.
        return Descriptor (::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }

    // What release() leaves behind. The list is empty when the tool failed or its list couldn't be
    // read, so callers test it before use. applyAlone fills in listFile alone, which is all that
    // build() reads.
    struct Release
    {
        juce::File folder, listFile;
        std::optional<FileList> list;
        double seconds = 0.0;
    };

    // The maker's tool on a catalogue of one product.
    Release release (const juce::String& tool,
                     const juce::File& work,
                     const juce::File& next,
                     const juce::File& earlier,
                     const juce::StringArray& bundles)
    {
        // Each call overwrites the same catalogue. Names go into the JSON unescaped, so they must
        // hold no quotes or backslashes. The id and version written here are the ones
        // FileList::read is given below.
        const auto catalogue = work.getChildFile ("c.json");
        catalogue.replaceWithText ("{\"products\": [{\"id\": \"bench\", \"version\": \"2\", \"linux\": {\"pkgUrl\": "
                                   "\"https://example.invalid/"
                                       + next.getFileName() + "\", \"bundles\": [\"" + bundles.joinIntoString ("\", \"")
                                       + "\"]}}]}\n",
                                   false, false, "\n");

        Release made;
        const auto run = bench::runTool ({ tool, "release", catalogue.getFullPathName(), "bench",
                                           next.getFullPathName(), earlier.getFullPathName() });
        made.seconds = run.seconds;
        // For bench-2.tar.gz the list is bench-2.files.json, in the folder bench-2.delta beside
        // the package.
        const auto listName = next.getFileName().upToLastOccurrenceOf (".tar.gz", false, false) + ".files.json";
        made.folder = next.getSiblingFile (listName.upToLastOccurrenceOf (".files.json", false, false) + ".delta");
        made.listFile = made.folder.getChildFile (listName);

        juce::MemoryBlock bytes;
        juce::String problem;

        if (run.ok && made.listFile.loadFileAsData (bytes))
            made.list = FileList::read (bytes.getData(), bytes.getSize(), bundles, problem, "bench", "2");

        // When the tool itself failed, the list was never read and the problem printed here is
        // empty.
        if (! made.list)
            std::printf ("release of %s failed: %s\n", next.getFileName().toRawUTF8(), problem.toRawUTF8());

        return made;
    }

    std::vector<InstalledFiles::Bundle> bundlesIn (const juce::File& root, const juce::StringArray& bundles)
    {
        std::vector<InstalledFiles::Bundle> found;

        // The part before the first slash names the folder: "vst3/A.vst3" is looked for under
        // root/vst3.
        for (const auto& bundle : bundles)
            found.push_back ({ bundle, root.getChildFile (bundle.upToFirstOccurrenceOf ("/", false, false)) });

        return found;
    }

    bool unpack (const juce::File& archive, const juce::File& into)
    {
        // Files left from an earlier run would otherwise be hashed as installed ones. The folder
        // is made again before tar runs, since -C needs it to exist.
        into.deleteRecursively();
        return into.createDirectory()
               && bench::runTool ({ "tar", "-C", into.getFullPathName(), "-xzf", archive.getFullPathName() }).ok;
    }

    // Empties staging, opens a folder in it for each bundle's format, fills in the job and runs it
    // to its end. Success and any problem are in the result. The scratch folder is made if needed
    // but not emptied.
    DeltaBuilder::Result build (const Release& made,
                                const FileList& list,
                                const DeltaPlan& plan,
                                const InstalledFiles& installed,
                                const juce::File& staging,
                                const juce::File& scratchFolder)
    {
        // applyAlone builds the same list twice: an empty staging folder makes the second build
        // write everything again.
        staging.deleteRecursively();
        std::vector<Descriptor> folders;
        DeltaBuilder::Job job;

        for (const auto& bundle : list.bundles)
        {
            const auto format = bundle.upToFirstOccurrenceOf ("/", false, false);
            staging.getChildFile (format).createDirectory();
            folders.push_back (openFolder (staging.getChildFile (format)));
            // The job takes bare descriptor numbers, so the folders vector and scratch must stay
            // in scope until the build returns. Two bundles of one format share a folder, and the
            // later descriptor replaces the earlier in the map.
            job.staging[format] = folders.back().get();
        }

        scratchFolder.createDirectory();
        const auto scratch = openFolder (scratchFolder);
        // The job points at the caller's list, plan and installed files, which must outlive the
        // build.
        job.list = &list;
        job.plan = &plan;
        job.installed = &installed;
        job.listAddress = listPrefix + made.listFile.getFullPathName();
        job.scratch = scratch.get();
        job.fetch = fetchLocally;

        const std::atomic<bool> cancel { false };
        return DeltaBuilder::build (job, cancel);
    }

    // In a process of its own, so that its peak memory is the build's: the list's changed files alone.
    int applyAlone (int argc, char** argv)
    {
        // Five arguments after the program's name and at least one bundle. run() puts this command
        // line together, so the positions must match there.
        if (argc < 7)
            return 2;

        Release made;
        made.listFile = juce::File (argv[2]);
        const juce::File installedRoot (argv[3]), staging (argv[4]), scratch (argv[5]);
        juce::StringArray bundles;

        for (int i = 6; i < argc; ++i)
            bundles.add (argv[i]);

        juce::MemoryBlock bytes;
        juce::String problem;
        made.listFile.loadFileAsData (bytes);
        auto list = FileList::read (bytes.getData(), bytes.getSize(), bundles, problem);

        if (! list)
            return 1;

        const InstalledFiles installed (bundlesIn (installedRoot, bundles));
        const std::atomic<bool> cancel { false };
        // Hashing is done before the clock starts, so neither time below includes it.
        const auto hashes = installed.hash (*list, cancel);

        // The files that changed, and the folders they lie in.
        FileList changed = *list;
        // The copy keeps the list's other fields, such as its bundles; only the entries are chosen
        // anew, in their old order.
        changed.entries.clear();
        juce::int64 output = 0;

        for (const auto& e : list->entries)
        {
            const auto here = hashes.find (e.path);

            // A file missing from the hashes is new and counts as changed; one with an equal hash
            // is dropped. Folders are kept whether or not anything in them changed.
            if (e.type == FileList::Type::folder
                || (e.type == FileList::Type::file && (here == hashes.end() || here->second != e.file.sha256)))
            {
                changed.entries.push_back (e);
                // The sum of the unpacked file sizes, from which run() works out MB/s.
                output += e.type == FileList::Type::file ? e.file.size : 0;
            }
        }

        // This process isn't told the package's size, so 1 TiB takes its place. The cast comes
        // before the shift because 1 << 40 doesn't fit an int.
        const auto plan = DeltaPlan::make (changed, hashes, (juce::int64) 1 << 40, (juce::int64) 1 << 40);
        DeltaBuilder::Result built;

        // The first time in a fresh process, then again once its memory has been had.
        const auto first =
            bench::secondsFor ([&] { built = build (made, changed, plan, installed, staging, scratch); });
        // Read between the two builds, so the second can't raise it. VmHWM is the highest value
        // since the process began.
        const auto peakKiB = bench::statusKiB ("VmHWM");
        const auto again =
            bench::secondsFor ([&] { built = build (made, changed, plan, installed, staging, scratch); });

        // run() splits this line at its spaces and wants exactly six fields with "1" first, so
        // nothing else may go to standard output. An example: "1 0.52 0.31 73400320 184320 1".
        std::printf ("%d %.6f %.6f %lld %lld %d\n", built.built ? 1 : 0, first, again, (long long) output,
                     (long long) peakKiB, built.patched);
        return built.built ? 0 : 1;
    }

    // The size of the first patch the list names.
    juce::int64 firstPatchBytes (const FileList& list)
    {
        for (const auto& e : list.entries)
            if (! e.patches.empty())
                return e.patches.front().blob.size;

        return 0;
    }

    // Returns 2 for a bad command line and 1 for a failure. A failed release or build in the first
    // two cases is noted in ok and the run goes on; a failure in unpacking or in the rebuilt
    // library's part ends it at once.
    int run (int argc, char** argv)
    {
        if (argc < 9)
        {
            std::fprintf (stderr, "usage: DeltaBench TOOL WORKDIR OLD NEW ALL REBUILT-OLD REBUILT-NEW BUNDLE...\n");
            return 2;
        }

        // Packages and the work folder may be given relative to the current folder; the tool's
        // name is passed on as it stands.
        const auto here = juce::File::getCurrentWorkingDirectory();
        const juce::String tool (argv[1]);
        const auto work = here.getChildFile (argv[2]);
        const auto old = here.getChildFile (argv[3]), next = here.getChildFile (argv[4]),
                   all = here.getChildFile (argv[5]);
        const auto rebuiltOld = here.getChildFile (argv[6]), rebuiltNew = here.getChildFile (argv[7]);
        juce::StringArray bundles;

        for (int i = 8; i < argc; ++i)
            bundles.add (argv[i]);

        // Everything in WORKDIR goes, so the packages must lie outside it.
        work.deleteRecursively();
        work.createDirectory();
        const auto installedRoot = work.getChildFile ("installed");

        // The level and the limit are only text here: nothing passes them to the tool, so they
        // have to be kept in step with it by hand.
        std::printf ("Updates that fetch only what changed (zstd level %d; patches kept below 0.7 of a file's copy)\n",
                     19);

        if (! unpack (old, installedRoot))
            return 1;

        // Both cases below start from this one unpacked copy of OLD.
        const InstalledFiles installed (bundlesIn (installedRoot, bundles));
        const std::atomic<bool> cancel { false };
        bool ok = true;

        // One library replaced, five resources changed; then every file changed.
        for (const auto& [name, archive] :
             { std::pair<const char*, juce::File> { "one library and five resources changed", next },
               std::pair<const char*, juce::File> { "every file changed", all } })
        {
            const auto made = release (tool, work, archive, old, bundles);

            if (! made.list)
            {
                ok = false;
                continue;
            }

            const auto& list = *made.list;
            DeltaPlan::Installed hashes;
            const auto hashSeconds = bench::secondsFor ([&] { hashes = installed.hash (list, cancel); });
            const auto plan = DeltaPlan::make (list, hashes, archive.getSize(), (juce::int64) 1 << 40);
            const auto listBytes = made.listFile.getSize();
            // The list is fetched either way. With a list of 1 MiB, 8 MiB planned and a package of
            // 100 MiB this is 9 MiB, or 101 MiB on falling back, so the ratio printed below can
            // pass 1.
            const auto fetched = listBytes + (plan.fallBack ? plan.fullBytes : plan.plannedBytes);
            int copies = 0, patches = 0, fetches = 0;

            // The conditional picks one of the three counters itself, not its value, and the ++
            // outside the brackets raises it.
            for (const auto& step : plan.steps)
                (step.source == DeltaPlan::Source::copy    ? copies
                 : step.source == DeltaPlan::Source::patch ? patches
                                                           : fetches)++;

            std::printf ("\n%s: %d entries, %s unpacked; full package %s\n", name, (int) list.entries.size(),
                         mib (plan.unpackedBytes).toRawUTF8(), mib (plan.fullBytes).toRawUTF8());
            std::printf ("  release: %.1f s\n", made.seconds);
            std::printf ("  installed files hashed: %.2f s\n", hashSeconds);
            std::printf ("  plan: %d copied, %d patched, %d fetched; %s planned (%s of the full package)%s\n", copies,
                         patches, fetches, mib (plan.plannedBytes).toRawUTF8(),
                         percent (plan.plannedBytes, plan.fullBytes).toRawUTF8(),
                         plan.fallBack ? (", falls back: " + plan.why).toRawUTF8() : "");
            std::printf ("  fetched with the list (%s): %s = %.3f of the full package\n", mib (listBytes).toRawUTF8(),
                         mib (fetched).toRawUTF8(), (double) fetched / (double) plan.fullBytes);

            // Falling back is a valid outcome with nothing to build, so ok stays as it was.
            if (plan.fallBack)
                continue;

            DeltaBuilder::Result built;
            const auto buildSeconds = bench::secondsFor (
                [&] {
                    built = build (made, list, plan, installed, work.getChildFile ("staging"),
                                   work.getChildFile ("scratch"));
                });

            if (! built.built)
            {
                std::printf ("  build failed: %s\n", built.problem.toRawUTF8());
                ok = false;
                continue;
            }

            // These counts come from the finished build, those above from the plan, so the two
            // lines can be compared.
            std::printf ("  build of every bundle in staging: %.2f s (%d copied, %d patched, %d fetched, %s fetched)\n",
                         buildSeconds, built.copied, built.patched, built.fetched,
                         mib (built.fetchedBytes).toRawUTF8());
        }

        // A library and another build of it: the patch applied alone, in a process of its own.
        const auto rebuiltRoot = work.getChildFile ("installed-rebuilt");
        const auto made = release (tool, work, rebuiltNew, rebuiltOld, bundles);

        // A failed release skips the unpacking.
        if (! made.list || ! unpack (rebuiltOld, rebuiltRoot))
            return 1;

        // The order is the one applyAlone reads: list, installed root, staging, scratch, then the
        // bundles. Full paths are passed, as it makes files of them directly.
        juce::StringArray command {
            juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName(),
            "--apply",
            made.listFile.getFullPathName(),
            rebuiltRoot.getFullPathName(),
            work.getChildFile ("staging-rebuilt").getFullPathName(),
            work.getChildFile ("scratch").getFullPathName()
        };
        command.addArray (bundles);

        double best = 0.0, bestAgain = 0.0;
        juce::int64 output = 0, peakKiB = 0;
        int patched = 0;

        // Its best of three, as the machine is shared.
        for (int round = 0; round < 3; ++round)
        {
            const auto run = bench::runTool (command);
            const auto fields = juce::StringArray::fromTokens (run.output.trim(), " ", "");

            if (! run.ok || fields.size() != 6 || fields[0] != "1")
            {
                std::printf ("\napplying the patch failed: %s\n", run.output.toRawUTF8());
                return 1;
            }

            // The first round sets the value, since the starting 0.0 would win every comparison:
            // 0.52, 0.48 and 0.50 give 0.48.
            best = round == 0 ? fields[1].getDoubleValue() : juce::jmin (best, fields[1].getDoubleValue());
            bestAgain = round == 0 ? fields[2].getDoubleValue() : juce::jmin (bestAgain, fields[2].getDoubleValue());
            output = fields[3].getLargeIntValue();
            // Times keep their lowest value, memory its highest.
            peakKiB = juce::jmax (peakKiB, fields[4].getLargeIntValue());
            patched = fields[5].getIntValue();
        }

        std::printf ("\nanother build of one library (%s): %d patched, patch %lld bytes\n", mib (output).toRawUTF8(),
                     patched, (long long) firstPatchBytes (*made.list));
        std::printf ("  applied (fetch from disk, decode, SHA-256, write): %.3f s = %.0f MB/s of output in a fresh "
                     "process; %.3f s = %.0f MB/s the second time\n",
                     best, bench::megabytesPerSecond (output, best), bestAgain,
                     bench::megabytesPerSecond (output, bestAgain));
        std::printf ("  peak memory of the applying process, the first time: %s (the file and 64 MiB: %s)\n",
                     mib (peakKiB * 1024).toRawUTF8(), mib (output + 64 * 1024 * 1024).toRawUTF8());
        return ok ? 0 : 1;
    }
} // namespace vorcenter

int main (int argc, char** argv)
{
    // This has to come before run(), which would take the list file in argv[2] for WORKDIR and
    // delete it once three bundles bring the count to nine.
    if (argc > 1 && juce::String (argv[1]) == "--apply")
        return vorcenter::applyAlone (argc, argv);

    return vorcenter::run (argc, argv);
}
