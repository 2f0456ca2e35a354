// The as-run schedule: its lines read as a time and a title, the programme in force at a moment,
// and a file that automation writes, damages or fills with bytes that are not text.

#include "feeds/Schedule.h"
#include "feeds/FeedTime.h"

#include <gtest/gtest.h>

TEST (Schedule, ReadsTheLinesAutomationWrites)
{
    struct Case
    {
        const char* line;
        const char* title; // nullptr: not an entry
        const char* why;
    };
    const Case cases[] = {
        { "2026-12-14T06:00:00Z Morning news", "Morning news", "a time and a title" },
        { "2026-12-14 06:00:00+01:00\tWeather, \" live\"", "Weather, \" live\"", "a space in the time, a tab before the title" },
        { "2026-12-14T06:00:00Z   ", "", "a programme without a title" },
        { "2026-12-14T06:00:00Z Title\x01with\x7f controls", "Title with  controls", "control characters" },
        { "# 2026-12-14T06:00:00Z a comment", nullptr, "a comment" },
        { "2026-12-14T25:00:00Z Late", nullptr, "no such time" },
        { "Morning news", nullptr, "no time" },
        { "", nullptr, "blank" },
    };
    for (const auto& c : cases)
    {
        const auto entry = Schedule::parseLine (juce::String::fromUTF8 (c.line));
        EXPECT_EQ (entry.has_value(), c.title != nullptr) << c.why;
        if (entry.has_value() && c.title != nullptr)
        {
            EXPECT_EQ (entry->title, juce::String::fromUTF8 (c.title)) << c.why;
        }
    }
    const auto long_ = Schedule::parseLine ("2026-12-14T06:00:00Z " + juce::String::repeatedString ("x", 5000));
    ASSERT_TRUE (long_.has_value());
    EXPECT_EQ (long_->title.length(), 200);
}

TEST (Schedule, FollowsAFileAsItGrowsAndSkipsWhatIsNotText)
{
    juce::TemporaryFile temporary;
    const auto file = temporary.getFile();
    Schedule schedule (file);
    juce::String problem;
    EXPECT_FALSE (schedule.refresh (problem)); // no file yet: no programmes
    EXPECT_FALSE (schedule.at (0).has_value());

    juce::MemoryOutputStream bytes;
    bytes << "2026-12-14T06:00:00Z News\n";
    bytes.writeByte (0);
    bytes << "\xff\xfe not text\n2026-12-14T07:00:00Z Weather\n2026-12-14T08:00:00Z Sp"; // the last line still being written
    file.replaceWithData (bytes.getData(), bytes.getDataSize());
    EXPECT_TRUE (schedule.refresh (problem));
    EXPECT_EQ (problem, "");
    EXPECT_EQ (schedule.size(), 2);
    EXPECT_EQ (schedule.skippedLines(), 1);
    const auto at = [&] (const char* when) { return schedule.at (*feedtime::parseIso (when)); };
    EXPECT_FALSE (at ("2026-12-14T05:59:59Z").has_value());
    EXPECT_EQ (at ("2026-12-14T06:30:00Z")->title, "News");
    EXPECT_EQ (at ("2026-12-14T09:00:00Z")->title, "Weather");

    // The torn line finished: read on the next refresh.
    file.appendText ("ort\n", false, false, "\n");
    EXPECT_TRUE (schedule.refresh (problem));
    EXPECT_EQ (at ("2026-12-14T09:00:00Z")->title, "Sport");
    EXPECT_FALSE (schedule.refresh (problem)); // unchanged: not read again
    file.deleteFile();
}
