// The fast loudness (StepEnergies: the K-weighting in vector lanes, a channel cut in time into
// segments) against the reference library itself, measuring the same programme: every figure
// the two give must agree far below what is printed, whatever the rate, the layout, the blocks
// the programme comes in and where it ends.

#include "measuring/ChannelLayout.h"
#include "measuring/ProgrammeLoudness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
struct Programme
{
    const char* name;
    double rate;
    juce::String layout; // a named layout, or empty for mono or stereo by the count
    int channels;
    double seconds;
    int block;
    bool onThreads;
    bool dualMono;
    double dc;        // added to every sample: the slowest thing the filter forgets
    double quietDbfs; // the quietest passages, where a dc offset weighs most
};

/** Programme-like noise: each channel its own, low-passed, its level jumping every 1.7 s
    between the quietest level and 0 dBFS, with gaps of silence. */
float sampleOf (const Programme& p, juce::Random& random, int ch, juce::int64 n, std::vector<double>& lowpassed, double& gain)
{
    const auto every = static_cast<juce::int64> (1.7 * p.rate);
    if (ch == 0 && n % every == 0)
        gain = random.nextInt (5) == 0 ? 0.0 : std::pow (10.0, random.nextDouble() * p.quietDbfs / 20.0);
    auto& state = lowpassed[static_cast<size_t> (ch)];
    state = 0.7 * state + 0.3 * (random.nextDouble() * 2.0 - 1.0);
    return static_cast<float> (p.dc + gain * 1.5 * state * (1.0 + 0.1 * ch));
}

ProgrammeFigures measure (const Programme& p, bool byLibrary)
{
    ProgrammeLoudness programme (p.channels, p.rate, p.onThreads, p.dualMono);
    if (p.layout.isNotEmpty())
        programme.setLayout (*ChannelLayout::named (p.layout));
    if (byLibrary)
        programme.measureByLibrary();
    juce::Random random (17);
    std::vector<double> lowpassed (static_cast<size_t> (p.channels), 0.0);
    double gain = 0.0;
    const auto total = static_cast<juce::int64> (std::llround (p.seconds * p.rate));
    juce::AudioBuffer<float> buffer (p.channels, p.block);
    for (juce::int64 n = 0; n < total;)
    {
        const int count = static_cast<int> (juce::jmin<juce::int64> (p.block, total - n));
        for (int i = 0; i < count; ++i)
            for (int ch = 0; ch < p.channels; ++ch)
                buffer.setSample (ch, i, sampleOf (p, random, ch, n + i, lowpassed, gain));
        programme.add (buffer, count);
        n += count;
    }
    return programme.figures();
}

bool agree (double fast, double library, double tolerance)
{
    if (std::isinf (fast) || std::isinf (library))
        return fast == library;
    return std::abs (fast - library) <= tolerance;
}
} // namespace

TEST (StepEnergies, GiveTheLibrarysFiguresForEveryProgramme)
{
    // Far below the 0.001 LU the figures are compared at by hand, and the 0.1 they print:
    // a segment whose filter started wrong, or a step lost or counted twice, shows as 1e-4 or
    // more.
    constexpr double tolerance = 1e-6;
    const Programme programmes[] = {
        // name, rate, layout, channels, seconds, block, on threads, dual mono, dc, quietest dBFS
        { "stereo at 48 kHz", 48000.0, "", 2, 47.31, 4096, true, false, 0.0, -50.0 },
        { "stereo at 44.1 kHz in blocks of 1000", 44100.0, "", 2, 33.337, 1000, false, false, 0.0, -50.0 },
        { "stereo at 96 kHz in blocks of 333", 96000.0, "", 2, 21.005, 333, true, false, 0.0, -40.0 },
        { "mono at 48 kHz", 48000.0, "", 1, 40.0, 512, true, false, 0.0, -50.0 },
        { "mono measured on both channels", 48000.0, "", 1, 25.77, 512, true, true, 0.0, -50.0 },
        { "three channels at 48 kHz", 48000.0, "", 3, 19.99, 2048, true, false, 0.0, -50.0 },
        { "5.1 at 48 kHz, the LFE left out", 48000.0, "5.1", 6, 30.0, 4096, true, false, 0.0, -50.0 },
        { "7.1.4 at 48 kHz, in two packs of lanes", 48000.0, "7.1.4", 12, 12.345, 4096, true, false, 0.0, -50.0 },
        { "a dc offset under quiet passages", 44100.0, "", 2, 30.0, 4096, true, false, 0.5, -70.0 },
        { "shorter than a batch", 48000.0, "", 2, 2.5051, 4096, true, false, 0.0, -30.0 },
        { "shorter than a momentary window", 48000.0, "", 2, 0.35, 4096, true, false, 0.0, -30.0 },
    };
    for (const auto& p : programmes)
    {
        const auto fast = measure (p, false);
        const auto library = measure (p, true);
        EXPECT_TRUE (agree (fast.integratedLufs, library.integratedLufs, tolerance)) << p.name << ": " << fast.integratedLufs << " against " << library.integratedLufs;
        EXPECT_TRUE (agree (fast.loudnessRangeLu, library.loudnessRangeLu, tolerance)) << p.name << ": " << fast.loudnessRangeLu << " against " << library.loudnessRangeLu;
        EXPECT_TRUE (agree (fast.maxMomentaryLufs, library.maxMomentaryLufs, tolerance)) << p.name << ": " << fast.maxMomentaryLufs << " against " << library.maxMomentaryLufs;
        EXPECT_TRUE (agree (fast.maxShortTermLufs, library.maxShortTermLufs, tolerance)) << p.name << ": " << fast.maxShortTermLufs << " against " << library.maxShortTermLufs;
        EXPECT_EQ (fast.maxMomentaryStart, library.maxMomentaryStart) << p.name;
        EXPECT_EQ (fast.maxShortTermStart, library.maxShortTermStart) << p.name;
        EXPECT_EQ (fast.truePeakDbtp, library.truePeakDbtp) << p.name;
        EXPECT_EQ (fast.eventCounts, library.eventCounts) << p.name;
    }

    // Silence throughout: no level by either.
    const Programme silent { "silence", 48000.0, "", 2, 10.0, 4096, true, false, 0.0, -1000.0 };
    const auto fast = measure (silent, false);
    EXPECT_TRUE (std::isinf (fast.integratedLufs) && fast.integratedLufs < 0.0);
    EXPECT_EQ (fast.loudnessRangeLu, measure (silent, true).loudnessRangeLu);
}
