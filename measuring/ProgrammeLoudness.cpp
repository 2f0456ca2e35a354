#include "ProgrammeLoudness.h"

#include "SampleQueueThread.h"

#include <ebur128.h>

#include <cmath>
#include <limits>

namespace
{
constexpr double silence = -std::numeric_limits<double>::infinity();

double decibels (double linear) { return linear > 0.0 ? 20.0 * std::log10 (linear) : silence; }

// BS.1770's loudness of a weighted mean square, and back.
constexpr double loudnessOffset = -0.691;
double lufsOf (double meanSquare) { return meanSquare > 0.0 ? loudnessOffset + 10.0 * std::log10 (meanSquare) : silence; }
double meanSquareOf (double lufs) { return std::isfinite (lufs) ? std::pow (10.0, (lufs - loudnessOffset) / 10.0) : 0.0; }

// The windows in 100 ms, and the step at which they are read: EBU Tech 3341 asks for the
// maxima whatever the alignment, and a step of 10 ms keeps a 400 ms burst within 0.01 LU.
constexpr juce::int64 momentaryHundreds = 4, shortTermHundreds = 30;
constexpr int stepMs = 10;
constexpr int stepsPerHundred = 100 / stepMs;
constexpr juce::int64 momentarySteps = momentaryHundreds * stepsPerHundred;
constexpr juce::int64 shortTermSteps = shortTermHundreds * stepsPerHundred;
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

ProgrammeLoudness::ProgrammeLoudness (int numChannels, double sampleRate, bool onThreads)
    : loudness (std::make_unique<Library> (numChannels, sampleRate, EBUR128_MODE_I | EBUR128_MODE_LRA))
    , channels (numChannels)
    , samplesIn100ms ((std::llround (sampleRate) + 5) / 10)
    // Where 10 ms is a whole number of samples, each window is the mean of its steps' mean
    // squares, so the library is asked once per step for 10 ms rather than for 400 ms and
    // 3 s every step. At other rates the library's own windows are read at every step.
    , stepsAreExact (std::llround (sampleRate) % 100 == 0)
    , step (juce::jmax<juce::int64> (1, std::llround (sampleRate) / 100))
    , nonFinite (static_cast<size_t> (numChannels))
    , stepEnergies (static_cast<size_t> (shortTermSteps), 0.0)
    , maxMomentary (silence)
    , maxShortTerm (silence)
{
    consumers.push_back ([this] (const float* interleaved, size_t count) { measureLoudness (interleaved, count / static_cast<size_t> (channels)); });
    for (int ch = 0; ch < channels; ++ch)
    {
        // The peaks need no K-weighting: an unused channel skips the library's loudness filter.
        auto& library = *peaks.emplace_back (std::make_unique<Library> (1, sampleRate, EBUR128_MODE_TRUE_PEAK));
        if (library.state != nullptr)
            ebur128_set_channel (library.state, 0, EBUR128_UNUSED);
        consumers.push_back ([&library] (const float* samples, size_t count) {
            if (library.state != nullptr)
                ebur128_add_frames_float (library.state, samples, count);
        });
    }

    constexpr size_t framesPerChunk = 32768;
    if (onThreads)
        for (size_t i = 0; i < consumers.size(); ++i)
            threads.push_back (std::make_unique<SampleQueueThread> (framesPerChunk * static_cast<size_t> (i == 0 ? channels : 1), consumers[i]));
}

ProgrammeLoudness::~ProgrammeLoudness()
{
    threads.clear(); // they end before the states they feed
}

void ProgrammeLoudness::add (const juce::AudioBuffer<float>& buffer, int numSamples)
{
    jassert (finished == nullptr);
    takeInMeasurable (buffer, numSamples);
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
        for (int i = 0; i < numSamples; ++i)
        {
            float x = in[i];
            if (! std::isfinite (x))
            {
                if (bad.count++ == 0)
                    bad.firstSample = taken + i;
                x = 0.0f;
            }
            clipped += std::abs (x) >= 1.0f ? 1 : 0;
            out[i] = x;
            frames[static_cast<size_t> (i * channels + ch)] = x;
        }
    }
}

void ProgrammeLoudness::measureLoudness (const float* interleaved, size_t numFrames)
{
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

void ProgrammeLoudness::takeWindowMaxima()
{
    if (! stepsAreExact)
    {
        takeLibraryWindowMaxima();
        return;
    }

    double lufs = silence;
    if (ebur128_loudness_window (loudness->state, stepMs, &lufs) != EBUR128_SUCCESS)
        return;
    const auto steps = measured / step;
    constexpr auto ringSize = shortTermSteps;
    stepEnergies[static_cast<size_t> ((steps - 1) % ringSize)] = meanSquareOf (lufs);
    const auto meanOfLast = [&] (juce::int64 count) {
        double sum = 0.0;
        for (juce::int64 k = steps - count; k < steps; ++k)
            sum += stepEnergies[static_cast<size_t> (k % ringSize)];
        return sum / static_cast<double> (count);
    };
    if (steps >= momentarySteps)
        maxMomentary = juce::jmax (maxMomentary, lufsOf (meanOfLast (momentarySteps)));
    if (steps >= shortTermSteps)
        maxShortTerm = juce::jmax (maxShortTerm, lufsOf (meanOfLast (shortTermSteps)));
}

void ProgrammeLoudness::takeLibraryWindowMaxima()
{
    auto* state = loudness->state;
    double lufs = silence;
    if (measured >= momentaryHundreds * samplesIn100ms && ebur128_loudness_momentary (state, &lufs) == EBUR128_SUCCESS)
        maxMomentary = juce::jmax (maxMomentary, lufs);
    if (measured >= shortTermHundreds * samplesIn100ms && ebur128_loudness_shortterm (state, &lufs) == EBUR128_SUCCESS)
        maxShortTerm = juce::jmax (maxShortTerm, lufs);
}

ProgrammeFigures ProgrammeLoudness::figures()
{
    if (finished != nullptr)
        return *finished;

    for (auto& thread : threads)
        thread->finish();

    finished = std::make_unique<ProgrammeFigures>();
    auto& f = *finished;
    f.integratedLufs = f.maxMomentaryLufs = f.maxShortTermLufs = f.truePeakDbtp = f.samplePeakDbfs = silence;
    f.clippedSamples = clipped;
    f.nonFinite = nonFinite;

    double truePeak = 0.0, samplePeak = 0.0, value = 0.0;
    for (auto& library : peaks)
    {
        if (library->state != nullptr && ebur128_true_peak (library->state, 0, &value) == EBUR128_SUCCESS)
            truePeak = juce::jmax (truePeak, value);
        if (library->state != nullptr && ebur128_sample_peak (library->state, 0, &value) == EBUR128_SUCCESS)
            samplePeak = juce::jmax (samplePeak, value);
    }
    f.truePeakDbtp = decibels (truePeak);
    f.samplePeakDbfs = decibels (samplePeak);

    auto* state = loudness->state;
    if (state == nullptr)
        return f;

    // The windows that end with the programme, when it ends between two steps.
    if (measured % step != 0)
        takeLibraryWindowMaxima();

    if (ebur128_loudness_global (state, &value) == EBUR128_SUCCESS)
        f.integratedLufs = value;
    if (ebur128_loudness_range (state, &value) == EBUR128_SUCCESS)
        f.loudnessRangeLu = value;
    f.maxMomentaryLufs = maxMomentary;
    f.maxShortTermLufs = maxShortTerm;
    f.peakToLoudnessDb = std::isfinite (f.integratedLufs) && std::isfinite (f.truePeakDbtp) ? f.truePeakDbtp - f.integratedLufs : 0.0;
    return f;
}
