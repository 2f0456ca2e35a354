#pragma once

#include "RunRecord.h"
#include "feeds/DayTables.h"

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

/** The report pages: one self-contained HTML file per run (styles inline, pictures embedded,
    nothing fetched: its content security policy forbids any request) that prints on A4, and
    a batch's index of them. Every text that comes from the input (names, paths, a target
    file's name) is escaped, so that a file named <script> shows as text. */
namespace htmlreport
{
/** The text with &, <, >, " and ' as character references: safe in content and in quoted
    attributes. */
juce::String escape (const juce::String& text);

/** What one run's report shows. */
struct Report
{
    RunRecord record;    // what the run measured and decided
    juce::String format; // the source's description
    juce::String sha256; // empty where there is none (the demo)
    juce::String sha256Problem;
    juce::MemoryBlock plotPng;   // the loudness plot with the events marked
    juce::MemoryBlock editorPng; // the editor at editorTime; empty: none
    double editorTime = 0.0;     // seconds
    juce::String editorMoment;   // what that time is, "the end of the loudest 400 ms"
    FrameReadings meterThere;    // what the meter read then
};

/** The report page. The same report gives the same bytes. */
juce::String reportPage (const Report& report);

/** One file of a batch in its index. */
struct IndexRow
{
    juce::String file;                // the path given
    juce::String folderName;          // where its report lies, relative to the index
    std::optional<RunRecord> figures; // none when it failed
    juce::String error;               // why it failed
};

/** What a logged day's page shows: the day's tables as read back from its folder, with the
    periods under way as far as they have got in place of what an earlier run wrote of them. */
struct DayPage
{
    juce::String feedName;
    juce::String dayName;           // "2026-12-14"
    juce::String timeZone;          // the TZ the days follow, empty: the system's
    juce::String target;            // the target's name; empty: none
    daytables::DayRows rows;        // periods (those under way as far as they have got), gaps and alarms
    bool underWay = false;          // the day is still being logged
    juce::int64 loggedUntilMs = -1; // the end of the last second read; -1: none
    juce::MemoryBlock plotPng;      // the day's plot
};

/** A logged day's page: its verdict, its plot, its hours and programmes with their verdicts,
    its alarms and its gaps. While the day runs the page reloads itself every minute. The same
    day gives the same bytes. */
juce::String dayPage (const DayPage& day);

/** The batch's index: a row per file with its verdict's colour, the criterion that decided it,
    its main figures and a link to its report. */
juce::String indexPage (const std::vector<IndexRow>& rows, const juce::String& targetDescription);
} // namespace htmlreport
