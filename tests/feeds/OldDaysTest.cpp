// Old days removed from the log's folder: only the logger's own files in folders named as days
// older than those kept, never through a link, and the folder only when nothing else is left.

#include "feeds/OldDays.h"

#include <gtest/gtest.h>

TEST (OldDays, RemovesOnlyTheLoggersFilesOfDaysPastKeeping)
{
    juce::TemporaryFile temporary;
    const auto log = temporary.getFile();
    log.createDirectory();
    const auto make = [&] (const juce::String& path) {
        const auto file = log.getChildFile (path);
        file.getParentDirectory().createDirectory();
        file.replaceWithText ("x\n");
    };
    make ("2026-12-01/seconds.csv");
    make ("2026-12-01/tenths.csv");
    make ("2026-12-02/periods.csv");
    make ("2026-12-02/notes.txt");   // someone else's
    make ("2026-12-08/seconds.csv"); // the oldest kept, with 7 days
    make ("2026-12-14/seconds.csv");
    make ("2026-02-30/seconds.csv"); // no such day
    make ("archive/2026-01-01/seconds.csv");
    const auto elsewhere = log.getChildFile ("elsewhere");
    make ("elsewhere/seconds.csv");
    elsewhere.createSymbolicLink (log.getChildFile ("2026-11-01"), true);
    make ("2026-11-02/alarms.csv.keep");
    log.getChildFile ("elsewhere/seconds.csv").createSymbolicLink (log.getChildFile ("2026-11-02/seconds.csv"), true);

    juce::String problem;
    EXPECT_EQ (olddays::remove (log, "2026-12-14", 7, problem), 3);
    EXPECT_EQ (problem, "");
    struct Case
    {
        const char* path;
        bool exists;
        const char* why;
    };
    const Case cases[] = {
        { "2026-12-01", false, "an old day holding only the logger's files goes" },
        { "2026-12-02/periods.csv", false, "the logger's file of an old day goes" },
        { "2026-12-02/notes.txt", true, "another's file stays, and its folder" },
        { "2026-12-08/seconds.csv", true, "the oldest day kept" },
        { "2026-12-14/seconds.csv", true, "today" },
        { "2026-02-30/seconds.csv", true, "a folder named as no day" },
        { "archive/2026-01-01/seconds.csv", true, "a day in another folder" },
        { "elsewhere/seconds.csv", true, "a day folder that is a link is not followed" },
        { "2026-11-02/seconds.csv", true, "a file that is a link stays" },
        { "2026-11-02/alarms.csv.keep", true, "a name the logger does not write" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (log.getChildFile (c.path).exists() || log.getChildFile (c.path).isSymbolicLink(), c.exists) << c.why;
    log.deleteRecursively();
}

TEST (OldDays, KeepsTheRestartRecordOfTodayAndYesterdayOnly)
{
    juce::TemporaryFile temporary;
    const auto log = temporary.getFile();
    for (const auto* day : { "2026-12-12", "2026-12-13", "2026-12-14" })
        for (const auto* file : { "tenths.csv", "seconds.csv" })
        {
            log.getChildFile (day).createDirectory();
            log.getChildFile (day).getChildFile (file).replaceWithText ("x\n");
        }
    EXPECT_EQ (olddays::removeRestartRecords (log, "2026-12-14"), 1);
    EXPECT_FALSE (log.getChildFile ("2026-12-12/tenths.csv").exists());
    EXPECT_TRUE (log.getChildFile ("2026-12-12/seconds.csv").exists());
    EXPECT_TRUE (log.getChildFile ("2026-12-13/tenths.csv").exists());
    EXPECT_TRUE (log.getChildFile ("2026-12-14/tenths.csv").exists());
    log.deleteRecursively();
}
