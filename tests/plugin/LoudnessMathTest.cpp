// The loudness maths on their own: the K-weighting's design, the window lengths and the
// reading of an energy sum.

#include "plugin/LoudnessMath.h"

#include <gtest/gtest.h>

#include <limits>

TEST (LoudnessMathKWeighting, CoefficientsAt48kHz)
{
    struct Case
    {
        const char* section;
        Biquad design;
        double b0, b1, b2, a1, a2;
    };
    const Case cases[] = {
        { "shelf", loudness::designShelf (48000.0), 1.529309963, -2.636099676, 1.158455370, -1.653752373, 0.705418030 },
        { "high-pass", loudness::designHighPass (48000.0), 0.995026757, -1.990053514, 0.995026757, -1.990041116, 0.990065911 },
    };
    // The expected values are rounded to nine decimals, so a correct design can differ from them
    // by at most half a unit in the ninth place. A wider tolerance would stop pinning that last
    // digit.
    constexpr double nineDecimals = 0.5e-9;
    for (const auto& c : cases)
    {
        EXPECT_NEAR (c.design.b0, c.b0, nineDecimals) << c.section;
        EXPECT_NEAR (c.design.b1, c.b1, nineDecimals) << c.section;
        EXPECT_NEAR (c.design.b2, c.b2, nineDecimals) << c.section;
        EXPECT_NEAR (c.design.a1, c.a1, nineDecimals) << c.section;
        EXPECT_NEAR (c.design.a2, c.a2, nineDecimals) << c.section;
        EXPECT_EQ (c.design.z1, 0.0) << c.section;
        EXPECT_EQ (c.design.z2, 0.0) << c.section;
    }
}

TEST (LoudnessMathKWeighting, WindowLengths)
{
    struct Case
    {
        double rate;
        std::uint64_t momentary, shortTerm;
        const char* why;
    };
    // The usable rows are 0.4 s and 3 s of samples: 44100 gives 17640 and 132300. The result is
    // cut, not rounded, so a rate of 2 gives 0.8 samples, hence 0, against 6 for the long window.
    // An unusable rate must give 0 for both.
    const Case cases[] = {
        { 44100.0, 17640, 132300, "44.1 kHz" },
        { 48000.0, 19200, 144000, "48 kHz" },
        { 96000.0, 38400, 288000, "96 kHz" },
        { 2.0, 0, 6, "a tiny rate truncates the momentary window to nothing" },
        { 0.0, 0, 0, "zero is unusable" },
        { -48000.0, 0, 0, "negative is unusable" },
        { std::numeric_limits<double>::quiet_NaN(), 0, 0, "NaN is unusable" },
        { std::numeric_limits<double>::infinity(), 0, 0, "infinity is unusable" },
        { 1.0e300, 0, 0, "absurdly high would overflow the conversion" },
    };
    for (const auto& c : cases)
    {
        const auto lengths = loudness::windowLengths (c.rate);
        EXPECT_EQ (lengths.momentary, c.momentary) << c.why;
        EXPECT_EQ (lengths.shortTerm, c.shortTerm) << c.why;
    }
}

TEST (LoudnessMath, FromEnergy)
{
    struct Case
    {
        double sum;
        std::uint64_t count;
        float lufs;
        const char* why;
    };
    // A measured reading is -0.691 + 10 log10 (sum / count). A mean of 1e-11 gives -110 - 0.691 =
    // -110.691, and 1.001e-12 gives about -119.996 - 0.691 = -120.687. A mean at or below 1e-12,
    // or a count of 0, gives -100 instead, so that value marks silence and is not a floor: faint
    // measured sums read lower.
    const Case cases[] = {
        { 0.0, 0, -100.0f, "nothing seen" },
        { 1.0, 0, -100.0f, "no samples, whatever the sum" },
        { 1e-12 * 1000, 1000, -100.0f, "mean exactly at the silence threshold" },
        { -1.0, 10, -100.0f, "a sum drifted below zero" },
        { 1e-11 * 48000, 48000, -110.69f, "mean 1e-11 is measured, not the sentinel" },
        { 1.0e-12 * 1.001 * 100, 100, -120.687f, "just above the threshold reads below -100" },
        { 5.0, 5, -0.691f, "unit mean" },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (loudness::lufsFromEnergy (c.sum, c.count), c.lufs, 0.005f) << c.why;
}
