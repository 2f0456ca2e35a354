#pragma once

#include "AlarmWatch.h"

#include <juce_core/juce_core.h>

#include <array>
#include <limits>
#include <map>
#include <string>
#include <vector>

/** The feed now, as the log has it after its last second: the one state that every view of it
    renders (status.json, the network's now.json, metrics and live page). Levels in LUFS and dB:
    -infinity for silence, NaN where there is no reading (yet). A copy, taken once a second, that
    readers share and never change. */
struct FeedNow
{
    static constexpr double none = std::numeric_limits<double>::quiet_NaN();

    juce::String feedName;
    juce::int64 updatedMs = -1;     // the wall clock's time of the copy
    juce::int64 loggedUntilMs = -1; // the end of the last tenth logged
    juce::String day;               // the day folder the log writes into now
    int channels = 0;
    juce::String layout;            // "mono", "stereo", "5.1"...
    juce::StringArray channelNames; // as the views label them: "mono"; "left" and "right"; a larger layout's "L", "Ls"...
    juce::String surroundPair;      // a larger layout's, as "Ls,Rs"; empty for none

    // The last second's readings, and its start (-1 before the first).
    juce::int64 secondMs = -1;
    double momentaryLufs = none, shortTermLufs = none;
    double correlation = none;                        // of the front pair
    double surroundCorrelation = none;                // of the surround pair
    std::vector<double> truePeakDbtp, samplePeakDbfs; // per channel; empty before the first second

    /** A period under way, so far: the hour, the day, the programme. */
    struct Period
    {
        bool open = false; // none is under way (before the first tenth; no programme)
        juce::int64 startMs = -1;
        juce::String title; // a programme's
        double measuredSeconds = 0.0, integratedLufs = none, loudnessRangeLu = none, truePeakDbtp = none;
    };
    enum PeriodKind
    {
        hourPeriod,
        dayPeriod,
        programmePeriod
    };
    std::array<Period, 3> periods;
    static constexpr std::array<const char*, 3> periodNames { "hour", "day", "programme" }; // as the views key them

    std::array<bool, alarmCount> alarmRaised {};
    std::array<juce::int64, alarmCount> alarmSinceMs {}; // a raised alarm's condition began then
    std::array<juce::int64, alarmCount> alarmsRaisedCount {}; // since the logger started

    std::map<juce::String, juce::int64> gapsCount; // by reason, since the logger started (xruns apart)
    juce::int64 xrunCount = 0;
    juce::int64 secondsLogged = 0;
    juce::int64 droppedMs = 0;    // the log's time the writer dropped (a disk that refused it for long)
    juce::int64 backlogBytes = 0; // measured and not yet on the disk

    /** The last minutes, a second each, oldest first: its start (UTC ms), the loudest momentary
        and the short-term reading. */
    struct Second
    {
        juce::int64 startMs;
        double momentaryLufs, shortTermLufs;
    };
    static constexpr size_t recentSeconds = 300;
    std::vector<Second> recent;
};
