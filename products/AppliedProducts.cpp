/*
 * Keeps an entry for each catalogue product, joining what the probe found installed with the state
 * of its current job, and carries out the user's commands on it. Downloads go through start, which
 * queues an order and keeps its ticket; a timer then copies the queue's progress into the job
 * through follow, and ended writes the final outcome. A ticket other than 0 is the link between
 * entry and queue: setting it to 0 cuts the job loose, and later reports for it are dropped.
 * Changes reach the listeners through tell.
 */
#include "products/AppliedProducts.h"

#include "catalogue/ProductForSystem.h"
#include "products/DeliveryNames.h"
#include "products/WorkFolder.h"

namespace vorcenter
{

    namespace
    {
        constexpr int followIntervalMs = 150;

        double now()
        {
            return juce::Time::getMillisecondCounterHiRes() / 1000.0;
        }
    } // namespace

    const juce::String AppliedProducts::notInCatalogue = "not in the catalogue";
    const juce::String AppliedProducts::waitingText = "waiting...";
    const juce::String AppliedProducts::downloadingText = "downloading...";
    const juce::String AppliedProducts::verifyingText = "verifying...";
    const juce::String AppliedProducts::installingText = "installing...";

    AppliedProducts::AppliedProducts() : AppliedProducts (Settings()) {}

    // Members are initialised in the order the class declares them: settings comes first, so that
    // probe, declared last, can already read settings.look after the move.
    AppliedProducts::AppliedProducts (Settings settingsToUse)
        : settings (std::move (settingsToUse)),
          probe ([this] (const juce::String& id, const InstalledCopy& copy) { takeInstalled (id, copy); },
                 settings.look)
    {
        if (settings.workFolder == juce::File())
            settings.workFolder = workFolderPath();
    }

    AppliedProducts::~AppliedProducts()
    {
        stopTimer();
        // Emptied before the members go, so that whatever they report while being destroyed finds
        // no one to tell.
        listeners.clear();
    }

    void AppliedProducts::prepare()
    {
        if (delivery != nullptr)
            return;

        // The removal and the queue are both given this delivery, so it is made first; being
        // declared before them in the class, it is also destroyed after them. start and remove
        // call prepare themselves, so an earlier call is optional and a second one changes
        // nothing.
        delivery = std::make_unique<Delivery> (settings.workFolder, settings.limits, settings.opening);
        if (settings.mirrorSite.isNotEmpty())
            delivery->useMirrors (settings.mirrorSite);
        delivery->setRateLimit (rateLimit);
        removal = std::make_unique<Removal> (*delivery);
        queue = std::make_unique<DeliveryQueue> (*delivery, settings.maxTransfers);
    }

    void AppliedProducts::setRateLimit (juce::int64 bytesPerSecond)
    {
        // Kept even when there is no delivery yet: prepare hands it over once there is one.
        rateLimit = bytesPerSecond;

        if (delivery != nullptr)
            delivery->setRateLimit (rateLimit);
    }

    void AppliedProducts::stopHandingOver()
    {
        if (delivery != nullptr)
            delivery->stopHandingOver();
    }

    //==============================================================================
    void AppliedProducts::apply (const std::vector<Product>& catalogueProducts)
    {
        // The new list is built beside the old one because findEntry still has to find the running
        // jobs in entries.
        std::vector<Entry> next;
        std::vector<Product> toLookAt;

        for (const auto& given : catalogueProducts)
        {
            Entry entry;
            entry.product = forThisSystem (given);

            // The last answer fills the gap until the probe answers again; installedKnown stays
            // false meanwhile, so knowsEveryInstalledCopy does not count it.
            if (const auto known = lastInstalled.find (entry.product.id); known != lastInstalled.end())
                entry.installed = known->second;

            // A job under way carries on while the new entry describes its download the same way.
            if (auto* old = findEntry (entry.product.id);
                old != nullptr && old->job.isActive() && old->job.ticket != 0
                && Delivery::Order::of (entry.product, old->job.kind) == old->job.order)
            {
                entry.job = old->job;
                // The ticket has one owner only: with 0 here, the loop below does not withdraw the
                // job that was just carried over. Jobs not carried over keep their ticket and are
                // withdrawn.
                old->job.ticket = 0;
            }

            toLookAt.push_back (entry.product);
            next.push_back (std::move (entry));
        }

        for (auto& old : entries)
            if (old.job.ticket != 0 && queue != nullptr)
                queue->withdraw (old.job.ticket);

        // Pointers and references into the old entries, such as those find returns, end here. The
        // outcome callbacks therefore hold a product id and look the entry up again.
        entries = std::move (next);
        tell ([] (Listener& l) { l.productsReplaced(); });

        // The entries show the last answers meanwhile.
        probe.ask (std::move (toLookAt));
    }

    void AppliedProducts::lookAgain()
    {
        std::vector<Product> all;

        for (const auto& entry : entries)
            all.push_back (entry.product);

        probe.ask (std::move (all));
    }

    void AppliedProducts::lookAgain (const juce::String& productId)
    {
        if (const auto* entry = find (productId))
            probe.ask ({ entry->product });
    }

    void AppliedProducts::takeInstalled (const juce::String& productId, const InstalledCopy& copy)
    {
        // Stored by id even when no entry has it, so that a later apply can start from this
        // answer.
        lastInstalled[productId] = copy;

        if (auto* entry = findEntry (productId))
        {
            entry->installed = copy;
            entry->installedKnown = true;
            changed (*entry);
        }
    }

    const AppliedProducts::Entry* AppliedProducts::find (const juce::String& productId) const
    {
        for (const auto& entry : entries)
            if (entry.product.id == productId)
                return &entry;

        return nullptr;
    }

    AppliedProducts::Entry* AppliedProducts::findEntry (const juce::String& productId)
    {
        return const_cast<Entry*> (find (productId));
    }

    bool AppliedProducts::knowsEveryInstalledCopy() const
    {
        return std::all_of (entries.begin(), entries.end(), [] (const Entry& e) { return e.installedKnown; });
    }

    int AppliedProducts::updatesOffered() const
    {
        return (int) std::count_if (entries.begin(), entries.end(),
                                    [] (const Entry& e) { return ! e.job.isActive() && e.state().offersUpdate(); });
    }

    bool AppliedProducts::isBusy() const
    {
        return std::any_of (entries.begin(), entries.end(), [] (const Entry& e) { return e.job.isActive(); });
    }

    void AppliedProducts::changed (const Entry& entry)
    {
        tell ([&entry] (Listener& l) { l.productChanged (entry); });
    }

    void AppliedProducts::tell (const std::function<void (Listener&)>& message)
    {
        // Listeners may add or remove one another while being told. The copy keeps the loop valid,
        // and the check against the live list skips one that has been removed since, which may
        // already be destroyed; one added meanwhile first hears the next message.
        const auto toTell = listeners;

        for (auto* listener : toTell)
            if (std::find (listeners.begin(), listeners.end(), listener) != listeners.end())
                message (*listener);
    }

    //==============================================================================
    AppliedProducts::Answer AppliedProducts::install (const juce::String& productId)
    {
        auto* entry = findEntry (productId);
        return entry == nullptr ? Answer { Answer::Kind::failed, notInCatalogue }
                                : start (*entry, Download::Kind::package);
    }

    AppliedProducts::Answer AppliedProducts::demo (const juce::String& productId)
    {
        auto* entry = findEntry (productId);
        return entry == nullptr ? Answer { Answer::Kind::failed, notInCatalogue }
                                : start (*entry, Download::Kind::demo);
    }

    AppliedProducts::Answer AppliedProducts::update (const juce::String& productId)
    {
        auto* entry = findEntry (productId);

        if (entry == nullptr)
            return { Answer::Kind::failed, notInCatalogue };

        if (! entry->state().offersUpdate())
            return { Answer::Kind::nothingToDo, {} };

        return start (*entry, Download::Kind::package);
    }

    int AppliedProducts::updateAll()
    {
        int queued = 0;

        for (auto& entry : entries)
            if (! entry.job.isActive() && entry.state().offersUpdate())
                if (start (entry, Download::Kind::package).kind == Answer::Kind::started)
                    ++queued;

        return queued;
    }

    AppliedProducts::Answer AppliedProducts::start (Entry& entry, Download::Kind kind)
    {
        // Pressed twice, or asked for twice: the job under way is the answer.
        if (entry.job.isActive())
            return { Answer::Kind::nothingToDo, {} };

        bool nothingToDo = false;

        // The uninstaller skips this check because remove has already picked its route. For the
        // other kinds whyNot gives the words of the refusal, and the flag decides whether it is
        // reported as nothing to do or as a failure.
        if (kind != Download::Kind::uninstaller)
            if (const auto why = entry.state().whyNot (kind, &nothingToDo); why.isNotEmpty())
                return { nothingToDo ? Answer::Kind::nothingToDo : Answer::Kind::failed, why };

        prepare();

        auto& job = entry.job;
        // A fresh job also drops the last one's counts, file and firstReceived; without that the
        // speed would be measured from the old run.
        job = {};
        job.kind = kind;
        job.order = Delivery::Order::of (entry.product, kind);
        job.way = Delivery::wayOf (job.order);
        job.stage = Job::Stage::waiting;
        job.message = waitingText;
        // An order without a size gives -1, the mark for unknown, and progress then stays at 0
        // instead of dividing by it.
        job.total = job.order.size > 0 ? job.order.size : -1;

        // The queue never answers from within add, so the ticket is known by the time it does.
        const auto productId = entry.product.id;
        // The callback is built before add returns the ticket, so it shares a number that the
        // assignment below fills in. It takes the product id rather than the entry because apply
        // may replace the entries before the outcome arrives.
        const auto ticket = std::make_shared<DeliveryQueue::Ticket> (0);
        *ticket = queue->add (job.order, [this, productId, ticket] (const Delivery::Outcome& outcome)
                              { ended (productId, *ticket, outcome); });
        job.ticket = *ticket;

        follow (entry);
        changed (entry);

        if (! isTimerRunning())
            startTimer (followIntervalMs);

        return { Answer::Kind::started, {} };
    }

    AppliedProducts::Answer AppliedProducts::remove (const juce::String& productId)
    {
        auto* entry = findEntry (productId);

        if (entry == nullptr)
            return { Answer::Kind::failed, notInCatalogue };

        if (entry->job.isActive())
            return { Answer::Kind::nothingToDo, {} };

        const auto route = entry->removal();

        if (route == Removal::Route::none)
            return { Answer::Kind::failed, Removal::whyNot (entry->product, entry->installed) };

        // Refused before anything is fetched: it would ask, and no one would answer.
        if (settings.removeHere && settings.yes && ! Removal::honoursYes (route))
            return { Answer::Kind::failed, Removal::asksFirst };

        // A product's own script comes from the catalogue and is checked like a package.
        if (route == Removal::Route::ownScript)
            return start (*entry, Download::Kind::uninstaller);

        prepare();
        auto& job = entry->job;
        job = {};
        job.kind = Download::Kind::uninstaller;
        job.way = HandOver::Way::terminal;

        // Run here, the result is known when runHere returns, so the job can end as done or failed
        // and the probe is asked at once. A terminal window goes on by itself, so done there means
        // only that the script was handed over.
        if (settings.removeHere)
        {
            const auto result = removal->runHere (entry->product, entry->installed, {}, settings.yes);
            job.stage = result.removed ? Job::Stage::done : Job::Stage::failed;
            job.message = result.text;
            probe.ask ({ entry->product });
        }
        else
        {
            job.message = removal->openInTerminal (entry->product, entry->installed);
            job.stage = Job::Stage::done;
            job.file = delivery->getFolder().getChildFile (DeliveryNames::uninstallerFile (productId));
        }

        changed (*entry);
        return { job.stage == Job::Stage::done ? Answer::Kind::started : Answer::Kind::failed, job.message };
    }

    bool AppliedProducts::cancel (const juce::String& productId)
    {
        auto* entry = findEntry (productId);

        // Nothing to stop counts as stopped, an unknown id included.
        if (entry == nullptr || ! entry->job.isActive())
            return true;

        auto& job = entry->job;
        const auto wasWaiting = job.stage == Job::Stage::waiting;

        // Too late once the transfer has ended: the install finishes, and the entry hears of it.
        if (! queue->cancel (job.ticket))
            return false;

        // With 0 here, follow and ended take no more reports for this job, and stage none lets
        // start accept the product again.
        job.ticket = 0;
        job.stage = Job::Stage::none;
        // A waiting job just leaves the line; a transfer keeps what arrived for the next press.
        job.message = wasWaiting ? juce::String() : Delivery::stopped;
        changed (*entry);
        return true;
    }

    void AppliedProducts::ended (const juce::String& productId,
                                 DeliveryQueue::Ticket ticket,
                                 const Delivery::Outcome& outcome)
    {
        auto* entry = findEntry (productId);

        // The ticket tells jobs of one product apart: if the job with ticket 7 was cancelled and
        // the next press got 8, an outcome for 7 does not match and must not overwrite the running
        // job. A product that apply has dropped is not found at all.
        if (entry == nullptr || entry->job.ticket != ticket)
            return;

        auto& job = entry->job;
        job.ticket = 0;
        job.file = outcome.file;
        job.received = outcome.received;
        job.total = outcome.total;
        job.fetchedBytes = outcome.fetchedBytes;
        job.fullBytes = outcome.fullBytes;
        job.message = outcome.message;
        job.stage = outcome.delivered ? Job::Stage::done : Job::Stage::failed;

        // The verified uninstaller, placed for this terminal: run here.
        if (outcome.delivered && job.kind == Download::Kind::uninstaller && settings.removeHere)
        {
            const auto result = removal->runHere (entry->product, entry->installed, outcome.file, settings.yes);
            job.stage = result.removed ? Job::Stage::done : Job::Stage::failed;
            job.message = result.text;
        }

        // What the delivery installed or removed itself is looked at again.
        if (job.way == HandOver::Way::archive || job.kind == Download::Kind::uninstaller)
            probe.ask ({ entry->product });

        changed (*entry);
    }

    //==============================================================================
    bool AppliedProducts::follow (Entry& entry)
    {
        // Copies the queue's view of a job into the entry and returns whether anything shown has
        // changed, so that the timer tells the listeners only then. New values are gathered in
        // locals first, to be compared with the old ones at the end.
        auto& job = entry.job;

        if (job.ticket == 0 || queue == nullptr)
            return false;

        const auto status = queue->statusOf (job.ticket);
        auto stage = job.stage;
        auto message = job.message;

        switch (status.place)
        {
            case DeliveryQueue::Place::waiting:
                stage = Job::Stage::waiting;
                message = waitingText;
                break;

            case DeliveryQueue::Place::transferring:
                stage = Job::Stage::downloading;
                message = downloadingText;
                break;

            case DeliveryQueue::Place::settling:
                stage = status.progress.installing ? Job::Stage::installing : Job::Stage::verifying;
                message = status.progress.installing ? installingText : verifyingText;
                break;

            case DeliveryQueue::Place::gone:
                // The queue no longer holds the job, so it stays as it is here; writing the result
                // is left to ended.
                return false;
        }

        auto received = job.received, total = job.total;
        auto speed = job.bytesPerSecond;

        if (status.place != DeliveryQueue::Place::waiting)
        {
            received = status.progress.received;
            total = status.progress.total;
            const auto t = now();

            // Speed is of this run: a resumed download starts its count with what was there already.
            if (job.firstReceived < 0)
            {
                job.firstReceived = received;
                job.startedAt = t;
            }
            else if (t - job.startedAt >= 1.0 && received > job.firstReceived)
            {
                // The average since the first look, not since the last one. A download resumed at
                // 40 MB, first seen at 10 s and at 60 MB by 14 s, gives (60 - 40) / (14 - 10) = 5
                // MB a second; counting the 40 would give 15.
                speed = (double) (received - job.firstReceived) / (t - job.startedAt);
            }
        }

        const auto moved = stage != job.stage || message != job.message || received != job.received
                           || total != job.total || speed != job.bytesPerSecond;
        job.stage = stage;
        job.message = message;
        job.received = received;
        job.total = total;
        job.bytesPerSecond = speed;
        return moved;
    }

    void AppliedProducts::timerCallback()
    {
        auto anyActive = false;

        for (auto& entry : entries)
        {
            if (follow (entry))
                changed (entry);

            // The ticket counts here rather than the stage: ended and cancel set it to 0, so the
            // timer stops once no entry waits on the queue, and start runs it again.
            anyActive = anyActive || entry.job.ticket != 0;
        }

        if (! anyActive)
            stopTimer();
    }
} // namespace vorcenter
