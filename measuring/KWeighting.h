#pragma once

#include <array>

/** ITU-R BS.1770's K-weighting, its high shelf and its high-pass, as one fourth-order filter in
    direct form II, designed for a rate as the reference library (libebur128) designs it, term
    for term: run in the library's order, the same samples give the library's doubles. */
struct KWeighting
{
    std::array<double, 5> b {}; // numerator
    std::array<double, 5> a {}; // denominator; a[0] is 1

    static KWeighting at (double sampleRate);
};
