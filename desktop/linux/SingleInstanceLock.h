#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <thread>

namespace vorcenter
{

    // One running copy per user. The framework's own lock on Linux lives in a folder shared by
    // all users, so one user's copy (or a file another user leaves there) would block everybody's.
    // This lock lives in the user's own runtime folder and dies with the process that holds it.
    // A second launch tells the running copy through a socket beside the lock, so that the copy
    // can come to the front, as it would on a system that hands launches over by itself.
    //
    // The window and the command line take the same lock, so that the two never work in the same
    // folders at once; the holder writes which of them it is into the lock file.
    class SingleInstanceLock
    {
    public:
        enum class Holder
        {
            window,
            command
        };

        explicit SingleInstanceLock (const juce::String& appName, Holder self = Holder::window);
        ~SingleInstanceLock();

        // True when another copy of this user's holds the lock.
        bool anotherCopyRuns() const { return blocked; }

        // True when this copy holds the lock.
        bool isHeld() const { return fd >= 0; }

        // Why the lock could not be taken, when neither this copy nor another holds it (a folder,
        // a link or a FIFO at its path, a folder of someone else's): a line that names the path.
        // Such a copy must not work in the user's folders any more than a blocked one.
        const juce::String& whyNotTaken() const { return problem; }

        // When another copy runs: whether it is a window or a command.
        Holder otherCopy() const { return other; }

        // For the copy that holds the lock: calls onLaunch on the message thread whenever
        // another copy is started.
        void listenForLaunches (std::function<void()> onLaunch);

        // For a copy that does not: tells the running copy that it was started again.
        void notifyRunningCopy() const;

        // Where the lock file lies for this user.
        static juce::File lockFileFor (const juce::String& appName);

    private:
        // Opens, checks, locks and marks the lock file; the reason when it couldn't.
        juce::String take (Holder self);
        void release();

        juce::File lockFile;
        juce::File socketFile;
        int fd = -1;
        int listener = -1;
        bool blocked = false;
        juce::String problem;
        Holder other = Holder::window;
        std::thread listening;

        JUCE_DECLARE_NON_COPYABLE (SingleInstanceLock)
    };
} // namespace vorcenter
