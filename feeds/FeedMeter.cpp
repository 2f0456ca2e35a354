/*
 * Cuts a feed's audio, handed over in chunks of any length, into 10 ms steps and gathers ten of
 * them into a Tenth. The add() method carries the part-filled tenth from one call to the next and
 * takes the sample peaks, squares and correlation sums from cleaned samples, which also feed the
 * true peak meters and libebur128. At each step's end the library's loudness is read back, and
 * finishTenth() hands the tenth over once it is full. The filters, the meters and the part-filled
 * tenth belong to the same stretch of audio, so restart() replaces them together.
 */
#include "FeedMeter.h"

#include "GatedHistogram.h"
#include "measuring/TruePeakMeter.h"

#include <ebur128.h>

#include <cmath>
#include <new>

namespace
{
constexpr double lowestRate = 8000.0, highestRate = 384000.0;
constexpr auto tenthMs = static_cast<unsigned long> (Tenth::lengthMs), stepMs = tenthMs / Tenth::steps;

// A whole rate reads as 48000, without decimals. The bound keeps the cast within 64 bits; infinity
// and NaN take the other branch.
juce::String rateText (double rate)
{
    return rate == std::floor (rate) && std::abs (rate) < 1.0e15 ? juce::String (static_cast<juce::int64> (rate)) : juce::String (rate);
}
} // namespace

// Owns the library's state, so that replacing or destroying the pointer frees it.
struct FeedMeter::Library
{
    ebur128_state* state;

    Library (int channels, double rate)
        : state (ebur128_init (static_cast<unsigned int> (channels), static_cast<unsigned long> (rate), EBUR128_MODE_M))
    {
        // Throwing here means the destructor never runs on a null state.
        if (state == nullptr)
            throw std::bad_alloc();
    }

    ~Library() { ebur128_destroy (&state); }
};

juce::String FeedMeter::checkChannels (int numChannels)
{
    if (numChannels < 1 || numChannels > Tenth::maxChannels)
        return "has " + juce::String (numChannels) + " channels; a feed has 1 to " + juce::String (Tenth::maxChannels);
    return {};
}

juce::String FeedMeter::checkFormat (int numChannels, double sampleRate)
{
    if (auto problem = checkChannels (numChannels); problem.isNotEmpty())
        return problem;
    // The range test is negated so that NaN, which fails every comparison, is refused too.
    if (! (sampleRate >= lowestRate && sampleRate <= highestRate) || sampleRate != std::floor (sampleRate))
        return "has a sample rate of " + rateText (sampleRate) + " Hz; a feed's is a whole number from 8000 to 384000 Hz";
    // 22050 leaves 50 and is refused; 44100 leaves 0 and gives steps of 441 samples.
    if (std::fmod (sampleRate, 100.0) != 0.0)
        return "has a sample rate of " + rateText (sampleRate) + " Hz, whose 10 ms are not a whole number of samples";
    return {};
}

// The format must have passed checkFormat(): only then are both integer divisions exact, as 4800
// and 480 samples at 48000 Hz.
FeedMeter::FeedMeter (const ChannelLayout& channelLayout, double sampleRate)
    : layout (channelLayout)
    , channels (channelLayout.size())
    , rate (sampleRate)
    , front (channelLayout.frontPair())
    , surrounds (channels > 2 ? channelLayout.surroundPair() : std::nullopt)
    , tenthLength (static_cast<int> (sampleRate) / 10)
    , stepLength (static_cast<int> (sampleRate) / 100)
{
    jassert (checkFormat (channels, sampleRate).isEmpty());
    restart();
}

// Defined here, where Library and TruePeakMeter are complete types, as their unique_ptrs need.
FeedMeter::~FeedMeter() = default;

void FeedMeter::restart()
{
    loudness = std::make_unique<Library> (channels, rate);
    // Mono and stereo as the library places them by number, as they always were.
    if (channels > 2)
        for (int ch = 0; ch < channels; ++ch)
            ebur128_set_channel (loudness->state, static_cast<unsigned int> (ch), layout[ch].libraryChannel);
    truePeaks.clear();
    for (int ch = 0; ch < channels; ++ch)
        truePeaks.push_back (std::make_unique<TruePeakMeter> (rate));
    filling = {};
    filled = 0;
}

void FeedMeter::gap()
{
    restart();
}

void FeedMeter::add (const float* const* channelData, int numFrames, std::vector<Tenth>& completed)
{
    for (int offset = 0; offset < numFrames;)
    {
        // A step at a time, so that the windows are read at every step's end.
        const auto n = juce::jmin (stepLength - filled % stepLength, numFrames - offset);
        const auto count = static_cast<size_t> (n);
        interleaved.resize (count * static_cast<size_t> (channels));
        for (int ch = 0; ch < channels; ++ch)
        {
            auto& samples = measurable[ch];
            samples.resize (count);
            const auto* in = channelData[ch] + offset;
            double peak = filling.samplePeak[static_cast<size_t> (ch)];
            double squares = 0.0;
            for (size_t i = 0; i < count; ++i)
            {
                const auto x = in[i];
                // Counted per channel: a frame that is bad in two channels adds 2.
                if (! std::isfinite (x))
                    ++filling.nonFinite;
                const auto m = blockanalysis::measurable (x);
                samples[i] = m;
                interleaved[i * static_cast<size_t> (channels) + static_cast<size_t> (ch)] = m;
                peak = juce::jmax (peak, static_cast<double> (std::abs (m)));
                squares += static_cast<double> (m) * m;
            }
            filling.samplePeak[static_cast<size_t> (ch)] = peak;
            filling.meanSquare[static_cast<size_t> (ch)] += squares; // a sum until the tenth ends
            auto& truePeak = filling.truePeak[static_cast<size_t> (ch)];
            truePeak = juce::jmax (truePeak, truePeaks[static_cast<size_t> (ch)]->process (samples.data(), count));
        }
        // Outside the channel loop, because a pair needs both channels' samples of this chunk.
        if (channels >= 2)
            addCorrelation (filling.correlation, front, count);
        if (surrounds.has_value())
            addCorrelation (filling.surroundCorrelation, *surrounds, count);
        ebur128_add_frames_float (loudness->state, interleaved.data(), count);
        filled += n;
        offset += n;
        if (filled % stepLength == 0)
        {
            double lufs = 0.0;
            // The window reaches back 10 ms from the last frame added, so it covers exactly this
            // step only when read here. At 480 samples a step, 480 filled gives index 0 and 4800
            // gives index 9. A failed reading counts as 0.
            filling.stepEnergy[static_cast<size_t> (filled / stepLength - 1)] =
                ebur128_loudness_window (loudness->state, stepMs, &lufs) == EBUR128_SUCCESS ? energy::fromLufs (lufs) : 0.0;
        }
        if (filled == tenthLength)
            finishTenth (completed);
    }
}

// Adds plain sums of products, undivided, so that chunks of any size accumulate into the same
// tenth.
void FeedMeter::addCorrelation (blockanalysis::CorrelationSums& sums, const std::array<int, 2>& pair, size_t count)
{
    const auto& left = measurable[pair[0]];
    const auto& right = measurable[pair[1]];
    for (size_t i = 0; i < count; ++i)
    {
        const double l = left[i], r = right[i];
        sums.leftRight += l * r;
        sums.leftLeft += l * l;
        sums.rightRight += r * r;
    }
}

void FeedMeter::finishTenth (std::vector<Tenth>& completed)
{
    double lufs = 0.0;
    // Read over the whole 100 ms, before any frame of the next tenth reaches the library.
    filling.energy = ebur128_loudness_window (loudness->state, tenthMs, &lufs) == EBUR128_SUCCESS ? energy::fromLufs (lufs) : 0.0;
    for (auto& sum : filling.meanSquare)
        sum /= tenthLength;
    filling.channels = channels;
    completed.push_back (filling);
    // Only the tenth is cleared; the filters run on, so consecutive tenths are measured as
    // continuous audio.
    filling = {};
    filled = 0;
}
