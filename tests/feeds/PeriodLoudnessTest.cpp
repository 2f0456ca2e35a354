// A period's figures, made from tenths of a second, against the reference library measuring
// the same audio in one piece: integrated loudness, loudness range and the loudest windows.

#include "feeds/PeriodLoudness.h"
#include "feeds/FeedMeter.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <ebur128.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

namespace
{
/** A stereo programme of noise whose level changes every few seconds: quiet passages below
    both relative gates, pauses below the absolute one, and loud ones. */
struct Programme
{
    const char* name;
    double rate;
    int channels;
    double seconds;
    std::function<double (double t)> levelDbfs; // the level at a time; -inf for digital silence
};

struct Measured
{
    double integrated, range, maxMomentary, maxShortTerm;
};

using Library = std::unique_ptr<ebur128_state, void (*) (ebur128_state*)>;

Library libraryFor (int channels, double rate)
{
    return Library (ebur128_init (static_cast<unsigned> (channels), static_cast<unsigned long> (rate), EBUR128_MODE_I | EBUR128_MODE_LRA),
                    [] (ebur128_state* s) { ebur128_destroy (&s); });
}

/** Calls back with the programme's audio, a second at a time, as planar channels. */
void play (const Programme& p, double fromSeconds, double toSeconds, const std::function<void (const juce::AudioBuffer<float>&, int)>& take)
{
    juce::Random random (3342);
    const auto rate = static_cast<int> (p.rate);
    juce::AudioBuffer<float> block (p.channels, rate);
    const auto first = static_cast<juce::int64> (fromSeconds * p.rate), last = static_cast<juce::int64> (toSeconds * p.rate);
    for (auto start = first; start < last; start += rate)
    {
        const auto n = static_cast<int> (juce::jmin<juce::int64> (rate, last - start));
        for (int i = 0; i < n; ++i)
        {
            const auto level = p.levelDbfs (static_cast<double> (start + i) / p.rate);
            const auto gain = std::isfinite (level) ? std::pow (10.0, level / 20.0) : 0.0;
            for (int ch = 0; ch < p.channels; ++ch)
                block.setSample (ch, i, static_cast<float> (gain * (random.nextDouble() * 2.0 - 1.0)));
        }
        take (block, n);
    }
}

void addToLibrary (ebur128_state* library, const juce::AudioBuffer<float>& block, int n, int from = 0)
{
    std::vector<float> frames (static_cast<size_t> (n * block.getNumChannels()));
    for (int i = 0; i < n; ++i)
        for (int ch = 0; ch < block.getNumChannels(); ++ch)
            frames[static_cast<size_t> (i * block.getNumChannels() + ch)] = block.getSample (ch, from + i);
    ebur128_add_frames_float (library, frames.data(), static_cast<size_t> (n));
}

Measured ofLibrary (ebur128_state* library)
{
    Measured m {};
    ebur128_loudness_global (library, &m.integrated);
    ebur128_loudness_range (library, &m.range);
    return m;
}

Measured ofPeriod (const PeriodLoudness& period)
{
    return { period.integratedLufs(), period.loudnessRangeLu(), period.maxMomentaryLufs(), period.maxShortTermLufs() };
}

const Programme programmes[] = {
    { "speech-like: levels from -12 to -45 dBFS every 1.7 s, with pauses", 48000.0, 2, 240.0, [] (double t) {
         const int step = static_cast<int> (t / 1.7);
         return step % 7 == 3 ? -90.0 : -12.0 - (step * 13 % 34);
     } },
    { "music-like at 44.1 kHz, mono: a slow swell over 30 dB", 44100.0, 1, 180.0, [] (double t) { return -40.0 + 30.0 * std::abs (std::sin (t / 20.0)); } },
    { "mostly digital silence, two loud seconds", 48000.0, 2, 60.0, [] (double t) { return t > 20.0 && t < 22.0 ? -6.0 : -INFINITY; } },
    { "all digital silence", 48000.0, 2, 20.0, [] (double) { return -INFINITY; } },
    { "shorter than a gating block", 48000.0, 2, 0.3, [] (double) { return -20.0; } },
    { "quiet, just above the absolute gate", 96000.0, 2, 40.0, [] (double t) { return t < 20.0 ? -66.0 : -69.0; } },
};
} // namespace

TEST (PeriodLoudness, EqualsTheLibraryOnTheSameAudio)
{
    for (const auto& p : programmes)
    {
        auto library = libraryFor (p.channels, p.rate);
        FeedMeter meter (ChannelLayout::monoOrStereo (p.channels), p.rate);
        PeriodLoudness period;
        std::vector<Tenth> tenths;
        play (p, 0.0, p.seconds, [&] (const juce::AudioBuffer<float>& block, int n) {
            addToLibrary (library.get(), block, n);
            tenths.clear();
            meter.add (block.getArrayOfReadPointers(), n, tenths);
            for (const auto& tenth : tenths)
                period.add (tenth);
        });
        const auto expected = ofLibrary (library.get());
        const auto got = ofPeriod (period);
        SCOPED_TRACE (p.name);
        if (std::isfinite (expected.integrated))
            EXPECT_NEAR (got.integrated, expected.integrated, 0.001);
        else
            EXPECT_EQ (got.integrated, expected.integrated);
        EXPECT_NEAR (got.range, expected.range, 0.001);
    }
}

TEST (PeriodLoudness, LoudestWindowsAreTheLibrarysReadEvery10ms)
{
    const auto& p = programmes[0];
    auto library = Library (ebur128_init (2, 48000, EBUR128_MODE_S), [] (ebur128_state* s) { ebur128_destroy (&s); });
    FeedMeter meter (ChannelLayout::monoOrStereo (p.channels), p.rate);
    PeriodLoudness period;
    std::vector<Tenth> tenths;
    double maxMomentary = -INFINITY, maxShortTerm = -INFINITY;
    juce::int64 fed = 0;
    play (p, 0.0, 30.0, [&] (const juce::AudioBuffer<float>& block, int n) {
        // The library read at each 10 ms step's end, as the log reads its windows.
        for (int offset = 0; offset < n; offset += 480)
        {
            addToLibrary (library.get(), block, 480, offset);
            fed += 480;
            double lufs = 0.0;
            if (fed >= 19200 && ebur128_loudness_momentary (library.get(), &lufs) == EBUR128_SUCCESS)
                maxMomentary = juce::jmax (maxMomentary, lufs);
            if (fed >= 144000 && ebur128_loudness_shortterm (library.get(), &lufs) == EBUR128_SUCCESS)
                maxShortTerm = juce::jmax (maxShortTerm, lufs);
        }
        tenths.clear();
        meter.add (block.getArrayOfReadPointers(), n, tenths);
        for (const auto& tenth : tenths)
            period.add (tenth);
    });
    EXPECT_NEAR (period.maxMomentaryLufs(), maxMomentary, 1.0e-9);
    EXPECT_NEAR (period.maxShortTermLufs(), maxShortTerm, 1.0e-9);
}

TEST (PeriodLoudness, AGapLeavesThePeriodAsTheAudioWithoutIt)
{
    // Four minutes with a minute missing in the middle (a restart, mid-tenth): the figures of
    // the period are those of the audio that was there, joined, within 0.01 LU.
    const auto& p = programmes[0];
    auto library = libraryFor (p.channels, p.rate);
    FeedMeter meter (ChannelLayout::monoOrStereo (p.channels), p.rate);
    PeriodLoudness period;
    std::vector<Tenth> tenths;
    const auto feed = [&] (const juce::AudioBuffer<float>& block, int n) {
        addToLibrary (library.get(), block, n);
        tenths.clear();
        meter.add (block.getArrayOfReadPointers(), n, tenths);
        for (const auto& tenth : tenths)
            period.add (tenth);
    };
    play (p, 0.0, 100.0, feed);
    // The tenth the restart cut short is not measured.
    tenths.clear();
    juce::AudioBuffer<float> cut (2, 2400);
    cut.clear();
    meter.add (cut.getArrayOfReadPointers(), 2400, tenths);
    EXPECT_TRUE (tenths.empty());
    meter.gap();
    play (p, 160.0, 240.0, feed);
    const auto expected = ofLibrary (library.get());
    const auto got = ofPeriod (period);
    EXPECT_NEAR (got.integrated, expected.integrated, 0.01);
    EXPECT_NEAR (got.range, expected.range, 0.01);
    EXPECT_EQ (period.tenths(), 1800);
}
