#pragma once

#include "DayFile.h"
#include "PeriodLoudness.h"
#include "SecondRows.h"

/** The log of one feed: takes its tenths of a second with the times they started, and writes
    into each local day's folder under the output folder a row per second (seconds.csv) and a
    row per hour and per day as each ends (periods.csv). The period figures are the standard's,
    over the period's own audio. */
class FeedLog
{
public:
    FeedLog (const juce::File& outputFolder, int numChannels);

    /** The tenth that started at startMs (UTC milliseconds since 1970). Tenths come in order. */
    void add (juce::int64 startMs, const Tenth& tenth);

    /** The feed has ended: the second under way and the periods under way are written, as far
        as they go, and everything is flushed. Returns an empty string, or why writing failed. */
    juce::String finish();

    /** Flushes what was written to the disk: the logger calls it once a second of the wall clock.
        Returns an empty string, or why it failed. */
    juce::String flush();

private:
    /** An hour or a day of the log, and its figures so far. */
    struct Period
    {
        Period (const char* periodKind, bool isHour)
            : kind (periodKind)
            , hourly (isHour)
        {
        }

        const char* kind;       // "hour", "day"
        bool hourly;            // an hour; otherwise a local day
        juce::int64 start = -1; // UTC ms; -1 before the first tenth
        juce::int64 end = -1;
        PeriodLoudness loudness;
        double truePeak = 0.0, samplePeak = 0.0; // linear, the highest of any channel
    };

    void writeSecond (const SecondRow& row);
    void writePeriod (const Period& period);
    void follow (Period& period, juce::int64 startMs, const Tenth& tenth);

    const int channels;
    SecondRows seconds;
    DayFile secondsFile, periodsFile;
    Period hour { "hour", true }, day { "day", false };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FeedLog)
};
