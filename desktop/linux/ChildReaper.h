#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace vorcenter
{
    // Reaps the programs we start and never wait for (browsers, installers, terminals), so that
    // none of them stays behind as a zombie. One thread, started with the first child, looks at
    // the children it was given, more rarely the longer they run, and sleeps while there are none.
    // It is stopped and joined when the process exits; children still running then are the
    // system's to reap. Only the given children are waited for: others, such as a ChildProcess
    // that its owner waits for, are never touched.
    class ChildReaper
    {
    public:
        static ChildReaper& instance();

        ~ChildReaper();

        // Takes a child whose end nobody else waits for.
        void reap (pid_t child);

    private:
        ChildReaper() = default;
        void run();

        std::mutex lock;
        std::condition_variable wake;
        std::vector<pid_t> children;
        std::chrono::milliseconds interval { 0 };
        bool added = false, stopping = false;
        std::thread thread;

        ChildReaper (const ChildReaper&) = delete;
        ChildReaper& operator= (const ChildReaper&) = delete;
    };
} // namespace vorcenter
