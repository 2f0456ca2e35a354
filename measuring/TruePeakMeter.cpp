#include "TruePeakMeter.h"

#include "process/CpuFeatures.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
constexpr int taps = 49;
constexpr double negligible = 0.000001; // coefficients this small are left out, as the library does

// Vectors of the target's own width: four doubles with AVX2, two on any x86-64.
using FourDoubles = double __attribute__ ((vector_size (32)));
using FourFloats = float __attribute__ ((vector_size (16)));
using TwoDoubles = double __attribute__ ((vector_size (16)));
using TwoFloats = float __attribute__ ((vector_size (8)));

/** The highest magnitude of one phase's outputs for the samples newest[0 .. count), as floats,
    as the library stores each output before it compares it. Each output is summed tap by tap
    from 0.0, as the library sums it, four vectors of `width` outputs at a time (plain IEEE
    products and sums lane by lane, never fused: AVX2 has no FMA, so each lane rounds as the
    library's one output does, on any processor). Rounding to float is monotonic, so the largest
    and smallest floats give the largest magnitude; they are kept in registers, compared as they
    come. Vectors of the target's own width: compilers build wider ones out of narrower registers
    badly. */
template <typename Doubles, typename Floats>
__attribute__ ((always_inline)) inline float phasePeakIn (const double* newest, size_t count, const double* c, const size_t* delay, size_t used)
{
    constexpr size_t width = sizeof (Doubles) / sizeof (double);
    constexpr size_t block = 4 * width;
    Floats highest {}, lowest {};
    size_t i = 0;
    for (; i + block <= count; i += block)
    {
        Doubles a {}, b {}, d {}, e {};
        for (size_t t = 0; t < used; ++t)
        {
            // Copied from anywhere in the history: compilers make each one unaligned load.
            const double* x = newest + i - delay[t];
            Doubles x0, x1, x2, x3;
            std::memcpy (&x0, x, sizeof (x0));
            std::memcpy (&x1, x + width, sizeof (x1));
            std::memcpy (&x2, x + 2 * width, sizeof (x2));
            std::memcpy (&x3, x + 3 * width, sizeof (x3));
            a += x0 * c[t];
            b += x1 * c[t];
            d += x2 * c[t];
            e += x3 * c[t];
        }
        for (const auto sum : { a, b, d, e })
        {
            const auto out = __builtin_convertvector(sum, Floats);
            highest = out > highest ? out : highest;
            lowest = out < lowest ? out : lowest;
        }
    }
    float peak = 0.0f;
    for (size_t k = 0; k < width; ++k)
        peak = std::max ({ peak, highest[k], -lowest[k] });
    for (; i < count; ++i)
    {
        double sum = 0.0;
        for (size_t t = 0; t < used; ++t)
            sum += *(newest + i - delay[t]) * c[t]; // newest + i first: i - delay[t] may be below 0
        peak = std::max (peak, std::abs (static_cast<float> (sum)));
    }
    return peak;
}

// Built for AVX2 and for any x86-64, chosen on the first call (hasAvx2).
__attribute__ ((target ("avx2"))) float phasePeakAvx2 (const double* newest, size_t count, const double* c, const size_t* delay, size_t used)
{
    return phasePeakIn<FourDoubles, FourFloats> (newest, count, c, delay, used);
}

float phasePeakAnyX64 (const double* newest, size_t count, const double* c, const size_t* delay, size_t used)
{
    return phasePeakIn<TwoDoubles, TwoFloats> (newest, count, c, delay, used);
}

float phasePeak (const double* newest, size_t count, const double* c, const size_t* delay, size_t used)
{
    return (hasAvx2() ? phasePeakAvx2 : phasePeakAnyX64) (newest, count, c, delay, used);
}

/** How many times the library oversamples at this rate. */
int factorAt (double sampleRate)
{
    const auto rate = std::lround (sampleRate);
    return rate < 96000 ? 4 : rate < 192000 ? 2
                                            : 1;
}
} // namespace

TruePeakMeter::TruePeakMeter (double sampleRate)
{
    const int factor = factorAt (sampleRate);
    if (factor == 1)
        return;

    // Tap j of the sinc belongs to phase j mod factor and multiplies the sample j / factor
    // before the newest; both are computed in the library's order, so the doubles agree.
    phases.resize (static_cast<size_t> (factor));
    for (int j = 0; j < taps; ++j)
    {
        const double m = static_cast<double> (j) - static_cast<double> (taps - 1) / 2.0;
        double c = 1.0;
        if (std::abs (m) > negligible)
            c = std::sin (m * juce::MathConstants<double>::pi / factor) / (m * juce::MathConstants<double>::pi / factor);
        c *= 0.5 * (1 - std::cos (2 * juce::MathConstants<double>::pi * j / (taps - 1)));
        if (std::abs (c) > negligible)
        {
            auto& phase = phases[static_cast<size_t> (j % factor)];
            phase.coefficients.push_back (c);
            phase.delays.push_back (static_cast<size_t> (j / factor));
            kept = std::max (kept, phase.delays.back());
        }
    }
    line.assign (kept, 0.0); // the library's delay line starts silent
}

double TruePeakMeter::process (const float* samples, size_t count)
{
    double peak = 0.0;
    for (size_t i = 0; i < count; ++i)
        peak = std::max (peak, static_cast<double> (std::abs (samples[i])));
    if (phases.empty() || count == 0)
        return peak;

    line.resize (kept + count);
    // Widened once here (exactly: every float is a double), where the library widens each
    // sample at every tap.
    std::copy (samples, samples + count, line.begin() + static_cast<std::ptrdiff_t> (kept));
    const double* newest = line.data() + kept; // newest[i] is the block's sample i
    for (const auto& phase : phases)
        peak = std::max (peak, static_cast<double> (phasePeak (newest, count, phase.coefficients.data(), phase.delays.data(), phase.coefficients.size())));
    // What the next block's outputs reach back to.
    std::copy (line.end() - static_cast<std::ptrdiff_t> (kept), line.end(), line.begin());
    line.resize (kept);
    return peak;
}
