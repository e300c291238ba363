/*
 * Updates an installed product by rebuilding its bundles from the files on disk and what little
 * must be fetched. applies tells whether to try; run then fetches and checks the list, hashes the
 * installed files, plans, and has the installer call back into the builder to fill its staging
 * folders. A cancel ends as stopped and records nothing, while a failure goes through fallBack,
 * which leaves a refusal so that applies turns this version down next time.
 */
#include "products/DeltaUpdate.h"

#include "files/Descriptor.h"
#include "files/WholeFile.h"
#include "net/Sha256.h"
#include "products/DeltaPlan.h"
#include "products/DeltaRefusals.h"
#include "products/FileList.h"
#include "products/InstalledFiles.h"
#include "products/Receipt.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vorcenter
{

    DeltaUpdate::DeltaUpdate (PluginFolders foldersToUse,
                              const PrivateFolder& workFolder,
                              DeltaBuilder::Fetch fetchToUse,
                              Progress* progressToUse)
        : folders (std::move (foldersToUse)),
          work (workFolder),
          fetch (std::move (fetchToUse)),
          progress (progressToUse)
    {}

    bool DeltaUpdate::applies (const juce::String& id, const juce::String& version) const
    {
        // Without a receipt there is no record of which installed files are ours, and so nothing
        // to build from.
        return work.isUsable() && Receipt::read (folders.receipts(), id).has_value()
               && ! DeltaRefusals::isRefused (work, id, version);
    }

    // Whether the refusal could be written isn't looked at, since the full package is fetched
    // either way. The result is a new one: of a failed install only the reason is passed on.
    DeltaUpdate::Result
        DeltaUpdate::fallBack (const Request& request, juce::int64 fetched, const juce::String& why) const
    {
        DeltaRefusals::refuse (work, request.package.id, request.package.version);
        Result result;
        result.ending = Ending::fellBack;
        result.fetchedBytes = fetched;
        result.why = why;
        return result;
    }

    DeltaUpdate::Result DeltaUpdate::run (const Request& request, const std::atomic<bool>& cancel) const
    {
        const auto& package = request.package;
        const auto receipt = Receipt::read (folders.receipts(), package.id);

        // Not recorded as a refusal, as nothing has been tried yet.
        if (! receipt || ! work.isUsable())
            return {};

        juce::int64 fetched = 0;
        const auto stopped = [&fetched]
        {
            Result result;
            result.ending = Ending::stopped;
            result.fetchedBytes = fetched;
            return result;
        };

        // Every fetch counts towards the job's progress, whatever it brought.
        const DeltaBuilder::Fetch counted = [this, &fetched] (const juce::String& address, int fd,
                                                              const FileList::Blob& expected,
                                                              const std::atomic<bool>& stop)
        {
            const auto ok = fetch (address, fd, expected, stop);
            struct stat info = {};

            if (::fstat (fd, &info) == 0)
            {
                // The file's size tells what arrived even when the fetch failed, so each fetch
                // must start with an empty file: a failed one that left 300 bytes adds 300.
                fetched += (juce::int64) info.st_size;

                if (progress != nullptr)
                    progress->received += (juce::int64) info.st_size;
            }

            return ok;
        };

        // The list, checked against the signed catalogue's digest and size before it is read.
        Descriptor listFd (::openat (work.descriptor(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));

        if (! listFd.isOpen())
            return fallBack (request, fetched, "no scratch file for the list");

        const auto listMax = juce::jmin (request.listSize, (juce::int64) FileList::maxBytes);

        // The size is checked before anything is fetched. A cancelled fetch fails as well, so
        // cancel is asked first: otherwise a user's stop would be recorded as a refusal of this
        // version.
        if (request.listSize <= 0 || request.listSize > (juce::int64) FileList::maxBytes
            || ! counted (request.listAddress, listFd.get(), { listMax, request.listSha256 }, cancel))
            return cancel.load() ? stopped() : fallBack (request, fetched, "the list couldn't be fetched");

        juce::MemoryBlock bytes;

        // The fetch wrote through this same descriptor, so its offset must go back to the start.
        if (::lseek (listFd.get(), 0, SEEK_SET) != 0
            || readWhole (listFd.get(), (size_t) listMax, bytes) != WholeRead::read
            || (juce::int64) bytes.getSize() != request.listSize)
            return fallBack (request, fetched, "the list is not as the catalogue says");

        // Hashed from memory, so the bytes checked are the very ones FileList::read gets.
        Sha256 digest;
        digest.update (bytes.getData(), bytes.getSize());

        if (digest.finishHex() != request.listSha256)
            return fallBack (request, fetched, "the list is not as the catalogue says");

        juce::String problem;
        const auto list =
            FileList::read (bytes.getData(), bytes.getSize(), package.bundles, problem, package.id, package.version);

        if (! list)
            return fallBack (request, fetched, "the list is refused: " + problem);

        const auto ours = InstalledFiles::ofReceipt (*receipt, folders, package.bundles);
        const auto hashes = ours.hash (*list, cancel);

        // Asked before planning, so that a hash cut short is neither planned from nor recorded as
        // a refusal.
        if (cancel.load())
            return stopped();

        const auto plan =
            DeltaPlan::make (*list, hashes, package.size, ArchiveInstaller::unpackedLimitFor (package.size));

        if (plan.fallBack)
            return fallBack (request, fetched, plan.why);

        // The list has already been counted as received, so it belongs in the total: a list of
        // 2,000 bytes and 50,000 planned make 52,000.
        if (progress != nullptr)
            progress->total = fetched + plan.plannedBytes;

        juce::String buildProblem;
        // Captures locals by reference, so it must not be called once run has returned. It can
        // answer only with a bool; buildProblem carries the reason out.
        const ArchiveInstaller::Fill fill =
            [&] (const std::map<juce::String, int>& staging, const std::atomic<bool>& stop)
        {
            DeltaBuilder::Job job;
            job.list = &*list;
            job.plan = &plan;
            job.installed = &ours;
            job.listAddress = request.listAddress;
            job.staging = staging;
            job.scratch = work.descriptor();
            job.fetch = counted;
            const auto built = DeltaBuilder::build (job, stop);
            buildProblem = built.problem;
            return built.built;
        };

        Result result;
        result.install = ArchiveInstaller (folders).installBuilt (package, fill, cancel);
        result.fetchedBytes = fetched;

        switch (result.install.outcome)
        {
            case ArchiveInstaller::Outcome::installed:
                result.ending = Ending::installed;
                return result;
            case ArchiveInstaller::Outcome::cancelled:
                // Through stopped, not fallBack, so the delta may be tried again.
                return stopped();
            case ArchiveInstaller::Outcome::notAsCatalogued:
            case ArchiveInstaller::Outcome::cannotWrite:
            case ArchiveInstaller::Outcome::notEnoughSpace:
            case ArchiveInstaller::Outcome::writableByOthers:
                break;
        }

        return fallBack (request, fetched,
                         result.install.unfilled ? "the bundles couldn't be built: " + buildProblem
                                                 : result.install.message());
    }
} // namespace vorcenter
