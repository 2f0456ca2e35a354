#include "ProgrammeLoudness.h"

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
} // namespace

struct ProgrammeLoudness::Library
{
    ebur128_state* state = nullptr;
    ~Library() { ebur128_destroy (&state); }
};

ProgrammeLoudness::ProgrammeLoudness (int numChannels, double sampleRate)
    : library (std::make_unique<Library>())
    , channels (numChannels)
    , hop (juce::jmax<juce::int64> (1, std::lround (sampleRate / 10.0))) // as the library rounds its 100 ms
    , hopIsWholeWindow (std::lround (sampleRate) % 10 == 0)
    , maxMomentary (silence)
    , maxShortTerm (silence)
{
    constexpr int mode = EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_TRUE_PEAK;
    library->state = ebur128_init (static_cast<unsigned int> (channels), static_cast<unsigned long> (std::lround (sampleRate)), mode);
    jassert (library->state != nullptr);
}

ProgrammeLoudness::~ProgrammeLoudness() = default;

void ProgrammeLoudness::add (const juce::AudioBuffer<float>& buffer, int numSamples)
{
    // Split at every 100 ms of the programme, where the momentary and short-term readings are
    // taken once their windows are full.
    for (int offset = 0; offset < numSamples;)
    {
        const auto toBoundary = hop - added % hop;
        const int n = static_cast<int> (juce::jmin<juce::int64> (toBoundary, numSamples - offset));
        addFrames (buffer, offset, n);
        offset += n;
        added += n;
        if (added % hop == 0 && library->state != nullptr)
            takeWindowMaxima();
    }
}

void ProgrammeLoudness::takeWindowMaxima()
{
    constexpr juce::int64 momentaryHops = 4, shortTermHops = 30;
    auto* state = library->state;
    const auto hops = added / hop;
    double lufs = silence;
    if (! hopIsWholeWindow)
    {
        if (hops >= momentaryHops && ebur128_loudness_momentary (state, &lufs) == EBUR128_SUCCESS)
            maxMomentary = juce::jmax (maxMomentary, lufs);
        if (hops >= shortTermHops && ebur128_loudness_shortterm (state, &lufs) == EBUR128_SUCCESS)
            maxShortTerm = juce::jmax (maxShortTerm, lufs);
        return;
    }

    // Both windows are whole hops, so each is the mean of its hops' mean squares: asking the
    // library for the last 100 ms once per hop gives the same readings as asking for 400 ms
    // and 3 s, which summed 34 hops of samples again at every hop (a quarter of a long run).
    constexpr auto ringSize = static_cast<juce::int64> (std::tuple_size_v<decltype (hopEnergies)>);
    static_assert (ringSize == shortTermHops);
    if (ebur128_loudness_window (state, 100, &lufs) != EBUR128_SUCCESS)
        return;
    hopEnergies[static_cast<size_t> ((hops - 1) % ringSize)] = meanSquareOf (lufs);
    const auto meanOfLast = [&] (juce::int64 count) {
        double sum = 0.0;
        for (juce::int64 k = hops - count; k < hops; ++k)
            sum += hopEnergies[static_cast<size_t> (k % ringSize)];
        return sum / static_cast<double> (count);
    };
    if (hops >= momentaryHops)
        maxMomentary = juce::jmax (maxMomentary, lufsOf (meanOfLast (momentaryHops)));
    if (hops >= shortTermHops)
        maxShortTerm = juce::jmax (maxShortTerm, lufsOf (meanOfLast (shortTermHops)));
}

void ProgrammeLoudness::addFrames (const juce::AudioBuffer<float>& buffer, int offset, int numSamples)
{
    frames.resize (static_cast<size_t> (numSamples * channels));
    for (int ch = 0; ch < channels; ++ch)
    {
        const float* in = buffer.getReadPointer (ch, offset);
        for (int i = 0; i < numSamples; ++i)
        {
            frames[static_cast<size_t> (i * channels + ch)] = in[i];
            clipped += std::abs (in[i]) >= 1.0f ? 1 : 0;
        }
    }
    if (library->state != nullptr)
        ebur128_add_frames_float (library->state, frames.data(), static_cast<size_t> (numSamples));
}

ProgrammeFigures ProgrammeLoudness::figures() const
{
    ProgrammeFigures f;
    f.integratedLufs = f.maxMomentaryLufs = f.maxShortTermLufs = f.truePeakDbtp = f.samplePeakDbfs = silence;
    f.clippedSamples = clipped;
    auto* state = library->state;
    if (state == nullptr)
        return f;

    double value = 0.0;
    if (ebur128_loudness_global (state, &value) == EBUR128_SUCCESS)
        f.integratedLufs = value;
    if (ebur128_loudness_range (state, &value) == EBUR128_SUCCESS)
        f.loudnessRangeLu = value;
    double truePeak = 0.0, samplePeak = 0.0;
    for (unsigned int ch = 0; ch < static_cast<unsigned int> (channels); ++ch)
    {
        if (ebur128_true_peak (state, ch, &value) == EBUR128_SUCCESS)
            truePeak = juce::jmax (truePeak, value);
        if (ebur128_sample_peak (state, ch, &value) == EBUR128_SUCCESS)
            samplePeak = juce::jmax (samplePeak, value);
    }
    f.truePeakDbtp = decibels (truePeak);
    f.samplePeakDbfs = decibels (samplePeak);
    f.maxMomentaryLufs = maxMomentary;
    f.maxShortTermLufs = maxShortTerm;
    f.peakToLoudnessDb = std::isfinite (f.integratedLufs) && std::isfinite (f.truePeakDbtp) ? f.truePeakDbtp - f.integratedLufs : 0.0;
    return f;
}
