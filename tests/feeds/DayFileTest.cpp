// The log's day files: a header once, a folder per day, a line torn by a crash cut off when
// the file is opened again, and a link planted in place of a file never written through.

#include "feeds/DayFile.h"
#include "tests/support/ScratchFolder.h"

#include <gtest/gtest.h>

TEST (DayFile, WritesEachDaysLinesUnderItsHeader)
{
    ScratchFolder scratch;
    DayFile file (scratch.folder, "seconds.csv", "time,value");
    file.append ("2026-12-14", "23:59:59,1");
    file.append ("2026-12-15", "00:00:00,2");
    file.append ("2026-12-15", "00:00:01,3");
    EXPECT_EQ (file.flush(), "");
    file.append ("2026-12-15", "00:00:02,4");
    EXPECT_EQ (file.flush(), "");
    EXPECT_EQ (scratch.read ("2026-12-14/seconds.csv"), "time,value\n23:59:59,1\n");
    EXPECT_EQ (scratch.read ("2026-12-15/seconds.csv"), "time,value\n00:00:00,2\n00:00:01,3\n00:00:02,4\n");
}

TEST (DayFile, CutsOffALineTornByACrash)
{
    struct Case
    {
        const char* before;
        const char* after;
        juce::int64 cut;
        const char* why;
    };
    const Case cases[] = {
        { "time,value\n1,1\n2,", "time,value\n1,1\n3,3\n", 2, "half a row" },
        { "time,value\n1,1\n", "time,value\n1,1\n3,3\n", 0, "whole rows" },
        { "time,va", "time,value\n3,3\n", 7, "half the header" },
        { "", "time,value\n3,3\n", 0, "an empty file" },
    };
    for (const auto& c : cases)
    {
        ScratchFolder scratch;
        scratch.folder.getChildFile ("2026-12-14").createDirectory();
        scratch.folder.getChildFile ("2026-12-14/seconds.csv").replaceWithText (c.before, false, false, "\n");
        DayFile file (scratch.folder, "seconds.csv", "time,value");
        file.append ("2026-12-14", "3,3");
        EXPECT_EQ (file.flush(), "") << c.why;
        EXPECT_EQ (scratch.read ("2026-12-14/seconds.csv"), c.after) << c.why;
        const auto repaired = file.takeRepair();
        EXPECT_EQ (repaired.bytes, c.cut) << c.why;
        EXPECT_EQ (repaired.day, c.cut > 0 ? "2026-12-14" : "") << c.why;
    }
}

TEST (DayFile, NeverWritesThroughAPlantedLink)
{
    ScratchFolder scratch;
    const auto victim = scratch.folder.getChildFile ("victim");
    victim.replaceWithText ("precious\n", false, false, "\n");
    scratch.folder.getChildFile ("2026-12-14").createDirectory();
    victim.createSymbolicLink (scratch.folder.getChildFile ("2026-12-14/seconds.csv"), true);
    DayFile file (scratch.folder, "seconds.csv", "time,value");
    file.append ("2026-12-14", "1,1");
    EXPECT_TRUE (file.flush().contains ("cannot open"));
    EXPECT_EQ (victim.loadFileAsString(), "precious\n");

    // A day's folder that is a link to another folder.
    const auto elsewhere = scratch.folder.getChildFile ("elsewhere");
    elsewhere.createDirectory();
    elsewhere.createSymbolicLink (scratch.folder.getChildFile ("2026-12-15"), true);
    file.append ("2026-12-15", "2,2");
    EXPECT_TRUE (file.flush().contains ("cannot open"));
    EXPECT_FALSE (elsewhere.getChildFile ("seconds.csv").exists());

    // Neither holds up a day that can be written.
    file.append ("2026-12-16", "3,3");
    file.flush();
    EXPECT_EQ (scratch.read ("2026-12-16/seconds.csv"), "time,value\n3,3\n");
}

TEST (DayFile, ReopensAFileMovedAwayByName)
{
    ScratchFolder scratch;
    DayFile file (scratch.folder, "seconds.csv", "time,value");
    file.append ("2026-12-14", "1,1");
    EXPECT_EQ (file.flush(), "");
    ASSERT_TRUE (scratch.folder.getChildFile ("2026-12-14/seconds.csv").moveFileTo (scratch.folder.getChildFile ("shipped.csv")));
    file.reopen();
    file.append ("2026-12-14", "2,2");
    EXPECT_EQ (file.flush(), "");
    EXPECT_EQ (scratch.read ("shipped.csv"), "time,value\n1,1\n");
    EXPECT_EQ (scratch.read ("2026-12-14/seconds.csv"), "time,value\n2,2\n");
}

TEST (DayFile, AFileOfAnotherHeaderIsMovedAsideWhole)
{
    // A day's rows under the stereo header, then the feed's channels change: the file goes
    // aside as seconds.1.csv, then seconds.2.csv, and rows never mix headers; lines waiting
    // from before the change go under the header they were written for.
    ScratchFolder scratch;
    DayFile file (scratch.folder, "seconds.csv", "time,left,right");
    file.append ("2026-12-15", "1,1,1");
    EXPECT_EQ (file.flush(), "");
    file.append ("2026-12-15", "2,2,2");
    file.setHeader ("time,L,R,C");
    file.append ("2026-12-15", "3,3,3,3");
    EXPECT_EQ (file.flush(), "");
    EXPECT_EQ (scratch.read ("2026-12-15/seconds.1.csv"), "time,left,right\n1,1,1\n2,2,2\n");
    EXPECT_EQ (scratch.read ("2026-12-15/seconds.csv"), "time,L,R,C\n3,3,3,3\n");

    // A logger started again under the same header goes on in its file; under another, aside.
    DayFile again (scratch.folder, "seconds.csv", "time,L,R,C");
    again.append ("2026-12-15", "4,4,4,4");
    EXPECT_EQ (again.flush(), "");
    EXPECT_EQ (scratch.read ("2026-12-15/seconds.csv"), "time,L,R,C\n3,3,3,3\n4,4,4,4\n");
    DayFile stereo (scratch.folder, "seconds.csv", "time,left,right");
    stereo.append ("2026-12-15", "5,5,5");
    EXPECT_EQ (stereo.flush(), "");
    EXPECT_EQ (scratch.read ("2026-12-15/seconds.2.csv"), "time,L,R,C\n3,3,3,3\n4,4,4,4\n");
    EXPECT_EQ (scratch.read ("2026-12-15/seconds.csv"), "time,left,right\n5,5,5\n");
}
