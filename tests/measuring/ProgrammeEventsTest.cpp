// The programme's events: where overs, clips, silences and samples that are no numbers lie,
// in generated programmes whose events sit at known samples.

#include "measuring/DeliveryTarget.h"
#include "measuring/ProgrammeLoudness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

namespace
{
constexpr double rate = 48000.0;

/** A programme of `seconds`, sample(channel, n), stereo unless said, measured in blocks of
    1000 unless said (which do not fall on the 10 ms steps) on threads unless said, with the
    given limits. */
ProgrammeFigures measure (double seconds, const std::function<float (int, juce::int64)>& sample, const EventLimits& limits = {}, int channels = 2, int block = 1000, bool onThreads = true)
{
    ProgrammeLoudness programme (channels, rate, onThreads, false, limits);
    juce::AudioBuffer<float> buffer (channels, block);
    const auto length = static_cast<juce::int64> (std::llround (seconds * rate));
    for (juce::int64 start = 0; start < length; start += block)
    {
        const int count = static_cast<int> (juce::jmin<juce::int64> (block, length - start));
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < count; ++i)
                buffer.setSample (ch, i, sample (ch, start + i));
        programme.add (buffer, count);
    }
    return programme.figures();
}

/** A 1 kHz sine, half a sample's phase off zero so that no sample of it is near silence. */
float sine (double dbfs, juce::int64 n)
{
    const double halfStep = juce::MathConstants<double>::pi * 1000.0 / rate;
    return static_cast<float> (std::pow (10.0, dbfs / 20.0) * std::sin (juce::MathConstants<double>::twoPi * 1000.0 * static_cast<double> (n) / rate + halfStep));
}

juce::int64 at (double seconds) { return std::llround (seconds * rate); }

std::vector<ProgrammeEvent> ofKind (const ProgrammeFigures& f, ProgrammeEvent::Kind kind)
{
    std::vector<ProgrammeEvent> found;
    for (const auto& e : f.events)
        if (e.kind == kind)
            found.push_back (e);
    return found;
}
} // namespace

TEST (ProgrammeEvents, EachKindAtItsKnownPlace)
{
    using Kind = ProgrammeEvent::Kind;
    // 0.5 s of digital silence; a -20 dBFS tone with three samples at 1.25 on the left from
    // 1.5 s; a 2.5 s pause of -100 dBFS hiss from 3 s; tone; a 1.5 s pause from 6 s (under the
    // minimum); tone with two NaN on the right at 8 s; digital silence from 10 s to the end.
    const auto clipAt = at (1.5), nanAt = at (8.0);
    const auto f = measure (12.0, [&] (int ch, juce::int64 n) {
        const double t = static_cast<double> (n) / rate;
        if (t < 0.5 || t >= 10.0)
            return 0.0f;
        if (ch == 0 && n >= clipAt && n < clipAt + 3)
            return 1.25f;
        if (ch == 1 && n >= nanAt && n < nanAt + 2)
            return std::numeric_limits<float>::quiet_NaN();
        if ((t >= 3.0 && t < 5.5) || (t >= 6.0 && t < 7.5))
            return (n % 2 == 0 ? 1.0e-5f : -1.0e-5f);
        return sine (-20.0, n);
    });

    struct Expected
    {
        Kind kind;
        juce::int64 start, end;
        double extreme;
    };
    const Expected expected[] = {
        { Kind::leadingSilence, 0, at (0.5), -std::numeric_limits<double>::infinity() },
        { Kind::truePeakOver, clipAt, clipAt + 480, 1.94 }, // the 10 ms step holding the clip; at least its sample peak
        { Kind::clipRun, clipAt, clipAt + 3, 20.0 * std::log10 (1.25) },
        { Kind::silence, at (3.0), at (5.5), -100.0 },
        { Kind::nonFinite, nanAt, nanAt + 2, 2.0 },
        { Kind::trailingSilence, at (10.0), at (12.0), -std::numeric_limits<double>::infinity() },
    };
    ASSERT_EQ (f.events.size(), std::size (expected));
    for (size_t i = 0; i < f.events.size(); ++i)
    {
        const auto& e = f.events[i];
        const auto& x = expected[i];
        const auto* name = ProgrammeEvent::kindName (x.kind);
        EXPECT_EQ (e.kind, x.kind) << i;
        EXPECT_EQ (e.start, x.start) << name;
        EXPECT_EQ (e.end, x.end) << name;
        if (x.kind == Kind::truePeakOver)
            EXPECT_GE (e.extreme, x.extreme) << name;
        else if (std::isfinite (x.extreme))
            EXPECT_NEAR (e.extreme, x.extreme, 0.01) << name;
        else
            EXPECT_EQ (e.extreme, x.extreme) << name;
    }
    EXPECT_EQ (f.leadingSilence, at (0.5));
    EXPECT_EQ (f.trailingSilence, at (2.0));
    EXPECT_EQ (f.overCeilingDbtp, 0.0) << "without a target, an over is above full scale";
}

TEST (ProgrammeEvents, ClipsAtMost10msApartAreOneEventWithTheirCount)
{
    using Kind = ProgrammeEvent::Kind;
    // A 100 Hz sine at 1.5, hard-clipped to +/-1 from 1 s to 2 s: clipped on every half-wave,
    // 5 ms apart, on both channels. Then two single clipped samples on the left 10 ms apart
    // (one event) and a third 11 ms after the second (an event of its own).
    const auto lone = at (4.0), gap = at (0.01);
    const auto burst = [] (juce::int64 n) {
        return static_cast<float> (juce::jlimit (-1.0, 1.0, 1.5 * std::sin (juce::MathConstants<double>::twoPi * 100.0 * static_cast<double> (n) / rate)));
    };
    juce::int64 clippedInBurst = 0;
    for (juce::int64 n = at (1.0); n < at (2.0); ++n)
        clippedInBurst += std::abs (burst (n)) >= 1.0f ? 2 : 0;
    const auto f = measure (5.0, [&] (int ch, juce::int64 n) {
        if (n >= at (1.0) && n < at (2.0))
            return burst (n);
        if (ch == 0 && (n == lone || n == lone + gap || n == lone + gap + gap + 48))
            return 1.0f;
        return sine (-20.0, n);
    });
    const auto clips = ofKind (f, Kind::clipRun);
    ASSERT_EQ (clips.size(), 3u);
    EXPECT_GE (clips[0].start, at (1.0));
    EXPECT_LT (clips[0].start, at (1.01));
    EXPECT_LE (clips[0].end, at (2.0));
    EXPECT_GT (clips[0].end, at (1.99));
    EXPECT_EQ (clips[0].samples, clippedInBurst);
    EXPECT_EQ (clips[1].start, lone);
    EXPECT_EQ (clips[1].end, lone + gap + 1);
    EXPECT_EQ (clips[1].samples, 2);
    EXPECT_EQ (clips[2].start, lone + gap + gap + 48);
    EXPECT_EQ (clips[2].samples, 1);
    EXPECT_EQ (f.clippedSamples, clippedInBurst + 3);
}

TEST (ProgrammeEvents, SilencesByThresholdAndLength)
{
    // A second of tone, a pause, a second of tone: whether the pause is an event.
    struct Case
    {
        double pauseSeconds, pauseDbfs; // the pause's level; below -300: digital silence
        double thresholdDbfs, minSeconds;
        bool event;
        const char* why;
    };
    const Case cases[] = {
        { 1.99, -400.0, -70.0, 2.0, false, "shorter than the default minimum" },
        { 2.0, -400.0, -70.0, 2.0, true, "as long as the minimum" },
        { 2.5, -65.0, -70.0, 2.0, false, "hiss above the threshold is programme" },
        { 2.5, -65.0, -60.0, 2.0, true, "under a higher threshold it is silence" },
        { 0.6, -400.0, -70.0, 0.5, true, "a shorter minimum" },
    };
    for (const auto& c : cases)
    {
        EventLimits limits;
        limits.silenceThresholdDbfs = c.thresholdDbfs;
        limits.minSilenceSeconds = c.minSeconds;
        const double pauseEnd = 1.0 + c.pauseSeconds;
        const float hiss = c.pauseDbfs < -300.0 ? 0.0f : static_cast<float> (std::pow (10.0, c.pauseDbfs / 20.0));
        const auto f = measure (
            pauseEnd + 1.0, [&] (int, juce::int64 n) {
                const double t = static_cast<double> (n) / rate;
                return t >= 1.0 && t < pauseEnd ? (n % 2 == 0 ? hiss : -hiss) : sine (-20.0, n);
            },
            limits);
        const auto silences = ofKind (f, ProgrammeEvent::Kind::silence);
        ASSERT_EQ (silences.size(), c.event ? 1u : 0u) << c.why;
        if (c.event)
        {
            EXPECT_EQ (silences[0].start, at (1.0)) << c.why;
            EXPECT_EQ (silences[0].end, at (pauseEnd)) << c.why;
        }
        EXPECT_EQ (f.leadingSilence, 0) << c.why << ": the tone starts at once";
    }
}

TEST (ProgrammeEvents, TruePeakOversMergeAcrossChannelsAndFollowTheCeiling)
{
    // Bursts of a -0.5 dBFS tone in a -20 dBFS one: on the left 1.0-1.1 s, on the right
    // 1.1-1.2 s (one over on either channel), and on both 3.0-3.05 s.
    const auto burst = [] (int ch, juce::int64 n) {
        const double t = static_cast<double> (n) / rate;
        const bool loud = (ch == 0 && t >= 1.0 && t < 1.1) || (ch == 1 && t >= 1.1 && t < 1.2) || (t >= 3.0 && t < 3.05);
        return sine (loud ? -0.5 : -20.0, n);
    };
    EventLimits limits;
    limits.truePeakCeilingDbtp = limits.loudCeilingDbtp = -1.0;
    const auto f = measure (4.0, burst, limits);
    const auto overs = ofKind (f, ProgrammeEvent::Kind::truePeakOver);
    ASSERT_EQ (overs.size(), 2u);
    EXPECT_NEAR (static_cast<double> (overs[0].start), static_cast<double> (at (1.0)), 480.0);
    EXPECT_NEAR (static_cast<double> (overs[0].end), static_cast<double> (at (1.2)), 480.0);
    EXPECT_NEAR (static_cast<double> (overs[1].start), static_cast<double> (at (3.0)), 480.0);
    EXPECT_NEAR (static_cast<double> (overs[1].end), static_cast<double> (at (3.05)), 480.0);
    for (const auto& over : overs)
        EXPECT_NEAR (over.extreme, -0.5, 0.1);
    EXPECT_NEAR (juce::jmax (overs[0].extreme, overs[1].extreme), f.truePeakDbtp, 1e-9) << "the highest over is the true peak";

    // A ceiling that depends on the loudness: the same peaks are overs only where the
    // programme is louder than the limit that lowers the ceiling.
    struct Case
    {
        double loudAbove;
        size_t overs;
        const char* why;
    };
    for (const auto& c : { Case { -30.0, 2, "louder than the limit: -0.5 is over the lower ceiling of 0.5 below it" }, Case { 0.0, 0, "quieter: the ceiling is 0 dBTP" } })
    {
        EventLimits loud;
        loud.truePeakCeilingDbtp = 0.0;
        loud.loudCeilingDbtp = -1.0;
        loud.loudAboveLufs = c.loudAbove;
        const auto g = measure (4.0, burst, loud);
        EXPECT_EQ (ofKind (g, ProgrammeEvent::Kind::truePeakOver).size(), c.overs) << c.why;
        EXPECT_EQ (g.overCeilingDbtp, c.overs > 0 ? -1.0 : 0.0) << c.why;
    }
}

TEST (ProgrammeEvents, ShortTermOversSpanTheLoudWindows)
{
    // -30 dBFS tone with 5 s at -10 dBFS from 4 s: short-term -10 LUFS there, -30 elsewhere.
    EventLimits limits;
    limits.maxShortTermLufs = -18.0;
    const auto f = measure (
        14.0, [] (int, juce::int64 n) {
            const double t = static_cast<double> (n) / rate;
            return sine (t >= 4.0 && t < 9.0 ? -10.0 : -30.0, n);
        },
        limits);
    const auto overs = ofKind (f, ProgrammeEvent::Kind::shortTermOver);
    ASSERT_EQ (overs.size(), 1u);
    // The first window over the limit starts less than 3 s before the loud part and the last
    // ends less than 3 s after it; the loudest is the figure.
    EXPECT_GT (overs[0].start, at (1.0));
    EXPECT_LT (overs[0].start, at (4.0));
    EXPECT_GT (overs[0].end, at (9.0));
    EXPECT_LT (overs[0].end, at (12.0));
    EXPECT_DOUBLE_EQ (overs[0].extreme, f.maxShortTermLufs);
    EXPECT_NEAR (overs[0].extreme, -10.0, 0.05);

    EventLimits none;
    EXPECT_TRUE (ofKind (measure (
                             14.0, [] (int, juce::int64 n) { return sine (-10.0, n); }, none),
                         ProgrammeEvent::Kind::shortTermOver)
                     .empty())
        << "without a maximum there is nothing to be over";
}

TEST (ProgrammeEvents, RmsAndNoiseFloorWithoutWeighting)
{
    // A full-scale sine reads -3.01 dB RMS; the quietest 500 ms is the second of -70 dBFS tone.
    const auto f = measure (5.0, [] (int, juce::int64 n) {
        const double t = static_cast<double> (n) / rate;
        return sine (t >= 2.0 && t < 3.0 ? -70.0 : 0.0, n);
    });
    const double sineRms = -10.0 * std::log10 (2.0);
    EXPECT_NEAR (f.noiseFloorDb, -70.0 + sineRms, 0.01);
    EXPECT_NEAR (f.rmsDb, 10.0 * std::log10 (4.0 / 5.0 * 0.5 + 1.0 / 5.0 * 0.5e-7), 0.01);

    const auto quiet = measure (0.3, [] (int, juce::int64 n) { return sine (-20.0, n); });
    EXPECT_NEAR (quiet.noiseFloorDb, quiet.rmsDb, 1e-9) << "shorter than the window: the whole programme";
    EXPECT_NEAR (quiet.rmsDb, -20.0 + sineRms, 0.01);
}

TEST (ProgrammeEvents, AnOverWheneverTheTruePeakCheckFails)
{
    // Whatever the material, a target's true-peak check and the list of overs agree: a check
    // that fails has an over to point at, and one that passes has none.
    const auto target = *DeliveryTarget::parse ("spotify");
    EventLimits limits;
    target.applyTo (limits);
    juce::Random random (1770);
    for (int trial = 0; trial < 12; ++trial)
    {
        const double level = -30.0 + 28.0 * random.nextDouble();
        const double clickAt = 0.2 + 2.5 * random.nextDouble();
        const auto click = static_cast<float> (std::pow (10.0, (-4.0 + 4.0 * random.nextDouble()) / 20.0));
        const auto f = measure (
            3.0, [&] (int ch, juce::int64 n) { return n == at (clickAt) && ch == trial % 2 ? click : sine (level, n); }, limits);
        const auto verdict = target.judge (f);
        EXPECT_EQ (verdict.truePeakMet, ofKind (f, ProgrammeEvent::Kind::truePeakOver).empty())
            << "tone " << level << " dBFS, click " << 20.0 * std::log10 (click) << " dBFS, true peak " << f.truePeakDbtp << ", ceiling " << verdict.ceilingDbtp;
        EXPECT_EQ (verdict.ceilingDbtp, f.overCeilingDbtp);
    }
}

TEST (ProgrammeEvents, ADeadChannelOfMoreThanTwoIsAnEventOfItsOwn)
{
    // 8 s of a -20 dBFS tone on every channel but where a case silences some; the minimum
    // silence is 2 s. A channel is dead while below the threshold and another plays.
    using Kind = ProgrammeEvent::Kind;
    struct Case
    {
        const char* what;
        int channels;
        std::function<bool (int, double)> silent;                        // channel, seconds
        std::vector<std::pair<int, std::pair<double, double>>> expected; // channel, from, to
    };
    const Case cases[] = {
        { "a surround dead for 3 s", 6, [] (int ch, double t) { return ch == 4 && t >= 2.0 && t < 5.0; }, { { 4, { 2.0, 5.0 } } } },
        { "an LFE silent throughout", 6, [] (int ch, double) { return ch == 3; }, { { 3, { 0.0, 8.0 } } } },
        { "two channels at once", 6, [] (int ch, double t) { return (ch == 0 || ch == 5) && t >= 1.0 && t < 4.0; }, { { 0, { 1.0, 4.0 } }, { 5, { 1.0, 4.0 } } } },
        { "a pause of every channel is the programme's silence", 6, [] (int, double t) { return t >= 2.0 && t < 5.0; }, {} },
        { "shorter than the minimum", 6, [] (int ch, double t) { return ch == 4 && t >= 2.0 && t < 3.5; }, {} },
        { "a silent side of a stereo programme is left to the ear", 2, [] (int ch, double) { return ch == 1; }, {} },
    };
    for (const auto& c : cases)
    {
        const auto f = measure (
            8.0, [&] (int ch, juce::int64 n) { return c.silent (ch, static_cast<double> (n) / rate) ? 0.0f : sine (-20.0, n); }, {}, c.channels);
        const auto dead = ofKind (f, Kind::channelSilence);
        ASSERT_EQ (dead.size(), c.expected.size()) << c.what;
        for (size_t i = 0; i < dead.size(); ++i)
        {
            EXPECT_EQ (dead[i].channel, c.expected[i].first) << c.what;
            EXPECT_EQ (dead[i].start, at (c.expected[i].second.first)) << c.what;
            EXPECT_EQ (dead[i].end, at (c.expected[i].second.second)) << c.what;
            EXPECT_TRUE (std::isinf (dead[i].extreme)) << c.what << ": digital silence";
        }
        EXPECT_EQ (f.eventCounts[static_cast<size_t> (Kind::channelSilence)], static_cast<juce::int64> (c.expected.size())) << c.what;
    }
}

TEST (ProgrammeEvents, EachChannelHasItsOwnLevels)
{
    // Six channels 6 dB apart, three samples of channel 1 at full scale, channel 3 silent.
    const auto f = measure (
        2.0,
        [] (int ch, juce::int64 n) {
            if (ch == 3)
                return 0.0f;
            if (ch == 1 && n >= 1000 && n < 1003)
                return 1.0f;
            return sine (-6.0 * (ch + 1), n);
        },
        {},
        6);
    ASSERT_EQ (f.channels.size(), 6u);
    for (int ch = 0; ch < 6; ++ch)
    {
        const auto& c = f.channels[static_cast<size_t> (ch)];
        EXPECT_EQ (c.clippedSamples, ch == 1 ? 3 : 0) << ch;
        EXPECT_EQ (c.silent, ch == 3) << ch;
        if (ch == 3 || ch == 1)
            continue;
        EXPECT_NEAR (c.samplePeakDbfs, -6.0 * (ch + 1), 0.02) << ch; // the sine is half a step off its crest
        EXPECT_NEAR (c.truePeakDbtp, -6.0 * (ch + 1), 0.05) << ch;
        EXPECT_NEAR (c.rmsDb, -6.0 * (ch + 1) - 10.0 * std::log10 (2.0), 0.01) << ch;
    }
    EXPECT_EQ (f.clippedSamples, 3);
    EXPECT_TRUE (std::isinf (f.channels[3].truePeakDbtp) && std::isinf (f.channels[3].rmsDb));
    EXPECT_EQ (f.channels[1].samplePeakDbfs, 0.0);
}

TEST (ProgrammeEvents, TheSameEventsWhateverTheBlocksTheyCameIn)
{
    // The events are found a step at a time where nothing they follow changes, sample by
    // sample elsewhere; the parts fall where the blocks end. A 5.1 programme of noise (which
    // crosses zero, and so the silence threshold, all the time) with every kind of event: each
    // block size must give the same events and levels to the bit, and the events put there.
    using Kind = ProgrammeEvent::Kind;
    const auto sample = [] (int ch, juce::int64 n) {
        const double t = static_cast<double> (n) / rate;
        juce::Random noise (n * 8 + ch);
        const auto level = [&] (double dbfs) { return static_cast<float> (std::pow (10.0, dbfs / 20.0) * (noise.nextDouble() * 2.0 - 1.0)); };
        if (t < 0.5037 || t >= 11.7) // leading and trailing silence, not digital
            return level (-80.0);
        if (t >= 4.0031 && t < 6.5) // every channel quiet: the programme's silence
            return level (-75.0);
        if (ch == 4 && t >= 7.0 && t < 10.0) // Ls dead for 3 s
            return level (-70.0);
        if (ch == 5 && t >= 7.5 && t < 8.5) // Rs for 1 s, shorter than the minimum
            return level (-70.0);
        if (ch == 1 && n >= at (2.0) && n < at (2.0) + 5)
            return std::numeric_limits<float>::quiet_NaN();
        if (ch == 2 && t >= 3.0 && t < 3.02)
            return n % 2 == 0 ? 1.0f : -1.0f;
        return level (-20.0);
    };
    // In the caller's thread, which takes each block as it comes.
    const auto measureInBlocks = [&] (int block) { return measure (12.0, sample, {}, 6, block, false); };
    const auto whole = measureInBlocks (4096);
    for (const auto kind : { Kind::leadingSilence, Kind::trailingSilence, Kind::silence, Kind::channelSilence, Kind::nonFinite, Kind::clipRun })
        EXPECT_EQ (whole.eventCounts[static_cast<size_t> (kind)], 1) << static_cast<int> (kind);
    const auto dead = ofKind (whole, Kind::channelSilence);
    ASSERT_EQ (dead.size(), 1u);
    EXPECT_EQ (dead[0].channel, 4);
    EXPECT_EQ (dead[0].start, at (7.0));
    const auto pause = ofKind (whole, Kind::silence);
    ASSERT_EQ (pause.size(), 1u);
    EXPECT_EQ (pause[0].start, at (4.0031));

    for (const int block : { 1000, 441, 7, 1 })
    {
        const auto f = measureInBlocks (block);
        ASSERT_EQ (f.events.size(), whole.events.size()) << block;
        for (size_t i = 0; i < f.events.size(); ++i)
        {
            const auto& a = f.events[i];
            const auto& b = whole.events[i];
            EXPECT_TRUE (a.kind == b.kind && a.start == b.start && a.end == b.end && a.extreme == b.extreme && a.samples == b.samples && a.channel == b.channel)
                << "blocks of " << block << ", event " << i;
        }
        EXPECT_EQ (f.eventCounts, whole.eventCounts) << block;
        EXPECT_EQ (f.rmsDb, whole.rmsDb) << block;
        EXPECT_EQ (f.noiseFloorDb, whole.noiseFloorDb) << block;
        EXPECT_EQ (f.leadingSilence, whole.leadingSilence) << block;
        EXPECT_EQ (f.trailingSilence, whole.trailingSilence) << block;
        EXPECT_EQ (f.samplePeakAt, whole.samplePeakAt) << block;
        for (size_t ch = 0; ch < f.channels.size(); ++ch)
            EXPECT_EQ (f.channels[ch].rmsDb, whole.channels[ch].rmsDb) << block << " channel " << ch;
    }
}
