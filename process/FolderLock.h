#pragma once

#include <juce_core/juce_core.h>

/** A folder that one process at a time writes into: an advisory lock on a file in it, which the
    kernel releases when the process ends however it ends (a crash, SIGKILL, a power cut), so
    that a restart never finds a stale lock. The file holds the holder's process id, to tell the
    one refused who holds it. Not inherited by child processes. */
class FolderLock
{
public:
    /** Locks `<folder>/<fileName>`; check problem(). */
    FolderLock (const juce::File& folder, const juce::String& fileName);
    ~FolderLock();

    /** Empty when this process holds the lock; else why not ("held by process 1234"). */
    const juce::String& problem() const noexcept { return failure; }

private:
    int descriptor = -1;
    juce::String failure;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FolderLock)
};
