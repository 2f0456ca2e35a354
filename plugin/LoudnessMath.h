#pragma once

#include "Biquad.h"

#include <cstdint>

/** The pure maths of the loudness measurement: K-weighting design, window lengths and the
    conversion of an energy sum into LUFS. The processor owns the running state. */
namespace loudness
{
/** Reading that marks "nothing to measure". A sentinel, not a floor: means just above
    the silence threshold read as low as about -120.69 LUFS. */
constexpr float silentLufs = -100.0f;

/** Stage 1 of the K-weighting: the cookbook high shelf (1681.97 Hz, +3.9999 dB, Q 0.7071)
    for the given sample rate, with cleared state. */
Biquad designShelf (double sampleRate) noexcept;

/** Stage 2 of the K-weighting: the cookbook high-pass (38.135 Hz, Q 0.5) for the given
    sample rate, with cleared state. */
Biquad designHighPass (double sampleRate) noexcept;

/** True for a rate the meter can size its windows for: finite, above zero and no higher
    than twice the fastest rate audio interfaces offer. Any other rate leaves the processor
    unprepared, because converting it to a window length would be undefined or the history
    absurdly large. */
bool isUsableSampleRate (double sampleRate) noexcept;

struct WindowLengths
{
    std::uint64_t momentary = 0; // 400 ms, in samples
    std::uint64_t shortTerm = 0; // 3 s, in samples
};

/** Both window lengths for a usable rate, truncated towards zero; zero lengths otherwise. */
WindowLengths windowLengths (double sampleRate) noexcept;

/** LUFS of the mean energy sum / count: silentLufs when the count is zero or the mean is at
    or below 1e-12, else 10 log10 (mean) - 0.691, computed in double and rounded to float. */
float lufsFromEnergy (double energySum, std::uint64_t count) noexcept;
} // namespace loudness
