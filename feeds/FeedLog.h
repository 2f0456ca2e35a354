#pragma once

#include "AlarmWatch.h"
#include "Checkpoint.h"
#include "DayTables.h"
#include "FeedNow.h"
#include "PeriodLoudness.h"
#include "Schedule.h"
#include "SecondRows.h"
#include "TableWriter.h"
#include "measuring/DeliveryTarget.h"

#include <deque>
#include <functional>
#include <utility>
#include <map>

/** The log of one feed: takes its tenths of a second with the times they started, and writes
    into each local day's folder under the output folder a row per second (seconds.csv), a row
    per hour and per day (periods.csv), the gaps in the feed (gaps.csv), the alarms raised and
    cleared (alarms.csv), and the tenths themselves (tenths.csv), from which a logger started
    again takes up the periods under way.
    The period figures are the standard's, over the period's own audio. */
class FeedLog
{
public:
    /** Periods are judged against the target, where one is given (its loudness, true peak,
        short-term and sample criteria: the RMS and noise floor a file delivery asks for are not
        a live feed's); programmes come from the schedule, where one is given. */
    FeedLog (const juce::File& outputFolder, const ChannelLayout& layout, const AlarmSettings& alarms = {}, std::optional<DeliveryTarget> target = {}, std::optional<juce::File> scheduleFile = {});

    /** Reads the schedule again if it changed; the logger calls it once a second of the wall
        clock. Returns lines for the user: what it now holds, or what was wrong with it. */
    juce::StringArray refreshSchedule();

    /** Before the first tenth: takes up the hour, the day and the programme under way at firstMs
        (the wall clock's now) from what an earlier run logged in them, and the second it was
        killed in; loggedUntil() then says where the log ends, and restartReason() what the gap
        up to this run's first tenth is. Returns a line for the user about what was found, or an
        empty string when nothing was. A replay (which starts where its --start says) takes up
        only what was logged before firstMs. */
    juce::String resume (juce::int64 firstMs, bool replay = false, const std::function<void()>& keepAlive = {});

    /** Why the log so far ends: the reason an earlier run gave ("stream ended"), or "restart"
        for one that was killed. */
    juce::String restartReason() const;

    /** The tenth that started at startMs (UTC milliseconds since 1970). Tenths come in order.
        Appends the alarms it raised or cleared, which are written to the log too. */
    void add (juce::int64 startMs, const Tenth& tenth, std::vector<AlarmChange>& changes);

    /** A condition the logger sees outside the audio (input lost, disk full), at nowMs, which
        began or ended at sinceMs; appends the change it made, written to the log too. */
    void setAlarm (Alarm alarm, bool holds, juce::int64 nowMs, juce::int64 sinceMs, double value, std::vector<AlarmChange>& changes);

    /** The feed is missing from startMs to endMs, for the reason given ("xrun", "input lost"):
        written as a gap, and no window spans it. */
    void gap (juce::int64 startMs, juce::int64 endMs, const juce::String& reason);

    /** Marks a moment of the feed (an xrun: the server missed a cycle) as a gap row of no
        length; the measurement goes on. */
    void mark (juce::int64 atMs, const juce::String& reason);

    /** The feed's channels from the next tenth on (a stream that started again may have other):
        seconds.csv goes on under the layout's header (DayFile moves a day's file of another
        header aside). */
    void setLayout (const ChannelLayout& layout);

    /** The feed has ended or the logger stops, for the reason given ("stream ended",
        "stopped"), which the gap a later run writes will give: the second under way is written,
        the hour and the day under way get rows marked "stopped" (a later run that takes them up
        writes them again when they end). Returns the last batch, with the checkpoint. */
    TableWriter::Batch finish (const juce::String& reason);

    /** The lines written since the last call, for the writer (the logger hands one over once a
        second of the wall clock); every five minutes of the log, and when asked, with the
        checkpoint of the periods under way. */
    TableWriter::Batch takeBatch (bool checkpointNow = false);

    /** The feed now, for monitoring (status.json, and over the network): the last second's
        readings, the periods so far, the alarms, counts since the start and the last minutes'
        readings. */
    FeedNow now (const juce::String& feedName, juce::int64 nowMs) const;

    /** The hour, the day and the programme under way, as their rows would be if they ended now
        (status "so far"), for the day's report. */
    std::vector<daytables::PeriodRecord> periodsSoFar() const;

    /** The earlier days that got a row since the last call (a programme across midnight has
        its row on the day it began), whose pages are to be drawn again. */
    juce::StringArray takeEarlierDays() { return std::exchange (earlierDays, {}); }

    /** The name of the day's folder the last tenth went into; empty before the first. */
    const juce::String& currentDay() const noexcept { return dayFolder; }

    /** The end of the last tenth logged, UTC ms; -1 before the first. */
    juce::int64 loggedUntil() const noexcept { return lastEnd; }

    /** The same in a line for a person: "short-term -23.4 LUFS, hour -23.0 LUFS, alarms: silence". */
    juce::String statusLine() const;

private:
    /** An hour, a day or a programme of the log, and its figures so far. */
    struct Period
    {
        enum class Kind
        {
            hour,
            day,
            programme
        };
        explicit Period (Kind periodKind)
            : kind (periodKind)
        {
        }

        const Kind kind;
        juce::int64 start = -1; // UTC ms; -1 before the first tenth
        juce::int64 end = -1;   // -1 for a programme until the next one starts
        juce::String title;     // a programme's
        PeriodLoudness loudness;
        double truePeak = 0.0, samplePeak = 0.0; // linear, the highest of any channel
        juce::int64 nonFinite = 0;

        void restart (juce::int64 startMs, juce::int64 endMs, const juce::String& programmeTitle);
        void add (const Tenth& tenth, int numChannels);
        void save (checkpoint::Writer& out) const;
        bool load (checkpoint::Reader& in);
        bool isOpen() const noexcept { return start >= 0 && loudness.tenths() > 0; }
    };

    /** The state of the periods and windows under way, for the checkpoint; and back, false
        (with nothing taken up) when it is not one this version wrote. */
    std::string state() const;
    bool restore (const std::string& saved);
    void forget();
    /** The tenth that started at startMs was logged (or taken up). */
    void remember (juce::int64 startMs, const Tenth& tenth);

    using Table = TableWriter::Table;
    void append (Table table, const juce::String& dayName, const juce::String& line);
    void writeSecond (const SecondRow& row);
    void writeAlarms (const std::vector<AlarmChange>& changes, size_t from);
    void writeGap (juce::int64 startMs, juce::int64 endMs, const juce::String& reason);
    daytables::PeriodRecord record (const Period& period, const char* status) const;
    void writePeriod (const Period& period, const char* status);
    void follow (Period& period, juce::int64 startMs, const Tenth& tenth, bool writeEnded);
    void followProgramme (juce::int64 startMs, const Tenth& tenth, bool writeEnded);

    const juce::File folder;
    ChannelLayout layout;
    juce::String secondsHeader; // the header the seconds are written under now
    SecondRows seconds;
    TableWriter::Batch batch;   // the lines since the last takeBatch()
    juce::int64 batchFrom = -1; // the log's time they start at
    AlarmWatch alarmWatch;
    Period hour { Period::Kind::hour }, day { Period::Kind::day }, programme { Period::Kind::programme };
    std::optional<DeliveryTarget> target;
    std::optional<Schedule> schedule;
    std::optional<SecondRow> lastSecond; // the last written
    juce::String dayFolder;              // the name of the day period's folder
    juce::int64 lastStart = -1, lastEnd = -1; // the last tenth logged, by this run or, resumed, an earlier one
    juce::int64 savedUntil = -1;              // the end of the last tenth in the checkpoint
    static constexpr size_t windowTenths = 30; // 3 s: the windows of the second under way
    std::deque<std::pair<juce::int64, Tenth>> lastTenths;
    juce::String endedBecause;           // why the earlier run ended, when it said
    juce::StringArray earlierDays;       // see takeEarlierDays()
    // Counted since this run started, for monitoring.
    std::array<juce::int64, alarmCount> alarmsRaised {};
    std::map<juce::String, juce::int64> gapsByReason;
    juce::int64 xruns = 0, secondsWritten = 0;
    std::deque<FeedNow::Second> recent; // the last FeedNow::recentSeconds seconds written

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FeedLog)
};
