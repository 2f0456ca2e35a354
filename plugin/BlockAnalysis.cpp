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

float correlationTarget (const float* left, const float* right, int numSamples) noexcept
{
    constexpr double silenceRoot = 1e-9;

    double sumLR = 0.0, sumLL = 0.0, sumRR = 0.0;
    for (int i = 0; i < numSamples; ++i)
    {
        const auto l = static_cast<double> (measurable (left[i]));
        const auto r = static_cast<double> (measurable (right[i]));
        sumLR += l * r;
        sumLL += l * l;
        sumRR += r * r;
    }

    const double root = std::sqrt (sumLL * sumRR);
    return root > silenceRoot ? static_cast<float> (sumLR / root) : 0.0f;
}
} // namespace blockanalysis
