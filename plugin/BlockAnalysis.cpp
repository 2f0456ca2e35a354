#include "BlockAnalysis.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>

namespace blockanalysis
{
float peak (const float* samples, int numSamples) noexcept
{
    if (numSamples <= 0)
        return 0.0f;

    // Under the block's denormal guard, denormals compare as zero, so for a block of negative
    // denormals the largest of the four can come out as one of them; its magnitude keeps the
    // peak at 0 or more. For any other block the result is already non-negative, unchanged.
    const auto range = juce::FloatVectorOperations::findMinAndMax (samples, numSamples);
    return std::abs (juce::jmax (range.getEnd(), -range.getEnd(), range.getStart(), -range.getStart()));
}

float correlationTarget (const CorrelationSums& sums) noexcept
{
    constexpr double silenceRoot = 1e-9;
    const double root = std::sqrt (sums.leftLeft * sums.rightRight);
    return root > silenceRoot ? static_cast<float> (sums.leftRight / root) : 0.0f;
}
} // namespace blockanalysis
