#include "TestSignals.h"
#include "plugin/LoudnessMath.h"

#include <gtest/gtest.h>

#include <limits>

using testsignals::feed;
using testsignals::preparedProcessor;
using testsignals::silence;
using testsignals::sine;

TEST (KWeightingDesign, CoefficientsAt48kHz)
{
    struct Case
    {
        const char* section;
        Biquad design;
        double b0, b1, b2, a1, a2;
    };
    const Case cases[] = {
        { "shelf", loudness::designShelf (48000.0), 1.529309963, -2.636099676, 1.158455370, -1.653752373, 0.705418030 },
        { "high-pass", loudness::designHighPass (48000.0), 0.995026757, -1.990053514, 0.995026757, -1.990041116, 0.990065911 },
    };
    constexpr double nineDecimals = 0.5e-9;
    for (const auto& c : cases)
    {
        EXPECT_NEAR (c.design.b0, c.b0, nineDecimals) << c.section;
        EXPECT_NEAR (c.design.b1, c.b1, nineDecimals) << c.section;
        EXPECT_NEAR (c.design.b2, c.b2, nineDecimals) << c.section;
        EXPECT_NEAR (c.design.a1, c.a1, nineDecimals) << c.section;
        EXPECT_NEAR (c.design.a2, c.a2, nineDecimals) << c.section;
        EXPECT_EQ (c.design.z1, 0.0) << c.section;
        EXPECT_EQ (c.design.z2, 0.0) << c.section;
    }
}

TEST (KWeightingDesign, WindowLengths)
{
    struct Case
    {
        double rate;
        std::uint64_t momentary, shortTerm;
        const char* why;
    };
    const Case cases[] = {
        { 44100.0, 17640, 132300, "44.1 kHz" },
        { 48000.0, 19200, 144000, "48 kHz" },
        { 96000.0, 38400, 288000, "96 kHz" },
        { 2.0, 0, 6, "a tiny rate truncates the momentary window to nothing" },
        { 0.0, 0, 0, "zero is unusable" },
        { -48000.0, 0, 0, "negative is unusable" },
        { std::numeric_limits<double>::quiet_NaN(), 0, 0, "NaN is unusable" },
        { std::numeric_limits<double>::infinity(), 0, 0, "infinity is unusable" },
        { 1.0e300, 0, 0, "absurdly high would overflow the conversion" },
    };
    for (const auto& c : cases)
    {
        const auto lengths = loudness::windowLengths (c.rate);
        EXPECT_EQ (lengths.momentary, c.momentary) << c.why;
        EXPECT_EQ (lengths.shortTerm, c.shortTerm) << c.why;
    }
}

TEST (LoudnessReading, FromEnergy)
{
    struct Case
    {
        double sum;
        std::uint64_t count;
        float lufs;
        const char* why;
    };
    const Case cases[] = {
        { 0.0, 0, -100.0f, "nothing seen" },
        { 1.0, 0, -100.0f, "no samples, whatever the sum" },
        { 1e-12 * 1000, 1000, -100.0f, "mean exactly at the silence threshold" },
        { -1.0, 10, -100.0f, "a sum drifted below zero" },
        { 1e-11 * 48000, 48000, -110.69f, "mean 1e-11 is measured, not the sentinel" },
        { 1.0e-12 * 1.001 * 100, 100, -120.687f, "just above the threshold reads below -100" },
        { 5.0, 5, -0.691f, "unit mean" },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (loudness::lufsFromEnergy (c.sum, c.count), c.lufs, 0.005f) << c.why;
}

// A full-scale 1 kHz tone, read once both windows have filled.
TEST (LoudnessMeasurement, FullScaleToneStereoAndMono)
{
    struct Case
    {
        int channels;
        float lufs;
    };
    for (const auto& c : { Case { 2, -0.25f }, Case { 1, -3.26f } })
    {
        auto p = preparedProcessor (c.channels);
        feed (*p, sine (1000.0), 4 * 48000);
        EXPECT_NEAR (p->momentaryLufs.load(), c.lufs, 0.005f) << c.channels << " channel(s)";
        EXPECT_NEAR (p->shortTermLufs.load(), c.lufs, 0.005f) << c.channels << " channel(s)";
    }
}

TEST (LoudnessMeasurement, SilentRightChannelReads3dBLower)
{
    auto both = preparedProcessor (2);
    auto leftOnly = preparedProcessor (2);
    const auto tone = sine (440.0, 0.3f);
    feed (*both, tone, 4 * 48000);
    const testsignals::Signal toneOnTheLeft = [&] (int ch, long long n) { return ch == 0 ? tone (ch, n) : 0.0f; };
    feed (*leftOnly, toneOnTheLeft, 4 * 48000);

    EXPECT_NEAR (both->shortTermLufs.load() - leftOnly->shortTermLufs.load(), 3.01f, 0.005f);
    EXPECT_NEAR (both->momentaryLufs.load() - leftOnly->momentaryLufs.load(), 3.01f, 0.005f);
}

TEST (LoudnessMeasurement, FirstShortBlockReadsTheSameInBothWindows)
{
    auto p = preparedProcessor (2);
    feed (*p, sine (1000.0, 0.5f), 4800, 4800);
    EXPECT_GT (p->momentaryLufs.load(), -100.0f);
    EXPECT_EQ (p->momentaryLufs.load(), p->shortTermLufs.load());
}

TEST (LoudnessMeasurement, SilenceStaysAtTheSentinel)
{
    auto p = preparedProcessor (2);
    feed (*p, silence, 4 * 48000);
    EXPECT_EQ (p->momentaryLufs.load(), -100.0f);
    EXPECT_EQ (p->shortTermLufs.load(), -100.0f);
}

// Before any prepare, or after a prepare with a rate that cannot size the windows, the
// processor measures nothing: readings stay at the sentinel and nothing divides by zero.
TEST (LoudnessMeasurement, UnpreparedOrUnusableRateMeasuresNothing)
{
    struct Case
    {
        bool prepare;
        double rate;
        const char* why;
    };
    const Case cases[] = {
        { false, 0.0, "never prepared" },
        { true, 0.0, "zero" },
        { true, -44100.0, "negative" },
        { true, std::numeric_limits<double>::quiet_NaN(), "NaN" },
        { true, std::numeric_limits<double>::infinity(), "infinite" },
        { true, -std::numeric_limits<double>::infinity(), "minus infinity" },
        { true, 1.0e300, "absurdly high" },
    };
    for (const auto& c : cases)
    {
        ScopeProcessor p;
        if (c.prepare)
            p.prepareToPlay (c.rate, 512);
        feed (p, sine (1000.0), 2048);
        EXPECT_EQ (p.momentaryLufs.load(), -100.0f) << c.why;
        EXPECT_EQ (p.shortTermLufs.load(), -100.0f) << c.why;
        EXPECT_GT (p.peaks.peakLeft.load(), 0.99f) << c.why << ": the rest of the block analysis still runs";
    }
}

TEST (LoudnessMeasurement, UsableRateAfterUnusableOneMeasuresAgain)
{
    auto p = preparedProcessor (2);
    p->prepareToPlay (std::numeric_limits<double>::quiet_NaN(), 512);
    p->prepareToPlay (48000.0, 512);
    feed (*p, sine (1000.0), 4 * 48000);
    EXPECT_NEAR (p->shortTermLufs.load(), -0.25f, 0.005f);
}

// A non-finite sample passes through untouched but is measured as silence, so once it has
// left the windows every reading is exactly what the same stream with a zero there gives.
TEST (LoudnessMeasurement, NonFiniteSamplesDoNotStick)
{
    struct Case
    {
        float bad;
        const char* why;
    };
    const Case cases[] = {
        { std::numeric_limits<float>::quiet_NaN(), "NaN" },
        { std::numeric_limits<float>::infinity(), "+inf" },
        { -std::numeric_limits<float>::infinity(), "-inf" },
    };
    const auto tone = sine (1000.0, 0.5f);
    constexpr long long badAt = 48000;
    for (const auto& c : cases)
    {
        auto withBad = preparedProcessor (2);
        auto withZero = preparedProcessor (2);
        const auto signalWith = [&] (float value) {
            return [&, value] (int ch, long long n) { return (n >= badAt && n < badAt + 64 && ch == 0) ? value : tone (ch, n); };
        };
        feed (*withBad, signalWith (c.bad), badAt + 1000);
        EXPECT_TRUE (std::isfinite (withBad->momentaryLufs.load())) << c.why;
        EXPECT_TRUE (std::isfinite (withBad->correlation.load())) << c.why;

        feed (*withBad, signalWith (c.bad), 4 * 48000, 512, badAt + 1000);
        feed (*withZero, signalWith (0.0f), badAt + 1000 + 4 * 48000);
        EXPECT_EQ (withBad->momentaryLufs.load(), withZero->momentaryLufs.load()) << c.why;
        EXPECT_EQ (withBad->shortTermLufs.load(), withZero->shortTermLufs.load()) << c.why;
        EXPECT_EQ (withBad->correlation.load(), withZero->correlation.load()) << c.why;
        EXPECT_NEAR (withBad->shortTermLufs.load(), -6.27f, 0.01f) << c.why;
        EXPECT_NEAR (withBad->correlation.load(), 1.0f, 1e-6f) << c.why;
    }
}

// A finite input far beyond full scale overflows the filters' float outputs; the channel's
// filters restart instead of carrying the overflow on for ever.
TEST (LoudnessMeasurement, OverflowingInputDoesNotStick)
{
    auto p = preparedProcessor (2);
    const testsignals::Signal farBeyondFullScale = [] (int, long long n) { return (n % 2 == 0) ? 3.0e38f : -3.0e38f; };
    feed (*p, farBeyondFullScale, 2048);
    feed (*p, sine (1000.0), 4 * 48000, 512, 2048);
    EXPECT_NEAR (p->momentaryLufs.load(), -0.25f, 0.005f);
    EXPECT_NEAR (p->shortTermLufs.load(), -0.25f, 0.005f);
}
