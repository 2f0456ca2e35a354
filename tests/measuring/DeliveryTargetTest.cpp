// The delivery target: presets and explicit values parsed, and the verdict per criterion
// with the gain that would meet the target.

#include "measuring/DeliveryTarget.h"

#include <gtest/gtest.h>

#include <limits>

TEST (DeliveryTarget, PresetsAndExplicitTargets)
{
    struct Case
    {
        const char* text;
        bool valid;
        double lufs, tolerance, ceiling;
    };
    const Case cases[] = {
        { "ebu-r128", true, -23.0, 0.5, -1.0 },
        { "ATSC-A85", true, -24.0, 2.0, -2.0 },
        { "streaming", true, -14.0, 1.0, -1.0 },
        { "podcast", true, -16.0, 1.0, -1.0 },
        { "-18,1,-1", true, -18.0, 1.0, -1.0 },
        { "-18.5, 0.5, -2", true, -18.5, 0.5, -2.0 },
        { "-18,1", false, 0, 0, 0 },
        { "-18,-1,-1", false, 0, 0, 0 },
        { "-18,1,x", false, 0, 0, 0 },
        { "--18,1,-1", false, 0, 0, 0 },
        { "broadcast", false, 0, 0, 0 },
        { "", false, 0, 0, 0 },
    };
    for (const auto& c : cases)
    {
        const auto target = DeliveryTarget::parse (c.text);
        ASSERT_EQ (target.has_value(), c.valid) << c.text;
        if (! c.valid)
            continue;
        EXPECT_EQ (target->integratedLufs, c.lufs) << c.text;
        EXPECT_EQ (target->toleranceLu, c.tolerance) << c.text;
        EXPECT_EQ (target->maxTruePeakDbtp, c.ceiling) << c.text;
    }
}

TEST (DeliveryTarget, VerdictPerCriterion)
{
    const auto r128 = *DeliveryTarget::parse ("ebu-r128");
    struct Case
    {
        double integrated, truePeak;
        bool loudness, peak;
        double gain;
        const char* why;
    };
    constexpr double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        { -23.0, -3.0, true, true, 0.0, "on target" },
        { -22.5, -1.0, true, true, -0.5, "both at their limits" },
        { -22.4, -3.0, false, true, -0.6, "too loud" },
        { -30.0, -0.5, false, false, 7.0, "too quiet, and peaks over the ceiling" },
        { -inf, -inf, false, true, 0.0, "silence has no loudness to correct" },
    };
    for (const auto& c : cases)
    {
        ProgrammeFigures figures;
        figures.integratedLufs = c.integrated;
        figures.truePeakDbtp = c.truePeak;
        const auto verdict = r128.judge (figures);
        EXPECT_EQ (verdict.loudnessMet, c.loudness) << c.why;
        EXPECT_EQ (verdict.truePeakMet, c.peak) << c.why;
        EXPECT_NEAR (verdict.gainDb, c.gain, 1e-9) << c.why;
        EXPECT_EQ (verdict.passes(), c.loudness && c.peak) << c.why;
    }

    // On target by every figure, but one sample was no number: the figures leave it out, so
    // they describe less than the file, and the file fails.
    ProgrammeFigures damaged;
    damaged.integratedLufs = -23.0;
    damaged.truePeakDbtp = -3.0;
    damaged.nonFinite = { { 1, 99840 }, {} };
    const auto verdict = r128.judge (damaged);
    EXPECT_TRUE (verdict.loudnessMet && verdict.truePeakMet);
    EXPECT_FALSE (verdict.everySampleMeasured);
    EXPECT_FALSE (verdict.passes());
}
