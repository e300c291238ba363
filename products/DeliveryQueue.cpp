/*
 * Keeps download orders in a line and passes them to Delivery so that no more than maxTransfers
 * different packages transfer at once. An order has an entry until it ends, is refused, cancelled
 * or withdrawn, and a running ticket of 0 marks one still waiting. Adding or removing an order
 * leads to startWhatMay, and so does the timer, since a job that goes from transferring to
 * settling makes no callback. Refusals are reported later, through the async update.
 */
#include "products/DeliveryQueue.h"

#include <algorithm>
#include <set>

namespace vorcenter
{

    namespace
    {
        // A transfer's end is noticed by this look, so that the next one starts while an install runs.
        constexpr int lookIntervalMs = 100;
    } // namespace

    // A limit of 0 or less becomes 1, as otherwise no order could ever leave the line.
    DeliveryQueue::DeliveryQueue (Delivery& deliveryToUse, int maxTransfersToRun)
        : delivery (deliveryToUse), maxTransfers (juce::jmax (1, maxTransfersToRun))
    {}

    DeliveryQueue::~DeliveryQueue()
    {
        stopTimer();
        cancelPendingUpdate();

        // The callbacks given to the delivery capture this queue, so none may stay behind it.
        for (auto& [ticket, entry] : entries)
            delivery.withdraw (entry.running);
    }

    DeliveryQueue::Ticket DeliveryQueue::add (const Delivery::Order& order, Delivery::OnEnd onEnd)
    {
        const auto ticket = ++lastTicket;
        entries[ticket] = { order, std::move (onEnd), 0 };
        line.push_back (ticket);
        startWhatMay();
        return ticket;
    }

    int DeliveryQueue::transfersRunning() const
    {
        std::set<juce::String> packages;

        for (const auto& [ticket, entry] : entries)
            if (entry.running != 0 && ! delivery.progressOf (entry.running).transferEnded)
                packages.insert (Delivery::keyOf (entry.order));

        return (int) packages.size();
    }

    void DeliveryQueue::startWhatMay()
    {
        std::set<juce::String> transferring;

        for (const auto& [ticket, entry] : entries)
            if (entry.running != 0 && ! delivery.progressOf (entry.running).transferEnded)
                transferring.insert (Delivery::keyOf (entry.order));

        // The whole line is looked through, not just its head: with a limit of 1, A transferring
        // and B, A waiting, B stays and the second A joins the running job.
        for (auto it = line.begin(); it != line.end();)
        {
            auto& entry = entries[*it];
            const auto key = Delivery::keyOf (entry.order);

            // One transfer per package: an order for one on its way shares it.
            if (transferring.count (key) == 0 && (int) transferring.size() >= maxTransfers)
            {
                ++it;
                continue;
            }

            const auto ticket = *it;
            it = line.erase (it);
            const auto request =
                delivery.start (entry.order, [this, ticket] (const Delivery::Outcome& o) { ended (ticket, o); });

            if (request.ticket == 0)
            {
                Delivery::Outcome outcome;
                outcome.message = request.message;
                // Reported later, so that add has returned the ticket before onEnd runs and no
                // callback changes the line during this loop. The callback is moved out first
                // because the erase ends the entry.
                refused.emplace_back (std::move (entry.onEnd), std::move (outcome));
                entries.erase (ticket);
                triggerAsyncUpdate();
                continue;
            }

            entry.running = request.ticket;
            transferring.insert (key);
        }

        if (entries.empty())
            stopTimer();
        else if (! isTimerRunning())
            startTimer (lookIntervalMs);
    }

    void DeliveryQueue::timerCallback()
    {
        if (! line.empty())
            startWhatMay();
        else if (entries.empty())
            stopTimer();
    }

    void DeliveryQueue::handleAsyncUpdate()
    {
        // Swapped out first, so a callback that adds an order which is refused too fills a fresh
        // list, not the one being walked.
        decltype (refused) toReport;
        toReport.swap (refused);

        for (auto& [onEnd, outcome] : toReport)
            if (onEnd != nullptr)
                onEnd (outcome);
    }

    void DeliveryQueue::ended (Ticket ticket, const Delivery::Outcome& outcome)
    {
        const auto found = entries.find (ticket);

        if (found == entries.end())
            return;

        // The entry goes and the next orders start before the callback runs, so it finds the queue
        // up to date and may add or cancel orders itself.
        auto onEnd = std::move (found->second.onEnd);
        entries.erase (found);
        startWhatMay();

        if (onEnd != nullptr)
            onEnd (outcome);
    }

    DeliveryQueue::Status DeliveryQueue::statusOf (Ticket ticket) const
    {
        const auto found = entries.find (ticket);

        if (found == entries.end())
            return {};

        if (found->second.running == 0)
            return { Place::waiting, {} };

        const auto progress = delivery.progressOf (found->second.running);
        return { progress.transferEnded ? Place::settling : Place::transferring, progress };
    }

    bool DeliveryQueue::cancel (Ticket ticket)
    {
        const auto found = entries.find (ticket);

        if (found == entries.end())
            return true;

        // Once the transfer has ended the delivery declines, and the entry stays so that its end
        // is still reported.
        if (found->second.running != 0 && ! delivery.cancel (found->second.running))
            return false;

        line.erase (std::remove (line.begin(), line.end(), ticket), line.end());
        entries.erase (found);
        startWhatMay();
        return true;
    }

    void DeliveryQueue::withdraw (Ticket ticket)
    {
        const auto found = entries.find (ticket);

        if (found == entries.end())
            return;

        delivery.withdraw (found->second.running);
        line.erase (std::remove (line.begin(), line.end(), ticket), line.end());
        entries.erase (found);
        startWhatMay();
    }
} // namespace vorcenter
