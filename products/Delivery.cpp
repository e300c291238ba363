#include "products/Delivery.h"

#include "catalogue/LinuxRelease.h"
#include "catalogue/PackageFileName.h"
#include "catalogue/PrintableText.h"
#include "desktop/Opener.h"
#include "files/PrivateFolder.h"
#include "net/Transfer.h"
#include "products/DeliveryNames.h"
#include "products/PartialFile.h"
#include "products/SourceWalk.h"

#if JUCE_LINUX
#include "products/ArchiveInstaller.h"
#include "products/DeltaUpdate.h"
#include "products/TransferFetch.h"
#endif

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace vorcenter
{

    namespace
    {
        constexpr juce::int64 largestFloor = (juce::int64) 1 << 30;
    } // namespace

    const juce::String Delivery::notStarted = "download couldn't start - check your connection";
    const juce::String Delivery::failed = "download failed - check your connection";
    const juce::String Delivery::notVerified = "download didn't verify - try again";
    const juce::String Delivery::stopped = "download stopped - press again to resume";

    juce::String Delivery::cantWrite (const juce::File& folder)
    {
        return "download failed - couldn't write to " + folder.getFullPathName();
    }

    //==============================================================================
    struct Delivery::Job
    {
        enum class Stage
        {
            transferring,
            settling, // the delivery's thread has it
            settled,
            abandoned // no one wants it: the message thread ends it
        };

        Order order;
        juce::String key, target;
        HandOver::Way way = HandOver::Way::installer;
        std::shared_ptr<PrivateFolder> folder;
        std::unique_ptr<PartialFile> partial;
        std::unique_ptr<SourceWalk> transfer; // the mirrors, then the site into partial; none while a delta goes
        std::vector<Ticket> tickets; // message thread only
        Stage stage = Stage::transferring; // under the delivery's lock
        juce::int64 sequence = 0; // when it started, among the delivery's jobs
        std::atomic<bool> wanted { true };
        std::atomic<bool> installing { false };
        Outcome outcome; // written by the delivery's thread while settling

        // An update that first fetches only what changed, on the delivery's thread, before any transfer.
        bool tryDelta = false; // until it has been tried
        bool deltaTried = false;
        juce::int64 deltaFetched = 0;
        std::atomic<bool> stopDelta { false };
        std::atomic<juce::int64> deltaReceived { 0 }, deltaTotal { -1 };

        bool isReady() const { return transfer != nullptr ? transfer->isFinished() : tryDelta; }

        ~Job() { transfer.reset(); }
    };

    //==============================================================================
    Delivery::Order Delivery::Order::of (const Product& p, Kind kind)
    {
        Order order;
        order.kind = kind;
        order.productId = p.id;

        const auto& download = p.downloads[kind];
        order.address = download.url;
        order.sha256 = download.sha256;
        order.size = download.size;
        order.fileName = kind == Kind::uninstaller ? DeliveryNames::uninstallerFile (p.id)
                                                   : packageFileName (p, download.url, kind == Kind::demo);

#if JUCE_LINUX
        // A .deb or .rpm goes to the system's installer as a .pkg does elsewhere.
        if (kind != Kind::uninstaller && p.linuxRelease
            && linuxPackageKind (order.fileName) == LinuxPackageKind::archive)
        {
            order.version = p.version;
            order.bundles = p.linuxRelease->bundles;

            if (kind == Kind::package)
            {
                const auto& files = p.linuxRelease->downloads.files;
                order.filesAddress = files.url;
                order.filesSha256 = files.sha256;
                order.filesSize = files.size;
            }
        }
#endif

        return order;
    }

    bool Delivery::Order::operator== (const Order& other) const
    {
        return kind == other.kind && productId == other.productId && address == other.address && sha256 == other.sha256
               && fileName == other.fileName && size == other.size && version == other.version
               && bundles == other.bundles && filesAddress == other.filesAddress && filesSha256 == other.filesSha256
               && filesSize == other.filesSize;
    }

    juce::String Delivery::keyOf (const Order& order)
    {
        return order.address + "\n" + order.sha256 + "\n" + juce::String ((int) wayOf (order)) + "\n"
               + juce::String (order.size) + "\n" + order.version + "\n" + order.bundles.joinIntoString ("\n");
    }

    HandOver::Way Delivery::wayOf (const Order& order)
    {
        if (order.kind == Kind::uninstaller)
            return HandOver::Way::terminal;

        return order.bundles.isEmpty() ? HandOver::Way::installer : HandOver::Way::archive;
    }

    //==============================================================================
    Delivery::Delivery (juce::File workFolder) : Delivery (std::move (workFolder), Limits()) {}

    Delivery::Delivery (juce::File workFolder, Limits limitsToUse, Opening openingToUse)
        : folderPath (std::move (workFolder)), limits (limitsToUse), opening (openingToUse), thread ([this] { run(); })
    {}

    Delivery::~Delivery()
    {
        // An install under way stops before its bundles move, or finishes moving them.
        cancelInstalls = true;

        {
            const std::lock_guard<std::mutex> guard (lock);
            stopping = true;
        }

        wake.notify_all();
        thread.join();
        cancelPendingUpdate();

        // Stops every transfer that still runs; what arrived stays for a resume.
        tickets.clear();
        decltype (jobs) left;
        {
            const std::lock_guard<std::mutex> guard (lock);
            left.swap (jobs);
        }

        for (auto& entry : left)
            if (entry.second->stage == Job::Stage::transferring)
                entry.second->transfer.reset();
    }

    bool Delivery::folderIsUsable()
    {
        // Opened once; only a folder that was refused is looked at again, since the user may mend it.
        if (folder == nullptr || ! folder->isUsable())
            folder = std::make_shared<PrivateFolder> (folderPath);

        return folder->isUsable();
    }

    juce::int64 Delivery::freeSpaceFloor() const
    {
        if (limits.freeSpaceFloor >= 0)
            return limits.freeSpaceFloor;

        const auto total = folder->totalBytes();
        return total > 0 ? juce::jmin (largestFloor, total / 20) : largestFloor;
    }

    Transfer::Options Delivery::transferOptions()
    {
        Transfer::Options options;
        options.lowSpeedBytesPerSecond = limits.lowSpeedBytesPerSecond;
        options.lowSpeedSeconds = limits.lowSpeedSeconds;
        options.stallTimeoutMs = limits.stallTimeoutMs;
        options.cap = &cap;
        return options;
    }

    void Delivery::useMirrors (juce::String siteAddress, MirrorList::Places places)
    {
        site = std::move (siteAddress);
        mirrors = std::move (places);
    }

    juce::File Delivery::partialFileFor (const Order& order) const
    {
        return folderPath.getChildFile (DeliveryNames::partialFile (order.fileName, keyOf (order)));
    }

    //==============================================================================
    Delivery::Request Delivery::start (const Order& order, OnEnd onEnd)
    {
        if (order.fileName.isEmpty())
            return { 0, notStarted };

        const auto key = keyOf (order);
        Job* job = nullptr;

        {
            const std::lock_guard<std::mutex> guard (lock);
            if (const auto found = jobs.find (key); found != jobs.end())
                job = found->second.get();
        }

        if (job == nullptr)
        {
            if (! folderIsUsable())
                return { 0, cantWrite (folderPath) };

            auto made = std::make_unique<Job>();
            made->order = order;
            made->key = key;
            made->target = order.fileName;
            made->way = wayOf (order);
            made->folder = folder;
            made->partial = std::make_unique<PartialFile> (folder, DeliveryNames::partialFile (order.fileName, key),
                                                           PartialFile::Bounds { order.size, freeSpaceFloor() });

            if (! made->partial->isOpen())
                return { 0, cantWrite (folderPath) };

            job = made.get();
            const std::lock_guard<std::mutex> guard (lock);
            made->sequence = ++lastSequence;
#if JUCE_LINUX
            made->tryDelta = made->way == HandOver::Way::archive && order.filesAddress.isNotEmpty();
#endif
            if (! made->tryDelta)
                startTransfer (*made);

            jobs[key] = std::move (made);

            // A delta is the delivery's thread's work from the start.
            if (job->tryDelta)
                wake.notify_all();
        }

        const auto ticket = ++lastTicket;
        job->wanted = true;
        job->tickets.push_back (ticket);
        tickets[ticket] = { job, std::move (onEnd) };
        return { ticket, {} };
    }

    // Called under the lock.
    void Delivery::startTransfer (Job& job)
    {
        const auto& order = job.order;
        auto options = transferOptions();
        options.hash = true;

        SourceWalk::Plan plan { order.address,
                                order.sha256,
                                order.fileName,
                                job.key,
                                site,
                                mirrors,
                                PartialFile::Bounds { order.size, freeSpaceFloor() } };
        job.transfer = std::make_unique<SourceWalk> (std::move (plan), job.folder, std::move (options), *job.partial,
                                                     [this]
                                                     {
                                                         const std::lock_guard<std::mutex> g (lock);
                                                         wake.notify_all();
                                                     });
    }

    void Delivery::withdraw (Ticket ticket)
    {
        release (ticket, false);
    }

    bool Delivery::cancel (Ticket ticket)
    {
        return release (ticket, true);
    }

    bool Delivery::release (Ticket ticket, bool onlyWhileTransferring)
    {
        const auto found = tickets.find (ticket);

        if (found == tickets.end())
            return true;

        auto* job = found->second.first;
        std::unique_ptr<Job> abandoned;

        {
            // Under the lock, so that the transfer can't end between the look and the release.
            const std::lock_guard<std::mutex> guard (lock);
            const auto transferring = job->stage == Job::Stage::transferring;

            // A delta under way stops before anything moves, and its job ends as a stopped download.
            if (! transferring && job->transfer == nullptr && (onlyWhileTransferring || job->tickets.size() == 1))
                job->stopDelta = true;

            if (onlyWhileTransferring && ! transferring)
                return false;

            tickets.erase (found);
            job->tickets.erase (std::remove (job->tickets.begin(), job->tickets.end(), ticket), job->tickets.end());

            if (! job->tickets.empty())
                return true;

            job->wanted = false;

            // Once the transfer is done the job finishes anyway, and no one hears of it.
            if (! transferring)
                return true;

            job->stage = Job::Stage::abandoned;
            abandoned = std::move (jobs[job->key]);
            jobs.erase (job->key);
        }

        // A later install that waited for this one may go now.
        wake.notify_all();

        abandoned->transfer.reset();
        abandoned->partial->settleAfter (Transfer::Outcome::cancelled);
        return true;
    }

    Delivery::Progress Delivery::progressOf (Ticket ticket) const
    {
        const auto found = tickets.find (ticket);

        if (found == tickets.end())
            return {};

        const auto& job = *found->second.first;

        if (job.transfer == nullptr)
            return { job.deltaReceived.load(), job.deltaTotal.load() > 0 ? job.deltaTotal.load() : job.order.size,
                     false, job.installing.load() };

        Progress progress { job.transfer->getBytesReceived(), job.transfer->getTotalLength(),
                            job.transfer->isFinished(), job.installing.load() };

        if (progress.total <= 0 && job.order.size > 0)
            progress.total = job.order.size;

        return progress;
    }

    //==============================================================================
    void Delivery::run()
    {
#if JUCE_LINUX
        // Unpacking and placing gigabytes is background work: the window's thread goes first.
        ::setpriority (PRIO_PROCESS, (id_t)::syscall (SYS_gettid), 10);

        // What an install cut off by a quit left in the plug-in folders goes, off the message thread;
        // what can't go safely stays, and standard error says so.
        for (const auto& line : ArchiveInstaller (PluginFolders::forThisUser()).clearLeftovers())
            std::fprintf (stderr, "%s\n", printableText (line).toRawUTF8());
#endif
        clearOldFiles();

        std::unique_lock<std::mutex> guard (lock);

        while (! stopping)
        {
            // Installs go in the order they were asked for: an archive waits for every earlier
            // archive whose transfer still runs. Anything else is checked as soon as it is here.
            Job* next = nullptr;

            for (auto& entry : jobs)
            {
                auto* job = entry.second.get();

                if (job->stage != Job::Stage::transferring || ! job->isReady()
                    || (next != nullptr && next->sequence < job->sequence))
                    continue;

                const auto heldBack = job->way == HandOver::Way::archive
                                      && std::any_of (jobs.begin(), jobs.end(),
                                                      [job] (const auto& other)
                                                      {
                                                          const auto& o = *other.second;
                                                          return o.way == HandOver::Way::archive
                                                                 && o.sequence < job->sequence
                                                                 && o.stage == Job::Stage::transferring;
                                                      });

                if (! heldBack)
                    next = job;
            }

            if (next == nullptr)
            {
                wake.wait (guard);
                continue;
            }

            next->stage = Job::Stage::settling;
            guard.unlock();

            if (next->transfer == nullptr && ! installDelta (*next))
            {
                // Not done by delta: the full package, as any other download.
                guard.lock();
                next->stage = Job::Stage::transferring;
                startTransfer (*next);
                continue;
            }

            if (next->transfer != nullptr)
                settle (*next);

            // Closing a large file can take a while: here rather than on the message thread.
            (next->transfer != nullptr ? next->transfer->getPartial() : *next->partial).close();
            guard.lock();
            next->stage = Job::Stage::settled;
            triggerAsyncUpdate();
        }
    }

    // Packages and scripts a month old, and partial files a week old, are of no more use. A job
    // already under way keeps its file whatever its age.
    void Delivery::clearOldFiles()
    {
        if (! folderPath.isDirectory())
            return;

        const PrivateFolder work (folderPath);
        const auto now = juce::Time::getCurrentTime();

        for (const auto& item : work.files())
        {
            const auto partial = item.name.endsWith (".part") || item.name.endsWith (".part.validator");
            const auto age = now - item.modified;

            if (age < juce::RelativeTime::days (partial ? keepPartialDays : keepPackageDays))
                continue;

            const std::lock_guard<std::mutex> guard (lock);

            if (std::none_of (jobs.begin(), jobs.end(),
                              [&item] (const auto& entry)
                              {
                                  const auto& name = entry.second->partial->getName();
                                  return item.name == name || item.name == PartialFile::validatorNameFor (name)
                                         || (entry.second->transfer != nullptr
                                             && entry.second->transfer->uses (item.name));
                              }))
                work.remove (item.name);
        }
    }

    void Delivery::settle (Job& job)
    {
        const auto& transfer = *job.transfer;
        const auto& folderOfJob = *job.folder;
        auto& partial = transfer.getPartial();
        partial.settleAfter (transfer.getOutcome());

        switch (transfer.getOutcome())
        {
            case Transfer::Outcome::answered:
                break;

            case Transfer::Outcome::couldNotStart:
                job.outcome.message = notStarted;
                return;

            case Transfer::Outcome::writeFailed:
                job.outcome.message = cantWrite (folderOfJob.getPath());
                return;

            case Transfer::Outcome::wrongSize:
                job.outcome.message = notVerified;
                return;

            case Transfer::Outcome::running:
            case Transfer::Outcome::cancelled:
            case Transfer::Outcome::failed:
            case Transfer::Outcome::tooLarge:
                job.outcome.message = failed;
                return;
        }

        // The digest is of the bytes as they were written through this descriptor; the file must
        // still hold exactly those, under the name that was given to it.
        if (job.order.sha256.isEmpty() || job.order.sha256 != transfer.getSha256() || ! partial.isIntact())
        {
            partial.discard();
            job.outcome.message = notVerified;
            return;
        }

        const auto target = place (job);

        if (! folderOfJob.rename (partial.getName(), target))
        {
            partial.discard();
            job.outcome.message = cantWrite (folderOfJob.getPath());
            return;
        }

        // Only the file whose bytes were hashed is handed over.
        if (! folderOfJob.names (target, partial.getDescriptor()))
        {
            folderOfJob.remove (target);
            job.outcome.message = notVerified;
            return;
        }

        if (job.way == HandOver::Way::installer)
        {
            ownerOf[target] = job.order.productId;
            placeOf[job.target + "\n" + job.order.productId] = target;
        }

        job.outcome.file = folderOfJob.fileFor (target);
        // Withdrawn by every card after the transfer ended: placed, but not opened.
        if (! job.wanted)
        {
            job.outcome.message = stopped;
        }
        else if (job.way == HandOver::Way::archive)
        {
            job.installing = true;
            job.outcome.message = install (job);
        }
        else if (opening == Opening::leaveForCaller)
        {
            job.outcome.message = HandOver::leave (job.way, folderOfJob, target, partial.getDescriptor());
            job.outcome.delivered = true;
        }
        else
        {
            job.outcome.message =
                HandOver::perform (job.way, folderOfJob, target, partial.getDescriptor(), handingOver);
            job.outcome.delivered = true;
        }
    }

    // Unpacks the verified archive, through the descriptor whose bytes were hashed, into the user's
    // plug-in folders.
    juce::String Delivery::install (Job& job)
    {
#if JUCE_LINUX
        if (! handingOver)
            return {};

        struct stat s;
        ArchiveInstaller::Package package;
        package.fd = job.transfer->getPartial().getDescriptor();
        package.id = job.order.productId;
        package.version = job.order.version;
        package.bundles = job.order.bundles;
        package.size = ::fstat (package.fd, &s) == 0 ? (juce::int64) s.st_size : 0;
        package.keepFreeBytes = limits.freeSpaceFloor; // negative: each plug-in folder keeps its own disk's floor
        package.demo = job.order.kind == Kind::demo;
        const auto result = ArchiveInstaller (PluginFolders::forThisUser()).install (package, cancelInstalls);
        job.outcome.delivered = result.outcome == ArchiveInstaller::Outcome::installed;

        // Its bundles are in place, or it never will be: either way the archive has done its work.
        if (result.outcome != ArchiveInstaller::Outcome::cancelled && job.folder->remove (job.target))
            job.outcome.file = juce::File();

        return result.message();
#else
        juce::ignoreUnused (job);
        return {};
#endif
    }

    // Tries the update by delta: true when the job has ended so (installed, or stopped), false when the
    // full package is to be fetched.
    bool Delivery::installDelta (Job& job)
    {
        job.tryDelta = false;
#if JUCE_LINUX
        if (! handingOver || ! job.wanted || job.stopDelta)
        {
            job.outcome.message = stopped;
            return true;
        }

        const auto options = transferOptions();

        // Each file is tried on the mirrors before the site, as a package is; a source whose bytes
        // are not the list's is passed over for the next.
        const auto siteAddress = site;
        const auto places = mirrors;
        const DeltaBuilder::Fetch fetch = [options, siteAddress, places] (const juce::String& address, int fd,
                                                                          const FileList::Blob& expected,
                                                                          const std::atomic<bool>& stop)
        {
            juce::StringArray sources;

            if (siteAddress.isNotEmpty())
                sources = SourceWalk::mirrorAddressesOf (address, siteAddress, MirrorList::read (places));

            sources.add (address);

            for (const auto& source : sources)
            {
                if (stop.load() || ::ftruncate (fd, 0) != 0 || ::lseek (fd, 0, SEEK_SET) != 0)
                    return false;

                if (TransferFetch (options) (source, fd, expected, stop))
                    return true;
            }

            return false;
        };

        DeltaUpdate::Progress progress;
        const DeltaUpdate update (PluginFolders::forThisUser(), *job.folder, fetch, &progress);

        if (! update.applies (job.order.productId, job.order.version))
            return false;

        DeltaUpdate::Request request;
        auto& package = request.package;
        package.id = job.order.productId;
        package.version = job.order.version;
        package.bundles = job.order.bundles;
        package.size = job.order.size;
        package.keepFreeBytes = limits.freeSpaceFloor;
        request.listAddress = job.order.filesAddress;
        request.listSha256 = job.order.filesSha256;
        request.listSize = job.order.filesSize;

        job.deltaTried = true;
        job.installing = true;

        // The job's own progress follows the update's.
        std::atomic<bool> ended { false };
        std::thread follow (
            [&]
            {
                while (! ended.load())
                {
                    job.deltaReceived = progress.received.load();
                    job.deltaTotal = progress.total.load();

                    if (cancelInstalls.load())
                        job.stopDelta = true;

                    std::this_thread::sleep_for (std::chrono::milliseconds (50));
                }
            });

        const auto result = update.run (request, job.stopDelta);
        ended = true;
        follow.join();
        job.deltaReceived = progress.received.load();
        job.deltaFetched = result.fetchedBytes;
        job.installing = false;

        switch (result.ending)
        {
            case DeltaUpdate::Ending::installed:
                job.partial->discard(); // no package came, nor will
                job.outcome.delivered = true;
                job.outcome.message = result.install.message();
                return true;
            case DeltaUpdate::Ending::stopped:
                job.outcome.message = stopped;
                return true;
            case DeltaUpdate::Ending::fellBack:
            case DeltaUpdate::Ending::notTried:
                break;
        }

        return false;
#else
        juce::ignoreUnused (job);
        return false;
#endif
    }

    // A package of the same name that another product handed over in this run stays where it is.
    juce::String Delivery::place (Job& job)
    {
        if (job.way != HandOver::Way::installer)
            return job.target;

        if (const auto own = placeOf.find (job.target + "\n" + job.order.productId); own != placeOf.end())
            return own->second;

        const auto owner = ownerOf.find (job.target);

        if (owner == ownerOf.end() || owner->second == job.order.productId)
            return job.target;

        const auto file = job.folder->fileFor (job.target);

        for (int i = 2;; ++i)
        {
            const auto name =
                file.getFileNameWithoutExtension() + " (" + juce::String (i) + ")" + file.getFileExtension();

            if (ownerOf.find (name) == ownerOf.end())
                return name;
        }
    }

    void Delivery::handleAsyncUpdate()
    {
        std::vector<std::unique_ptr<Job>> settled;

        {
            const std::lock_guard<std::mutex> guard (lock);

            for (auto it = jobs.begin(); it != jobs.end();)
            {
                if (it->second->stage == Job::Stage::settled)
                {
                    settled.push_back (std::move (it->second));
                    it = jobs.erase (it);
                }
                else
                {
                    ++it;
                }
            }
        }

        for (auto& job : settled)
            end (std::move (job));
    }

    void Delivery::end (std::unique_ptr<Job> job)
    {
        std::vector<OnEnd> toCall;

        for (const auto ticket : job->tickets)
        {
            if (const auto found = tickets.find (ticket); found != tickets.end())
            {
                toCall.push_back (std::move (found->second.second));
                tickets.erase (found);
            }
        }

        auto outcome = job->outcome;
        outcome.received = job->transfer != nullptr ? job->transfer->getBytesReceived() : job->deltaReceived.load();
        outcome.total = job->transfer != nullptr ? job->transfer->getTotalLength() : job->deltaTotal.load();

        if (job->deltaTried)
        {
            outcome.fetchedBytes = job->deltaFetched + (job->transfer != nullptr ? outcome.received : 0);
            outcome.fullBytes = job->order.size;
        }

        if (outcome.total <= 0 && job->order.size > 0)
            outcome.total = job->order.size;
        job.reset();

        // A card may start its next download from here.
        for (auto& onEnd : toCall)
            if (onEnd != nullptr)
                onEnd (outcome);
    }

    //==============================================================================
    juce::File Delivery::writeFile (const juce::String& name, const void* data, size_t size)
    {
        if (folderIsUsable() && folder->replaceWhole (name, data, size, 0700))
            return folderPath.getChildFile (name);

        return {};
    }
} // namespace vorcenter
