/*
 * Turns lists of window mean squares into loudness figures: each drops the windows too far below
 * the list's own mean, then converts what remains to LUFS through lufsOf. The absolute gate is not
 * applied to the lists here, so callers must leave out windows below absoluteGate first.
 */
#include "Gating.h"

#include <algorithm>
#include <cmath>
#include <limits>

// Adding 0.691 cancels the offset in lufsOf, which therefore gives -70 for this value.
double gating::absoluteGate() { return std::pow (10.0, (-70.0 + 0.691) / 10.0); }

double gating::lufsOf (double meanSquare)
{
    // Written as a negation so that NaN also gives -infinity.
    if (! (meanSquare > 0.0))
        return -std::numeric_limits<double>::infinity();
    return 10 * (std::log (meanSquare) / std::log (10.0)) - 0.691;
}

double gating::integratedLufs (const std::vector<double>& blocks)
{
    if (blocks.empty())
        return -std::numeric_limits<double>::infinity();
    double threshold = 0.0;
    for (const auto z : blocks)
        threshold += z;
    threshold /= static_cast<double> (blocks.size());
    threshold *= std::pow (10.0, -10.0 / 10.0); // the relative gate, 10 LU below

    double gated = 0.0;
    size_t above = 0;
    // For 1.0, 1.0 and 0.01 the mean is 0.67 and the threshold 0.067: the last is dropped, leaving
    // -0.691 LUFS.
    for (const auto z : blocks)
        if (z >= threshold)
        {
            ++above;
            gated += z;
        }
    if (above == 0)
        return -std::numeric_limits<double>::infinity();
    return lufsOf (gated / static_cast<double> (above));
}

double gating::loudnessRangeLu (std::vector<double> windows)
{
    if (windows.empty())
        return 0.0;
    std::sort (windows.begin(), windows.end());
    double power = 0.0;
    for (const auto z : windows)
        power += z;
    power /= static_cast<double> (windows.size());
    const double gate = std::pow (10.0, -20.0 / 10.0) * power; // the relative gate, 20 LU below

    const auto first = std::find_if (windows.begin(), windows.end(), [gate] (double z) { return ! (z < gate); });
    const auto count = static_cast<size_t> (windows.end() - first);
    if (count == 0)
        return 0.0;
    // Adding 0.5 before truncating rounds to the nearest index: 101 windows give 95 here and 10
    // below.
    const auto high = first[static_cast<std::ptrdiff_t> (static_cast<double> (count - 1) * 0.95 + 0.5)];
    const auto low = first[static_cast<std::ptrdiff_t> (static_cast<double> (count - 1) * 0.1 + 0.5)];
    return lufsOf (high) - lufsOf (low);
}
