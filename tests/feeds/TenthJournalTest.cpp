// The restart record: a tenth written and read back gives the figures it was written from (the
// energy to the bit), and a line a crash or a hand damaged is refused, not half read.

#include "feeds/TenthJournal.h"
#include "feeds/GatedHistogram.h"

#include <gtest/gtest.h>

#include <cmath>

TEST (TenthJournal, ATenthReadBackIsTheOneWritten)
{
    Tenth tenth;
    tenth.energy = 0.0123456789012345678;
    for (size_t s = 0; s < tenth.stepEnergy.size(); ++s)
        tenth.stepEnergy[s] = s == 3 ? 0.0 : 0.01 * static_cast<double> (s + 1);
    tenth.samplePeak = { 0.5, 0.0 };
    tenth.truePeak = { 0.51, 1.7 };
    tenth.nonFinite = 12;
    const auto entry = tenthjournal::parse (tenthjournal::line (1797228000100, tenth));
    ASSERT_TRUE (entry.has_value());
    EXPECT_EQ (entry->startMs, 1797228000100);
    EXPECT_EQ (entry->tenth.energy, tenth.energy);
    for (size_t s = 0; s < tenth.stepEnergy.size(); ++s)
        if (s == 3)
            EXPECT_EQ (entry->tenth.stepEnergy[s], 0.0); // silence stays silence
        else
            EXPECT_NEAR (energy::toLufs (entry->tenth.stepEnergy[s]), energy::toLufs (tenth.stepEnergy[s]), 0.0005) << s;
    EXPECT_EQ (entry->tenth.samplePeak[1], 0.0);
    EXPECT_NEAR (20.0 * std::log10 (entry->tenth.truePeak[1]), 20.0 * std::log10 (1.7), 0.0005);
    EXPECT_EQ (entry->tenth.nonFinite, 12);

    const auto ended = tenthjournal::parse (tenthjournal::endLine (1797228000200, "stream ended"));
    ASSERT_TRUE (ended.has_value());
    EXPECT_EQ (ended->ended, "stream ended");
    EXPECT_EQ (ended->startMs, 1797228000200);
}

TEST (TenthJournal, RefusesDamagedLines)
{
    Tenth tenth;
    tenth.energy = 0.01;
    const auto whole = tenthjournal::line (1000, tenth);
    struct Case
    {
        juce::String line;
        const char* why;
    };
    const Case cases[] = {
        { whole.dropLastCharacters (3), "torn" },
        { whole + ",1", "a field too many" },
        { whole.replaceFirstOccurrenceOf (",", ",,"), "an empty field" },
        { whole.replaceFirstOccurrenceOf (",", ", "), "a space" },
        { "1000,nan" + whole.fromFirstOccurrenceOf (",", true, false).fromFirstOccurrenceOf (",", true, false), "an energy that is not a number" },
        { "1000,-1" + whole.fromFirstOccurrenceOf (",", true, false).fromFirstOccurrenceOf (",", true, false), "a negative energy" },
        { whole.upToLastOccurrenceOf (",", true, false) + "-5", "a negative count" },
        { tenthjournal::header(), "the header" },
        { "ended,12x,stopped", "an end at no time" },
        { "", "nothing" },
    };
    for (const auto& c : cases)
        EXPECT_FALSE (tenthjournal::parse (c.line).has_value()) << c.why << ": " << c.line;
}
