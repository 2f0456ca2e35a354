// The seconds of a feed as the log writes them, from tenths the meter measured.

#include "feeds/SecondRows.h"
#include "feeds/GatedHistogram.h"

#include <gtest/gtest.h>

#include <cmath>

TEST (SecondRows, SilenceAfterSoundReadsAsSilence)
{
    // A tone that stops dead: the K-weighting's decay leaves windows of -1,000 LUFS and lower,
    // which must read as silence, never as a level.
    constexpr double rate = 48000.0;
    FeedMeter meter (ChannelLayout::monoOrStereo (2), rate);
    SecondRows rows (2);
    std::vector<Tenth> tenths;
    std::vector<float> samples (4800);
    const float* channels[] = { samples.data(), samples.data() };
    juce::int64 startMs = 0;
    std::vector<SecondRow> written;
    for (int t = 0; t < 100; ++t)
    {
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = t < 50 ? static_cast<float> (0.5 * std::sin (2.0 * juce::MathConstants<double>::pi * 997.0 * static_cast<double> (t * 4800 + static_cast<int> (i)) / rate)) : 0.0f;
        tenths.clear();
        meter.add (channels, static_cast<int> (samples.size()), tenths);
        for (const auto& tenth : tenths)
        {
            rows.add (startMs, tenth);
            startMs += 100;
            while (const auto row = rows.takeFinished())
                written.push_back (*row);
        }
    }
    ASSERT_EQ (written.size(), 10u);
    int silentSeconds = 0;
    for (const auto& row : written)
        for (const auto& reading : { row.maxMomentaryEnergy, row.shortTermEnergy })
            if (reading.has_value())
            {
                const auto lufs = energy::toLufs (*reading);
                EXPECT_TRUE (lufs == -INFINITY || lufs > -121.0) << lufs << " LUFS at " << row.startMs << " ms";
                silentSeconds += lufs == -INFINITY ? 1 : 0;
            }
    EXPECT_GT (silentSeconds, 0) << "the silence reads as silence once its windows hold only silence";
}
