/*
 * Checks the spectrum display from its window table to the painted curve. Samples enter a ring
 * with a running counter; a tick takes the newest 2048 of them, and the resulting magnitudes
 * become levels from 0 to 1, one per bin, which painting places on a logarithmic frequency axis.
 * The early tests pin single stages as free functions, and the later ones fill a ring, tick the
 * component repeatedly because its levels are smoothed, and read its levels or its image.
 */
#include "ui/SpectrumAnalyzer.h"
#include "tests/support/TestImages.h"
#include "harness/TestSignals.h"
#include "ui/Theme.h"
#include "ui/TimerTick.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

namespace
{
/** Puts samples 0..n-1 of fn into the ring as the processor would, leaving the counter after them. */
template <typename Fn>
void fillRing (AnalysisRingBlock& ring, std::uint32_t startCount, int n, Fn&& fn)
{
    // The counter is unsigned and may wrap past 2^32 in mid-fill; masking still gives consecutive
    // slots, because the ring size is a power of two.
    std::uint32_t pos = startCount;
    for (int i = 0; i < n; ++i, ++pos)
        ring.analysisRing[pos & AnalysisRingBlock::slotMask] = fn (i);
    ring.analysisWritePos = pos;
}

// The tone makes a whole number of cycles in one FFT frame, so its magnitude does not depend on
// where the frame starts, and its energy stays around one bin.
float binCentredSine (int bin, int n)
{
    return static_cast<float> (std::sin (2.0 * juce::MathConstants<double>::pi * bin * n / kiv::ui::spectrumFftSize));
}
} // namespace

TEST (SpectrumAnalyzer, HannWindowTable)
{
    const auto window = kiv::ui::makeSpectrumWindow();
    EXPECT_EQ (window.front(), 0.0f);
    EXPECT_EQ (window.back(), 0.0f);
    // A plain Hann window averages about 0.5. Scaling it to a mean of 1 doubles it, which is why
    // the middle is near 2 and the sum equals the frame length.
    EXPECT_NEAR (std::accumulate (window.begin(), window.end(), 0.0), 2048.0, 1e-2) << "normalised to a mean of 1";
    EXPECT_NEAR (window[100], window[2047 - 100], 1e-6f) << "symmetric: denominator 2047";
    EXPECT_NEAR (window[1023], 2.0f, 1e-3f);
}

TEST (SpectrumAnalyzer, TargetFromMagnitude)
{
    struct Case
    {
        float magnitude;
        float target;
        const char* why;
    };
    // Magnitudes are divided by 2048 and -90 to 0 dB is mapped to 0 to 1. A full-scale sine puts
    // half the frame length, 1024, into its bin, so it reads 83.98 / 90, about 0.933, and not 1.
    // 0.06 comes to about -90.7 dB.
    const Case cases[] = {
        { 0.0f, 0.0f, "no energy" },
        { 2048.0f, 1.0f, "0 dB after scaling" },
        { 4096.0f, 1.0f, "above 0 dB clamps" },
        { 1024.0f, (20.0f * std::log10 (0.5f) + 90.0f) / 90.0f, "a full-scale sine on a bin centre, about -6 dB" },
        { 0.06f, 0.0f, "below -90 dB after scaling" },
        { NAN, 0.0f, "not a number" },
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ (kiv::ui::spectrumTarget (c.magnitude), c.target) << c.why;
}

// The frame is the 2048 newest samples, oldest first, for any counter value, also across
// the end of the ring and across the counter's wrap past 2^32.
TEST (SpectrumAnalyzer, FrameAroundTheCounterWrap)
{
    // Each slot holds its own index, so a frame value tells which slot it came from. For counter 5
    // the frame must run from slot 2053 to 4095 and then from 0 to 4.
    AnalysisRingBlock ring;
    for (std::uint32_t i = 0; i < AnalysisRingBlock::ringSize; ++i)
        ring.analysisRing[i] = static_cast<float> (i);

    std::array<float, kiv::ui::spectrumFftSize> frame {};
    for (const std::uint32_t writePos : { 0u, 5u, 2048u, 4095u, 0xFFFFFFFFu, 0xFFFFFFFEu, 0x80000000u })
    {
        kiv::ui::copyNewestFrame (ring, writePos, frame.data());
        for (std::uint32_t j = 0; j < frame.size(); ++j)
            ASSERT_EQ (frame[j], static_cast<float> ((writePos - 2048u + j) & 4095u)) << "counter " << writePos << ", sample " << j;
    }
}

TEST (SpectrumAnalyzer, BinCentredSineSettlesAndSilenceDecays)
{
    constexpr int bin = 100;
    AnalysisRingBlock ring;
    // Starting 4096 below 2^32 fills every slot once and leaves the counter at exactly 0, so the
    // newest frame lies just before the wrap.
    fillRing (ring, 0xFFFFF000u, 4096, [] (int n) { return binCentredSine (bin, n); });
    kiv::ui::SpectrumAnalyzer spectrum (ring);
    for (int tick = 0; tick < 40; ++tick)
        kiv::ui::tick (spectrum);
    EXPECT_NEAR (spectrum.getLevels()[bin], 0.93f, 0.005f);
    EXPECT_LT (spectrum.getLevels()[bin + 10], 0.2f) << "far from the tone the window leaves little";

    // Overwrites the whole ring, so no later frame contains any of the tone. Each tick then keeps
    // 0.65 of the level: from about 0.933 it is still near 0.0126 after 10 ticks and near 0.0082
    // after 11.
    fillRing (ring, ring.analysisWritePos, 4096, [] (int) { return 0.0f; });
    float expected = spectrum.getLevels()[bin];
    for (int tick = 0; tick < 11; ++tick)
    {
        kiv::ui::tick (spectrum);
        expected *= 0.65f;
        EXPECT_NEAR (spectrum.getLevels()[bin], expected, 1e-6f) << "tick " << tick;
    }
    EXPECT_LT (spectrum.getLevels()[bin], 0.01f) << "below 0.01 after 11 ticks of silence";
}

TEST (SpectrumAnalyzer, BinsArePlacedByTheSampleRate)
{
    // The axis spans the three decades from 20 Hz to 20 kHz, hence the division by 3. A bin's
    // frequency is bin * rate / 2048, so 128 at 48 kHz and 64 at 96 kHz are both 3000 Hz.
    const auto positionOf = [] (float hz) { return (std::log10 (hz) - std::log10 (20.0f)) / 3.0f; };
    struct Case
    {
        int bin;
        float rate;
        float hz;
        const char* why;
    };
    const Case cases[] = {
        { 128, 48000.0f, 3000.0f, "48 kHz" },
        { 64, 96000.0f, 3000.0f, "96 kHz: half the bins for the same frequency" },
        { 1, 48000.0f, 23.4375f, "the first drawn bin" },
        { 853, 48000.0f, 19992.1875f, "the last bin below 20 kHz" },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (kiv::ui::spectrumBinPosition (c.bin, c.rate), positionOf (c.hz), 1e-5f) << c.why;

    // Bin 0 is 0 Hz, whose logarithm is minus infinity, so it depends on the clamp. Bin 854 is
    // 20015.625 Hz, just past the right end.
    EXPECT_EQ (kiv::ui::spectrumBinPosition (0, 48000.0f), 0.0f) << "below 20 Hz sits on the left edge";
    EXPECT_EQ (kiv::ui::spectrumBinPosition (854, 48000.0f), 1.0f) << "above 20 kHz sits on the right edge";
}

// End to end: a 1 kHz tone through a processor prepared at 96 or 44.1 kHz is drawn at 1 kHz.
TEST (SpectrumAnalyzer, ToneIsDrawnAtItsFrequencyAtAnyRate)
{
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        auto p = testsignals::preparedProcessor (2, rate);
        testsignals::feed (*p, testsignals::sine (1000.0, 1.0f, rate), 4096);
        kiv::ui::SpectrumAnalyzer spectrum (p->analysis);
        for (int tick = 0; tick < 30; ++tick)
            kiv::ui::tick (spectrum);

        constexpr int w = 646, h = 230;
        spectrum.setBounds (0, 0, w, h);
        const auto image = testimages::render (spectrum);

        // The curve's highest point is the tone's peak. Only the curve is that bright in red:
        // the fill, grid and caption are all far darker.
        constexpr juce::uint8 curveRed = 0xb0;
        int peakX = -1;
        // Scans rows from the top and stops at the first bright pixel, which belongs to the
        // curve's highest point. If none is found, peakX stays -1 and the check below fails.
        for (int y = 8; y < h - 8 && peakX < 0; ++y)
            for (int x = 8; x < w - 8; ++x)
                if (image.getPixelAt (x, y).getRed() > curveRed)
                {
                    peakX = x;
                    break;
                }
        // The plot is 630 px wide inside its 8 px margins, which puts 1 kHz near x = 364.8.
        // Placing bins as if the rate were 48 kHz would move the tone about 63 px at 96 kHz and
        // nearly 8 px at 44.1 kHz, both beyond the 6 px tolerance.
        const float expectedX = 8.0f + (std::log10 (1000.0f) - std::log10 (20.0f)) / 3.0f * (w - 16);
        EXPECT_NEAR (static_cast<float> (peakX), expectedX, 6.0f) << rate << " Hz"; // within a bin's width
    }
}
