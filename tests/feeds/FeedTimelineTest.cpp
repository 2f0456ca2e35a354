// The feed's timeline over simulated days and months: a source whose clock runs fast or slow,
// a reader that stalls and loses audio, a source that withholds audio and sends it in a burst,
// restarts and a wall clock that is set. Every clock reading is the simulation's, so a month
// runs in a second; an hour of real audio on it reads as the standard reads that audio.

#include "feeds/FeedTimeline.h"
#include "feeds/FeedLog.h"
#include "feeds/FeedTime.h"
#include "tests/support/ScratchFolder.h"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <map>
#include <memory>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
constexpr int tenth = 4800;
constexpr juce::int64 startWallMs = 1'790'000'000'000; // 2026-09-21
constexpr juce::int64 dayMs = 86'400'000;

using Clocks = FeedTimeline::Clocks;

/** A live source feeding a pipe that a reader empties: blocks of some tenths, made by the
    source's clock (ppm off the true time), read at once unless the reader stalls; a reader that
    honours holdMs. Checks each tenth's stamp against the true time its audio was made. */
struct World
{
    double ppm = 0.0;
    int blockTenths = 1;
    juce::int64 pipeCapacity = 10; // blocks; a live source drops what finds the pipe full

    juce::int64 trueMs = 0;     // since the start, by the true clock (steady)
    juce::int64 wallOffset = 0; // the wall clock's error: set by a person or NTP
    juce::int64 made = 0;       // blocks the source has made
    juce::int64 lostBlocks = 0;
    std::deque<double> pipe; // the true time each block waiting was made at
    juce::int64 readerAwakeAt = 0;
    juce::int64 withheldFrom = -1, withheldUntil = -1; // the source holds its blocks back then (then a burst)
    std::deque<double> withheld;

    FeedTimeline timeline;
    std::vector<FeedTimeline::Gap> gaps;
    juce::int64 lastStamp = -1;
    double worstAhead = -1e9, worstBehind = 1e9; // stamp minus the true wall time of its audio
    juce::int64 tenths = 0;

    World (double sourcePpm, int tenthsPerBlock = 1, juce::int64 notBefore = -1)
        : ppm (sourcePpm)
        , blockTenths (tenthsPerBlock)
        , pipeCapacity (10 / tenthsPerBlock)
    {
        timeline.start (rate, tenth, notBefore, 1000);
    }

    Clocks clocks() const { return { startWallMs + trueMs + wallOffset, trueMs }; }
    double blockPeriodMs() const { return 100.0 * blockTenths / (1.0 + ppm * 1e-6); }

    /** Runs the world for that long, one block made at a time. */
    void run (juce::int64 forMs, juce::int64 readerStallAtMs = -1, juce::int64 readerStallMs = 0)
    {
        const auto until = trueMs + forMs;
        while (true)
        {
            const auto nextBlockAt = static_cast<juce::int64> (std::ceil (static_cast<double> (made + 1) * blockPeriodMs()));
            if (nextBlockAt > until)
                break;
            trueMs = nextBlockAt;
            ++made;
            const double madeAt = static_cast<double> (startWallMs + trueMs) - blockPeriodMs(); // its first sample
            if (trueMs >= withheldFrom && trueMs < withheldUntil)
                withheld.push_back (madeAt);
            else
            {
                while (! withheld.empty())
                {
                    pipe.push_back (withheld.front());
                    withheld.pop_front();
                }
                if (static_cast<juce::int64> (pipe.size()) < pipeCapacity)
                    pipe.push_back (madeAt);
                else
                    ++lostBlocks;
            }
            if (readerStallAtMs >= 0 && trueMs >= readerStallAtMs && readerAwakeAt < readerStallAtMs + readerStallMs)
                readerAwakeAt = readerStallAtMs + readerStallMs;
            read();
        }
        trueMs = until;
    }

    void read()
    {
        // A little scheduling jitter, the same on every run.
        const auto jitter = (made * 7919) % 13;
        const auto at = trueMs + jitter;
        if (at < readerAwakeAt)
            return;
        while (! pipe.empty())
        {
            const auto madeAt = pipe.front();
            pipe.pop_front();
            Clocks now { startWallMs + at + wallOffset, at };
            if (const auto gap = timeline.arrive (now, tenth * blockTenths, pipe.empty()))
                gaps.push_back (*gap);
            for (int t = 0; t < blockTenths; ++t)
            {
                const auto stamp = timeline.stampTenth();
                ASSERT_GT (stamp, lastStamp) << "a tenth stamped at or before the last";
                if (lastStamp >= 0)
                {
                    ASSERT_GE (stamp - lastStamp, 99) << "two tenths within one tenth's time";
                }
                lastStamp = stamp;
                ++tenths;
                const auto error = static_cast<double> (stamp) - (madeAt + t * blockPeriodMs() / blockTenths + static_cast<double> (wallOffset));
                worstAhead = juce::jmax (worstAhead, error);
                worstBehind = juce::jmin (worstBehind, error);
            }
            if (const auto hold = timeline.holdMs (now); hold > 0)
            {
                readerAwakeAt = at + hold;
                return;
            }
        }
    }
};
} // namespace

TEST (FeedTimeline, ThirtyDaysOfADriftingSourceWithStallsAndBursts)
{
    for (const double ppm : { 50.0, -50.0, 0.0 })
    {
        SCOPED_TRACE ("source " + std::to_string (ppm) + " ppm");
        // A second a block, as a stream's writer may send them: a month in a few million reads.
        World world (ppm, 10);
        size_t stalls = 0;
        for (int day = 0; day < 30; ++day)
        {
            // A burst: the source holds back 5 s and sends them at once; nothing is lost.
            world.withheldFrom = world.trueMs + 3 * 3'600'000;
            world.withheldUntil = world.withheldFrom + 5'000;
            world.run (8 * 3'600'000);
            // The reader stalls for 5 s while the pipe holds 1 s: some 4 s lost, once a day.
            const auto lostBefore = world.lostBlocks;
            world.run (8 * 3'600'000, world.trueMs + 3'600'000, 5'000);
            ++stalls;
            ASSERT_EQ (world.gaps.size(), stalls);
            EXPECT_NEAR (static_cast<double> (world.gaps.back().toMs - world.gaps.back().fromMs), static_cast<double> (world.lostBlocks - lostBefore) * 100.0 * world.blockTenths, 150.0)
                << "a gap's length is the audio lost";
            world.run (dayMs - 16 * 3'600'000);
            ASSERT_FALSE (testing::Test::HasFatalFailure());
        }
        for (const auto& gap : world.gaps)
            EXPECT_EQ (gap.reason, FeedTimeline::stalledReason);
        // Audio is never stamped ahead of the wall clock by more than the margin, nor further
        // behind it than a loss is told from buffering (the burst's 5 s are late audio).
        EXPECT_LE (world.worstAhead, static_cast<double> (FeedTimeline::aheadMarginMs));
        EXPECT_GE (world.worstBehind, -5'100.0);
        EXPECT_LE (std::abs (world.timeline.leadMs()), 50.0);
        EXPECT_GT (world.tenths, 30LL * 863'000);
    }
}

TEST (FeedTimeline, AFeedThatComesFasterThanRealTimeIsReadAtItsPace)
{
    // 200 s of audio that is all there at once (a file fed into the pipe): read at the pace of
    // real time, never stamped ahead of the wall clock.
    FeedTimeline timeline;
    timeline.start (rate, tenth, -1, 1000);
    juce::int64 steady = 0, lastStamp = -1;
    for (int block = 0; block < 2000; ++block)
    {
        const Clocks now { startWallMs + steady, steady };
        EXPECT_FALSE (timeline.arrive (now, tenth, false).has_value());
        lastStamp = timeline.stampTenth();
        EXPECT_LE (lastStamp + 100, now.wallMs + FeedTimeline::aheadMarginMs);
        steady += juce::jmax<juce::int64> (1, timeline.holdMs (now));
    }
    EXPECT_NEAR (static_cast<double> (steady), 200'000.0, 200.0);
    EXPECT_NEAR (static_cast<double> (lastStamp), static_cast<double> (startWallMs + 199'900), 200.0);
}

TEST (FeedTimeline, TheWallClockSet)
{
    // Set forward: followed at once, with a gap of the step; set back: no second written twice,
    // the log runs ahead and closes the difference at the slew.
    World world (0.0);
    world.run (600'000);
    world.wallOffset += 30'000;
    world.run (600'000);
    ASSERT_EQ (world.gaps.size(), 1u);
    EXPECT_EQ (world.gaps[0].reason, FeedTimeline::clockForwardReason);
    EXPECT_NEAR (static_cast<double> (world.gaps[0].toMs - world.gaps[0].fromMs), 30'000.0, 150.0);

    world.worstAhead = -1e9;
    world.wallOffset -= 20'000;
    world.run (1'000);
    EXPECT_TRUE (world.timeline.takeNote().contains ("set back by 20.0 s"));
    EXPECT_NEAR (world.worstAhead, 20'000.0, 200.0);
    world.run (6 * 3'600'000);
    ASSERT_FALSE (testing::Test::HasFatalFailure());
    EXPECT_EQ (world.gaps.size(), 1u);
    world.worstAhead = -1e9;
    world.run (60'000);
    EXPECT_LE (world.worstAhead, 150.0) << "closed in 20,000 s at 0.1 %";

    // A step back within a second is waited out: the reader holds until the wall clock is back.
    world.worstAhead = -1e9;
    world.wallOffset -= 800;
    world.run (60'000);
    EXPECT_LE (world.worstAhead, 900.0);
    EXPECT_EQ (world.gaps.size(), 1u);
}

TEST (FeedTimeline, StartsAndLosses)
{
    struct Case
    {
        const char* why;
        juce::int64 notBefore;     // the log so far ends there
        juce::int64 arrivesAt;     // wall ms of the first read, a tenth long
        juce::int64 expectedStart; // of the first tenth
        juce::int64 expectedGapTo; // -1: no gap
        bool expectsNote;
    };
    const Case cases[] = {
        { "a first start", -1, startWallMs, startWallMs - 100, -1, false },
        { "a restart after 3 s: the gap ends at the first audio", startWallMs - 3'000, startWallMs, startWallMs - 100, startWallMs - 100, false },
        { "the last run ran a little ahead: this one follows it", startWallMs + 50, startWallMs, startWallMs + 50, startWallMs + 50, false },
        { "the log runs a minute ahead: followed, and told", startWallMs + 60'000, startWallMs, startWallMs + 60'000, startWallMs + 60'000, true },
    };
    for (const auto& c : cases)
    {
        FeedTimeline timeline;
        timeline.start (rate, tenth, c.notBefore, 1000, "restart");
        const auto gap = timeline.arrive ({ c.arrivesAt, 0 }, tenth, true);
        EXPECT_EQ (timeline.stampTenth(), c.expectedStart) << c.why;
        EXPECT_EQ (gap.has_value(), c.expectedGapTo >= 0) << c.why;
        if (gap.has_value())
        {
            EXPECT_EQ (gap->fromMs, c.notBefore) << c.why;
            EXPECT_EQ (gap->toMs, c.expectedGapTo) << c.why;
            EXPECT_EQ (gap->reason, "restart") << c.why;
            EXPECT_FALSE (FeedTimeline::breaks (*gap)) << c.why;
        }
        EXPECT_EQ (timeline.takeNote().isNotEmpty(), c.expectsNote) << c.why;
        EXPECT_EQ (timeline.holdMs ({ c.arrivesAt, 0 }), 0) << c.why << ": the reference follows the log it continues";
    }

    // An overrun after a tenth and a half: the half and what was lost are the gap, in its place.
    FeedTimeline timeline;
    timeline.start (rate, tenth, -1, 0);
    timeline.arrive ({ startWallMs, 0 }, tenth + tenth / 2, true);
    const auto first = timeline.stampTenth();
    const auto overrun = timeline.lose (48'000 * 26);
    EXPECT_EQ (overrun.fromMs, first + 100);
    EXPECT_EQ (overrun.toMs - overrun.fromMs, 26'050);
    EXPECT_EQ (overrun.reason, "overrun");
    EXPECT_FALSE (timeline.arrive ({ startWallMs + 26'100, 26'100 }, tenth, true).has_value()) << "the overrun is not a stall too";
    EXPECT_EQ (timeline.stampTenth(), overrun.toMs);

    // A replay keeps to its own clock, however fast it comes.
    FeedTimeline replay (startWallMs);
    replay.start (44100.0, 4410, -1);
    replay.arrive ({ 0, 0 }, 4410 * 3, false);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ (replay.stampTenth(), startWallMs + 100 * i);
    EXPECT_EQ (replay.holdMs ({ 0, 0 }), 0);
    EXPECT_EQ (replay.logNow ({ 0, 0 }), startWallMs + 300);
}

TEST (FeedTimeline, TheHoursOfADriftingFeedReadAsTheStandardReadsTheirAudio)
{
    // 70 minutes of a live feed whose clock runs 50 ppm fast, read a second at a time, with a
    // reader that stalls and loses 4 s and a source that sends 5 s in a burst, across an hour
    // and a midnight: each hour's figures are the standard library's over the audio stamped
    // into it, joined where audio was lost.
    constexpr double feedRate = 8000.0;
    constexpr int perTenth = 800, perBlock = 8000;
    constexpr double ppm = 50.0;
    ScratchFolder scratch;
    FeedLog log (scratch.folder, ChannelLayout::monoOrStereo (1));
    FeedMeter meter (ChannelLayout::monoOrStereo (1), feedRate);
    FeedTimeline timeline;
    const auto startMs = feedtime::dayStart (startWallMs) + dayMs - 5 * 60'000; // 23:55 local
    timeline.start (feedRate, perTenth, -1, 1000);
    using Library = std::unique_ptr<ebur128_state, void (*) (ebur128_state*)>;
    std::map<juce::int64, Library> byHour;
    std::vector<float> samples (perBlock);
    std::vector<Tenth> tenths;
    std::vector<AlarmChange> changes;
    juce::uint32 noise = 1;
    juce::int64 steady = 0;
    std::deque<std::vector<float>> burst;
    for (int block = 0; block < 70 * 60; ++block)
    {
        // Noise whose level moves over minutes, made by the source's clock.
        const auto gain = 0.05 + 0.04 * std::sin (block * 0.01);
        for (auto& s : samples)
        {
            noise = noise * 1664525u + 1013904223u;
            s = static_cast<float> (gain * (static_cast<double> (noise >> 8) / 8388608.0 - 1.0));
        }
        steady = static_cast<juce::int64> (std::llround ((block + 1) * 1000.0 / (1.0 + ppm * 1e-6)));
        if (block >= 1500 && block < 1504)
            continue; // lost while the reader stalled
        if (block >= 3000 && block < 3005)
        {
            burst.push_back (samples); // held back by the source, sent at once after
            continue;
        }
        burst.push_back (samples);
        while (! burst.empty())
        {
            const auto& got = burst.front();
            const Clocks now { startMs + steady, steady };
            if (const auto gap = timeline.arrive (now, perBlock, burst.size() == 1))
            {
                if (FeedTimeline::breaks (*gap))
                    meter.gap();
                log.gap (gap->fromMs, gap->toMs, gap->reason);
            }
            const float* channels[] = { got.data() };
            tenths.clear();
            meter.add (channels, perBlock, tenths);
            for (size_t t = 0; t < tenths.size(); ++t)
            {
                const auto stamp = timeline.stampTenth();
                log.add (stamp, tenths[t], changes);
                auto hour = byHour.find (feedtime::hourStart (stamp));
                if (hour == byHour.end())
                    hour = byHour.emplace (feedtime::hourStart (stamp), Library (ebur128_init (1, 8000, EBUR128_MODE_I | EBUR128_MODE_LRA), [] (ebur128_state* s) { ebur128_destroy (&s); })).first;
                ebur128_add_frames_float (hour->second.get(), got.data() + t * perTenth, perTenth);
            }
            burst.pop_front();
        }
    }
    auto batch = log.finish ("stopped");
    std::vector<daytables::PeriodRecord> hours;
    for (const auto& line : batch.lines)
        if (line.table == TableWriter::Table::periods)
            if (const auto row = daytables::PeriodRecord::fromCsvLine (line.text); row.has_value() && row->kind == "hour")
                hours.push_back (*row);
    // Every hour's row is in the one batch taken at the end.
    ASSERT_EQ (hours.size(), byHour.size());
    for (const auto& row : hours)
    {
        SCOPED_TRACE ("the hour from " + feedtime::iso (row.startMs).toStdString());
        const auto& library = byHour.at (row.startMs);
        double integrated = 0.0, range = 0.0;
        ebur128_loudness_global (library.get(), &integrated);
        ebur128_loudness_range (library.get(), &range);
        EXPECT_NEAR (row.integratedLufs, integrated, 0.01);
        EXPECT_NEAR (row.loudnessRangeLu, range, 0.01);
    }
}
