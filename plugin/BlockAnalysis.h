#pragma once

#include <cmath>

/** The pure per-block maths of the analyser: peaks, correlation and the rule that keeps
    a broken sample out of the measurement. The processor publishes the results. */
namespace blockanalysis
{
/** A sample as the measurements see it: itself when finite, 0 when NaN or infinite.
    The audio passes on untouched; only the meters ignore what they cannot measure, so one
    bad sample cannot poison filter states, running sums or the smoothed correlation. */
inline float measurable (float sample) noexcept
{
    return std::isfinite (sample) ? sample : 0.0f;
}

/** Largest absolute value of samples [0, numSamples), never negative: 0 for an empty block. */
float peak (const float* samples, int numSamples) noexcept;

/** The three sums of a block's correlation, over measurable samples widened to double and
    added in sample order from the first. */
struct CorrelationSums
{
    double leftRight = 0.0, leftLeft = 0.0, rightRight = 0.0;
};

/** Correlation of one block from its sums: sLR / sqrt (sLL sRR) rounded to float, or 0 when
    that root is 1e-9 or less (no samples, silence, one silent channel). */
float correlationTarget (const CorrelationSums& sums) noexcept;

/** The published correlation moved a fifth of the way towards the block's target. */
inline float smoothCorrelation (float current, float target) noexcept
{
    constexpr float smoothingPerBlock = 0.2f;
    return current + (target - current) * smoothingPerBlock;
}
} // namespace blockanalysis
