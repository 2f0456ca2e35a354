// A log killed and started again: the periods under way are taken up from the checkpoint and
// the record after it, or from the whole record when the checkpoint is missing or damaged, and
// their figures are those of one run over the same audio; the second the run was killed in
// gets one row.

#include "feeds/FeedLog.h"
#include "feeds/Checkpoint.h"
#include "feeds/FeedTime.h"
#include "tests/support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ebur128.h>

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
    FeedLog log (scratch.folder, ChannelLayout::monoOrStereo (2));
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
            FeedLog killed (scratch.folder, ChannelLayout::monoOrStereo (2));
            TableWriter writer (scratch.folder);
            logTenths (killed, writer, 0, killedAfter);
            writer.hand (killed.takeBatch()); // the last second's, before the kill
            EXPECT_EQ (writer.finish (std::chrono::seconds (10)), "");
        }
        c.damage (scratch.folder);
        const auto restartMs = startMs + 100LL * killedAfter;
        FeedLog log (scratch.folder, ChannelLayout::monoOrStereo (2));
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

namespace
{
/** 40 s of a 5.1 feed at 48 kHz, a 1 kHz tone of its own level in each channel but the LFE,
    which is silent; Rs dead from 10 to 25 s, and the surrounds out of phase from 28 to 36 s. */
constexpr double surroundRate = 48000.0;
constexpr int surroundSeconds = 40;
float surroundSample (int ch, juce::int64 n)
{
    const double t = static_cast<double> (n) / surroundRate;
    const double levels[] = { -20.0, -21.0, -22.0, -1000.0, -24.0, -24.0 };
    if (ch == 5 && t >= 10.0 && t < 25.0)
        return 0.0f;
    const double sign = ch == 5 && t >= 28.0 && t < 36.0 ? -1.0 : 1.0;
    return static_cast<float> (sign * std::pow (10.0, levels[ch] / 20.0) * std::sin (juce::MathConstants<double>::twoPi * 1000.0 * t));
}
} // namespace

TEST (FeedLog, ASurroundFeedIsLoggedChannelByChannel)
{
    // Begun as stereo for a second, then the feed is 5.1 (a stream that started again): the
    // day's seconds.csv is begun again under the layout's header, the stereo rows aside in
    // seconds.1.csv, and the day's report reads them all.
    ScratchFolder scratch;
    const auto layout = *ChannelLayout::named ("5.1");
    FeedLog log (scratch.folder, ChannelLayout::monoOrStereo (2));
    TableWriter writer (scratch.folder);
    std::vector<AlarmChange> changes;
    {
        FeedMeter stereo (ChannelLayout::monoOrStereo (2), surroundRate);
        juce::AudioBuffer<float> block (2, 4800);
        block.clear();
        std::vector<Tenth> tenths;
        for (int k = 0; k < 10; ++k)
            stereo.add (block.getArrayOfReadPointers(), 4800, tenths);
        for (size_t i = 0; i < tenths.size(); ++i)
            log.add (startMs + 100 * static_cast<juce::int64> (i), tenths[i], changes);
        writer.hand (log.takeBatch());
    }
    const auto surroundStart = startMs + 1000;
    log.gap (surroundStart, surroundStart, "stream restarted");
    log.setLayout (layout);

    FeedMeter meter (layout, surroundRate);
    auto* library = ebur128_init (6, 48000, EBUR128_MODE_I);
    const int libraryChannels[] = { EBUR128_LEFT, EBUR128_RIGHT, EBUR128_CENTER, EBUR128_UNUSED, EBUR128_LEFT_SURROUND, EBUR128_RIGHT_SURROUND };
    for (unsigned ch = 0; ch < 6; ++ch)
        ebur128_set_channel (library, ch, libraryChannels[ch]);
    juce::AudioBuffer<float> block (6, 4800);
    std::vector<float> frames (6 * 4800);
    // The day's first second, silent, is in its blocks too.
    for (int k = 0; k < 10; ++k)
        ebur128_add_frames_float (library, frames.data(), 4800);
    juce::int64 logged = 0;
    for (juce::int64 start = 0; start < surroundSeconds * 48000; start += 4800)
    {
        for (int ch = 0; ch < 6; ++ch)
            for (int i = 0; i < 4800; ++i)
                frames[static_cast<size_t> (i * 6 + ch)] = block.getWritePointer (ch)[i] = surroundSample (ch, start + i);
        ebur128_add_frames_float (library, frames.data(), 4800);
        std::vector<Tenth> tenths;
        meter.add (block.getArrayOfReadPointers(), 4800, tenths);
        for (const auto& tenth : tenths)
            log.add (surroundStart + 100 * logged++, tenth, changes);
        writer.hand (log.takeBatch());
    }
    double libraryLufs = 0.0;
    ebur128_loudness_global (library, &libraryLufs);
    ebur128_destroy (&library);
    writer.hand (log.finish ("stream ended"));
    ASSERT_EQ (writer.finish (std::chrono::seconds (10)), "");

    // The surround's figures are the standard's with the same channels.
    ASSERT_EQ (logged, surroundSeconds * 10);
    const auto periods = log.periodsSoFar();
    const auto day = std::find_if (periods.begin(), periods.end(), [] (const daytables::PeriodRecord& p) { return p.kind == "day"; });
    ASSERT_NE (day, periods.end());
    EXPECT_NEAR (day->integratedLufs, libraryLufs, 0.01);

    // Rs dead while the others play, and the surrounds out of phase; never the silent LFE.
    std::vector<std::pair<juce::String, juce::String>> raised;
    for (const auto& c : changes)
        if (c.raised)
            raised.emplace_back (alarmName (c.alarm), c.channel);
    const std::vector<std::pair<juce::String, juce::String>> expected { { "channel_silent", "Rs" }, { "phase", "Ls,Rs" } };
    EXPECT_EQ (raised, expected);

    const auto dayFolder = scratch.folder.getChildFile (feedtime::dayName (startMs));
    const auto seconds = juce::StringArray::fromLines (dayFolder.getChildFile ("seconds.csv").loadFileAsString().trimEnd());
    ASSERT_EQ (seconds.size(), 1 + surroundSeconds);
    EXPECT_EQ (seconds[0], daytables::secondsHeaderFor (layout));
    EXPECT_TRUE (seconds[0].contains (",true_peak_Ls_dbtp,") && seconds[0].contains (",sample_peak_LFE_dbfs,") && seconds[0].contains (",correlation_surround_min,")) << seconds[0];
    const auto cells = juce::StringArray::fromTokens (seconds[5], ",", "");
    const auto header = juce::StringArray::fromTokens (seconds[0], ",", "");
    EXPECT_NEAR (cells[header.indexOf ("true_peak_C_dbtp")].getDoubleValue(), -22.0, 0.05);
    EXPECT_EQ (cells[header.indexOf ("true_peak_LFE_dbtp")], "") << "silence has no level";
    EXPECT_NEAR (cells[header.indexOf ("correlation_min")].getDoubleValue(), 1.0, 0.001);
    const auto outOfPhase = juce::StringArray::fromTokens (seconds[31], ",", "");
    EXPECT_LT (outOfPhase[header.indexOf ("correlation_surround_min")].getDoubleValue(), -0.9) << seconds[31];
    EXPECT_TRUE (dayFolder.getChildFile ("alarms.csv").loadFileAsString().contains (",channel_silent,raised,"));
    EXPECT_TRUE (dayFolder.getChildFile ("alarms.csv").loadFileAsString().contains (",Ls,Rs\n") || dayFolder.getChildFile ("alarms.csv").loadFileAsString().contains (",\"Ls,Rs\"\n"));

    const auto aside = juce::StringArray::fromLines (dayFolder.getChildFile ("seconds.1.csv").loadFileAsString().trimEnd());
    ASSERT_EQ (aside.size(), 2) << "the stereo second";
    EXPECT_EQ (aside[0], daytables::secondsHeaderFor (ChannelLayout::monoOrStereo (2)));
    int read = 0;
    double highest = -1000.0;
    daytables::readSeconds (dayFolder, [&] (const daytables::SecondReading& s) {
        ++read;
        highest = std::isfinite (s.truePeakDbtp) ? std::max (highest, s.truePeakDbtp) : highest;
    });
    EXPECT_EQ (read, 1 + surroundSeconds);
    EXPECT_NEAR (highest, -20.0, 0.05) << "L's, the highest of every channel";
}
