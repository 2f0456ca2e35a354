// The processor's loudness path: what it publishes for tones, silence, unusable rates and
// input that is not finite.

#include "harness/TestSignals.h"
#include "plugin/LoudnessMath.h"

#include <gtest/gtest.h>

#include <limits>

using testsignals::feed;
using testsignals::preparedProcessor;
using testsignals::silence;
using testsignals::sine;

// A full-scale 1 kHz tone, read once both windows have filled.
TEST (PluginProcessorLoudness, FullScaleToneStereoAndMono)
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

TEST (PluginProcessorLoudness, SilentRightChannelReads3dBLower)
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

TEST (PluginProcessorLoudness, FirstShortBlockReadsTheSameInBothWindows)
{
    auto p = preparedProcessor (2);
    feed (*p, sine (1000.0, 0.5f), 4800, 4800);
    EXPECT_GT (p->momentaryLufs.load(), -100.0f);
    EXPECT_EQ (p->momentaryLufs.load(), p->shortTermLufs.load());
}

TEST (PluginProcessorLoudness, SilenceStaysAtTheSentinel)
{
    auto p = preparedProcessor (2);
    feed (*p, silence, 4 * 48000);
    EXPECT_EQ (p->momentaryLufs.load(), -100.0f);
    EXPECT_EQ (p->shortTermLufs.load(), -100.0f);
}

// Before any prepare, or after a prepare with a rate that cannot size the windows, the
// processor measures nothing: readings stay at the sentinel and nothing divides by zero.
TEST (PluginProcessorLoudness, UnpreparedOrUnusableRateMeasuresNothing)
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

TEST (PluginProcessorLoudness, UsableRateAfterUnusableOneMeasuresAgain)
{
    auto p = preparedProcessor (2);
    p->prepareToPlay (std::numeric_limits<double>::quiet_NaN(), 512);
    p->prepareToPlay (48000.0, 512);
    feed (*p, sine (1000.0), 4 * 48000);
    EXPECT_NEAR (p->shortTermLufs.load(), -0.25f, 0.005f);
}

// A non-finite sample passes through untouched but is measured as silence, so once it has
// left the windows every reading is exactly what the same stream with a zero there gives.
TEST (PluginProcessorLoudness, NonFiniteSamplesDoNotStick)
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
TEST (PluginProcessorLoudness, OverflowingInputDoesNotStick)
{
    auto p = preparedProcessor (2);
    const testsignals::Signal farBeyondFullScale = [] (int, long long n) { return (n % 2 == 0) ? 3.0e38f : -3.0e38f; };
    feed (*p, farBeyondFullScale, 2048);
    feed (*p, sine (1000.0), 4 * 48000, 512, 2048);
    EXPECT_NEAR (p->momentaryLufs.load(), -0.25f, 0.005f);
    EXPECT_NEAR (p->shortTermLufs.load(), -0.25f, 0.005f);
}

// Ten finite samples of 1e8 or 1e10 in a tone: once they and the filters' ringing have left a
// window, its reading is what the tone alone gives, though the running sums held energies
// of up to 1e20 in between. Spikes of up to 1e6 never needed this.
TEST (PluginProcessorLoudness, ReadingsRecoverAfterHugeFiniteSamples)
{
    const auto tone = sine (1000.0, 0.1f);
    constexpr long long spikeAt = 48000, spikeLength = 10;
    for (const float spike : { 1.0e6f, 1.0e8f, 1.0e10f })
    {
        auto withSpike = preparedProcessor (2);
        auto toneOnly = preparedProcessor (2);
        const testsignals::Signal spiked = [&] (int ch, long long n) { return n >= spikeAt && n < spikeAt + spikeLength ? spike : tone (ch, n); };

        // 0.75 s on, the momentary window has left the spike and the high-pass's ringing
        // behind (its poles at 0.995 take about 9000 samples to bring 1e10 below the tone's
        // last digit); the short-term window still holds them.
        constexpr long long momentaryChecked = spikeAt + 36000;
        feed (*withSpike, spiked, momentaryChecked);
        feed (*toneOnly, tone, momentaryChecked);
        EXPECT_NEAR (withSpike->momentaryLufs.load(), toneOnly->momentaryLufs.load(), 0.001f) << spike;
        EXPECT_GT (withSpike->shortTermLufs.load(), toneOnly->shortTermLufs.load() + 10.0f) << spike;

        constexpr long long shortTermChecked = spikeAt + 4 * 48000;
        feed (*withSpike, spiked, shortTermChecked - momentaryChecked, 512, momentaryChecked);
        feed (*toneOnly, tone, shortTermChecked - momentaryChecked, 512, momentaryChecked);
        EXPECT_NEAR (withSpike->momentaryLufs.load(), toneOnly->momentaryLufs.load(), 0.001f) << spike;
        EXPECT_NEAR (withSpike->shortTermLufs.load(), toneOnly->shortTermLufs.load(), 0.001f) << spike;
    }
}
