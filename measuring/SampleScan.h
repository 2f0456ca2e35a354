#pragma once

#include <cstddef>

/** Whole blocks of samples looked over at once, in vector registers (AVX2 where the processor
    has it): what lets the per-sample bookkeeping of the programme's figures and events skip
    the blocks in which nothing it follows can change. */
namespace samplescan
{
struct Magnitudes
{
    float lowest = 0.0f;  // the smallest magnitude; meaningful when every sample is finite
    float highest = 0.0f; // the largest
    bool allFinite = true;
    bool anyAtFullScale = false; // a finite sample at or beyond a full scale given
};

/** The magnitudes of samples[0 .. count), which may hold NaN and infinities; full scale is
    at or above positiveFullScale or at or below negativeFullScale. Empty: lowest and highest
    are 0. */
Magnitudes magnitudes (const float* samples, size_t count, float positiveFullScale, float negativeFullScale) noexcept;

} // namespace samplescan
