#pragma once

#include "catalogue/Catalogue.h"
#include "net/BandwidthCap.h"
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

    class Transfer;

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

            static Order of (const Product&, Kind);
            bool operator== (const Order&) const;
        };

        struct Outcome
        {
            juce::String message; // the one line the card shows
            juce::File file; // where the verified file went; empty when none
            bool delivered = false; // verified, and installed (an archive) or placed (any other file)
            juce::int64 received = 0, total = -1; // as the transfer ended
        };

        struct Progress
        {
            juce::int64 received = 0, total = -1; // total: -1 while unknown
            bool transferEnded = false; // what follows (verifying, installing) can't be cancelled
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
        Delivery (juce::File workFolder, Limits limits);
        ~Delivery() override;

        // Starts the download (or joins the same one under way). onEnd is called once, on the message
        // thread, unless the ticket is withdrawn first.
        Request start (const Order&, OnEnd onEnd);

        // The card no longer wants it: onEnd won't be called. A transfer that no one wants any more
        // stops within a second and keeps its partial file for a resume; a job past its transfer
        // finishes unheard.
        void withdraw (Ticket);

        // The user stops it: as withdraw while the transfer runs. Once the transfer has ended the
        // job goes on to its end and the ticket stays: false.
        bool cancel (Ticket);

        Progress progressOf (Ticket) const;

        // The product whose uninstaller script the application carries.
        static constexpr const char* builtInUninstallerProduct = VORLANE_UNINSTALLER_PRODUCT;

        // The most bytes a second that all the delivery's transfers take together, from their next
        // piece on; 0: no cap. Any thread may call it.
        void setRateLimit (juce::int64 bytesPerSecond) { cap.setRate (bytesPerSecond); }

        // From now on nothing new opens: the application is quitting. Any thread may call it.
        void stopHandingOver() { handingOver = false; }

        // For a caller without a desktop (the command line): archives are still installed, but an
        // installer package or a script is only verified and placed, and its path left to the caller.
        void openNothing() { opening = false; }

        // Writes the built-in uninstaller script under the product's uninstaller name and opens it in
        // a terminal.
        juce::String runBuiltInUninstaller (const juce::String& productId);

        // Writes a script made for the product under its uninstaller's name and opens it in a terminal.
        juce::String runUninstallerScript (const juce::String& productId, const juce::String& script);

        // The same two scripts written for the caller to run: the file, or none when it couldn't be written.
        juce::File writeBuiltInUninstaller (const juce::String& productId);
        juce::File writeUninstallerScript (const juce::String& productId, const juce::String& script);

        const juce::File& getFolder() const { return folderPath; }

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

        std::mutex lock;
        std::condition_variable wake;
        bool stopping = false;
        std::atomic<bool> cancelInstalls { false }; // set before the thread is joined
        std::atomic<bool> handingOver { true };
        std::atomic<bool> opening { true };
        std::map<juce::String, std::unique_ptr<Job>> jobs; // by job key; changed under the lock
        std::map<Ticket, std::pair<Job*, OnEnd>> tickets; // message thread only
        Ticket lastTicket = 0;

        // Packages handed over in this run (the delivery's thread only): which product each file
        // belongs to, and where each product's package of a given name went. Another product's
        // package of the same name must not replace one that may still be open.
        std::map<juce::String, juce::String> ownerOf;
        std::map<juce::String, juce::String> placeOf;

        std::thread thread;

        static juce::String keyOf (const Order&);
        static HandOver::Way wayOf (const Order&);
        bool folderIsUsable();
        bool release (Ticket, bool onlyWhileTransferring);
        void clearOldFiles();
        juce::int64 freeSpaceFloor() const;
        void run();
        void settle (Job&);
        juce::String place (Job&);
        juce::String install (Job&);
        juce::File writeScript (const juce::String& productId, const void* data, size_t size);
        void end (std::unique_ptr<Job>);
        void handleAsyncUpdate() override;

        JUCE_DECLARE_NON_COPYABLE (Delivery)
    };
} // namespace vorcenter
