#pragma once

#include "products/Delivery.h"

#include <juce_events/juce_events.h>

#include <deque>
#include <map>

namespace vorcenter
{

    // Lines up deliveries: up to maxTransfers packages download at once, in the order asked for,
    // and an order for a package already on its way joins it at once. Installs then go one at a
    // time, in the same order (the delivery's own thread). Message thread only.
    class DeliveryQueue : private juce::Timer, private juce::AsyncUpdater
    {
    public:
        using Ticket = int;

        static constexpr int defaultTransfers = 3;

        explicit DeliveryQueue (Delivery&, int maxTransfers = defaultTransfers);
        ~DeliveryQueue() override;

        // Lines the order up; it starts now when a transfer is free. onEnd is called once, on the
        // message thread and never from within add, unless the ticket is withdrawn first.
        Ticket add (const Delivery::Order&, Delivery::OnEnd onEnd);

        enum class Place
        {
            waiting,
            transferring,
            settling, // verifying, then installing or handing over
            gone
        };

        struct Status
        {
            Place place = Place::gone;
            Delivery::Progress progress;
        };

        Status statusOf (Ticket) const;

        // The user stops it: a waiting order leaves the line, a transfer stops (keeping what arrived).
        // False once the transfer has ended: the job then goes on to its end.
        bool cancel (Ticket);

        // No one wants it any more; onEnd won't be called.
        void withdraw (Ticket);

        int transfersRunning() const;

    private:
        struct Entry
        {
            Delivery::Order order;
            Delivery::OnEnd onEnd;
            Delivery::Ticket running = 0; // 0 while it waits
        };

        Delivery& delivery;
        const int maxTransfers;
        Ticket lastTicket = 0;
        std::map<Ticket, Entry> entries;
        std::deque<Ticket> line; // in the order asked for
        std::vector<std::pair<Delivery::OnEnd, Delivery::Outcome>> refused; // reported from the message loop

        void startWhatMay();
        void ended (Ticket, const Delivery::Outcome&);
        void timerCallback() override;
        void handleAsyncUpdate() override;

        JUCE_DECLARE_NON_COPYABLE (DeliveryQueue)
    };
} // namespace vorcenter
