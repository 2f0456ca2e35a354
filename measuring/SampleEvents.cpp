#include "SampleEvents.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
constexpr double silenceLevel = -std::numeric_limits<double>::infinity();

double decibels (double linear) { return linear > 0.0 ? 20.0 * std::log10 (linear) : silenceLevel; }
double powerDecibels (double meanSquare) { return meanSquare > 0.0 ? 10.0 * std::log10 (meanSquare) : silenceLevel; }

// The noise floor is the quietest half second, read every 10 ms.
constexpr int stepsPerSecond = 100;
constexpr juce::int64 windowSteps = 50;

// Clipped samples at most 10 ms apart are one event: a signal clipped on every half-wave
// (above 50 Hz) is one event for as long as it clips, not one per half-wave or per sample.
constexpr double clipGapSeconds = 0.01;

// Silence at the start or the end is an event from 10 ms on: a waveform that starts or ends
// on a zero crossing is not one (its length is still reported).
constexpr double shortestEdgeSeconds = 0.01;
} // namespace

SampleEvents::SampleEvents (int numChannels, double sampleRate, const EventLimits& eventLimits)
    : channels (numChannels)
    , silenceBelow (static_cast<float> (std::pow (10.0, eventLimits.silenceThresholdDbfs / 20.0)))
    , minSilence (std::llround (juce::jmax (0.0, eventLimits.minSilenceSeconds) * sampleRate))
    , shortestEdge (std::llround (shortestEdgeSeconds * sampleRate))
    , step (juce::jmax<juce::int64> (1, std::llround (sampleRate) / stepsPerSecond))
    , clipGap (juce::jmax<juce::int64> (1, std::llround (clipGapSeconds * sampleRate)))
    , limits (eventLimits)
    , channelSilences (numChannels > 2 ? static_cast<size_t> (numChannels) : 0)
    , magnitudes (static_cast<size_t> (numChannels), 0.0f)
    , stepEnergies (static_cast<size_t> (windowSteps), 0.0)
    , quietestWindow (std::numeric_limits<double>::infinity())
{
}

// The first value replaces what the previous run left in extreme; later ones can only raise it.
void SampleEvents::extend (Run& run, juce::int64 position, double value) noexcept
{
    if (! run.open)
    {
        run.open = true;
        run.start = position;
        run.extreme = value;
    }
    else
    {
        run.extreme = juce::jmax (run.extreme, value);
    }
}

// Called at each sample outside the run, so it does nothing when none is open. The end is
// exclusive: the position of the sample that broke the run.
void SampleEvents::close (Run& run, ProgrammeEvent::Kind kind, juce::int64 end, bool inDecibels)
{
    if (run.open)
        events.add ({ kind, run.start, end, inDecibels ? decibels (run.extreme) : run.extreme });
    run.open = false;
}

void SampleEvents::add (const juce::AudioBuffer<float>& buffer, int numSamples)
{
    // Up to each step's end, where the quietest window is read; a part in which nothing the
    // events follow can change is taken whole, the others sample by sample.
    for (int from = 0; from < numSamples;)
    {
        const int to = from + static_cast<int> (juce::jmin<juce::int64> (step - inStep, numSamples - from));
        if (! addUneventful (buffer, from, to))
            addSampleBySample (buffer, from, to);
        from = to;
    }
    taken += numSamples;
}

bool SampleEvents::addUneventful (const juce::AudioBuffer<float>& buffer, int from, int to)
{
    // A silence that starts and ends within the part is shorter than any event; only the one
    // under way as it starts and the one under way as it ends can be one. That holds for a part
    // of a step, after the programme's first sample, of finite samples none at full scale.
    const auto count = static_cast<size_t> (to - from);
    const auto position = taken + from;
    if (position == 0 || minSilence <= step)
        return false;
    starts.resize (static_cast<size_t> (channels));
    for (int ch = 0; ch < channels; ++ch)
    {
        const auto c = static_cast<size_t> (ch);
        starts[c] = buffer.getReadPointer (ch) + from;
        const auto scan = samplescan::magnitudes (starts[c], count, limits.positiveFullScale, limits.negativeFullScale);
        if (! scan.allFinite || scan.anyAtFullScale)
            return false;
    }
    loudestOfPart.assign (count, 0.0f);
    for (int ch = 0; ch < channels; ++ch)
        for (size_t i = 0; i < count; ++i)
            loudestOfPart[i] = juce::jmax (loudestOfPart[i], std::abs (starts[static_cast<size_t> (ch)][i]));

    close (nonFinite, ProgrammeEvent::Kind::nonFinite, position, false);
    const auto loud = [this] (float magnitude) { return ! (magnitude < silenceBelow); };
    const auto highestOf = [] (const auto& magnitudeAt, size_t begin, size_t end) {
        float highest = 0.0f;
        for (size_t i = begin; i < end; ++i)
            highest = juce::jmax (highest, magnitudeAt (i));
        return highest;
    };
    const auto loudestAt = [this] (size_t i) { return loudestOfPart[i]; };
    // The first sample that ends a silence under way, and the silence under way at the end.
    const auto firstLoud = [&] (const auto& magnitudeAt) {
        size_t i = 0;
        while (i < count && ! loud (magnitudeAt (i)))
            ++i;
        return i;
    };
    const auto afterLastLoud = [&] (const auto& magnitudeAt) {
        size_t i = count;
        while (i > 0 && ! loud (magnitudeAt (i - 1)))
            --i;
        return i;
    };

    if (silence.open)
    {
        const auto end = firstLoud (loudestAt);
        silence.extreme = juce::jmax (silence.extreme, static_cast<double> (highestOf (loudestAt, 0, end)));
        if (end < count)
            closeSilence (position + static_cast<juce::int64> (end));
    }
    if (! silence.open)
        if (const auto begin = afterLastLoud (loudestAt); begin < count)
            silence = { true, position + static_cast<juce::int64> (begin), highestOf (loudestAt, begin, count) };

    for (size_t c = 0; c < channelSilences.size(); ++c)
    {
        auto& quiet = channelSilences[c];
        const float* x = starts[c];
        const auto magnitudeAt = [x] (size_t i) { return std::abs (x[i]); };
        if (quiet.run.open)
        {
            const auto end = firstLoud (magnitudeAt);
            quiet.run.extreme = juce::jmax (quiet.run.extreme, static_cast<double> (highestOf (magnitudeAt, 0, end)));
            quiet.othersPlayed = quiet.othersPlayed || loud (highestOf (loudestAt, 0, end));
            if (end < count)
                closeChannelSilence (static_cast<int> (c), position + static_cast<juce::int64> (end));
        }
        if (! quiet.run.open)
            if (const auto begin = afterLastLoud (magnitudeAt); begin < count)
            {
                quiet.run = { true, position + static_cast<juce::int64> (begin), highestOf (magnitudeAt, begin, count) };
                quiet.othersPlayed = loud (highestOf (loudestAt, begin, count));
            }
    }

    // The energies sample by sample, summed in the same order as one at a time.
    for (size_t i = 0; i < count; ++i)
    {
        double energy = 0.0;
        for (int ch = 0; ch < channels; ++ch)
        {
            const auto x = static_cast<double> (starts[static_cast<size_t> (ch)][i]);
            energy += x * x;
        }
        totalEnergy += energy;
        stepEnergy += energy;
    }
    inStep += to - from;
    if (inStep == step)
        takeStep();
    return true;
}

void SampleEvents::addSampleBySample (const juce::AudioBuffer<float>& buffer, int from, int to)
{
    for (int i = from; i < to; ++i)
    {
        const auto position = taken + i;
        int bad = 0, clipped = 0;
        float loudest = 0.0f, loudestClipped = 0.0f;
        double energy = 0.0;
        for (int ch = 0; ch < channels; ++ch)
        {
            const float x = buffer.getReadPointer (ch)[i];
            if (! std::isfinite (x))
            {
                ++bad;
                magnitudes[static_cast<size_t> (ch)] = std::numeric_limits<float>::infinity(); // damage, not silence
                continue;
            }
            magnitudes[static_cast<size_t> (ch)] = std::abs (x);
            loudest = juce::jmax (loudest, std::abs (x));
            if (limits.isAtFullScale (x))
            {
                ++clipped;
                loudestClipped = juce::jmax (loudestClipped, std::abs (x));
            }
            energy += static_cast<double> (x) * static_cast<double> (x);
        }

        if (bad > 0)
            extend (nonFinite, position, nonFinite.open ? nonFinite.extreme + bad : bad);
        else
            close (nonFinite, ProgrammeEvent::Kind::nonFinite, position, false);
        if (clipped > 0)
            addClipped (position, clipped, loudestClipped);
        // A sample that is no number is damage, not silence.
        if (bad == 0 && loudest < silenceBelow)
            extend (silence, position, loudest);
        else
            closeSilence (position);
        // A channel is silent while below the threshold; another "plays" when it is not.
        if (! channelSilences.empty())
        {
            int playing = 0;
            for (const float m : magnitudes)
                playing += m >= silenceBelow ? 1 : 0;
            for (int ch = 0; ch < channels; ++ch)
            {
                auto& quiet = channelSilences[static_cast<size_t> (ch)];
                const float m = magnitudes[static_cast<size_t> (ch)];
                if (m < silenceBelow)
                {
                    extend (quiet.run, position, m);
                    quiet.othersPlayed = quiet.othersPlayed || playing > 0;
                }
                else
                {
                    closeChannelSilence (ch, position);
                }
            }
        }

        totalEnergy += energy;
        stepEnergy += energy;
        if (++inStep == step)
            takeStep();
    }
}

void SampleEvents::addClipped (juce::int64 position, int count, float loudest)
{
    // At 48 kHz the gap is 480 samples: clipped samples at 0 and 480 share an event, at 0 and 481
    // they don't.
    if (clips.open && position - clips.last > clipGap)
        closeClips();
    if (! clips.open)
        clips = { true, position, position, 0.0, 0 };
    clips.last = position;
    clips.samples += count;
    clips.loudest = juce::jmax (clips.loudest, static_cast<double> (loudest));
}

void SampleEvents::closeClips()
{
    if (! clips.open)
        return;
    // The event ends after the last clipped sample, not where the gap ran out: clips at 100 and
    // 300 give 100 to 301.
    ProgrammeEvent event { ProgrammeEvent::Kind::clipRun, clips.start, clips.last + 1, decibels (clips.loudest) };
    event.samples = clips.samples;
    events.add (event);
    clips.open = false;
}

void SampleEvents::closeSilence (juce::int64 end)
{
    if (! silence.open)
        return;
    silence.open = false;
    const auto length = end - silence.start;
    if (silence.start == 0)
    {
        // Kept even when too short for an event.
        leadingSilence = length;
        if (length >= shortestEdge)
            events.add ({ ProgrammeEvent::Kind::leadingSilence, 0, end, decibels (silence.extreme) });
    }
    else if (length >= minSilence)
    {
        events.add ({ ProgrammeEvent::Kind::silence, silence.start, end, decibels (silence.extreme) });
    }
}

void SampleEvents::closeChannelSilence (int channel, juce::int64 end)
{
    auto& quiet = channelSilences[static_cast<size_t> (channel)];
    if (! quiet.run.open)
        return;
    quiet.run.open = false;
    // The whole programme's silences are events of their own; a channel silent with the rest
    // all along is not one of its own.
    if (quiet.othersPlayed && end - quiet.run.start >= minSilence)
    {
        ProgrammeEvent event { ProgrammeEvent::Kind::channelSilence, quiet.run.start, end, decibels (quiet.run.extreme) };
        event.channel = channel;
        events.add (event);
    }
    quiet.othersPlayed = false;
}

void SampleEvents::takeStep()
{
    // The ring overwrites its oldest step. Until 50 steps are in, it still holds initial zeros,
    // which would pass for a silent window.
    stepEnergies[static_cast<size_t> (steps % windowSteps)] = stepEnergy;
    ++steps;
    stepEnergy = 0.0;
    inStep = 0;
    if (steps < windowSteps)
        return;
    double sum = 0.0;
    for (const double e : stepEnergies)
        sum += e;
    quietestWindow = juce::jmin (quietestWindow, sum / static_cast<double> (windowSteps * step * channels));
}

SampleEvents::Found SampleEvents::finish()
{
    const auto end = taken;
    close (nonFinite, ProgrammeEvent::Kind::nonFinite, end, false);
    closeClips();
    for (int ch = 0; ch < static_cast<int> (channelSilences.size()); ++ch)
        closeChannelSilence (ch, end);

    // Silence up to the end trails the programme, unless it is all of it.
    if (silence.open)
    {
        if (silence.start == 0)
        {
            silence.open = false;
            leadingSilence = trailingSilence = end;
            events.add ({ ProgrammeEvent::Kind::silence, 0, end, decibels (silence.extreme) });
        }
        else
        {
            silence.open = false;
            trailingSilence = end - silence.start;
            if (trailingSilence >= shortestEdge)
                events.add ({ ProgrammeEvent::Kind::trailingSilence, silence.start, end, decibels (silence.extreme) });
        }
    }

    const auto samples = static_cast<double> (taken) * channels;
    Found found;
    found.leadingSilence = leadingSilence;
    found.trailingSilence = trailingSilence;
    found.rmsDb = samples > 0.0 ? powerDecibels (totalEnergy / samples) : silenceLevel;
    found.noiseFloorDb = steps >= windowSteps ? powerDecibels (quietestWindow) : found.rmsDb;
    std::stable_sort (events.listed.begin(), events.listed.end(), [] (const ProgrammeEvent& a, const ProgrammeEvent& b) { return a.start < b.start; });
    found.events = std::move (events);
    return found;
}
