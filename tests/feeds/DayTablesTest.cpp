// A day's tables written and read back in one place: text from outside survives the trip as it
// was given, and a reader takes each period's last row and skips lines a crash tore.

#include "feeds/DayTables.h"
#include "feeds/FeedTime.h"

#include <gtest/gtest.h>

#include <cmath>

TEST (DayTables, TextCellsReadBackAsGiven)
{
    struct Case
    {
        const char* text;
        const char* cell;
        const char* why;
    };
    const Case cases[] = {
        { "Morning news", "Morning news", "plain" },
        { "News, weather", "\"News, weather\"", "a separator" },
        { "The \"live\" hour", "\"The \"\"live\"\" hour\"", "quotes" },
        { "=HYPERLINK(\"x\")", "\"'=HYPERLINK(\"\"x\"\")\"", "a formula, and quotes" },
        { "-3 dB", "'-3 dB", "a minus reads as a formula" },
        { "'=already quoted", "''=already quoted", "a quote before a formula is kept" },
        { "it's", "it's", "a quote elsewhere" },
        { "", "", "empty" },
    };
    for (const auto& c : cases)
    {
        const auto cell = daytables::textCell (juce::String::fromUTF8 (c.text));
        EXPECT_EQ (cell, juce::String::fromUTF8 (c.cell)) << c.why;
        const auto cells = daytables::splitLine ("a," + cell + ",b");
        ASSERT_EQ (cells.size(), 3) << c.why;
        EXPECT_EQ (cells[1], juce::String::fromUTF8 (c.text)) << c.why;
    }
}

TEST (DayTables, ReadsEachPeriodsLastRowAndSkipsTornLines)
{
    juce::TemporaryFile temporary;
    const auto day = temporary.getFile();
    day.createDirectory();
    const auto start = *feedtime::parseIso ("2026-12-14T10:00:00Z");

    daytables::PeriodRecord hour;
    hour.kind = "hour";
    hour.startMs = start;
    hour.endMs = start + 3600 * 1000;
    hour.status = "stopped";
    hour.measuredSeconds = 600.0;
    hour.integratedLufs = -23.25;
    auto again = hour;
    again.status = "complete";
    again.measuredSeconds = 3570.0;
    daytables::PeriodRecord show = hour;
    show.kind = "programme";
    show.title = "Music, \"live\"";
    show.endMs = -1;
    show.integratedLufs = daytables::none; // silence
    show.target = "EBU R128";
    show.verdict = "fail";
    show.decidedBy = "integrated";

    juce::String periods (daytables::periodsHeader);
    periods << "\n"
            << hour.csvLine() << "\n"
            << show.csvLine() << "\n"
            << again.csvLine() << "\n"
            << again.csvLine().dropLastCharacters (20);
    day.getChildFile (daytables::periodsFile).replaceWithText (periods + "\n");
    day.getChildFile (daytables::gapsFile).replaceWithText (juce::String (daytables::gapsHeader) + "\n2026-12-14T11:00:00.000+01:00,2026-12-14T11:00:30.000+01:00,30.0,restart\n2026-12-14T11:0");

    const auto rows = daytables::readDay (day, 1000);
    ASSERT_EQ (rows.periods.size(), 2u);
    EXPECT_EQ (rows.periods[0].status, "complete") << "the later row of the same hour replaces the stopped one";
    EXPECT_EQ (rows.periods[0].measuredSeconds, 3570.0);
    EXPECT_EQ (rows.periods[0].integratedLufs, -23.25);
    EXPECT_EQ (rows.periods[1].title, show.title);
    EXPECT_EQ (rows.periods[1].endMs, -1);
    EXPECT_TRUE (std::isnan (rows.periods[1].integratedLufs)) << "silence, an empty cell, reads as none";
    EXPECT_EQ (rows.periods[1].decidedBy, "integrated");
    ASSERT_EQ (rows.gaps.size(), 1u) << "the torn last line is skipped";
    EXPECT_EQ (rows.gaps[0].endMs - rows.gaps[0].startMs, 30000);

    const auto limited = daytables::readDay (day, 1);
    EXPECT_EQ (limited.periods.size(), 1u);
    EXPECT_EQ (limited.omittedPeriods, 1u);
}
