// A log killed and started again: the periods under way are taken up from the checkpoint and
// the record after it, or from the whole record when the checkpoint is missing or damaged, and
// their figures are those of one run over the same audio; the second the run was killed in
// gets one row.

#include "feeds/FeedLog.h"
#include "feeds/Checkpoint.h"
#include "feeds/FeedTime.h"
#include "tests/support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
// 23:40 UTC on 2026-12-15, and 20 minutes of a programme whose loudness moves.
constexpr juce::int64 startMs = 1'797'378'000'000;
constexpr int tenthCount = 12'000;
constexpr int killedAfter = 8'005; // tenths: half-way into a second, 13 min 20.5 s in

Tenth tenthAt (int index)
{
    Tenth t;
    const auto lufs = -23.0 + 8.0 * std::sin (index * 0.013) + 3.0 * std::sin (index * 0.71);
    t.energy = energy::fromLufs (lufs);
    for (int s = 0; s < Tenth::steps; ++s)
        t.stepEnergy[static_cast<size_t> (s)] = energy::fromLufs (lufs + 0.3 * std::sin (index * 0.1 + s));
    t.samplePeak = { std::pow (10.0, (lufs + 10.0) / 20.0), 0.25 };
    t.truePeak = { std::pow (10.0, (lufs + 10.5) / 20.0), 0.26 };
    t.meanSquare = { 0.01, 0.01 };
    t.correlation = { 0.5, 1.0, 1.0 };
    return t;
}

/** Logs tenths [from, to) into the log, handing the writer a batch once a second as the
    logger does. */
void logTenths (FeedLog& log, TableWriter& writer, int from, int to)
{
    std::vector<AlarmChange> changes;
    for (int i = from; i < to; ++i)
    {
        log.add (startMs + 100LL * i, tenthAt (i), changes);
        if (i % 10 == 9)
            writer.hand (log.takeBatch());
    }
}

std::vector<daytables::PeriodRecord> unbroken()
{
    ScratchFolder scratch;
    FeedLog log (scratch.folder, 2);
    TableWriter writer (scratch.folder);
    logTenths (log, writer, 0, tenthCount);
    return log.periodsSoFar();
}
} // namespace

TEST (FeedLog, ARestartTakesUpThePeriodsUnderWay)
{
    const auto expected = unbroken();
    ASSERT_EQ (expected.size(), 2u);

    struct Case
    {
        const char* why;
        std::function<void (const juce::File&)> damage;
        const char* told;
    };
    const Case cases[] = {
        { "from the checkpoint and the record after it", [] (const juce::File&) {}, "(its checkpoint and " },
        { "the checkpoint missing: from the whole record", [] (const juce::File& root) { root.getChildFile (checkpoint::fileName).deleteFile(); }, "took up the hour" },
        { "the checkpoint damaged: from the whole record",
          [] (const juce::File& root) {
              const auto file = root.getChildFile (checkpoint::fileName);
              juce::MemoryBlock bytes;
              file.loadFileAsData (bytes);
              static_cast<char*> (bytes.getData())[bytes.getSize() / 2] ^= 0x40;
              file.replaceWithData (bytes.getData(), bytes.getSize());
          },
          "took up the hour" },
    };
    for (const auto& c : cases)
    {
        ScratchFolder scratch;
        {
            FeedLog killed (scratch.folder, 2);
            TableWriter writer (scratch.folder);
            logTenths (killed, writer, 0, killedAfter);
            writer.hand (killed.takeBatch()); // the last second's, before the kill
            EXPECT_EQ (writer.finish (std::chrono::seconds (10)), "");
        }
        c.damage (scratch.folder);
        const auto restartMs = startMs + 100LL * killedAfter;
        FeedLog log (scratch.folder, 2);
        TableWriter writer (scratch.folder);
        const auto told = log.resume (restartMs);
        EXPECT_TRUE (told.contains (c.told)) << c.why << ": " << told;
        EXPECT_EQ (told.contains ("checkpoint"), juce::String (c.told).contains ("checkpoint")) << c.why;
        if (told.contains ("checkpoint"))
        {
            // Saved every five minutes of the log: the record after it is short.
            const auto after = told.fromFirstOccurrenceOf ("checkpoint and ", false, false).getLargeIntValue();
            EXPECT_LE (after, 3'000) << c.why;
        }
        EXPECT_EQ (log.loggedUntil(), restartMs) << c.why;
        EXPECT_EQ (log.restartReason(), "restart") << c.why;
        log.gap (restartMs, restartMs, "restart");
        logTenths (log, writer, killedAfter, tenthCount);
        const auto periods = log.periodsSoFar();
        ASSERT_EQ (periods.size(), expected.size()) << c.why;
        for (size_t p = 0; p < periods.size(); ++p)
        {
            SCOPED_TRACE (std::string (c.why) + ", " + periods[p].kind.toStdString());
            EXPECT_EQ (periods[p].measuredSeconds, expected[p].measuredSeconds);
            EXPECT_DOUBLE_EQ (periods[p].integratedLufs, expected[p].integratedLufs);
            EXPECT_DOUBLE_EQ (periods[p].loudnessRangeLu, expected[p].loudnessRangeLu);
            // The record keeps the steps and peaks to 0.001 dB.
            EXPECT_NEAR (periods[p].maxMomentaryLufs, expected[p].maxMomentaryLufs, 0.001);
            EXPECT_NEAR (periods[p].maxShortTermLufs, expected[p].maxShortTermLufs, 0.001);
            EXPECT_NEAR (periods[p].truePeakDbtp, expected[p].truePeakDbtp, 0.001);
        }
        writer.hand (log.finish ("stopped"));
        EXPECT_EQ (writer.finish (std::chrono::seconds (10)), "");
        // The second the run was killed in: its five tenths and the next run's five get one row.
        const auto seconds = scratch.folder.getChildFile (feedtime::dayName (restartMs)).getChildFile ("seconds.csv").loadFileAsString();
        const auto killedSecond = feedtime::iso (restartMs - 500);
        EXPECT_TRUE (seconds.contains ("\n" + killedSecond + ",10,")) << c.why << ": no row of 10 tenths for " << killedSecond;
        EXPECT_EQ (seconds.indexOf (killedSecond), seconds.lastIndexOf (killedSecond)) << c.why << ": written once";
    }
}
