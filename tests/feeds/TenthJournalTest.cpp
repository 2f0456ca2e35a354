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

TEST (TenthJournal, ALineHoldsEachChannelOfItsFeed)
{
    // A 5.1 feed's tenth: a sample and a true peak for each of six channels; a mono or stereo
    // one writes the header's two, as the record always had them.
    Tenth surround;
    surround.energy = 0.02;
    surround.channels = 6;
    for (size_t ch = 0; ch < 6; ++ch)
    {
        surround.samplePeak[ch] = 0.1 * static_cast<double> (ch);
        surround.truePeak[ch] = 0.1 * static_cast<double> (ch) + 0.01;
    }
    const auto line = tenthjournal::line (1000, surround);
    EXPECT_EQ (juce::StringArray::fromTokens (line, ",", "").size(), 2 + Tenth::steps + 2 * 6 + 1);
    const auto entry = tenthjournal::parse (line);
    ASSERT_TRUE (entry.has_value()) << line;
    EXPECT_EQ (entry->tenth.channels, 6);
    EXPECT_EQ (entry->tenth.samplePeak[0], 0.0);
    EXPECT_NEAR (20.0 * std::log10 (entry->tenth.samplePeak[5]), 20.0 * std::log10 (0.5), 0.0005);
    EXPECT_NEAR (20.0 * std::log10 (entry->tenth.truePeak[5]), 20.0 * std::log10 (0.51), 0.0005);

    Tenth mono;
    mono.channels = 1;
    EXPECT_EQ (juce::StringArray::fromTokens (tenthjournal::line (1000, mono), ",", "").size(), juce::StringArray::fromTokens (tenthjournal::header(), ",", "").size());

    // Peaks that do not pair up, or more channels than a feed has, are no line of ours.
    const auto head = line.upToLastOccurrenceOf (",", false, false);
    for (const auto& bad : { head + ",0,0", head.upToLastOccurrenceOf (",", false, false) + ",0" })
        EXPECT_FALSE (tenthjournal::parse (bad).has_value()) << bad;
    juce::String tooMany = line.upToLastOccurrenceOf (",", true, false);
    for (int k = 0; k < 2 * (Tenth::maxChannels - 6 + 1); ++k)
        tooMany << "-3.000,";
    EXPECT_FALSE (tenthjournal::parse (tooMany + "0").has_value()) << "25 channels";
}
