/*
 * Judges each tenth of analysed audio against the settings' thresholds and turns the results into
 * raise and clear events appended to the caller's list. add() measures the tenth and hands one
 * condition per signal alarm to follow(), which makes it persist before raising and stay away
 * before clearing. set() takes conditions decided elsewhere and switches at once. Both paths share
 * one state slot per alarm, indexed by the enum. Durations are differences between the times
 * passed in, not counts of calls, so tenths must arrive in time order.
 */
#include "AlarmWatch.h"

#include "GatedHistogram.h"

#include <cmath>

namespace
{
constexpr juce::int64 tenthMs = Tenth::lengthMs;
constexpr int shortTermTenths = 30;

juce::int64 msOf (double seconds) noexcept
{
    // Rounded because a product just under a whole millisecond would lose one if truncated.
    return static_cast<juce::int64> (std::llround (seconds * 1000.0));
}

double rmsDbOf (double meanSquare) noexcept
{
    // Digital silence has no logarithm; minus infinity keeps it below any finite threshold.
    return meanSquare > 0.0 ? 10.0 * std::log10 (meanSquare) : -std::numeric_limits<double>::infinity();
}
} // namespace

const char* alarmName (Alarm alarm) noexcept
{
    switch (alarm)
    {
        case Alarm::silence:
            return "silence";
        case Alarm::channelSilent:
            return "channel_silent";
        case Alarm::loud:
            return "loud";
        case Alarm::truePeak:
            return "true_peak";
        case Alarm::phase:
            return "phase";
        case Alarm::nonFinite:
            return "non_finite";
        case Alarm::inputLost:
            return "input_lost";
        case Alarm::diskFull:
            return "disk_full";
    }
    return "";
}

AlarmWatch::AlarmWatch (const AlarmSettings& alarmSettings)
    : settings (alarmSettings)
{
}

juce::int64 AlarmWatch::holdMs (Alarm alarm) const noexcept
{
    switch (alarm)
    {
        case Alarm::silence:
        case Alarm::channelSilent:
            return msOf (settings.silenceSeconds);
        case Alarm::loud:
            return msOf (settings.loudSeconds);
        case Alarm::phase:
            return msOf (settings.phaseSeconds);
        case Alarm::inputLost:
            return msOf (settings.inputLostSeconds);
        case Alarm::truePeak:
        case Alarm::nonFinite:
        case Alarm::diskFull:
            // Zero raises the alarm in the very tenth where the condition first holds.
            return 0;
    }
    return 0;
}

// The hold time is counted from the start of the first tenth that meets the condition to the end
// of the current one. With a 2 s hold and a condition met from 5000 ms, the alarm rises with the
// first tenth ending at 7000 ms or later, and reports 5000 as its beginning. One tenth without the
// condition before that restarts the count.
void AlarmWatch::follow (Alarm alarm, bool holds, double value, bool higherIsWorse, juce::int64 startMs, juce::int64 endMs, std::vector<AlarmChange>& changes, const juce::String& channel)
{
    auto& s = states[static_cast<size_t> (alarm)];
    if (holds)
    {
        if (s.holdsSince < 0)
        {
            // A raised alarm whose condition returns before it clears is still the same alarm, so
            // its worst value carries on.
            s.holdsSince = startMs;
            if (! s.raised)
                s.extreme = value;
        }
        // A return of the condition cancels a clearing under way; the whole clear time must then
        // pass again.
        s.goneSince = -1;
        s.extreme = higherIsWorse ? juce::jmax (s.extreme, value) : juce::jmin (s.extreme, value);
        if (! s.raised)
            s.channel = channel; // as it stands when raised, and cleared under the same name
        if (! s.raised && endMs - s.holdsSince >= holdMs (alarm))
        {
            s.raised = true;
            s.raisedSince = s.holdsSince;
            changes.push_back ({ alarm, true, endMs, s.holdsSince, s.extreme, s.channel });
        }
        return;
    }
    s.holdsSince = -1;
    if (! s.raised)
        return;
    if (s.goneSince < 0)
        s.goneSince = startMs;
    if (endMs - s.goneSince >= msOf (settings.clearSeconds))
    {
        s.raised = false;
        s.raisedSince = -1;
        // The clear event carries the time the condition went away, and the worst value since the
        // alarm's beginning.
        changes.push_back ({ alarm, false, endMs, s.goneSince, s.extreme, s.channel });
        s.goneSince = -1;
    }
}

void AlarmWatch::add (juce::int64 startMs, const Tenth& tenth, const ChannelLayout& layout, std::vector<AlarmChange>& changes)
{
    const auto endMs = startMs + tenthMs;
    const int channels = layout.size();
    // Added before the short-term mean is read below, so that mean includes this tenth.
    tenths.add (tenth.energy);

    const auto rmsOf = [&] (int ch) { return rmsDbOf (tenth.meanSquare[static_cast<size_t> (ch)]); };
    double loudestRms = -std::numeric_limits<double>::infinity();
    double truePeak = 0.0;
    for (int ch = 0; ch < channels; ++ch)
    {
        loudestRms = juce::jmax (loudestRms, rmsOf (ch));
        truePeak = juce::jmax (truePeak, tenth.truePeak[static_cast<size_t> (ch)]);
    }
    // The loudest channel decides, LFE included, so sound in one channel is enough to prevent this
    // alarm.
    follow (Alarm::silence, loudestRms < settings.silenceBelowDbfs, loudestRms, false, startMs, endMs, changes);

    // A channel silent while another plays. An LFE carries nothing for long stretches of most
    // programmes: it is left out, as the loudness leaves it out.
    double quietestRms = std::numeric_limits<double>::infinity(), loudestPlaying = -std::numeric_limits<double>::infinity();
    juce::StringArray silent;
    for (int ch = 0; ch < channels; ++ch)
    {
        if (layout[ch].lfe)
            continue;
        const auto rms = rmsOf (ch);
        quietestRms = juce::jmin (quietestRms, rms);
        loudestPlaying = juce::jmax (loudestPlaying, rms);
        if (rms < settings.silenceBelowDbfs)
            silent.add (layout[ch].name);
    }
    // The two thresholds differ in purpose: a channel between them counts neither as silent nor as
    // playing. When all channels are silent nothing is playing, so this condition fails and the
    // silence alarm covers it.
    follow (Alarm::channelSilent, channels >= 2 && quietestRms < settings.silenceBelowDbfs && loudestPlaying >= settings.playingAboveDbfs, quietestRms, false, startMs, endMs, changes, silent.joinIntoString (","));

    const auto shortTerm = tenths.meanOfLast (shortTermTenths);
    // Without a short-term mean, minus infinity keeps the loud condition false.
    const auto shortTermLufs = shortTerm.has_value() ? energy::toLufs (*shortTerm) : -std::numeric_limits<double>::infinity();
    follow (Alarm::loud, shortTermLufs > settings.loudAboveLufs, shortTermLufs, true, startMs, endMs, changes);

    const auto truePeakDbtp = energy::peakDb (truePeak);
    follow (Alarm::truePeak, truePeakDbtp > settings.truePeakAboveDbtp, truePeakDbtp, true, startMs, endMs, changes);

    // The front pair's phase, and a larger layout's surround pair's; a tenth that is silence
    // in a channel of a pair has no correlation to speak of.
    double lowest = 0.0;
    juce::String outOfPhase;
    const auto pairPhase = [&] (const std::array<int, 2>& pair, const blockanalysis::CorrelationSums& sums) {
        // Leaving the pair out counts as not out of phase, so silence lets a raised phase alarm
        // clear.
        if (juce::jmin (rmsOf (pair[0]), rmsOf (pair[1])) < settings.silenceBelowDbfs)
            return;
        const auto correlation = static_cast<double> (blockanalysis::correlationTarget (sums));
        // The empty name marks that no pair has been taken yet. With a limit of 0.2, a correlation
        // of 0.1 must count although it is not below the initial 0.0.
        if (correlation < settings.phaseBelow && (outOfPhase.isEmpty() || correlation < lowest))
        {
            lowest = correlation;
            outOfPhase = channels > 2 ? juce::String (layout[pair[0]].name) + "," + layout[pair[1]].name : juce::String ("L,R");
        }
    };
    if (channels >= 2)
        pairPhase (layout.frontPair(), tenth.correlation);
    if (const auto surrounds = layout.surroundPair(); channels > 2 && surrounds.has_value())
        pairPhase (*surrounds, tenth.surroundCorrelation);
    follow (Alarm::phase, outOfPhase.isNotEmpty(), lowest, false, startMs, endMs, changes, outOfPhase);

    follow (Alarm::nonFinite, tenth.nonFinite > 0, static_cast<double> (tenth.nonFinite), true, startMs, endMs, changes);
}

// Neither holdMs() nor the clear time is applied here. Repeating the current state adds no event,
// and while raised only lifts the extreme, so higher values are taken as worse.
void AlarmWatch::set (Alarm alarm, bool holds, juce::int64 nowMs, juce::int64 sinceMs, double value, std::vector<AlarmChange>& changes)
{
    auto& s = states[static_cast<size_t> (alarm)];
    if (holds == s.raised)
    {
        if (holds)
            s.extreme = juce::jmax (s.extreme, value);
        return;
    }
    s.raised = holds;
    s.raisedSince = holds ? sinceMs : -1;
    s.extreme = value;
    changes.push_back ({ alarm, holds, nowMs, sinceMs, value, {} });
}
