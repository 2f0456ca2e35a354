/*
 * Checks the level meter in two layers. The free functions that turn a peak into a target, move
 * the level, choose the warning colour and lay out the bar are tested on plain numbers. The
 * component tests then follow the whole path: a peak is written to a PeakPair, a tick takes it
 * into the meter's level, and the painted image is probed for theme colours. A new peak has no
 * effect on the bar until the next tick, so each test ticks before it paints.
 */
#include "ui/MeterComponent.h"
#include "tests/support/TestImages.h"
#include "ui/Theme.h"
#include "ui/TimerTick.h"

#include <gtest/gtest.h>

#include <cmath>

TEST (MeterComponentBallistics, TargetFromPeak)
{
    struct Case
    {
        float peak;
        float target;
        const char* why;
    };
    const Case cases[] = {
        { 0.0f, 0.0f, "silence" },
        { 0.0009f, 0.0f, "below -60 dBFS" },
        { 0.5f, (20.0f * std::log10 (0.5f) + 60.0f) / 60.0f, "-6 dBFS" },
        { 1.0f, 1.0f, "full scale" },
        { 2.0f, 1.0f, "over full scale clamps" },
        { -0.5f, 0.0f, "negative" },
        { NAN, 0.0f, "not a number" },
        { INFINITY, 1.0f, "infinite" },
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ (kiv::ui::meterTarget (c.peak), c.target) << c.why;
}

TEST (MeterComponentBallistics, RiseAtOnceFallByAFifth)
{
    EXPECT_EQ (kiv::ui::meterStep (0.1f, 0.9f), 0.9f) << "rises to a new peak at once";
    EXPECT_FLOAT_EQ (kiv::ui::meterStep (1.0f, 0.0f), 0.8f) << "falls a fifth of the distance";
    EXPECT_EQ (kiv::ui::meterStep (0.5f, 0.5f), 0.5f) << "an equal target leaves it unchanged";

    float level = 1.0f;
    int ticks = 0;
    // Each tick of silence leaves 0.8 of the level: about 0.0115 after 20 ticks and 0.0092 after
    // 21.
    while (level >= 0.01f)
    {
        level = kiv::ui::meterStep (level, 0.0f);
        ++ticks;
    }
    EXPECT_EQ (ticks, 21) << "a full bar falls below 0.01 in 21 ticks of silence";

    EXPECT_FALSE (kiv::ui::meterIsWarning (0.92f)) << "exactly 0.92 is not above the threshold";
    EXPECT_TRUE (kiv::ui::meterIsWarning (std::nextafter (0.92f, 1.0f)));
}

namespace
{
// Sets the size first, because the image takes its dimensions from the component.
juce::Image paintMeter (kiv::ui::MeterComponent& meter, int width, int height)
{
    meter.setBounds (0, 0, width, height);
    return testimages::render (meter);
}

// Counts exact matches only; a pixel blended with its surroundings at an edge is left out.
int pixelsOf (const juce::Image& image, juce::Colour colour)
{
    int count = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            count += image.getPixelAt (x, y) == colour ? 1 : 0;
    return count;
}
} // namespace

// A full-scale peak shows in the warning colour on its own tick and in the channel's colour
// from the next tick of silence on; the bar fills the track and shrinks from the top.
TEST (MeterComponent, BarColourAndHeight)
{
    const auto& theme = kiv::ui::mutableTheme();
    // Both meters read this pair on later ticks, so it is declared first and outlives them.
    PeakPair peaks;
    kiv::ui::MeterComponent left (peaks, 0, "L");
    kiv::ui::MeterComponent right (peaks, 1, "R");

    peaks.peakLeft = 1.0f;
    peaks.peakRight = 1.0f;
    kiv::ui::tick (left);
    kiv::ui::tick (right);
    auto image = paintMeter (left, 25, 358);
    EXPECT_EQ (image.getPixelAt (12, 10), theme.danger) << "at full scale";
    EXPECT_EQ (image.getPixelAt (12, 330), theme.danger);

    peaks.peakLeft = 0.0f;
    peaks.peakRight = 0.0f;
    kiv::ui::tick (left);
    kiv::ui::tick (right);
    EXPECT_FLOAT_EQ (left.getLevel(), 0.8f);
    image = paintMeter (left, 25, 358);
    // The 339 px track starts at y = 2, so at level 0.8 the bar's top is at 2 + 67.8 = 69.8. Row
    // 100 therefore lies in the bar and row 40 above it.
    const auto layout = kiv::ui::meterLayout (25, 358, 0.8f);
    EXPECT_FLOAT_EQ (layout.bar.getY(), 2.0f + 0.2f * 339.0f);
    EXPECT_EQ (image.getPixelAt (12, 100), theme.secondary) << "left meter in teal below 0.92";
    EXPECT_EQ (image.getPixelAt (12, 40), theme.track) << "above the bar the track shows";
    EXPECT_EQ (paintMeter (right, 25, 358).getPixelAt (12, 100), theme.accent) << "right meter in gold";
}

TEST (MeterComponent, SmallSizes)
{
    struct Case
    {
        int w, h;
        float trackW, trackH, stripY, stripH;
        const char* why;
    };
    // The label strip takes the bottom 15 px, or the whole height if there is less, and the track
    // keeps 2 px clear on each side of what remains. At 20 px that leaves 20 - 15 - 4 = 1, at 19
    // px nothing; a width of 4 is used up by the margins. Sizes stop at 0 and do not go negative.
    const Case cases[] = {
        { 25, 358, 21.0f, 339.0f, 343.0f, 15.0f, "the editor's meter" },
        { 25, 20, 21.0f, 1.0f, 5.0f, 15.0f, "20 px: a one-pixel track" },
        { 25, 19, 21.0f, 0.0f, 4.0f, 15.0f, "19 px: only the label" },
        { 25, 10, 21.0f, 0.0f, 0.0f, 10.0f, "10 px: the strip takes the whole height" },
        { 4, 100, 0.0f, 81.0f, 85.0f, 15.0f, "4 px wide: no track width" },
    };
    for (const auto& c : cases)
    {
        const auto layout = kiv::ui::meterLayout (c.w, c.h, 1.0f);
        EXPECT_EQ (layout.track.getWidth(), c.trackW) << c.why;
        EXPECT_EQ (layout.track.getHeight(), c.trackH) << c.why;
        EXPECT_EQ (layout.bar, layout.track) << c.why << ": a full bar fills the track";
        EXPECT_EQ (layout.labelStrip.getY(), c.stripY) << c.why;
        EXPECT_EQ (layout.labelStrip.getHeight(), c.stripH) << c.why;
    }

    const auto& theme = kiv::ui::mutableTheme();
    PeakPair peaks;
    // A peak of 0.5 gives a level of about 0.9, just under the 0.92 warning threshold, so a
    // visible bar has the channel's colour and the pixel counts below look for the right one.
    peaks.peakLeft = 0.5f;
    kiv::ui::MeterComponent meter (peaks, 0, "L");
    kiv::ui::tick (meter);
    EXPECT_EQ (pixelsOf (paintMeter (meter, 25, 19), theme.secondary), 0) << "no bar at 19 px";
    EXPECT_EQ (pixelsOf (paintMeter (meter, 4, 100), theme.secondary), 0) << "no bar at 4 px wide";
    EXPECT_GT (pixelsOf (paintMeter (meter, 25, 40), theme.secondary), 0) << "a bar at 40 px";
}
