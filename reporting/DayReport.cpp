#include "DayReport.h"

#include "DurableFile.h"
#include "PngEncoder.h"
#include "feeds/FeedTime.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace dayreport
{
namespace
{
    constexpr juce::int64 bucketMs = 30 * 1000; // a plot point: a day is some 1,100 pixels wide
    constexpr juce::int64 hourMs = 3600 * 1000;
    constexpr int hoursBetweenLabels = 3;
    constexpr size_t rowsShown = 1000; // a table's rows on the page; the files hold them all

    double secondsInto (juce::int64 ms, juce::int64 dayStartMs)
    {
        return static_cast<double> (ms - dayStartMs) / 1000.0;
    }

    /** How an alarm weighs on the plot: what the audience hears (dead air, loudness, overs,
        lost audio) as a failure, the rest as a warning. */
    ProgrammeEvent::Severity severityOf (const juce::String& alarm)
    {
        return alarm == "channel_silent" || alarm == "phase" || alarm == "disk_full" ? ProgrammeEvent::Severity::warning : ProgrammeEvent::Severity::fail;
    }
} // namespace

DayPlot dayPlot (const juce::File& dayFolder, juce::int64 dayStartMs, juce::int64 dayEndMs, const daytables::DayRows& rows, const std::optional<DeliveryTarget>& target, double dayIntegratedLufs)
{
    DayPlot plot;
    plot.durationSeconds = secondsInto (dayEndMs, dayStartMs);
    const auto buckets = static_cast<size_t> ((dayEndMs - dayStartMs + bucketMs - 1) / bucketMs);

    // A fixed array of points, filled as the seconds stream by: the memory a report takes does
    // not grow with the day.
    struct Bucket
    {
        float momentary = loudness::silentLufs, shortTerm = loudness::silentLufs, correlation = 1.0f;
        bool any = false;
    };
    std::vector<Bucket> points (buckets);
    double loudestMomentary = -INFINITY, loudestShortTerm = -INFINITY, highestPeak = -INFINITY;
    daytables::readSeconds (dayFolder, [&] (const daytables::SecondReading& s) {
        if (s.startMs < dayStartMs || s.startMs >= dayEndMs)
            return;
        auto& b = points[static_cast<size_t> ((s.startMs - dayStartMs) / bucketMs)];
        b.any = true;
        if (std::isfinite (s.momentaryMaxLufs))
            b.momentary = juce::jmax (b.momentary, static_cast<float> (s.momentaryMaxLufs));
        if (std::isfinite (s.shortTermLufs))
            b.shortTerm = juce::jmax (b.shortTerm, static_cast<float> (s.shortTermLufs));
        if (std::isfinite (s.correlationMin))
            b.correlation = juce::jmin (b.correlation, static_cast<float> (s.correlationMin));
        const auto at = secondsInto (s.startMs, dayStartMs);
        if (s.momentaryMaxLufs > loudestMomentary)
            std::tie (loudestMomentary, plot.marks.maxMomentaryStart) = std::make_pair (s.momentaryMaxLufs, at);
        if (s.shortTermLufs > loudestShortTerm)
            std::tie (loudestShortTerm, plot.marks.maxShortTermStart) = std::make_pair (s.shortTermLufs, at);
        if (s.truePeakDbtp > highestPeak)
            std::tie (highestPeak, plot.marks.truePeakTime) = std::make_pair (s.truePeakDbtp, at);
        plot.loggedUntilMs = juce::jmax (plot.loggedUntilMs, s.startMs + 1000);
    });

    plot.frames.reserve (buckets);
    for (size_t n = 0; n < buckets; ++n)
    {
        FrameReadings f;
        f.time = static_cast<double> (n * bucketMs + bucketMs / 2) / 1000.0;
        if (points[n].any)
        {
            f.momentaryLufs = points[n].momentary;
            f.shortTermLufs = points[n].shortTerm;
            f.correlation = points[n].correlation;
        }
        plot.frames.push_back (f);
    }

    plot.marks.integratedLufs = dayIntegratedLufs;
    plot.marks.target = target;
    // An alarm spans the time its condition held: from the raised row's "since" to the cleared
    // row's; one still raised, to the end of what was logged.
    std::map<juce::String, double> raisedSince;
    for (const auto& a : rows.alarms)
    {
        if (a.raised)
            raisedSince[a.alarm] = secondsInto (a.sinceMs, dayStartMs);
        else if (const auto found = raisedSince.find (a.alarm); found != raisedSince.end())
        {
            plot.marks.events.push_back ({ found->second, secondsInto (a.sinceMs, dayStartMs), severityOf (a.alarm) });
            raisedSince.erase (found);
        }
    }
    for (const auto& [alarm, since] : raisedSince)
        plot.marks.events.push_back ({ since, plot.loggedUntilMs >= 0 ? secondsInto (plot.loggedUntilMs, dayStartMs) : since, severityOf (alarm) });
    for (const auto& g : rows.gaps)
        if (g.endMs > g.startMs)
            plot.marks.events.push_back ({ secondsInto (g.startMs, dayStartMs), secondsInto (g.endMs, dayStartMs), ProgrammeEvent::Severity::info });

    // The local clock's hours: on a day the clocks change, 03:00 may follow 01:00.
    for (auto hour = dayStartMs; hour < dayEndMs; hour += hourMs)
    {
        const auto clock = feedtime::iso (hour).substring (11, 16);
        if (clock.substring (0, 2).getIntValue() % hoursBetweenLabels == 0)
            plot.marks.timeTicks.emplace_back (secondsInto (hour, dayStartMs), clock);
    }
    return plot;
}

juce::String write (const juce::File& dayFolder, juce::int64 momentInDay, const Feed& feed)
{
    const auto dayStart = feedtime::dayStart (momentInDay), dayEnd = feedtime::nextDayStart (momentInDay);
    htmlreport::DayPage page;
    page.feedName = feed.name;
    page.dayName = feedtime::dayName (momentInDay);
    page.timeZone = juce::SystemStats::getEnvironmentVariable ("TZ", {});
    page.target = feed.target.has_value() ? feed.target->name : juce::String();
    page.rows = daytables::readDay (dayFolder, rowsShown);
    // A period under way replaces the row an earlier run wrote of it when it stopped: the page
    // shows each period once, as far as it has got.
    auto& periods = page.rows.periods;
    for (const auto& r : feed.soFar)
    {
        const auto written = std::find_if (periods.begin(), periods.end(), [&] (const auto& p) { return p.kind == r.kind && p.startMs == r.startMs; });
        if (written != periods.end())
            *written = r;
        else
            periods.push_back (r);
    }
    page.underWay = ! feed.soFar.empty();

    double dayIntegrated = -INFINITY;
    for (const auto& r : periods)
        if (r.kind == "day" && std::isfinite (r.integratedLufs))
            dayIntegrated = r.integratedLufs;
    const auto plot = dayPlot (dayFolder, dayStart, dayEnd, page.rows, feed.target, dayIntegrated);
    page.loggedUntilMs = plot.loggedUntilMs;

    const auto image = renderreport::loudnessPlot (plot.frames, plot.durationSeconds, feed.name + ", " + page.dayName, plot.marks);
    page.plotPng = pngencoder::encode (image);

    const auto html = htmlreport::dayPage (page);
    return durablefile::replace (dayFolder.getChildFile ("report.html"), html.toRawUTF8(), html.getNumBytesAsUTF8());
}
} // namespace dayreport
