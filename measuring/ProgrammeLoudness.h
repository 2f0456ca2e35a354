#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include "ChannelLayout.h"
#include "EventLimits.h"
#include "EventList.h"
#include "ProgrammeEvent.h"
#include "SampleEvents.h"
#include "SampleQueueThread.h"

#include <array>
#include <memory>
#include <optional>
#include <vector>

class StepEnergies;

/** Samples that are not numbers (NaN) or infinite, in one channel. The standard's library
    stops accumulating at the first of them, so they are counted here and measured as silence
    instead, as the meter reads them: a file holding any is damaged, whatever its figures say. */
struct NonFiniteSamples
{
    juce::int64 count = 0;
    juce::int64 firstSample = -1; // the index of the first, per channel; -1 when there is none
};

/** One channel's own levels, without weighting: what a dead, clipped or hot channel of a
    surround mix shows. Levels of silence are -infinity. */
struct ChannelFigures
{
    double truePeakDbtp = 0.0;
    double samplePeakDbfs = 0.0;
    double rmsDb = 0.0; // of its finite samples, the non-finite counted as 0
    juce::int64 clippedSamples = 0;
    bool silent = false; // every sample below the silence threshold
};

/** A programme's loudness by the standards, as the reference library (libebur128) measures
    it: ITU-R BS.1770-4 gated integrated loudness, EBU Tech 3342 loudness range, maximum
    momentary and short-term loudness (EBU Tech 3341: full windows, wherever they fall), true
    and sample peaks. The loudness by StepEnergies and the library's gates (or by the library
    itself, where 10 ms is no whole number of samples or when asked), the true peak by
    TruePeakMeter: the library's figures, faster. These
    are not the meter's readings, which use the plug-in's own K-weighting as its editor shows
    them; the report keeps the two apart. Levels of silence are -infinity. */
struct ProgrammeFigures
{
    double integratedLufs = 0.0;
    double loudnessRangeLu = 0.0;
    double maxMomentaryLufs = 0.0;
    double maxShortTermLufs = 0.0;
    double truePeakDbtp = 0.0;      // the highest of the channels, 4 times oversampled
    double samplePeakDbfs = 0.0;    // the highest sample of any channel
    juce::int64 clippedSamples = 0; // finite samples at or beyond full scale, all channels counted
    double peakToLoudnessDb = 0.0;  // true peak minus integrated loudness (PLR)
    bool dualMono = false;          // a mono programme measured as if on both channels
    // Where the maxima lie, in samples from the start (per channel); -1 where there is none.
    // The earliest where two are equal.
    juce::int64 maxMomentaryStart = -1;      // the first sample of the loudest 400 ms window
    juce::int64 maxShortTermStart = -1;      // the first sample of the loudest 3 s window
    juce::int64 truePeakAt = -1;             // the start of the 10 ms step in which the library found it
    juce::int64 samplePeakAt = -1;           // the sample itself
    std::vector<NonFiniteSamples> nonFinite; // per channel
    std::vector<ChannelFigures> channels;    // per channel, in the programme's order
    // Without weighting, every channel's samples together (see SampleEvents).
    double rmsDb = 0.0;
    double noiseFloorDb = 0.0;
    // The events by the limits the measurement was given, in the order they start, and the
    // ceiling above which a true peak was an over (it may depend on the integrated loudness).
    std::vector<ProgrammeEvent> events;                                // at most EventList::maxListed of each kind
    std::array<juce::int64, ProgrammeEvent::kindCount> eventCounts {}; // every one, by kind
    EventLimits limits;
    double overCeilingDbtp = 0.0;
    juce::int64 leadingSilence = 0; // samples per channel; the whole programme when it is all silence
    juce::int64 trailingSilence = 0;

    /** All non-finite samples of all channels. */
    juce::int64 nonFiniteCount() const noexcept;
};

/** Measures a programme added block by block. On threads, add() only copies the block into a
    bounded queue: a thread of its own measures the samples themselves (peaks, clipping, the
    events) and feeds, through bounded queues again, the loudness and each channel's true
    peak, which run on threads of their own. Without, everything runs in add(), for a caller
    that already keeps every core busy. */
class ProgrammeLoudness
{
public:
    /** A mono programme counts as one channel, as BS.1770 weighs it, unless dualMono: then
        as the same signal on both channels (3.01 LU louder), as platforms that play mono on
        both speakers measure it. dualMono has no effect on other layouts. The events are found
        by the limits given. */
    ProgrammeLoudness (int numChannels, double sampleRate, bool onThreads = true, bool dualMono = false, const EventLimits& limits = {});
    ~ProgrammeLoudness();

    /** Where each channel plays, for a programme of more than two: the loudness weighs each as
        BS.1770 does (an LFE left out; its peaks still count). Before the first add(). Without
        it, a channel plays where the library places it by its number. A mono programme
        measured as dualMono stays so. */
    void setLayout (const ChannelLayout& layout);

    /** Measures the loudness by the reference library itself rather than by the faster
        StepEnergies, which gives its figures: for comparing the two. Before the first add(). */
    void measureByLibrary();

    /** Adds the next numSamples of the programme from the buffer's first channels. */
    void add (const juce::AudioBuffer<float>& buffer, int numSamples);

    /** Ends the measurement and returns the figures of everything added; later calls
        return the same. */
    ProgrammeFigures figures();

private:
    void measureHanded (const float* interleaved, size_t count);                // on the front thread
    void measureBlock (const juce::AudioBuffer<float>& buffer, int numSamples); // there, or in add()
    void takeInMeasurable (const juce::AudioBuffer<float>& buffer, int numSamples);
    void measureLoudness (const float* interleaved, size_t numFrames);            // on the loudness thread
    void startLoudness();                                                         // on the loudness thread, or in figures()
    struct Library;                                                               // one of the library's measuring states
    struct PeakChannel;                                                           // a channel's true peak and where it lies
    struct OverRun;                                                               // steps over a ceiling on one channel
    struct OverTracker;                                                           // a channel's runs over one ceiling
    struct OverEvents;                                                            // all channels' overs of one ceiling
    void measurePeaks (PeakChannel& channel, const float* samples, size_t count); // on the channel's peak thread
    void mergeOvers (bool all);                                                   // on the measuring thread
    void takeWindowMaxima();
    void takeReadySteps();
    void takeStep (double meanSquare);
    void takeWindowsEndingHere(); // the windows that end where the measuring stands
    void keepIfLouder (double lufs, juce::int64 windowLength, double& maximum, juce::int64& start) const noexcept;
    void keepShortTermOver (double lufs, juce::int64 windowLength);
    void addEvents (ProgrammeFigures& figures);
    void addTruePeakOvers (EventList& list, double ceilingDbtp);
    void addShortTermOvers (EventList& list);

    std::unique_ptr<Library> loudness;                       // K-weighted by the library: integrated, range, windows
    std::unique_ptr<StepEnergies> fast;                      // or by steps, the library's figures faster
    std::vector<std::unique_ptr<PeakChannel>> peaks;         // per channel
    std::vector<SampleQueueThread::Consumer> consumers;      // the loudness's, then each channel's peak
    std::vector<std::unique_ptr<SampleQueueThread>> threads; // one per consumer, or none
    std::unique_ptr<SampleQueueThread> front;                // on threads: what add() hands the blocks to
    std::vector<float> handed;                               // touched only by add(): a block, interleaved
    juce::AudioBuffer<float> block;                          // touched only by the front thread: a handed block

    const int channels;
    const bool monoOnBoth; // dualMono on a mono programme
    const EventLimits limits;
    const juce::int64 samplesIn100ms; // as the library rounds them
    const bool stepsAreExact;         // the windows are whole numbers of 10 ms steps
    const juce::int64 step;           // samples between two readings of the windows, at most 10 ms
    const double rate;
    std::vector<int> libraryChannels; // where the library places each channel; set before the first add()
    bool byLibrary = false;           // set before the first add()

    // Touched only by the thread that measures the blocks: the front thread, else add()'s.
    juce::AudioBuffer<float> measurable; // a block with its non-finite samples as 0
    std::vector<float> frames;           // the same, interleaved, as the library takes it
    juce::int64 taken = 0;               // samples added so far, per channel
    juce::int64 clipped = 0;
    std::vector<NonFiniteSamples> nonFinite;
    float samplePeak = 0.0f; // the highest magnitude so far, and where it first occurred
    juce::int64 samplePeakAt = -1;
    std::vector<float> channelPeaks;         // the highest magnitude of each channel
    std::vector<double> channelEnergies;     // each channel's sum of squares
    std::vector<juce::int64> channelClipped; // each channel's samples at full scale
    SampleEvents sampleEvents;
    std::vector<double> ceilings;       // dBTP: the ceilings whose overs are followed
    std::vector<OverEvents> overEvents; // per ceiling
    std::vector<OverRun> runsToMerge;   // reused by mergeOvers()

    // Touched only by the loudness thread until figures() has ended it.
    bool started = false;             // the loudness's measuring state is made
    juce::int64 measured = 0;         // samples whose windows are read, per channel
    juce::int64 fed = 0;              // samples given to the steps, per channel
    std::vector<double> readySteps;   // the steps' mean squares, as they come
    std::vector<double> blocks;       // without the library: the gating blocks at or above its absolute gate
    std::vector<double> rangeWindows; // and the 3 s windows for the loudness range
    std::vector<double> stepEnergies; // mean squares of the last short-term window's steps, a ring
    double maxMomentary;
    double maxShortTerm;
    juce::int64 maxMomentaryStart = -1;
    juce::int64 maxShortTermStart = -1;
    // Short-term windows louder than the limit, as events: the one still growing, the start of
    // the latest window over, and those that have ended.
    std::optional<ProgrammeEvent> loudOpen;
    juce::int64 previousLoudStart = -1;
    EventList loudOvers;

    std::unique_ptr<ProgrammeFigures> finished;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ProgrammeLoudness)
};
