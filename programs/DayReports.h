#pragma once

#include "reporting/DayReport.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

/** Writes the days' report.html on a thread of its own, so that reading a day's tables and
    drawing its plot (a fraction of a second) never holds up the measurement. A request for a
    day whose report is still waiting replaces it: only the newest is drawn. */
class DayReports
{
public:
    /** Reports failures on the thread that writes, through tellFailure. */
    explicit DayReports (std::function<void (const juce::String&)> tellFailure);

    /** Writes what was asked for, then stops. */
    ~DayReports();

    /** The day whose folder is under outFolder and that holds momentInDay, with what the
        logger knows beyond its tables. */
    void request (const juce::File& outFolder, juce::int64 momentInDay, const dayreport::Feed& feed);

    /** Waits until every report asked for is written. */
    void finish();

private:
    struct Job
    {
        juce::File dayFolder;
        juce::int64 momentInDay;
        dayreport::Feed feed;
    };

    void run();

    const std::function<void (const juce::String&)> tell;
    std::mutex lock;
    std::condition_variable changed;
    std::deque<Job> waiting; // guarded by lock, as are busy and stopping
    bool busy = false, stopping = false;
    std::thread worker; // last: started once the rest is ready

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DayReports)
};
