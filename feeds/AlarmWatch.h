#pragma once

#include "FeedMeter.h"
#include "RecentEnergies.h"

#include <array>
#include <limits>
#include <vector>

/** The alarms of a feed, each raised when its condition has held for a hold time and cleared
    when it has been gone for a clear time, so that a pause in speech or a single loud word
    raises nothing. The defaults are those a broadcaster's dead-air and compliance monitors use
    (docs/kiv_log.md gives each and why); the loudness and true-peak limits come from the target. */
struct AlarmSettings
{
    static constexpr double none = std::numeric_limits<double>::infinity();

    double silenceBelowDbfs = -60.0; // every channel's RMS over a tenth below it is silence
    double silenceSeconds = 10.0;    // dead air: silence this long
    double playingAboveDbfs = -40.0; // a channel at or above it plays, for a channel silent alone
    double loudAboveLufs = none;     // short-term loudness above it is loud (none: no alarm)
    double loudSeconds = 30.0;       // for this long
    double truePeakAboveDbtp = none; // a true peak above it raises at once (none: no alarm)
    double phaseBelow = -0.5;        // correlation of a tenth below it is out of phase
    double phaseSeconds = 5.0;       // for this long
    double inputLostSeconds = 5.0;   // no audio for this long, by the wall clock
    double clearSeconds = 5.0;       // a condition gone this long clears its alarm
};

/** What can be raised, in the order a report lists them. */
enum class Alarm
{
    silence,       // dead air
    channelSilent, // a channel silent while another plays (an LFE left out)
    loud,          // short-term loudness above the limit for the hold time
    truePeak,      // a true peak above the ceiling
    phase,         // correlation far negative for the hold time, of the front pair or the surround pair
    nonFinite,     // samples that are not numbers or infinite
    inputLost,     // no audio for a while: a stalled stream, a lost server
    diskFull,      // the log's disk nearly full, or a write refused for want of space
};
constexpr int alarmCount = 8;

/** The alarm's stable name, as the log and the program told of alarms write it: "silence",
    "channel_silent", "loud", "true_peak", "phase", "non_finite", "input_lost", "disk_full". */
const char* alarmName (Alarm alarm) noexcept;

/** An alarm raised or cleared. */
struct AlarmChange
{
    Alarm alarm = Alarm::silence;
    bool raised = false;
    juce::int64 atMs = 0;    // when it was raised or cleared
    juce::int64 sinceMs = 0; // when its condition began (raised) or ended (cleared)
    double value = 0.0;      // the extreme while it held: the loudest level, the lowest correlation...
    juce::String channel;    // what it is of, in a feed of more than one channel: the silent channels ("R", "Ls,Rs"), a pair out of phase ("Ls,Rs"); else empty
};

class AlarmWatch
{
public:
    explicit AlarmWatch (const AlarmSettings& settings);

    /** The tenth of a feed of that layout that started at startMs; appends the alarms it raised
        or cleared. */
    void add (juce::int64 startMs, const Tenth& tenth, const ChannelLayout& layout, std::vector<AlarmChange>& changes);

    /** The audio broke off: the windows start over. */
    void gap() noexcept { tenths.clear(); }

    /** A condition the logger sees outside the audio (input lost, disk full) at nowMs, which
        began (or ended) at sinceMs; appends the change it made, if any. These are raised and
        cleared at once: their hold is the caller's. */
    void set (Alarm alarm, bool holds, juce::int64 nowMs, juce::int64 sinceMs, double value, std::vector<AlarmChange>& changes);

    bool isRaised (Alarm alarm) const noexcept { return states[static_cast<size_t> (alarm)].raised; }

    /** A raised alarm's condition began then (-1 when it is not raised), and its extreme so far. */
    juce::int64 raisedSince (Alarm alarm) const noexcept { return states[static_cast<size_t> (alarm)].raisedSince; }
    double extreme (Alarm alarm) const noexcept { return states[static_cast<size_t> (alarm)].extreme; }

    /** The settings' hold time of an alarm, in ms. */
    juce::int64 holdMs (Alarm alarm) const noexcept;

private:
    struct State
    {
        bool raised = false;
        juce::int64 holdsSince = -1; // the condition has held since then; -1 while it does not
        juce::int64 goneSince = -1;  // it has been gone since then, while raised; -1 otherwise
        double extreme = 0.0;
        juce::int64 raisedSince = -1; // while raised: when its condition began
        juce::String channel;         // what it is of, when raised
    };
    /** Follows one alarm's condition through a tenth from startMs to endMs. `higherIsWorse` says
        which way the value's extreme runs; `channel`, what the condition is of now. */
    void follow (Alarm alarm, bool holds, double value, bool higherIsWorse, juce::int64 startMs, juce::int64 endMs, std::vector<AlarmChange>& changes, const juce::String& channel = {});

    const AlarmSettings settings;
    std::array<State, alarmCount> states {};
    RecentEnergies tenths { 30 }; // for the short-term loudness
};
