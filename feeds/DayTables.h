#pragma once

#include "measuring/ChannelLayout.h"

#include <juce_core/juce_core.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

/** The tables of a day's folder, written and read in one place: their headers, their cells,
    and the rows a reader (the day's report) takes back from them. Levels in the records are
    LUFS and dB as the tables give them; NaN where a cell is empty (silence, or a reading there
    is none of). */
namespace daytables
{
constexpr const char* secondsFile = "seconds.csv";
constexpr const char* periodsFile = "periods.csv";
constexpr const char* periodsJsonFile = "periods.jsonl";
constexpr const char* gapsFile = "gaps.csv";
constexpr const char* alarmsFile = "alarms.csv";

/** seconds.csv's header for a feed of that layout: mono and stereo name the peaks left and
    right (mono's right is empty), a larger layout each channel by its position
    ("true_peak_Ls_dbtp"), its front pair's correlation as correlation_min and its surround
    pair's as correlation_surround_min. */
juce::String secondsHeaderFor (const ChannelLayout& layout);
constexpr const char* periodsHeader = "period,start,end,title,status,measured_s,integrated_lufs,loudness_range_lu,max_momentary_lufs,max_short_term_lufs,"
                                      "true_peak_dbtp,sample_peak_dbfs,non_finite_samples,target,verdict,decided_by";
constexpr const char* gapsHeader = "start,end,length_s,reason";
constexpr const char* alarmsHeader = "time,alarm,state,since,value,unit,channel";

constexpr double none = std::numeric_limits<double>::quiet_NaN();

/** A row of gaps.csv: the feed missing from startMs to endMs (UTC ms), for the reason given. */
juce::String gapLine (juce::int64 startMs, juce::int64 endMs, const juce::String& reason);

/** A number as a cell a spreadsheet reads as one, with that many decimals and no minus sign on
    a value that rounds to zero; empty when it is not finite (silence, none yet). */
juce::String numberCell (double value, int places);

/** The same number in JSON, rounded as the tables give it; null where a cell is empty. */
nlohmann::ordered_json jsonNumber (double value, int places);

/** Text from outside as one cell: quoted when it holds a separator, a quote or a line break,
    and with a leading ' where a spreadsheet would read it as a formula ("=1+1", "'-x"). */
juce::String textCell (const juce::String& text);

/** A line's cells as textCell was given them: quotes undone, the ' before a formula taken off. */
juce::StringArray splitLine (const juce::String& line);

/** An hour's, a day's or a programme's row. */
struct PeriodRecord
{
    juce::String kind; // "hour", "day", "programme"
    juce::int64 startMs = 0;
    juce::int64 endMs = -1; // -1: a programme whose end is not known yet
    juce::String title;     // a programme's
    juce::String status;    // "complete", "stopped"; "so far" for one under way (never written)
    double measuredSeconds = 0.0;
    double integratedLufs = none, loudnessRangeLu = none, maxMomentaryLufs = none, maxShortTermLufs = none;
    double truePeakDbtp = none, samplePeakDbfs = none;
    juce::int64 nonFiniteSamples = 0;
    juce::String target, verdict, decidedBy; // empty without a target

    juce::String csvLine() const;
    /** A row as csvLine wrote it; none when the line is not one. */
    static std::optional<PeriodRecord> fromCsvLine (const juce::String& line);
    /** The same row as one line of JSON: silence and what there is none of as null. */
    std::string jsonLine() const;
};

/** A gap in the feed; a mark (an xrun) is one of no length. */
struct GapRecord
{
    juce::int64 startMs = 0, endMs = 0;
    juce::String reason;
};

/** An alarm raised or cleared. */
struct AlarmRecord
{
    juce::int64 atMs = 0, sinceMs = 0;
    juce::String alarm;
    bool raised = false;
    double value = none;
    juce::String unit;
    juce::String channel; // the channel or pair it is of ("Ls", "Ls,Rs"); empty for the feed's
};

/** A second's readings, as much of them as the day's plot draws. */
struct SecondReading
{
    juce::int64 startMs = 0;
    double momentaryMaxLufs = none, shortTermLufs = none, correlationMin = none;
    double truePeakDbtp = none; // the higher channel's
};

/** What a day's folder holds, for its report; each table read by its header's names, the
    files moved aside under another header first ("alarms.1.csv"). Lines that are not a whole
    row (one a crash tore, say) are skipped. A table holds at most
    `limit` rows, the first; `omitted` counts the rest. */
struct DayRows
{
    std::vector<PeriodRecord> periods; // the last row of each period: a period taken up again after a stop is written again
    std::vector<GapRecord> gaps;
    std::vector<AlarmRecord> alarms;
    size_t omittedPeriods = 0, omittedGaps = 0, omittedAlarms = 0;
};

DayRows readDay (const juce::File& dayFolder, size_t limit);

/** Calls back with each second of the day's seconds.csv in order, one at a time, so that a
    day's 86,400 rows are never held at once. */
void readSeconds (const juce::File& dayFolder, const std::function<void (const SecondReading&)>& take);
} // namespace daytables
