#pragma once

#include <vector>

/** The standard's gated figures from the mean squares of a programme's windows (K-weighted,
    the channels weighed and summed), computed as the reference library computes them, step
    for step: the same windows give the library's figures. */
namespace gating
{
/** BS.1770's absolute gate, -70 LUFS, as a mean square: windows below it are left out. */
double absoluteGate();

/** The loudness of a mean square, in LUFS, as the library rounds it; -infinity for 0. */
double lufsOf (double meanSquare);

/** BS.1770-4's integrated loudness of the 400 ms gating blocks at or above the absolute gate:
    those within 10 LU of their mean, averaged. -infinity for none. */
double integratedLufs (const std::vector<double>& blocks);

/** EBU Tech 3342's loudness range of the 3 s windows at or above the absolute gate: the
    spread from the 10th to the 95th percentile of those within 20 LU of their mean. 0 for
    none. */
double loudnessRangeLu (std::vector<double> windows);
} // namespace gating
