#pragma once

#include "hosting/RenderSession.h"
#include "measuring/DeliveryTarget.h"

#include <array>
#include <optional>
#include <vector>

/** What one run measured and decided: the record a run's JSON line carries, and the one that
    a batch's table, its exit status, its index and the report page read, so that no reader
    recomputes a verdict or finds a figure by a key of its own. Levels in LUFS, dBFS or dBTP,
    -infinity for silence; times in seconds from the start, -1 where there is none. RunJson
    writes it and reads it back. */
struct RunRecord
{
    juce::String file; // the path given, "-" or "demo"
    double sampleRate = 0.0;
    int channels = 0;
    juce::int64 samples = 0; // per channel
    double durationSeconds = 0.0;

    /** The programme by ITU-R BS.1770 and EBU R128 (ProgrammeFigures, in seconds). */
    struct Standard
    {
        bool dualMono = false;
        double integratedLufs = 0.0;
        double loudnessRangeLu = 0.0;
        double maxMomentaryLufs = 0.0;
        double maxMomentaryStart = -1.0; // where the loudest 400 ms begin
        double maxShortTermLufs = 0.0;
        double maxShortTermStart = -1.0; // where the loudest 3 s begin
        double truePeakDbtp = 0.0;
        double truePeakTime = -1.0; // the start of the 10 ms that holds it
        double samplePeakDbfs = 0.0;
        double samplePeakTime = -1.0;
        juce::int64 clippedSamples = 0;
        juce::int64 nonFiniteSamples = 0;
        struct NonFinite
        {
            juce::int64 count = 0;
            double first = -1.0;
        };
        std::vector<NonFinite> nonFinite; // per channel
        double plrDb = 0.0;
        double rmsDb = 0.0;
        double noiseFloorDb = 0.0;
        double leadingSilence = 0.0;
        double trailingSilence = 0.0;
    };
    Standard standard;

    /** Where the channels play, and each one's own levels (ChannelFigures). */
    struct Channel
    {
        juce::String name;   // "Ls"
        juce::String label;  // BS.2051's "M+110"
        double weight = 1.0; // in the loudness's sum: 1.41, 1.0, 0 for an LFE
        double truePeakDbtp = 0.0;
        double samplePeakDbfs = 0.0;
        double rmsDb = 0.0;
        juce::int64 clippedSamples = 0;
        bool silent = false;
    };
    juce::String layout; // "5.1", the channels' names for an order given without a layout's name
    std::vector<Channel> channelFigures;
    std::array<int, 2> pluginChannels { 0, 1 }; // the channels the plug-in was given, from 0
    int pluginChannelCount = 0;                 // 1 or 2

    /** The stereo downmix's figures (--downmix), and whether it would meet the target's loudness
        and true peak as stereo. The verdict stays the surround programme's. */
    struct Downmix
    {
        double integratedLufs = 0.0;
        double loudnessRangeLu = 0.0;
        double maxMomentaryLufs = 0.0;
        double maxShortTermLufs = 0.0;
        double truePeakDbtp = 0.0;
        double samplePeakDbfs = 0.0;
        std::optional<bool> meetsTarget; // none without a target
    };
    std::optional<Downmix> downmix;

    /** What the events were found by. */
    struct Limits
    {
        double silenceThresholdDbfs = 0.0;
        double minSilenceSeconds = 0.0;
        double truePeakCeilingDbtp = 0.0; // the one that held for this programme's loudness
        std::optional<double> maxShortTermLufs;
    };
    Limits eventLimits;

    struct Event
    {
        ProgrammeEvent::Kind kind = ProgrammeEvent::Kind::clipRun;
        double start = 0.0;
        double end = 0.0;
        double extreme = 0.0;           // in the kind's unit (ProgrammeEvent::unitOf)
        juce::int64 clippedSamples = 0; // a clip's samples at full scale, all channels; else 0
        ProgrammeEvent::Severity severity = ProgrammeEvent::Severity::warning;
        int channel = -1; // a channel's silence: the channel, from 0; else -1
    };
    std::vector<Event> events;                                         // the listed ones, in the order they start
    std::array<juce::int64, ProgrammeEvent::kindCount> eventCounts {}; // every one, by kind

    /** The meter's own readings, with the plug-in's K-weighting, as its editor shows them. */
    struct Meter
    {
        double maxMomentaryLufs = 0.0; // over full windows: silence when the audio is shorter
        double maxShortTermLufs = 0.0;
        double finalMomentaryLufs = 0.0;
        double finalShortTermLufs = 0.0;
        double maxPeakLeftDbfs = 0.0;
        double maxPeakRightDbfs = 0.0;
        bool correlationSettled = false;
        double correlationMin = 0.0; // 0 when not settled
        double correlationMax = 0.0;
    };
    Meter meter;

    bool bitIdentical = true;
    juce::int64 differingSamples = 0;

    /** The target and its verdict, with the criterion that decided it. */
    struct Judged
    {
        DeliveryTarget target;
        DeliveryTarget::Verdict verdict;
    };
    std::optional<Judged> target;

    /** Whether the run passes: the audio came through unchanged and met the target, if any. */
    bool passes() const noexcept { return bitIdentical && (! target.has_value() || target->verdict.passes()); }

    /** The record of a run of a source at that rate, with that many channels, against the
        target if one was given. */
    static RunRecord of (const juce::String& file, double sampleRate, int channels, const RenderSummary& summary, const std::optional<DeliveryTarget>& target);
};
