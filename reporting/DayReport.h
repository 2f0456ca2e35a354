#pragma once

#include "HtmlReport.h"
#include "LoudnessPlot.h"

/** A logged day's report.html, made from the day's own tables in its folder, so that a day
    with restarts in it shows all of its runs. */
namespace dayreport
{
/** The day's plot as the loudness plot draws it: a point per 30 s of the day (the loudest
    momentary and short-term reading, the lowest correlation), none where nothing was logged,
    so that a gap breaks the lines; the alarms and gaps as events; the local clock's hours on
    the axis. dayStartMs to dayEndMs is the local day (23 to 25 hours). */
struct DayPlot
{
    std::vector<FrameReadings> frames;
    renderreport::PlotMarks marks;
    double durationSeconds = 0.0;
    juce::int64 loggedUntilMs = -1; // the end of the last second read
};

DayPlot dayPlot (const juce::File& dayFolder, juce::int64 dayStartMs, juce::int64 dayEndMs, const daytables::DayRows& rows, const std::optional<DeliveryTarget>& target, double dayIntegratedLufs);

/** What the logger knows beyond the folder: the feed, its target, and the periods under way. */
struct Feed
{
    juce::String name;
    std::optional<DeliveryTarget> target;
    std::vector<daytables::PeriodRecord> soFar; // empty once the day is over
};

/** Reads the day's folder (the day that holds momentInDay) and replaces its report.html.
    Returns an empty string, or why it could not be written. */
juce::String write (const juce::File& dayFolder, juce::int64 momentInDay, const Feed& feed);
} // namespace dayreport
