/*
 * Runs the reports asked for one at a time as child processes, moved on by repeated calls rather
 * than by a thread. request() queues a job and calls update(), which deals with the child that has
 * ended and then starts the next job waiting. A report that fails is named on standard error and
 * dropped, so the queue goes on behind it.
 */
#include "DayReports.h"

#include <chrono>
#include <csignal>
#include <iostream>
#include <thread>

DayReports::DayReports (juce::String programPath, juce::StringArray feedArguments)
    : program (std::move (programPath))
    , feed (std::move (feedArguments))
{
}

void DayReports::request (const juce::File& dayFolder, const std::vector<daytables::PeriodRecord>& soFar)
{
    Job job { dayFolder, {} };
    for (const auto& period : soFar)
        job.soFar.add (period.csvLine());
    // Only waiting jobs are compared: a day whose report is being written right now gets a second
    // job behind it, with the newer periods.
    const auto same = std::find_if (waiting.begin(), waiting.end(), [&] (const Job& j) { return j.dayFolder == dayFolder; });
    if (same != waiting.end())
        *same = std::move (job);
    else
        waiting.push_back (std::move (job));
    update();
}

void DayReports::update()
{
    if (child.has_value())
    {
        if (child->isRunning() && child->secondsRunning() > maxSeconds)
            child->stop (SIGTERM);
        if (child->update())
            return;
        if (child->exitStatus() != 0)
            std::cerr << "kiv_log: the report of " << childDay << " was not written: "
                      << (child->lastErrorLine().isNotEmpty() ? child->lastErrorLine() : juce::String ("it ended with status ") + juce::String (child->exitStatus())) << '\n';
        child.reset();
    }
    // A day whose folder was removed (--keep-days) gets no report.
    while (! waiting.empty() && ! waiting.front().dayFolder.isDirectory())
        waiting.pop_front();
    if (waiting.empty())
        return;
    auto job = std::move (waiting.front());
    waiting.pop_front();
    juce::StringArray arguments { program, "--day-report", job.dayFolder.getFullPathName() };
    arguments.addArray (feed);
    for (const auto& row : job.soFar)
        arguments.addArray ({ "--so-far", row });
    childDay = job.dayFolder.getFileName();
    // After a failed start the slot is empty again, and the next job waits for the following
    // update().
    if (const auto problem = child.emplace().start (program, arguments); problem.isNotEmpty())
    {
        std::cerr << "kiv_log: the report of " << childDay << " was not written: " << problem << '\n';
        child.reset();
    }
}

void DayReports::finish()
{
    // The queue can be empty while the last child still writes, hence both conditions.
    for (update(); child.has_value() || ! waiting.empty(); update())
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
}
