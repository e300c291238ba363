#pragma once

#include <juce_core/juce_core.h>

// One running copy per user. The framework's own lock on Linux lives in a folder shared by
// all users, so one user's copy (or a file another user leaves there) would block everybody's.
// This lock lives in the user's own runtime folder and dies with the process that holds it.
class SingleInstanceLock
{
public:
    explicit SingleInstanceLock (const juce::String& appName);
    ~SingleInstanceLock();

    // True when another copy of this user's holds the lock. A lock file that cannot be
    // made at all (say, a read-only home) lets the copy run rather than never start.
    bool anotherCopyRuns() const { return blocked; }

    // Where the lock file lies for this user.
    static juce::File lockFileFor (const juce::String& appName);

private:
    int fd = -1;
    bool blocked = false;

    JUCE_DECLARE_NON_COPYABLE (SingleInstanceLock)
};
