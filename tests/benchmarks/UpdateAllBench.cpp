// Updating several products at once against one after another, through one Delivery: each order's
// download, verification and install, with up to three downloads running together and installs one
// at a time (the delivery's own order), from a server that allows each connection a fixed rate.
// One after another: each order starts when the one before has installed.
// Usage: UpdateAllBench BASEURL WWWDIR WORKDIR COUNT
//   WWWDIR holds update-1.tar.gz ... update-COUNT.tar.gz, each one bundle vst3/UpdateN.vst3,
//   served under BASEURL.

#include "BenchSupport.h"

#include "net/Sha256.h"
#include "products/Delivery.h"

#include <cstdio>
#include <cstdlib>
#include <map>

namespace
{
    constexpr int atOnce = 3;

    std::vector<vorcenter::Delivery::Order> ordersFor (const juce::String& base, const juce::File& www, int count)
    {
        std::vector<vorcenter::Delivery::Order> orders;

        for (int i = 1; i <= count; ++i)
        {
            const auto file = www.getChildFile ("update-" + juce::String (i) + ".tar.gz");
            vorcenter::Delivery::Order order;
            order.kind = vorcenter::Delivery::Kind::package;
            order.productId = "u" + juce::String (i);
            order.address = base + "/" + file.getFileName();
            order.sha256 = vorcenter::Sha256::ofFile (file);
            order.size = file.getSize();
            order.fileName = file.getFileName();
            order.version = "2.0." + juce::String (i);
            order.bundles.add ("vst3/Update" + juce::String (i) + ".vst3");
            orders.push_back (order);
        }

        return orders;
    }

    // Seconds until every order has ended, starting the next order whenever fewer than `limit`
    // run; false when one didn't deliver. Together, an order whose download has ended frees its
    // place while it installs, as the queue does; in turn, each order ends before the next starts.
    bool deliverAll (const std::vector<vorcenter::Delivery::Order>& orders,
                     int limit,
                     bool inTurn,
                     const juce::File& folder,
                     double& seconds)
    {
        folder.deleteRecursively();
        const auto home = folder.getChildFile ("home");
        home.createDirectory();
        ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);

        vorcenter::Delivery delivery (folder.getChildFile ("cache"));
        std::map<vorcenter::Delivery::Ticket, bool> ended; // by ticket: whether the order has ended
        size_t next = 0, endedCount = 0;
        bool allDelivered = true;

        const auto running = [&]
        {
            int count = 0;

            for (const auto& [ticket, done] : ended)
                if (! done && (inTurn || ! delivery.progressOf (ticket).transferEnded))
                    ++count;

            return count;
        };

        seconds = bench::secondsFor (
            [&]
            {
                while (endedCount < orders.size())
                {
                    while (next < orders.size() && running() < limit)
                    {
                        const auto& order = orders[next++];
                        auto ticket = std::make_shared<vorcenter::Delivery::Ticket> (0);
                        const auto request = delivery.start (
                            order,
                            [&, ticket, id = order.productId] (const vorcenter::Delivery::Outcome& outcome)
                            {
                                if (! outcome.delivered)
                                {
                                    std::fprintf (stderr, "%s: %s\n", id.toRawUTF8(), outcome.message.toRawUTF8());
                                    allDelivered = false;
                                }

                                ended[*ticket] = true;
                                ++endedCount;
                            });

                        if (request.ticket == 0)
                        {
                            std::fprintf (stderr, "%s: %s\n", order.productId.toRawUTF8(), request.message.toRawUTF8());
                            return;
                        }

                        *ticket = request.ticket;
                        ended[request.ticket] = false;
                    }

                    juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
                }
            });

        return allDelivered && endedCount == orders.size();
    }
} // namespace

int main (int argc, char** argv)
{
    if (argc != 5 || juce::String (argv[4]).getIntValue() < 1)
    {
        std::fprintf (stderr, "usage: UpdateAllBench BASEURL WWWDIR WORKDIR COUNT\n");
        return 2;
    }

    juce::ScopedJuceInitialiser_GUI framework;
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    const auto work = cwd.getChildFile (argv[3]);
    const auto orders = ordersFor (argv[1], cwd.getChildFile (argv[2]), juce::String (argv[4]).getIntValue());
    juce::int64 bytes = 0;

    for (const auto& order : orders)
        bytes += order.size;

    double together = 0.0, inTurn = 0.0;

    if (! deliverAll (orders, atOnce, false, work.getChildFile ("together"), together)
        || ! deliverAll (orders, 1, true, work.getChildFile ("in-turn"), inTurn))
        return 1;

    work.deleteRecursively();

    const auto ratio = together / inTurn;
    std::printf ("Update all: %d products, %.1f MiB in all, from a server that allows each connection a fixed rate\n",
                 (int) orders.size(), (double) bytes / 1048576.0);
    std::printf ("  one after another: %.2f s; up to %d at once: %.2f s; ratio %.3f (goal: at most 0.45: %s)\n", inTurn,
                 atOnce, together, ratio, ratio <= 0.45 ? "met" : "NOT met");
    return 0;
}
