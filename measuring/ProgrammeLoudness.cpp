#include "ProgrammeLoudness.h"

#include "Gating.h"
#include "SampleQueueThread.h"
#include "SampleScan.h"
#include "StepEnergies.h"
#include "TruePeakMeter.h"

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <mutex>
#include <optional>

namespace
{
constexpr double silence = -std::numeric_limits<double>::infinity();

double decibels (double linear) { return linear > 0.0 ? 20.0 * std::log10 (linear) : silence; }

// BS.1770's loudness of a weighted mean square (as the library rounds it), and back.
constexpr double loudnessOffset = -0.691;
using gating::lufsOf;
double meanSquareOf (double lufs) { return std::isfinite (lufs) ? std::pow (10.0, (lufs - loudnessOffset) / 10.0) : 0.0; }

// The windows in 100 ms, and the step at which they are read: EBU Tech 3341 asks for the
// maxima whatever the alignment, and a step of 10 ms keeps a 400 ms burst within 0.01 LU.
constexpr juce::int64 momentaryHundreds = 4, shortTermHundreds = 30;
constexpr int stepMs = 10;
constexpr int stepsPerHundred = 100 / stepMs;
constexpr juce::int64 momentarySteps = momentaryHundreds * stepsPerHundred;
constexpr juce::int64 shortTermSteps = shortTermHundreds * stepsPerHundred;
// The library's gating blocks for the integrated loudness end every 100 ms; its 3 s windows
// for the loudness range every second.
constexpr juce::int64 rangeEverySteps = 10 * stepsPerHundred;

/** The library's weight of a channel it is told plays at a position, as it sums the channels. */
double libraryWeight (int libraryChannel)
{
    switch (libraryChannel)
    {
        case EBUR128_UNUSED:
            return 0.0;
        case EBUR128_Mp110:
        case EBUR128_Mm110:
        case EBUR128_Mp060:
        case EBUR128_Mm060:
        case EBUR128_Mp090:
        case EBUR128_Mm090:
            return 1.41;
        case EBUR128_DUAL_MONO:
            return 2.0;
        default:
            return 1.0;
    }
}

/** Where the library places channels by their number when it is told nothing. */
std::vector<int> libraryChannelsFor (int channels)
{
    if (channels == 4)
        return { EBUR128_LEFT, EBUR128_RIGHT, EBUR128_LEFT_SURROUND, EBUR128_RIGHT_SURROUND };
    if (channels == 5)
        return { EBUR128_LEFT, EBUR128_RIGHT, EBUR128_CENTER, EBUR128_LEFT_SURROUND, EBUR128_RIGHT_SURROUND };
    constexpr int byNumber[] = { EBUR128_LEFT, EBUR128_RIGHT, EBUR128_CENTER, EBUR128_UNUSED, EBUR128_LEFT_SURROUND, EBUR128_RIGHT_SURROUND };
    std::vector<int> map;
    for (int ch = 0; ch < channels; ++ch)
        map.push_back (ch < 6 ? byNumber[ch] : EBUR128_UNUSED);
    return map;
}
} // namespace

juce::int64 ProgrammeFigures::nonFiniteCount() const noexcept
{
    juce::int64 total = 0;
    for (const auto& channel : nonFinite)
        total += channel.count;
    return total;
}

struct ProgrammeLoudness::Library
{
    ebur128_state* state = nullptr;

    Library (int numChannels, double sampleRate, int mode)
        : state (ebur128_init (static_cast<unsigned int> (numChannels), static_cast<unsigned long> (std::lround (sampleRate)), mode))
    {
        jassert (state != nullptr);
    }

    ~Library()
    {
        if (state != nullptr)
            ebur128_destroy (&state);
    }
};

/** A span of 10 ms steps over a ceiling, and the highest true peak in it. */
struct ProgrammeLoudness::OverRun
{
    juce::int64 start = 0, end = 0; // samples; end is the first sample after the last step
    double peak = 0.0;              // linear
};

/** One channel's overs of one ceiling, found on the channel's peak thread as runs of steps and
    handed to the measuring thread, which merges the channels' runs into events as soon as no
    channel can still report an earlier one. Memory thus holds the runs in flight and the
    events listed, however long the programme. */
struct ProgrammeLoudness::OverTracker
{
    double above = 0.0;          // the ceiling, linear
    std::optional<OverRun> open; // on the peak thread only
    std::mutex lock;             // guards closed
    std::deque<OverRun> closed;  // in order of start, until the measuring thread takes them
    // Nothing this channel reports from now on starts before this sample: the open run's
    // start, else the step under way. Written by the peak thread, read by the measuring thread.
    std::atomic<juce::int64> settled { 0 };

    void addStep (juce::int64 stepStart, juce::int64 stepEnd, double peak)
    {
        if (peak > above)
        {
            if (open.has_value() && stepStart <= open->end)
            {
                open->end = juce::jmax (open->end, stepEnd);
                open->peak = juce::jmax (open->peak, peak);
            }
            else
            {
                close();
                open = OverRun { stepStart, stepEnd, peak };
            }
        }
        else if (open.has_value() && stepStart >= open->end)
        {
            close();
        }
        settled.store (open.has_value() ? open->start : stepStart, std::memory_order_release);
    }

    void close()
    {
        if (! open.has_value())
            return;
        const std::scoped_lock hold (lock);
        closed.push_back (*open);
        open.reset();
    }
};

/** Every channel's overs of one ceiling merged into events: a step over on any channel is
    over, and steps that follow each other make one event. On the measuring thread. */
struct ProgrammeLoudness::OverEvents
{
    std::optional<ProgrammeEvent> open;
    EventList list;

    void add (const OverRun& run)
    {
        const auto peak = decibels (run.peak);
        if (open.has_value() && run.start <= open->end)
        {
            open->end = juce::jmax (open->end, run.end);
            open->extreme = juce::jmax (open->extreme, peak);
            return;
        }
        closeOpen();
        open = ProgrammeEvent { ProgrammeEvent::Kind::truePeakOver, run.start, run.end, peak };
    }

    void closeOpen()
    {
        if (open.has_value())
            list.add (*open);
        open.reset();
    }
};

struct ProgrammeLoudness::PeakChannel
{
    TruePeakMeter meter;
    juce::int64 fed = 0;            // samples given so far
    double highestPeak = 0.0;       // linear
    juce::int64 highestPeakAt = -1; // the start of the step it came in
    // A partly fed step (a block that ends inside it) and its peak so far.
    juce::int64 stepStart = -1;
    double stepPeak = 0.0;
    std::vector<std::unique_ptr<OverTracker>> overs; // one per ceiling an over can have

    explicit PeakChannel (double sampleRate)
        : meter (sampleRate)
    {
    }
};

ProgrammeLoudness::ProgrammeLoudness (int numChannels, double sampleRate, bool onThreads, bool dualMono, const EventLimits& eventLimits)
    : channels (numChannels)
    , monoOnBoth (dualMono && numChannels == 1)
    , limits (eventLimits)
    , samplesIn100ms ((std::llround (sampleRate) + 5) / 10)
    // Where 10 ms is a whole number of samples, each window is the mean of its steps' mean
    // squares, so the library is asked once per step for 10 ms rather than for 400 ms and
    // 3 s every step. At other rates the library's own windows are read at every step.
    , stepsAreExact (std::llround (sampleRate) % 100 == 0)
    , step (juce::jmax<juce::int64> (1, std::llround (sampleRate) / 100))
    , rate (sampleRate)
    , libraryChannels (libraryChannelsFor (numChannels))
    , nonFinite (static_cast<size_t> (numChannels))
    , channelPeaks (static_cast<size_t> (numChannels), 0.0f)
    , channelEnergies (static_cast<size_t> (numChannels), 0.0)
    , channelClipped (static_cast<size_t> (numChannels), 0)
    , sampleEvents (numChannels, sampleRate, eventLimits)
    , stepEnergies (static_cast<size_t> (shortTermSteps), 0.0)
    , maxMomentary (silence)
    , maxShortTerm (silence)
{
    if (monoOnBoth)
        libraryChannels[0] = EBUR128_DUAL_MONO;
    // Which ceiling holds depends on the integrated loudness, known only at the end: the overs
    // of each are followed.
    ceilings.push_back (limits.truePeakCeilingDbtp);
    if (limits.loudCeilingDbtp != limits.truePeakCeilingDbtp)
        ceilings.push_back (limits.loudCeilingDbtp);
    overEvents.resize (ceilings.size());
    consumers.push_back ([this] (const float* interleaved, size_t count) { measureLoudness (interleaved, count / static_cast<size_t> (channels)); });
    for (int ch = 0; ch < channels; ++ch)
    {
        auto& channel = *peaks.emplace_back (std::make_unique<PeakChannel> (sampleRate));
        for (const auto ceiling : ceilings)
            channel.overs.emplace_back (std::make_unique<OverTracker>())->above = std::pow (10.0, ceiling / 20.0);
        consumers.push_back ([this, &channel] (const float* samples, size_t count) { measurePeaks (channel, samples, count); });
    }

    constexpr size_t framesPerChunk = 32768;
    constexpr size_t framesPerHandedChunk = 8192; // what the measuring of the samples takes at once
    if (onThreads)
    {
        for (size_t i = 0; i < consumers.size(); ++i)
            threads.push_back (std::make_unique<SampleQueueThread> (framesPerChunk * static_cast<size_t> (i == 0 ? channels : 1), consumers[i]));
        front = std::make_unique<SampleQueueThread> (framesPerHandedChunk * static_cast<size_t> (channels),
                                                     [this] (const float* interleaved, size_t count) { measureHanded (interleaved, count); });
    }
}

void ProgrammeLoudness::setLayout (const ChannelLayout& layout)
{
    jassert (layout.size() == channels && taken == 0);
    if (monoOnBoth)
        return;
    for (int ch = 0; ch < juce::jmin (channels, layout.size()); ++ch)
        libraryChannels[static_cast<size_t> (ch)] = layout[ch].libraryChannel;
}

void ProgrammeLoudness::measureByLibrary()
{
    jassert (taken == 0);
    byLibrary = true;
}

void ProgrammeLoudness::startLoudness()
{
    if (started)
        return;
    started = true;
    if (stepsAreExact && ! byLibrary)
    {
        std::vector<double> weights;
        for (const auto channel : libraryChannels)
            weights.push_back (libraryWeight (channel));
        fast = std::make_unique<StepEnergies> (rate, std::move (weights));
        return;
    }
    loudness = std::make_unique<Library> (channels, rate, EBUR128_MODE_I | EBUR128_MODE_LRA);
    if (loudness->state != nullptr)
        for (size_t ch = 0; ch < libraryChannels.size(); ++ch)
            ebur128_set_channel (loudness->state, static_cast<unsigned int> (ch), libraryChannels[ch]);
}

ProgrammeLoudness::~ProgrammeLoudness()
{
    // They end before the states they feed, the one that feeds the others first.
    front.reset();
    threads.clear();
}

void ProgrammeLoudness::add (const juce::AudioBuffer<float>& buffer, int numSamples)
{
    jassert (finished == nullptr);
    if (front == nullptr)
    {
        measureBlock (buffer, numSamples);
        return;
    }
    // The caller's thread (a render's, which also runs the plug-in and its editor) only copies.
    handed.resize (static_cast<size_t> (numSamples * channels));
    for (int ch = 0; ch < channels; ++ch)
    {
        const float* in = buffer.getReadPointer (ch);
        for (int i = 0; i < numSamples; ++i)
            handed[static_cast<size_t> (i * channels + ch)] = in[i];
    }
    front->add (handed.data(), handed.size());
}

void ProgrammeLoudness::measureHanded (const float* interleaved, size_t count)
{
    const auto numSamples = static_cast<int> (count / static_cast<size_t> (channels));
    block.setSize (channels, numSamples, false, false, true);
    for (int ch = 0; ch < channels; ++ch)
    {
        float* out = block.getWritePointer (ch);
        for (int i = 0; i < numSamples; ++i)
            out[i] = interleaved[static_cast<size_t> (i * channels + ch)];
    }
    measureBlock (block, numSamples);
}

void ProgrammeLoudness::measureBlock (const juce::AudioBuffer<float>& buffer, int numSamples)
{
    takeInMeasurable (buffer, numSamples);
    sampleEvents.add (buffer, numSamples);
    const auto feed = [this] (size_t consumer, const float* samples, size_t count) {
        if (threads.empty())
            consumers[consumer](samples, count);
        else
            threads[consumer]->add (samples, count);
    };
    feed (0, frames.data(), frames.size());
    for (int ch = 0; ch < channels; ++ch)
        feed (static_cast<size_t> (ch + 1), measurable.getReadPointer (ch), static_cast<size_t> (numSamples));
    taken += numSamples;
    mergeOvers (false);
}

void ProgrammeLoudness::takeInMeasurable (const juce::AudioBuffer<float>& buffer, int numSamples)
{
    measurable.setSize (channels, numSamples, false, false, true);
    frames.resize (static_cast<size_t> (numSamples * channels));
    for (int ch = 0; ch < channels; ++ch)
    {
        const float* in = buffer.getReadPointer (ch);
        float* out = measurable.getWritePointer (ch);
        auto& bad = nonFinite[static_cast<size_t> (ch)];
        float peak = channelPeaks[static_cast<size_t> (ch)];
        double energy = channelEnergies[static_cast<size_t> (ch)]; // summed on across blocks: the same whatever their length
        juce::int64 clippedHere = 0;
        const auto scan = samplescan::magnitudes (in, static_cast<size_t> (numSamples), limits.positiveFullScale, limits.negativeFullScale);
        if (scan.allFinite)
        {
            // The figures of the sample-by-sample loop below, the same doubles in the same order.
            std::copy (in, in + numSamples, out);
            for (int i = 0; i < numSamples; ++i)
            {
                energy += static_cast<double> (in[i]) * static_cast<double> (in[i]);
                frames[static_cast<size_t> (i * channels + ch)] = in[i];
            }
            if (scan.anyAtFullScale)
                for (int i = 0; i < numSamples; ++i)
                    clippedHere += limits.isAtFullScale (in[i]) ? 1 : 0;
            peak = juce::jmax (peak, scan.highest);
            // The first of the block's loudest samples, if it is the loudest yet or as loud and earlier.
            if (scan.highest > samplePeak || (scan.highest == samplePeak && scan.highest > 0.0f))
            {
                const auto first = static_cast<juce::int64> (std::find_if (in, in + numSamples, [&] (float x) { return std::abs (x) == scan.highest; }) - in);
                if (scan.highest > samplePeak || taken + first < samplePeakAt)
                {
                    samplePeak = scan.highest;
                    samplePeakAt = taken + first;
                }
            }
        }
        else
            for (int i = 0; i < numSamples; ++i)
            {
                float x = in[i];
                if (! std::isfinite (x))
                {
                    if (bad.count++ == 0)
                        bad.firstSample = taken + i;
                    x = 0.0f;
                }
                const float magnitude = std::abs (x);
                clippedHere += limits.isAtFullScale (x) ? 1 : 0;
                peak = juce::jmax (peak, magnitude);
                energy += static_cast<double> (x) * static_cast<double> (x);
                // Channels are taken one after the other: an equal peak earlier in another channel
                // of the same block still counts as the first.
                if (magnitude > samplePeak || (magnitude == samplePeak && magnitude > 0.0f && taken + i < samplePeakAt))
                {
                    samplePeak = magnitude;
                    samplePeakAt = taken + i;
                }
                out[i] = x;
                frames[static_cast<size_t> (i * channels + ch)] = x;
            }
        clipped += clippedHere;
        channelClipped[static_cast<size_t> (ch)] += clippedHere;
        channelPeaks[static_cast<size_t> (ch)] = peak;
        channelEnergies[static_cast<size_t> (ch)] = energy;
    }
}

void ProgrammeLoudness::measureLoudness (const float* interleaved, size_t numFrames)
{
    startLoudness();
    if (fast != nullptr)
    {
        fast->add (interleaved, numFrames, readySteps);
        takeReadySteps();
        fed += static_cast<juce::int64> (numFrames);
        return;
    }
    auto* state = loudness->state;
    if (state == nullptr)
        return;
    // Split at every step of the programme, where the windows are read once they are full.
    for (size_t offset = 0; offset < numFrames;)
    {
        const auto toStep = static_cast<size_t> (step - measured % step);
        const auto n = std::min (toStep, numFrames - offset);
        ebur128_add_frames_float (state, interleaved + offset * static_cast<size_t> (channels), n);
        offset += n;
        measured += static_cast<juce::int64> (n);
        if (measured % step == 0)
            takeWindowMaxima();
    }
}

void ProgrammeLoudness::measurePeaks (PeakChannel& channel, const float* samples, size_t count)
{
    // A step at a time, so that each peak is placed within its step; the oversampling filter's
    // delay of a few samples may move it into the next.
    for (size_t offset = 0; offset < count;)
    {
        const auto n = std::min (static_cast<size_t> (step - channel.fed % step), count - offset);
        const auto peak = channel.meter.process (samples + offset, n);
        const auto stepStart = channel.fed - channel.fed % step;
        if (peak > channel.highestPeak)
        {
            channel.highestPeak = peak;
            channel.highestPeakAt = stepStart;
        }
        // A step given in two calls (at the end of a block) is one step.
        channel.stepPeak = stepStart == channel.stepStart ? juce::jmax (channel.stepPeak, peak) : peak;
        channel.stepStart = stepStart;
        offset += n;
        channel.fed += static_cast<juce::int64> (n);
        if (channel.fed % step == 0)
            for (auto& over : channel.overs)
                over->addStep (stepStart, stepStart + step, channel.stepPeak);
    }
}

void ProgrammeLoudness::mergeOvers (bool all)
{
    for (size_t c = 0; c < ceilings.size(); ++c)
    {
        // The runs no channel can still precede, in order of start.
        auto safe = std::numeric_limits<juce::int64>::max();
        if (! all)
            for (const auto& channel : peaks)
                safe = juce::jmin (safe, channel->overs[c]->settled.load (std::memory_order_acquire));
        runsToMerge.clear();
        for (const auto& channel : peaks)
        {
            auto& tracker = *channel->overs[c];
            const std::scoped_lock hold (tracker.lock);
            while (! tracker.closed.empty() && tracker.closed.front().start < safe)
            {
                runsToMerge.push_back (tracker.closed.front());
                tracker.closed.pop_front();
            }
        }
        std::sort (runsToMerge.begin(), runsToMerge.end(), [] (const OverRun& a, const OverRun& b) { return a.start < b.start; });
        for (auto run : runsToMerge)
        {
            run.end = juce::jmin (run.end, taken);
            overEvents[c].add (run);
        }
    }
}

void ProgrammeLoudness::takeWindowMaxima()
{
    if (! stepsAreExact)
    {
        takeWindowsEndingHere();
        return;
    }

    double lufs = silence;
    if (ebur128_loudness_window (loudness->state, stepMs, &lufs) != EBUR128_SUCCESS)
        return;
    takeStep (meanSquareOf (lufs));
}

void ProgrammeLoudness::takeReadySteps()
{
    for (const auto meanSquare : readySteps)
    {
        measured += step;
        takeStep (meanSquare);
    }
    readySteps.clear();
}

void ProgrammeLoudness::takeStep (double meanSquare)
{
    const auto steps = measured / step;
    constexpr auto ringSize = shortTermSteps;
    stepEnergies[static_cast<size_t> ((steps - 1) % ringSize)] = meanSquare;
    const auto meanOfLast = [&] (juce::int64 count) {
        double sum = 0.0;
        for (juce::int64 k = steps - count; k < steps; ++k)
            sum += stepEnergies[static_cast<size_t> (k % ringSize)];
        return sum / static_cast<double> (count);
    };
    if (steps >= momentarySteps)
    {
        const auto momentary = meanOfLast (momentarySteps);
        keepIfLouder (lufsOf (momentary), momentarySteps * step, maxMomentary, maxMomentaryStart);
        // Without the library, its gating blocks and range windows are kept here.
        if (fast != nullptr && steps % stepsPerHundred == 0 && momentary >= gating::absoluteGate())
            blocks.push_back (momentary);
    }
    if (steps >= shortTermSteps)
    {
        const auto shortTermEnergy = meanOfLast (shortTermSteps);
        const auto shortTerm = lufsOf (shortTermEnergy);
        keepIfLouder (shortTerm, shortTermSteps * step, maxShortTerm, maxShortTermStart);
        keepShortTermOver (shortTerm, shortTermSteps * step);
        if (fast != nullptr && (steps - shortTermSteps) % rangeEverySteps == 0 && shortTermEnergy >= gating::absoluteGate())
            rangeWindows.push_back (shortTermEnergy);
    }
}

void ProgrammeLoudness::keepShortTermOver (double lufs, juce::int64 windowLength)
{
    if (! (lufs > limits.maxShortTermLufs))
        return;
    // Windows read one after the other make one event, from the first one's start to the
    // last one's end (this one's, which ends where the measuring is).
    const auto start = juce::jmax<juce::int64> (0, measured - windowLength);
    const bool next = previousLoudStart >= 0 && start - previousLoudStart <= step;
    previousLoudStart = start;
    if (next && loudOpen.has_value())
    {
        loudOpen->end = juce::jmax (loudOpen->end, measured);
        loudOpen->extreme = juce::jmax (loudOpen->extreme, lufs);
        return;
    }
    if (loudOpen.has_value())
        loudOvers.add (*loudOpen);
    loudOpen = ProgrammeEvent { ProgrammeEvent::Kind::shortTermOver, start, measured, lufs };
}

void ProgrammeLoudness::keepIfLouder (double lufs, juce::int64 windowLength, double& maximum, juce::int64& start) const noexcept
{
    if (lufs > maximum)
    {
        maximum = lufs;
        start = juce::jmax<juce::int64> (0, measured - windowLength);
    }
}

void ProgrammeLoudness::takeWindowsEndingHere()
{
    // The loudness of the last 400 ms or 3 s: of the steps' own samples, else the library's.
    const auto lastWindow = [this] (bool momentary, juce::int64 length, double& lufs) {
        if (fast != nullptr)
        {
            lufs = lufsOf (fast->lastWindow (static_cast<size_t> (length)));
            return true;
        }
        return (momentary ? ebur128_loudness_momentary : ebur128_loudness_shortterm) (loudness->state, &lufs) == EBUR128_SUCCESS;
    };
    double lufs = silence;
    const auto momentaryLength = momentaryHundreds * samplesIn100ms, shortTermLength = shortTermHundreds * samplesIn100ms;
    if (measured >= momentaryLength && lastWindow (true, momentaryLength, lufs))
        keepIfLouder (lufs, momentaryLength, maxMomentary, maxMomentaryStart);
    if (measured >= shortTermLength && lastWindow (false, shortTermLength, lufs))
    {
        keepIfLouder (lufs, shortTermLength, maxShortTerm, maxShortTermStart);
        keepShortTermOver (lufs, shortTermLength);
    }
}

ProgrammeFigures ProgrammeLoudness::figures()
{
    if (finished != nullptr)
        return *finished;

    if (front != nullptr)
        front->finish();
    for (auto& thread : threads)
        thread->finish();

    finished = std::make_unique<ProgrammeFigures>();
    auto& f = *finished;
    f.integratedLufs = f.maxMomentaryLufs = f.maxShortTermLufs = f.truePeakDbtp = f.samplePeakDbfs = silence;
    f.clippedSamples = clipped;
    f.dualMono = monoOnBoth;
    f.nonFinite = nonFinite;

    double truePeak = 0.0, value = 0.0;
    for (auto& channel : peaks)
    {
        // The channel whose peak is highest places it; the earlier where two are equal.
        const auto peak = channel->highestPeak;
        if (peak > truePeak || (peak == truePeak && peak > 0.0 && channel->highestPeakAt < f.truePeakAt))
        {
            truePeak = peak;
            f.truePeakAt = channel->highestPeakAt;
        }
    }
    f.truePeakDbtp = decibels (truePeak);
    f.samplePeakDbfs = decibels (samplePeak);
    const auto silentBelow = static_cast<float> (std::pow (10.0, limits.silenceThresholdDbfs / 20.0)); // as the events judge it
    for (int ch = 0; ch < channels; ++ch)
    {
        const auto c = static_cast<size_t> (ch);
        ChannelFigures one;
        one.truePeakDbtp = decibels (peaks[c]->highestPeak);
        one.samplePeakDbfs = decibels (channelPeaks[c]);
        one.rmsDb = taken > 0 && channelEnergies[c] > 0.0 ? 10.0 * std::log10 (channelEnergies[c] / static_cast<double> (taken)) : silence;
        one.clippedSamples = channelClipped[c];
        one.silent = nonFinite[c].count == 0 && channelPeaks[c] < silentBelow;
        f.channels.push_back (one);
    }
    f.samplePeakAt = samplePeakAt;

    startLoudness(); // a programme of no samples is measured as silence
    if (fast != nullptr)
    {
        fast->finish (readySteps);
        takeReadySteps();
        // The windows that end with the programme, when it ends between two steps.
        measured = fed;
        if (measured % step != 0)
            takeWindowsEndingHere();
        f.integratedLufs = gating::integratedLufs (blocks);
        f.loudnessRangeLu = gating::loudnessRangeLu (rangeWindows);
    }
    else if (auto* state = loudness->state; state != nullptr)
    {
        // The windows that end with the programme, when it ends between two steps.
        if (measured % step != 0)
            takeWindowsEndingHere();

        if (ebur128_loudness_global (state, &value) == EBUR128_SUCCESS)
            f.integratedLufs = value;
        if (ebur128_loudness_range (state, &value) == EBUR128_SUCCESS)
            f.loudnessRangeLu = value;
    }
    f.maxMomentaryLufs = maxMomentary;
    f.maxShortTermLufs = maxShortTerm;
    f.maxMomentaryStart = maxMomentaryStart;
    f.maxShortTermStart = maxShortTermStart;
    f.peakToLoudnessDb = std::isfinite (f.integratedLufs) && std::isfinite (f.truePeakDbtp) ? f.truePeakDbtp - f.integratedLufs : 0.0;
    addEvents (f);
    return f;
}

void ProgrammeLoudness::addEvents (ProgrammeFigures& f)
{
    auto found = sampleEvents.finish();
    f.rmsDb = found.rmsDb;
    f.noiseFloorDb = found.noiseFloorDb;
    f.leadingSilence = found.leadingSilence;
    f.trailingSilence = found.trailingSilence;
    f.limits = limits;
    f.overCeilingDbtp = limits.ceilingFor (f.integratedLufs);
    auto& list = found.events;
    addTruePeakOvers (list, f.overCeilingDbtp);
    addShortTermOvers (list);
    // By start; where two start together, in the order of the kinds, so that the list is the
    // same whichever thread finished first.
    std::stable_sort (list.listed.begin(), list.listed.end(), [] (const ProgrammeEvent& a, const ProgrammeEvent& b) {
        return a.start != b.start ? a.start < b.start : a.kind < b.kind;
    });
    f.events = std::move (list.listed);
    f.eventCounts = list.counts;
}

void ProgrammeLoudness::addTruePeakOvers (EventList& list, double ceilingDbtp)
{
    for (auto& channel : peaks)
        for (auto& over : channel->overs)
        {
            if (channel->fed % step != 0 && channel->stepStart >= 0) // the programme ends inside a step
                over->addStep (channel->stepStart, channel->stepStart + step, channel->stepPeak);
            over->close();
        }
    mergeOvers (true);
    for (size_t c = 0; c < ceilings.size(); ++c)
    {
        overEvents[c].closeOpen();
        if (ceilings[c] == ceilingDbtp)
            list.addAll (overEvents[c].list);
    }
}

void ProgrammeLoudness::addShortTermOvers (EventList& list)
{
    if (loudOpen.has_value())
        loudOvers.add (*loudOpen);
    loudOpen.reset();
    list.addAll (loudOvers);
}
