// The alarms on scripted feeds, a tenth of a second at a time: each raised when its condition
// has held for its hold time, at the tenth that completes it, and cleared when it has been gone
// for the clear time; a condition shorter than its hold raises nothing.

#include "feeds/AlarmWatch.h"
#include "feeds/GatedHistogram.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace
{
/** A stereo tenth: each channel's RMS level, the loudness, the true peak, the correlation. */
struct Scene
{
    double leftDbfs = -20.0, rightDbfs = -20.0;
    double lufs = -23.0;
    double truePeakDbtp = -10.0;
    double correlation = 0.9;
    juce::int64 nonFinite = 0;
};

Tenth tenthOf (const Scene& s)
{
    Tenth t;
    const auto square = [] (double dbfs) { return std::isfinite (dbfs) ? std::pow (10.0, dbfs / 10.0) : 0.0; };
    t.meanSquare = { square (s.leftDbfs), square (s.rightDbfs) };
    t.energy = energy::fromLufs (s.lufs);
    t.truePeak = { std::pow (10.0, s.truePeakDbtp / 20.0), 0.0 };
    // Sums that give the correlation: left and right of equal power.
    t.correlation = { s.correlation, 1.0, 1.0 };
    t.nonFinite = s.nonFinite;
    return t;
}

struct Expected
{
    Alarm alarm;
    bool raised;
    double atSeconds, sinceSeconds;
};

std::vector<AlarmChange> run (const AlarmSettings& settings, double seconds, const std::function<Scene (double)>& scene)
{
    AlarmWatch watch (settings);
    std::vector<AlarmChange> changes;
    for (juce::int64 k = 0; k < static_cast<juce::int64> (std::llround (seconds * 10)); ++k)
        watch.add (k * 100, tenthOf (scene (static_cast<double> (k) / 10.0)), ChannelLayout::monoOrStereo (2), changes);
    return changes;
}
} // namespace

TEST (AlarmWatch, RaisesAndClearsAtTheRightTenths)
{
    AlarmSettings settings;
    settings.loudAboveLufs = -18.0;
    settings.truePeakAboveDbtp = -1.0;
    struct Case
    {
        const char* why;
        double seconds;
        std::function<Scene (double)> scene;
        std::vector<Expected> expected;
    };
    const auto between = [] (double t, double from, double to) { return t >= from - 1e-9 && t < to - 1e-9; };
    const Case cases[] = {
        { "dead air from 5 s to 17 s", 30.0, [&] (double t) {
             Scene s;
             if (between (t, 5, 17))
                 s.leftDbfs = s.rightDbfs = -75.0, s.lufs = -80.0;
             return s;
         },
          { { Alarm::silence, true, 15.0, 5.0 }, { Alarm::silence, false, 22.0, 17.0 } } },
        { "a pause of 9.9 s is no dead air", 30.0, [&] (double t) {
             Scene s;
             if (between (t, 5, 14.9))
                 s.leftDbfs = s.rightDbfs = -75.0;
             return s;
         },
          {} },
        { "digital silence in one channel while the other plays", 30.0, [&] (double t) {
             Scene s;
             if (between (t, 2, 20))
                 s.rightDbfs = -INFINITY;
             return s;
         },
          { { Alarm::channelSilent, true, 12.0, 2.0 }, { Alarm::channelSilent, false, 25.0, 20.0 } } },
        { "loud for 40 s; a window a little under the limit does not clear it", 80.0, [&] (double t) {
             Scene s;
             if (between (t, 10, 50))
                 s.lufs = between (t, 30, 31) ? -18.5 : -15.0;
             return s;
         },
          // The 3 s window over -23 LUFS goes above -18 LUFS once 41 % of it is at -15 LUFS,
          // 1.2 s in, and falls below it 1.8 s after the end.
          { { Alarm::loud, true, 41.2, 11.2 }, { Alarm::loud, false, 56.7, 51.7 } } },
        { "one true peak over the ceiling", 20.0, [&] (double t) {
             Scene s;
             if (between (t, 3, 3.1))
                 s.truePeakDbtp = 0.5;
             return s;
         },
          { { Alarm::truePeak, true, 3.1, 3.0 }, { Alarm::truePeak, false, 8.1, 3.1 } } },
        { "out of phase for 6 s", 20.0, [&] (double t) {
             Scene s;
             if (between (t, 1, 7))
                 s.correlation = -0.8;
             return s;
         },
          { { Alarm::phase, true, 6.0, 1.0 }, { Alarm::phase, false, 12.0, 7.0 } } },
        { "no phase alarm in silence", 20.0, [&] (double) {
             Scene s;
             s.leftDbfs = s.rightDbfs = -80.0;
             s.correlation = -1.0;
             return s;
         },
          { { Alarm::silence, true, 10.0, 0.0 } } },
        { "samples that are not numbers", 10.0, [&] (double t) {
             Scene s;
             s.nonFinite = between (t, 2, 2.1) ? 7 : 0;
             return s;
         },
          { { Alarm::nonFinite, true, 2.1, 2.0 }, { Alarm::nonFinite, false, 7.1, 2.1 } } },
    };
    for (const auto& c : cases)
    {
        const auto changes = run (settings, c.seconds, c.scene);
        std::vector<Expected> got;
        for (const auto& change : changes)
            got.push_back ({ change.alarm, change.raised, static_cast<double> (change.atMs) / 1000.0, static_cast<double> (change.sinceMs) / 1000.0 });
        ASSERT_EQ (got.size(), c.expected.size()) << c.why;
        for (size_t i = 0; i < got.size(); ++i)
        {
            EXPECT_STREQ (alarmName (got[i].alarm), alarmName (c.expected[i].alarm)) << c.why;
            EXPECT_EQ (got[i].raised, c.expected[i].raised) << c.why;
            EXPECT_NEAR (got[i].atSeconds, c.expected[i].atSeconds, 1e-9) << c.why;
            EXPECT_NEAR (got[i].sinceSeconds, c.expected[i].sinceSeconds, 1e-9) << c.why;
        }
    }
}

TEST (AlarmWatch, KeepsTheExtremeWhileRaised)
{
    AlarmSettings settings;
    settings.truePeakAboveDbtp = -1.0;
    const auto changes = run (settings, 10.0, [] (double t) {
        Scene s;
        s.truePeakDbtp = t >= 1.0 && t < 3.0 ? (t < 2.0 ? 0.0 : 1.5) : -10.0;
        return s;
    });
    ASSERT_EQ (changes.size(), 2u);
    EXPECT_NEAR (changes[1].value, 1.5, 1e-9); // the cleared row gives the highest
}

TEST (AlarmWatch, OutsideConditionsChangeOnce)
{
    AlarmWatch watch ({});
    std::vector<AlarmChange> changes;
    // Input lost: raised 5 s after the audio stopped coming at 0 ms.
    watch.set (Alarm::inputLost, true, 5000, 0, 5.0, changes);
    EXPECT_EQ (watch.raisedSince (Alarm::inputLost), 0);
    watch.set (Alarm::inputLost, true, 6000, 0, 6.0, changes);
    watch.set (Alarm::inputLost, false, 7000, 7000, 0.0, changes);
    watch.set (Alarm::inputLost, false, 8000, 8000, 0.0, changes);
    ASSERT_EQ (changes.size(), 2u);
    EXPECT_TRUE (changes[0].raised);
    EXPECT_EQ (changes[0].atMs, 5000);
    EXPECT_EQ (changes[0].sinceMs, 0);
    EXPECT_FALSE (changes[1].raised);
    EXPECT_EQ (changes[1].atMs, 7000);
    EXPECT_FALSE (watch.isRaised (Alarm::inputLost));
}
