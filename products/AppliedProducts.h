#pragma once

#include "catalogue/Catalogue.h"
#include "products/Delivery.h"
#include "products/DeliveryQueue.h"
#include "products/InstalledProbe.h"
#include "products/ProductState.h"
#include "products/Removal.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

namespace vorcenter
{

    // The products of the applied catalogue as this system takes them, each with what is installed of
    // it, what it offers and its job. The window's cards and the command line's printer show it and
    // hand it the user's commands; every rule about what may start, and every word a job says, is
    // here. Message thread only: the probe, the queue and the delivery report to it there, and its
    // listeners hear of each change; none hears anything once it is destroyed.
    class AppliedProducts : private juce::Timer
    {
    public:
        struct Job
        {
            enum class Stage
            {
                none,
                waiting, // in the queue
                downloading,
                verifying,
                installing,
                done,
                failed
            };

            Stage stage = Stage::none;
            Download::Kind kind = Download::Kind::package;
            HandOver::Way way = HandOver::Way::installer;
            juce::int64 received = 0, total = -1; // total: -1 while unknown
            double bytesPerSecond = 0.0; // 0 until a second has passed
            juce::String message; // the card's words for where it stands, or how it ended
            juce::File file; // where a verified file went; empty when none stays
            // An update that tried fetching only what changed: the bytes it fetched, and the full
            // package's; both 0 for any other.
            juce::int64 fetchedBytes = 0, fullBytes = 0;

            bool isActive() const { return stage != Stage::none && stage != Stage::done && stage != Stage::failed; }
            bool canCancel() const { return stage == Stage::waiting || stage == Stage::downloading; }
            double progress() const { return total > 0 ? (double) received / (double) total : 0.0; }

        private:
            friend class AppliedProducts;
            DeliveryQueue::Ticket ticket = 0;
            Delivery::Order order;
            double startedAt = 0.0;
            juce::int64 firstReceived = -1;
        };

        struct Entry
        {
            Product product; // as this system takes it
            InstalledCopy installed;
            bool installedKnown = false; // the probe has answered since the product was applied
            Job job;

            ProductState state() const { return { product, installed }; }
            Removal::Route removal() const { return Removal::routeOf (product, installed); }
        };

        struct Settings
        {
            juce::File workFolder;
            Delivery::Limits limits;
            // The window opens what it verified; the command line leaves it for the user.
            Delivery::Opening opening = Delivery::Opening::open;
            int maxTransfers = DeliveryQueue::defaultTransfers;
            InstalledProbe::Look look = InstalledProbe::lookOnThisSystem;
            // Where "remove" runs the uninstaller: a terminal window of its own, or this process's
            // terminal (the command line), answered for the user when yes.
            bool removeHere = false, yes = false;
            // Downloads are tried on this site's mirrors first (the user's mirror list); empty: none.
            juce::String mirrorSite;
        };

        class Listener
        {
        public:
            virtual ~Listener() = default;
            virtual void productsReplaced() {}
            virtual void productChanged (const Entry&) {}
        };

        AppliedProducts();
        explicit AppliedProducts (Settings);
        ~AppliedProducts() override;

        void addListener (Listener* l) { listeners.push_back (l); }
        void removeListener (Listener* l)
        {
            listeners.erase (std::remove (listeners.begin(), listeners.end(), l), listeners.end());
        }

        // Makes the delivery, which clears the work folder of old files as it starts: once the user's
        // folders may be worked in.
        void prepare();

        // A newly applied catalogue's products. A job whose product still describes its download the
        // same way carries on; every other one stops. The probe looks at each product again.
        void apply (const std::vector<Product>& catalogueProducts);

        // What a probe found of a product: the entry shows it from now on.
        void takeInstalled (const juce::String& productId, const InstalledCopy&);

        // What is installed is looked at again, of every product or of one.
        void lookAgain();
        void lookAgain (const juce::String& productId);

        const std::vector<Entry>& getEntries() const { return entries; }
        const Entry* find (const juce::String& productId) const;
        bool knowsEveryInstalledCopy() const;

        // What a command did: started (it shows in the product's job), nothing to do, or failed, with
        // the words for it.
        struct Answer
        {
            enum class Kind
            {
                started,
                nothingToDo,
                failed
            };

            Kind kind = Kind::failed;
            juce::String text;
        };

        Answer install (const juce::String& productId); // INSTALL or UPDATE
        Answer demo (const juce::String& productId);
        Answer update (const juce::String& productId); // only what offers UPDATE
        Answer remove (const juce::String& productId);
        bool cancel (const juce::String& productId); // false once the transfer has ended

        // Every product that offers UPDATE, in catalogue order: how many were queued.
        int updateAll();

        // How many products offer UPDATE now (a job under way no longer does).
        int updatesOffered() const;

        bool isBusy() const;

        // The application is quitting: what ends from now on opens nothing.
        void stopHandingOver();

        // The most bytes a second that all downloads take together, from their next piece on; 0: no cap.
        void setRateLimit (juce::int64 bytesPerSecond);

        static const juce::String notInCatalogue, waitingText, downloadingText, verifyingText, installingText;

    private:
        Settings settings;
        juce::int64 rateLimit = 0;
        std::unique_ptr<Delivery> delivery;
        std::unique_ptr<Removal> removal;
        std::unique_ptr<DeliveryQueue> queue;
        std::vector<Entry> entries;
        std::map<juce::String, InstalledCopy> lastInstalled; // the probe's latest answer by product id
        std::vector<Listener*> listeners; // a listener may come or go while they are told
        InstalledProbe probe; // answers into the entries: destroyed first

        Entry* findEntry (const juce::String& productId);
        Answer start (Entry&, Download::Kind);
        void ended (const juce::String& productId, DeliveryQueue::Ticket, const Delivery::Outcome&);
        void changed (const Entry&);
        void tell (const std::function<void (Listener&)>&);
        bool follow (Entry&);
        void timerCallback() override;

        JUCE_DECLARE_NON_COPYABLE (AppliedProducts)
    };
} // namespace vorcenter
