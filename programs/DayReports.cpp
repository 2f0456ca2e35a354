#include "DayReports.h"

#include "feeds/FeedTime.h"

DayReports::DayReports (std::function<void (const juce::String&)> tellFailure)
    : tell (std::move (tellFailure))
    , worker ([this] { run(); })
{
}

DayReports::~DayReports()
{
    {
        const std::lock_guard<std::mutex> guard (lock);
        stopping = true;
    }
    changed.notify_all();
    worker.join();
}

void DayReports::request (const juce::File& outFolder, juce::int64 momentInDay, const dayreport::Feed& feed)
{
    Job job { outFolder.getChildFile (feedtime::dayName (momentInDay)), momentInDay, feed };
    {
        const std::lock_guard<std::mutex> guard (lock);
        const auto same = std::find_if (waiting.begin(), waiting.end(), [&] (const Job& j) { return j.dayFolder == job.dayFolder; });
        if (same != waiting.end())
            *same = std::move (job);
        else
            waiting.push_back (std::move (job));
    }
    changed.notify_all();
}

void DayReports::finish()
{
    std::unique_lock<std::mutex> guard (lock);
    changed.wait (guard, [this] { return waiting.empty() && ! busy; });
}

void DayReports::run()
{
    std::unique_lock<std::mutex> guard (lock);
    for (;;)
    {
        changed.wait (guard, [this] { return stopping || ! waiting.empty(); });
        if (waiting.empty())
            return;
        auto job = std::move (waiting.front());
        waiting.pop_front();
        busy = true;
        guard.unlock();
        // A day whose folder was removed (--keep-days) gets no report.
        const auto problem = job.dayFolder.isDirectory() ? dayreport::write (job.dayFolder, job.momentInDay, job.feed) : juce::String();
        if (problem.isNotEmpty())
            tell (problem);
        guard.lock();
        busy = false;
        changed.notify_all();
    }
}
