#pragma once

#include <juce_core/juce_core.h>

#include <vector>

/** One channel's true peak as ITU-R BS.1770-4 Annex 2 measures it: the signal oversampled
    (4 times below 96 kHz, twice below 192 kHz, not at all above) by a 49-tap Hann-windowed sinc,
    the peak of the magnitudes, and of the samples themselves. The filter and the arithmetic
    are the reference library's (libebur128), step for step, so that every peak is its peak to
    the bit, which the tests check; it runs several times faster, because it keeps its history
    in one piece, widens each sample once, sums sixteen outputs at a time in vector registers
    (AVX2 where the processor has it) and keeps the highest in registers as it goes. */
class TruePeakMeter
{
public:
    explicit TruePeakMeter (double sampleRate);

    /** Takes the next samples and returns the highest magnitude they gave, oversampled or
        not: the library's true peak of one call that adds them. 0 for none. */
    double process (const float* samples, size_t count);

private:
    struct Phase
    {
        std::vector<double> coefficients; // in the order the library sums them
        std::vector<size_t> delays;       // of the sample each multiplies, in samples
    };

    std::vector<Phase> phases; // none: the peak is the samples' own
    size_t kept = 0;           // the samples a new one's outputs still reach back to
    std::vector<double> line;  // the kept samples, then the block being measured, widened

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TruePeakMeter)
};
