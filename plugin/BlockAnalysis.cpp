#include "BlockAnalysis.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>

namespace blockanalysis
{
float peak (const float* samples, int numSamples) noexcept
{
    if (numSamples <= 0)
        return 0.0f;

    const auto range = juce::FloatVectorOperations::findMinAndMax (samples, numSamples);
    return juce::jmax (range.getEnd(), -range.getEnd(), range.getStart(), -range.getStart());
}

float correlationTarget (const CorrelationSums& sums) noexcept
{
    constexpr double silenceRoot = 1e-9;
    const double root = std::sqrt (sums.leftLeft * sums.rightRight);
    return root > silenceRoot ? static_cast<float> (sums.leftRight / root) : 0.0f;
}
} // namespace blockanalysis
