/*
 * Collects ended child processes on one background thread. reap() adds a child under the lock and
 * wakes run(), which polls the given children without blocking, drops the finished ones and sleeps
 * until the next look, a new child or the stop. The flags are set under the same lock, so a
 * wake-up can't slip by between run()'s test and its sleep.
 */
#include "desktop/linux/ChildReaper.h"

#include <algorithm>
#include <cerrno>
#include <sys/wait.h>

namespace vorcenter
{
    namespace
    {
        constexpr std::chrono::milliseconds firstLook { 20 }, longestWait { 1000 };
    } // namespace

    ChildReaper& ChildReaper::instance()
    {
        // Destroyed, and so joined, at exit.
        static ChildReaper reaper;
        return reaper;
    }

    ChildReaper::~ChildReaper()
    {
        {
            const std::lock_guard<std::mutex> guard (lock);
            stopping = true;
        }

        wake.notify_all();

        // Joined after the lock is released, since run() must take it again to see stopping.
        if (thread.joinable())
            thread.join();
    }

    void ChildReaper::reap (pid_t child)
    {
        {
            const std::lock_guard<std::mutex> guard (lock);
            children.push_back (child);
            interval = firstLook; // most children are short-lived openers
            added = true;

            // Tested under the lock, so two callers at once can't both start the thread.
            if (! thread.joinable())
                thread = std::thread ([this] { run(); });
        }

        wake.notify_all();
    }

    void ChildReaper::run()
    {
        std::unique_lock<std::mutex> guard (lock);

        while (! stopping)
        {
            added = false;

            // A child that is gone, or that somebody else reaped after all, is done with.
            children.erase (std::remove_if (children.begin(), children.end(),
                                            [] (pid_t child)
                                            {
                                                int status = 0;
                                                // A result of 0 means still running, and the child
                                                // is kept.
                                                const auto result = ::waitpid (child, &status, WNOHANG);
                                                return result == child || (result < 0 && errno == ECHILD);
                                            }),
                            children.end());

            if (children.empty())
            {
                wake.wait (guard, [this] { return stopping || added; });
            }
            else
            {
                // Doubled before the sleep, which releases the lock: a reap() meanwhile sets 20
                // ms, and doubling afterwards would make that 40. Undisturbed, the waits run 20,
                // 40, 80, 160, 320, 640 and then 1000 ms.
                const auto wait = interval;
                interval = std::min (interval * 2, longestWait);
                wake.wait_for (guard, wait, [this] { return stopping || added; });
            }
        }
    }
} // namespace vorcenter
