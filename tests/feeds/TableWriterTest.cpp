// The writer of the log's tables: batches written in order on its own thread; a disk that
// refuses writes holds the backlog, never the log that hands it batches; a backlog past its
// limit drops its oldest batches, and their time is a gap once writing works again.

#include "feeds/TableWriter.h"
#include "feeds/FeedTime.h"
#include "tests/support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <chrono>

namespace
{
constexpr juce::int64 dayStartMs = 1'797'289'200'000; // 2026-12-15T00:00:00+01:00

/** A batch of a second's row, as the log hands one each second. */
TableWriter::Batch second (int index, const juce::String& day)
{
    TableWriter::Batch batch;
    batch.fromMs = dayStartMs + 1000LL * index;
    batch.untilMs = batch.fromMs + 1000;
    batch.lines.push_back ({ TableWriter::Table::seconds, day, "second " + juce::String (index) + "," + juce::String::repeatedString ("x", 200) });
    return batch;
}

/** Waits for the writer's health to show a condition: a deadline for a failure to show, not a
    measure of speed. */
TableWriter::Health waitFor (TableWriter& writer, const std::function<bool (const TableWriter::Health&)>& condition, juce::StringArray& told)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (60);
    while (true)
    {
        auto health = writer.health();
        told.addArray (health.told);
        if (condition (health) || std::chrono::steady_clock::now() > deadline)
            return health;
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    }
}
} // namespace

TEST (TableWriter, ABacklogPastItsLimitBecomesAGap)
{
    ScratchFolder scratch;
    // The day's folder cannot be made (a file holds its name): every write is refused.
    const juce::String day ("2026-12-15");
    const auto blocker = scratch.folder.getChildFile (day);
    ASSERT_TRUE (blocker.replaceWithText ("not a folder"));
    constexpr size_t limit = 4096; // some 20 seconds' batches
    TableWriter writer (scratch.folder, limit);
    juce::StringArray told;
    writer.hand (second (0, day));
    waitFor (
        writer, [] (const auto& h) { return h.failing; }, told);
    // The log goes on handing batches while nothing can be written: never held up.
    const auto handing = std::chrono::steady_clock::now();
    for (int s = 1; s < 100; ++s)
        writer.hand (second (s, day));
    EXPECT_LT (std::chrono::steady_clock::now() - handing, std::chrono::seconds (1));
    auto health = writer.health();
    told.addArray (health.told);
    EXPECT_LE (health.backlogBytes, limit);
    EXPECT_GT (health.droppedBatches, 70);
    EXPECT_EQ (health.droppedMs, health.droppedBatches * 1000);

    ASSERT_TRUE (blocker.deleteFile());
    health = waitFor (
        writer, [] (const auto& h) { return h.writtenUntilMs == dayStartMs + 100'000; }, told);
    ASSERT_EQ (health.writtenUntilMs, dayStartMs + 100'000);
    EXPECT_EQ (writer.finish (std::chrono::seconds (10)), "");

    // The batch being written when the disk refused, the gap of those dropped, the newest kept.
    const auto seconds = juce::StringArray::fromLines (scratch.folder.getChildFile (day).getChildFile ("seconds.csv").loadFileAsString().trimEnd());
    const auto kept = static_cast<int> (100 - health.droppedBatches);
    ASSERT_EQ (seconds.size(), 1 + kept);
    EXPECT_TRUE (seconds[1].startsWith ("second 0,"));
    EXPECT_TRUE (seconds[2].startsWith ("second " + juce::String (1 + health.droppedBatches) + ","));
    EXPECT_TRUE (seconds[kept].startsWith ("second 99,"));
    const auto gapStart = dayStartMs + 1000;
    const auto gaps = juce::StringArray::fromLines (scratch.folder.getChildFile (feedtime::dayName (gapStart)).getChildFile ("gaps.csv").loadFileAsString().trimEnd());
    ASSERT_EQ (gaps.size(), 2);
    EXPECT_TRUE (gaps[1].startsWith (feedtime::iso (gapStart, true) + ",")) << gaps[1];
    EXPECT_TRUE (gaps[1].endsWith ("," + juce::String (health.droppedBatches) + ".0,log dropped")) << gaps[1];

    // Told when the problem began and when writing came back, not every second between.
    int problems = 0;
    for (const auto& line : told)
        problems += line.startsWith ("cannot") ? 1 : 0;
    EXPECT_EQ (problems, 1) << told.joinIntoString ("\n");
    EXPECT_TRUE (told.joinIntoString ("\n").contains ("writing the log again")) << told.joinIntoString ("\n");
}

TEST (TableWriter, GivesUpOnADiskThatNeverTakesTheLastLines)
{
    ScratchFolder scratch;
    const juce::String day ("2026-12-15");
    ASSERT_TRUE (scratch.folder.getChildFile (day).replaceWithText ("not a folder"));
    TableWriter writer (scratch.folder);
    writer.hand (second (0, day));
    const auto stopping = std::chrono::steady_clock::now();
    const auto problem = writer.finish (std::chrono::milliseconds (300));
    EXPECT_TRUE (problem.startsWith ("cannot")) << problem;
    EXPECT_LT (std::chrono::steady_clock::now() - stopping, std::chrono::seconds (30)) << "a deadline, not a speed";
}
