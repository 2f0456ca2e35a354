#include "SampleScan.h"

#include "process/CpuFeatures.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace
{
// The kernels work in vectors of the target's own width (8 floats with AVX2, 4 on any x86-64):
// compilers build wider ones out of narrower registers badly.
using EightFloats = float __attribute__ ((vector_size (32)));
using EightInts = int __attribute__ ((vector_size (32)));
using FourFloats = float __attribute__ ((vector_size (16)));
using FourInts = int __attribute__ ((vector_size (16)));

/** A vector of floats from anywhere: copied, which compilers make one unaligned load. */
template <typename V>
__attribute__ ((always_inline)) inline void load (V& vector, const float* from)
{
    std::memcpy (&vector, from, sizeof (vector));
}

template <typename Floats, typename Ints>
__attribute__ ((always_inline)) inline samplescan::Magnitudes magnitudesOf (const float* samples, size_t count, float positiveFullScale, float negativeFullScale) noexcept
{
    constexpr size_t width = sizeof (Floats) / sizeof (float);
    samplescan::Magnitudes m;
    if (count == 0)
        return m;
    constexpr float infinity = std::numeric_limits<float>::infinity();
    Floats lowest = Floats {} + infinity, highest = Floats {};
    Ints notFinite {}, atFullScale {};
    size_t i = 0;
    for (; i + width <= count; i += width)
    {
        Floats x;
        load (x, samples + i);
        const Floats magnitude = x < 0.0f ? -x : x;
        // NaN is below nothing and infinity below nothing finite: both are not finite.
        notFinite |= (magnitude < infinity) == 0;
        atFullScale |= (x >= positiveFullScale) | (x <= negativeFullScale);
        lowest = magnitude < lowest ? magnitude : lowest;
        highest = magnitude > highest ? magnitude : highest;
    }
    float low = infinity, high = 0.0f;
    bool bad = false, full = false;
    for (size_t k = 0; k < width; ++k)
    {
        low = std::min (low, lowest[k]);
        high = std::max (high, highest[k]);
        bad = bad || notFinite[k] != 0;
        full = full || atFullScale[k] != 0;
    }
    for (; i < count; ++i)
    {
        const float x = samples[i];
        const float magnitude = std::abs (x);
        bad = bad || ! (magnitude < infinity);
        full = full || x >= positiveFullScale || x <= negativeFullScale;
        low = std::min (low, magnitude);
        high = std::max (high, magnitude);
    }
    m.lowest = low;
    m.highest = high;
    m.allFinite = ! bad;
    m.anyAtFullScale = full;
    return m;
}

// Built for AVX2 and for any x86-64, chosen on the first call (hasAvx2).
__attribute__ ((target ("avx2"))) samplescan::Magnitudes magnitudesAvx2 (const float* samples, size_t count, float positiveFullScale, float negativeFullScale) noexcept
{
    return magnitudesOf<EightFloats, EightInts> (samples, count, positiveFullScale, negativeFullScale);
}

samplescan::Magnitudes magnitudesAnyX64 (const float* samples, size_t count, float positiveFullScale, float negativeFullScale) noexcept
{
    return magnitudesOf<FourFloats, FourInts> (samples, count, positiveFullScale, negativeFullScale);
}

} // namespace

samplescan::Magnitudes samplescan::magnitudes (const float* samples, size_t count, float positiveFullScale, float negativeFullScale) noexcept
{
    return (hasAvx2() ? magnitudesAvx2 : magnitudesAnyX64) (samples, count, positiveFullScale, negativeFullScale);
}
