#pragma once

#include "catalogue/Catalogue.h"
#include "net/BandwidthCap.h"
#include "net/MirrorList.h"
#include "net/Transfer.h"
#include "products/HandOver.h"
#include "products/WorkFolder.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace vorcenter
{

    class SourceWalk;

    class PrivateFolder;

    // Fetches, verifies and hands over the products' downloads, and owns the work folder with every
    // file in it: partial files, their validators, packages and uninstaller scripts. The main screen
    // owns one; cards ask it for work and show what it reports. Two cards that want the same address
    // with the same digest share one running job; it stops when no card wants it any more.
    //
    // Transfers run on their own threads. Checking, placing and handing over a finished download run
    // on the delivery's one thread, in order. Everything else, and every report to a card, happens on
    // the message thread.
    class Delivery : private juce::AsyncUpdater
    {
    public:
        using Kind = Download::Kind;

        struct Limits
        {
            // Downloads of unknown size stop before the work folder's disk has less free space than
            // this; below 0: 1 GiB or 5 % of the disk, whichever is smaller.
            juce::int64 freeSpaceFloor = -1;
            // Slower than this on average over lowSpeedSeconds fails the download.
            int lowSpeedBytesPerSecond = 1024;
            int lowSpeedSeconds = 60;
            int stallTimeoutMs = 30000;
        };

        // One download as a card asks for it.
        struct Order
        {
            Kind kind = Kind::package;
            juce::String productId, address, sha256, fileName;
            juce::int64 size = 0;

            // A Linux archive that the delivery installs itself: the version it brings and the
            // catalogue's bundles. Empty for a file that the opener or a terminal takes.
            juce::String version;
            juce::StringArray bundles;

            // An update's release file list, when the catalogue has one: the update then fetches only
            // what changed, and the full package when that fails.
            juce::String filesAddress, filesSha256;
            juce::int64 filesSize = 0;

            static Order of (const Product&, Kind);
            bool operator== (const Order&) const;
        };

        struct Outcome
        {
            juce::String message; // the one line the card shows
            juce::File file; // where the verified file went; empty when none
            bool delivered = false; // verified, and installed (an archive) or placed (any other file)
            juce::int64 received = 0, total = -1; // as the transfer ended
            // An update that tried fetching only what changed: the bytes fetched in all, and the full
            // package's; both 0 for any other.
            juce::int64 fetchedBytes = 0, fullBytes = 0;
        };

        struct Progress
        {
            juce::int64 received = 0, total = -1; // total: -1 while unknown
            bool transferEnded = false; // what follows (verifying, installing) can't be cancelled
            bool installing = false; // an archive's bundles are being unpacked and placed
        };

        // What becomes of a verified package or script once it is in the work folder: opened (the
        // installer, a terminal), or left where it is for the caller, whose path the outcome names.
        // An archive is installed either way.
        enum class Opening
        {
            open,
            leaveForCaller
        };

        using Ticket = int;
        using OnEnd = std::function<void (const Outcome&)>;

        // A ticket for a running job, or none with the reason it didn't start.
        struct Request
        {
            Ticket ticket = 0;
            juce::String message;
        };

        explicit Delivery (juce::File workFolder = workFolderPath());
        Delivery (juce::File workFolder, Limits limits, Opening opening = Opening::open);
        ~Delivery() override;

        // Starts the download (or joins the same one under way). onEnd is called once, on the message
        // thread, unless the ticket is withdrawn first. Finished downloads are checked and installed
        // one at a time, in the order they were started.
        Request start (const Order&, OnEnd onEnd);

        // The card no longer wants it: onEnd won't be called. A transfer that no one wants any more
        // stops within a second and keeps its partial file for a resume; a job past its transfer
        // finishes unheard.
        void withdraw (Ticket);

        // The user stops it: as withdraw while the transfer runs. Once the transfer has ended the
        // job goes on to its end and the ticket stays: false.
        bool cancel (Ticket);

        Progress progressOf (Ticket) const;

        // How the order's file is handed over: an archive is installed, a package goes to the
        // system's installer, an uninstaller to a terminal.
        static HandOver::Way wayOf (const Order&);

        // Orders with the same key are one job.
        static juce::String keyOf (const Order&);

        // The most bytes a second that all the delivery's transfers take together, from their next
        // piece on; 0: no cap. Any thread may call it.
        void setRateLimit (juce::int64 bytesPerSecond) { cap.setRate (bytesPerSecond); }

        // From now on nothing new opens: the application is quitting. Any thread may call it.
        void stopHandingOver() { handingOver = false; }
        bool isHandingOver() const { return handingOver; }

        // Writes a file of the caller's (an uninstaller script) whole into the work folder, executable
        // by its owner: the file, or none when it couldn't be written.
        juce::File writeFile (const juce::String& name, const void* data, size_t size);

        const juce::File& getFolder() const { return folderPath; }

        // Before the first start: each download is tried on the mirrors of the list (read afresh for
        // each) before the site, where its address lies under the site or a host the mirrors keep.
        void useMirrors (juce::String siteAddress, MirrorList::Places = MirrorList::Places::ofThisUser());

        // Where the order's bytes collect until they are verified.
        juce::File partialFileFor (const Order&) const;

        static const juce::String notStarted, failed, notVerified, stopped;

        // At start, older files in the work folder go.
        static constexpr int keepPackageDays = 30, keepPartialDays = 7;
        static juce::String cantWrite (const juce::File& folder);

    private:
        struct Job;

        const juce::File folderPath;
        const Limits limits;
        BandwidthCap cap; // outlives the jobs' transfers, which share it
        std::shared_ptr<PrivateFolder> folder;
        juce::String site; // empty: no mirrors
        MirrorList::Places mirrors;

        std::mutex lock;
        std::condition_variable wake;
        bool stopping = false;
        std::atomic<bool> cancelInstalls { false }; // set before the thread is joined
        std::atomic<bool> handingOver { true };
        const Opening opening;
        std::map<juce::String, std::unique_ptr<Job>> jobs; // by job key; changed under the lock
        std::map<Ticket, std::pair<Job*, OnEnd>> tickets; // message thread only
        Ticket lastTicket = 0;
        juce::int64 lastSequence = 0; // the order jobs started in

        // Packages handed over in this run (the delivery's thread only): which product each file
        // belongs to, and where each product's package of a given name went. Another product's
        // package of the same name must not replace one that may still be open.
        std::map<juce::String, juce::String> ownerOf;
        std::map<juce::String, juce::String> placeOf;

        std::thread thread;

        bool folderIsUsable();
        bool release (Ticket, bool onlyWhileTransferring);
        void clearOldFiles();
        juce::int64 freeSpaceFloor() const;
        Transfer::Options transferOptions(); // the limits and the cap, as every fetch of ours has them
        void run();
        void settle (Job&);
        bool installDelta (Job&);
        void startTransfer (Job&);
        juce::String place (Job&);
        juce::String install (Job&);
        void end (std::unique_ptr<Job>);
        void handleAsyncUpdate() override;

        JUCE_DECLARE_NON_COPYABLE (Delivery)
    };
} // namespace vorcenter
