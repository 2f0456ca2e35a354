#pragma once

#include "feeds/DayTables.h"
#include "process/ChildRun.h"

#include <deque>
#include <optional>

/** The days' report.html, each written by a short-lived process of its own (this program run
    with --day-report), so that reading a day's tables and drawing its plot never holds up a
    row, and the logger that runs for months never loads the graphics and fonts the plot needs:
    its memory stays its own, and a fault in drawing cannot end the log. One at a time; a
    request for a day whose report still waits replaces it. */
class DayReports
{
public:
    /** `program` is this program's path; `feedArguments` what the report needs of the feed
        (--name, --target). */
    DayReports (juce::String program, juce::StringArray feedArguments);

    /** The report of the day in that folder, with the periods under way (none once it is over). */
    void request (const juce::File& dayFolder, const std::vector<daytables::PeriodRecord>& soFar);

    /** Collects a report that was written, says why one was not, starts the next; never blocks. */
    void update();

    /** At the end: waits for every report asked for, each for a minute at most. */
    void finish();

private:
    struct Job
    {
        juce::File dayFolder;
        juce::StringArray soFar; // as periods.csv rows
    };

    static constexpr double maxSeconds = 60.0;
    const juce::String program;
    const juce::StringArray feed;
    std::deque<Job> waiting;
    std::optional<ChildRun> child; // the report being written
    juce::String childDay;         // the folder the running child writes

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DayReports)
};
