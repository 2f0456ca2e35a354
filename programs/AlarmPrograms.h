#pragma once

#include "feeds/AlarmWatch.h"
#include "process/ChildRun.h"

#include <list>

/** The user's program told of each alarm: run without a shell, with the alarm's facts as
    arguments (PROGRAM ALARM raised|cleared TIME SINCE VALUE FEED CHANNEL), never waited for by the
    measurement; a few at a time, each for a minute at most. */
class AlarmPrograms
{
public:
    /** The program's path as execv takes it; empty: no program is told. */
    explicit AlarmPrograms (juce::String programPath);

    /** Starts the program for the change, unless too many still run (said on standard error). */
    void tell (const AlarmChange& change, const juce::String& feedName);

    /** Collects the programs that ended and stops those that run too long; never blocks. */
    void update();

    /** At the end: gives the programs still running a few seconds to finish. */
    void finish();

    /** A program named on the command line as the path execv takes: as given when it holds a
        slash, otherwise found on PATH; empty when there is no such executable. */
    static juce::String executablePath (const juce::String& given);

private:
    static constexpr size_t maxRunning = 4;
    static constexpr double maxSeconds = 60.0;
    const juce::String program;
    std::list<ChildRun> running;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AlarmPrograms)
};
