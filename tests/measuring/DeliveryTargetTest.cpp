// The delivery target: presets and explicit values parsed, and the verdict per criterion
// with the gain that would meet the target.

#include "measuring/DeliveryTarget.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

TEST (DeliveryTarget, PresetsAndExplicitTargets)
{
    // The three figures are compared only when the text is valid, so the zeros in the refused rows
    // mean nothing.
    struct Case
    {
        const char* text;
        bool valid;
        double lufs, tolerance, ceiling;
    };
    // Preset names are accepted in capitals too, and explicit targets with spaces after the
    // commas. An explicit target needs all three numbers, and its tolerance must not be negative.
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
        // A refused text leaves the optional empty, so it must not be dereferenced below.
        if (! c.valid)
            continue;
        // A figure the target does not set becomes NaN, which equals nothing, so its absence fails
        // the comparison instead of throwing.
        EXPECT_EQ (target->integratedLufs.value_or (NAN), c.lufs) << c.text;
        EXPECT_EQ (target->toleranceLu, c.tolerance) << c.text;
        EXPECT_EQ (target->maxTruePeakDbtp.value_or (NAN), c.ceiling) << c.text;
    }
}

TEST (DeliveryTarget, VerdictPerCriterion)
{
    // Dereferenced unchecked, which relies on the preset being known, as the test above
    // establishes.
    const auto r128 = *DeliveryTarget::parse ("ebu-r128");
    struct Case
    {
        double integrated, truePeak;
        bool loudness, peak;
        double gain;
        const char* why;
    };
    constexpr double inf = std::numeric_limits<double>::infinity();
    // The gain is the target minus the measured loudness: -23 - (-22.5) = -0.5, reported although
    // the loudness already passes, and -23 - (-30) = 7, reported although the peak is over
    // already. Both limits are inclusive, so 0.5 LU off and a peak of exactly -1 dBTP pass. Minus
    // infinity would ask for an infinite gain, and 0 is expected instead.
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
        // Decimal figures such as -22.4 have no exact binary form, so the difference is compared
        // within a tiny margin.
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
    // Both criteria still hold, so the failure below can come only from the sample that was not
    // measured.
    EXPECT_TRUE (verdict.loudnessMet && verdict.truePeakMet);
    EXPECT_FALSE (verdict.everySampleMeasured);
    EXPECT_FALSE (verdict.passes());
}

namespace
{
/** Figures that meet every criterion of every preset but their own: -20 LUFS would miss
    most, so each case starts from figures on its preset's target and moves one of them. */
ProgrammeFigures onTarget (const DeliveryTarget& t)
{
    ProgrammeFigures f;
    // A preset without a loudness target, such as acx, gets -20, which it does not judge.
    f.integratedLufs = t.integratedLufs.value_or (-20.0);
    f.truePeakDbtp = -6.0;
    // With a target of -23 this is -21, well under the -18 that ebu-r128-s1 allows. The fixed
    // figures around it fit too: -6 is below the lowest ceiling tried, -3, and for acx an RMS of
    // -20 lies between -23 and -18 and a floor of -70 is below -60.
    f.maxShortTermLufs = f.integratedLufs + 2.0;
    f.rmsDb = -20.0;
    f.noiseFloorDb = -70.0;
    return f;
}
} // namespace

TEST (DeliveryTarget, EachPresetOnEitherSideOfEachLimit)
{
    struct Case
    {
        const char* preset;
        // Changes the starting figures in place. It is a function rather than a field and a value
        // because some Spotify cases must move loudness and peak together.
        std::function<void (ProgrammeFigures&)> move;
        bool passes;
        const char* decidedBy; // the check that fails, where one does
        const char* why;
    };
    // Makes a change from a pointer to a member and a value. The inner lambda captures both by
    // copy, since it is called long after set has returned and its parameters are gone.
    const auto set = [] (double ProgrammeFigures::*field, double value) { return [=] (ProgrammeFigures& f) { f.*field = value; }; };
    using F = ProgrammeFigures;
    // Limits are approached from both sides by a small step: for -16 with 1 LU of tolerance,
    // -15.05 is 0.95 off and passes, while -14.95 is 1.05 off and fails. Spotify's ceiling drops
    // from -1 to -2 dBTP above -14 LUFS, so a peak of -1.5 passes at -14.5 and -1.95 fails at
    // -13.5.
    const Case cases[] = {
        { "ebu-r128-s1", set (&F::maxShortTermLufs, -18.05), true, "", "short-term just under -18" },
        { "ebu-r128-s1", set (&F::maxShortTermLufs, -17.95), false, "max_short_term", "short-term just over -18" },
        { "ebu-r128-s1", set (&F::integratedLufs, -23.45), true, "", "within 0.5 LU" },
        { "ebu-r128-s1", set (&F::integratedLufs, -23.55), false, "integrated", "0.55 LU under" },
        { "ebu-r128-s1", set (&F::truePeakDbtp, -0.95), false, "true_peak", "over -1 dBTP" },
        { "apple-podcasts", set (&F::integratedLufs, -15.05), true, "", "within 1 LU of -16" },
        { "apple-podcasts", set (&F::integratedLufs, -14.95), false, "integrated", "1.05 LU loud" },
        { "apple-podcasts", set (&F::integratedLufs, -17.05), false, "integrated", "1.05 LU quiet" },
        { "apple-podcasts", set (&F::truePeakDbtp, -1.05), true, "", "under -1 dBTP" },
        { "apple-podcasts", set (&F::truePeakDbtp, -0.95), false, "true_peak", "over -1 dBTP" },
        { "spotify", set (&F::truePeakDbtp, -1.05), true, "", "at -14 LUFS the ceiling is -1 dBTP" },
        { "spotify", set (&F::truePeakDbtp, -0.95), false, "true_peak", "over -1 dBTP" },
        { "spotify", [] (F& f) { f.integratedLufs = -13.5; f.truePeakDbtp = -2.05; }, true, "", "louder than -14: under -2 dBTP" },
        { "spotify", [] (F& f) { f.integratedLufs = -13.5; f.truePeakDbtp = -1.95; }, false, "true_peak", "louder than -14: over -2 dBTP" },
        { "spotify", [] (F& f) { f.integratedLufs = -14.5; f.truePeakDbtp = -1.5; }, true, "", "quieter than -14: -1.5 is under -1 dBTP" },
        { "spotify", set (&F::integratedLufs, -12.95), false, "integrated", "over 1 LU loud" },
        { "spotify", set (&F::integratedLufs, -15.05), false, "integrated", "over 1 LU quiet" },
        { "acx", set (&F::rmsDb, -18.05), true, "", "RMS just under -18" },
        { "acx", set (&F::rmsDb, -17.95), false, "rms", "RMS just over -18" },
        { "acx", set (&F::rmsDb, -22.95), true, "", "RMS just over -23" },
        { "acx", set (&F::rmsDb, -23.05), false, "rms", "RMS just under -23" },
        { "acx", set (&F::truePeakDbtp, -3.05), true, "", "peak under -3" },
        { "acx", set (&F::truePeakDbtp, -2.95), false, "true_peak", "peak over -3" },
        { "acx", set (&F::noiseFloorDb, -60.05), true, "", "noise floor under -60" },
        { "acx", set (&F::noiseFloorDb, -59.95), false, "noise_floor", "noise floor over -60" },
        { "acx", set (&F::integratedLufs, -40.0), true, "", "ACX sets no loudness" },
        { "acx", set (&F::rmsDb, std::numeric_limits<double>::quiet_NaN()), false, "rms", "a figure that is no number meets nothing" },
        { "atsc-a85", set (&F::integratedLufs, -26.05), false, "integrated", "2.05 LU quiet" },
        { "atsc-a85", set (&F::truePeakDbtp, -1.95), false, "true_peak", "over -2 dBTP" },
    };
    for (const auto& c : cases)
    {
        const auto target = DeliveryTarget::parse (c.preset);
        ASSERT_TRUE (target.has_value()) << c.preset;
        auto figures = onTarget (*target);
        // The untouched figures must pass first. Otherwise a failure after the move could have
        // another cause than the figure that was moved.
        ASSERT_TRUE (target->judge (figures).passes()) << c.preset << ": the starting figures";
        c.move (figures);
        const auto verdict = target->judge (figures);
        EXPECT_EQ (verdict.passes(), c.passes) << c.preset << ": " << c.why;
        // The pointer can be null, so it is tested before its criterion is read. Both sides become
        // juce::String so that the text is compared and not the addresses.
        const auto* deciding = verdict.decidingCheck();
        EXPECT_EQ (juce::String (deciding == nullptr ? "" : DeliveryTarget::criterionKey (deciding->criterion)), juce::String (c.decidedBy)) << c.preset << ": " << c.why;
    }

    // The platforms that play mono on both speakers measure it so.
    EXPECT_TRUE (DeliveryTarget::parse ("apple-podcasts")->dualMono);
    EXPECT_FALSE (DeliveryTarget::parse ("spotify")->dualMono);
    EXPECT_FALSE (DeliveryTarget::parse ("ebu-r128")->dualMono);
}

TEST (DeliveryTarget, TargetFilesSayWhatIsWrong)
{
    struct Case
    {
        const char* json;
        const char* problem; // empty: valid
    };
    // Raw strings keep the JSON as a file would hold it: the \n in the name reaches the parser as
    // an escape and turns into a line break only there. 1e999 is well-formed JSON but beyond the
    // range of a double, so it is refused like a value that is no number. A loudness needs its
    // tolerance and a loud ceiling its ordinary one, though a ceiling can stand alone.
    const Case cases[] = {
        { R"({"name": "house", "integrated_lufs": -18, "tolerance_lu": 1, "max_true_peak_dbtp": -1})", "" },
        { R"({"max_true_peak_dbtp": -1, "loud_max_true_peak_dbtp": -2, "loud_above_lufs": -14, "dual_mono": true})", "" },
        { R"({"min_rms_db": -23, "max_rms_db": -18, "max_noise_floor_db": -60})", "" },
        { R"({"max_short_term_lufs": -18})", "" },
        { R"({"integrated_lufs": -18, "tolerance_lu": 1, "max_true_peak_dbpt": -1})", "unknown key \"max_true_peak_dbpt\"" },
        { R"({"integrated_lufs": -18})", "go together" },
        { R"({"integrated_lufs": -18, "tolerance_lu": -1})", "must not be negative" },
        { R"({"integrated_lufs": "-18", "tolerance_lu": 1})", "must be a number" },
        { R"({"integrated_lufs": -18, "tolerance_lu": 1e999})", "must be a number" },
        { R"({"loud_max_true_peak_dbtp": -2, "loud_above_lufs": -14})", "go together" },
        { R"({"min_rms_db": -18, "max_rms_db": -23})", "go together" },
        { R"({"dual_mono": 1, "max_true_peak_dbtp": -1})", "true or false" },
        { R"({"name": "two\nlines", "max_true_peak_dbtp": -1})", "printable" },
        { R"({"name": "house"})", "no criterion" },
        { R"({"integrated_lufs": -18, "tolerance_lu": 1, "integrated_lufs": -14})", "the key \"integrated_lufs\" is given twice" },
        { R"({"name": "a", "max_true_peak_dbtp": -1, "name": "b"})", "the key \"name\" is given twice" },
        { R"([-18, 1, -1])", "not a JSON object" },
        { R"({"integrated_lufs": -18, )", "not a JSON object" },
        { "", "not a JSON object" },
    };
    for (const auto& c : cases)
    {
        // Fresh for each case, so a message from an earlier one cannot satisfy the check below.
        juce::String problem;
        const auto target = DeliveryTarget::fromJson (c.json, problem);
        EXPECT_EQ (target.has_value(), juce::String (c.problem).isEmpty()) << c.json << ": " << problem;
        EXPECT_TRUE (problem.contains (c.problem)) << c.json << ": " << problem;
    }

    // A file's target judges as the preset with the same figures does.
    juce::String problem;
    // The loud ceiling and its threshold are written out as well, since without them a peak of
    // -1.5 at -13.5 LUFS would pass here and fail in the preset.
    const auto written = DeliveryTarget::fromJson (R"({"name": "Spotify", "integrated_lufs": -14, "tolerance_lu": 1, "max_true_peak_dbtp": -1, "loud_max_true_peak_dbtp": -2, "loud_above_lufs": -14})", problem);
    ASSERT_TRUE (written.has_value()) << problem;
    const auto preset = *DeliveryTarget::parse ("spotify");
    EXPECT_EQ (written->describe(), preset.describe());
    // The grid crosses each limit. At -15.5 the loudness is 1.5 LU off, so no peak passes. At -14
    // the ceiling is -1, so -2.5 and -1.5 pass. At -13.5 it is -2, so only -2.5 does.
    for (const double integrated : { -15.5, -14.0, -13.5 })
        for (const double peak : { -2.5, -1.5, -0.5 })
        {
            ProgrammeFigures f;
            f.integratedLufs = integrated;
            f.truePeakDbtp = peak;
            // The two verdicts are compared with each other, not with a known answer. That the
            // preset itself is right rests on the tables above.
            EXPECT_EQ (written->judge (f).passes(), preset.judge (f).passes()) << integrated << " LUFS, " << peak << " dBTP";
        }
}
