/*
 * Looks products up on a worker thread and hands the answers over on JUCE's message thread. A
 * request fills the queue and wakes the worker, which looks with the lock released, stores the
 * answer and triggers an async update. The queue, the answers and the stop flag are shared under
 * one lock.
 */
#include "products/InstalledProbe.h"

#include "products/LinuxRemovalScript.h"
#if JUCE_LINUX
#include "products/InstallRecovery.h"
#endif
#include "products/Receipt.h"
#include "products/Versions.h"

namespace vorcenter
{

    // The worker starts during construction, so whatever run uses must be declared before thread.
    InstalledProbe::InstalledProbe (OnAnswer onAnswerToUse, Look lookToUse)
        : onAnswer (std::move (onAnswerToUse)), look (std::move (lookToUse)), thread ([this] { run(); })
    {}

    InstalledProbe::~InstalledProbe()
    {
        {
            const std::lock_guard<std::mutex> guard (lock);
            stopping = true;
            waiting.clear();
        }

        wake.notify_all();
        thread.join();
        // Comes after the join, as until then the worker could trigger another update. The join
        // waits for a look already under way.
        cancelPendingUpdate();
    }

    void InstalledProbe::ask (std::vector<Product> products)
    {
        {
            const std::lock_guard<std::mutex> guard (lock);
            // Replaces what was still queued; a look already started is still answered.
            waiting = std::move (products);
        }

        wake.notify_all();
    }

    void InstalledProbe::run()
    {
        std::unique_lock<std::mutex> guard (lock);

        while (! stopping)
        {
            if (waiting.empty())
            {
                wake.wait (guard);
                continue;
            }

            // A copy, since ask may replace the queue while the lock is released.
            const auto product = waiting.front();
            waiting.erase (waiting.begin());
            guard.unlock();

            auto copy = look (product);

            guard.lock();
            answers.emplace_back (product.id, std::move (copy));
            triggerAsyncUpdate();
        }
    }

    void InstalledProbe::handleAsyncUpdate()
    {
        // Swapped out so that onAnswer runs without the lock and may call ask. One update may
        // deliver several answers.
        decltype (answers) arrived;
        {
            const std::lock_guard<std::mutex> guard (lock);
            arrived.swap (answers);
        }

        for (const auto& [id, copy] : arrived)
            onAnswer (id, copy);
    }

    InstalledCopy InstalledProbe::lookOnThisSystem (const Product& product)
    {
        InstalledCopy copy;
        copy.version = installedVersionOf (product);

        if (product.linuxRelease)
        {
            const auto folders = PluginFolders::forThisUser();

#if JUCE_LINUX
            // An install cut off half-way may have left the bundles of two versions: none is said.
            if (InstallRecovery (folders).hasUnfinishedInstall (product.id))
                copy.version = {};
#endif

            // Compared after the version may have been cleared above, so a receipt's version can't
            // mark a half-finished install as a demo.
            if (const auto receipt = Receipt::read (folders.receipts(), product.id))
                copy.demo = receipt->demo && receipt->version == copy.version;

            if (const auto script = LinuxRemovalScript::forProduct (product, folders); script.removesAnything())
                copy.removalScript = script.text();
        }

        return copy;
    }
} // namespace vorcenter
