#include "DemoSignal.h"

#include <cmath>

namespace demosignal
{
juce::AudioBuffer<float> make (double sampleRate)
{
    // A chord of partials spread over the spectrum's axis, over noise with a gentle low-pass
    // tilt, so the spectrum shows distinct peaks above a sloping floor.
    constexpr std::array<double, 4> partialHz { 110.0, 440.0, 1250.0, 4800.0 };
    constexpr std::array<float, 4> partialLevel { 0.14f, 0.10f, 0.06f, 0.035f };
    constexpr float noiseLevel = 0.08f;
    constexpr float noiseTilt = 0.7f;          // one-pole low-pass coefficient of the noise
    constexpr float uncorrelatedShare = 0.25f; // right = left mixed with noise of its own
    constexpr float rightNoiseLevel = 0.3f;
    constexpr float loudGain = 2.2f;      // lifts the loud passage's peaks near full scale
    constexpr double fadeFloorDb = -90.0; // the fade ends here, then cuts to silence
    constexpr juce::int64 seed = 20261212;

    const auto total = static_cast<int> (lengthSeconds * sampleRate);
    juce::AudioBuffer<float> buffer (2, total);
    auto* left = buffer.getWritePointer (0);
    auto* right = buffer.getWritePointer (1);

    juce::Random random (seed);
    float shapedLeft = 0.0f, shapedRight = 0.0f;
    constexpr Section inverted = sections[1], rightSilent = sections[2], loud = sections[3], fade = sections[4];

    for (int i = 0; i < total; ++i)
    {
        const double t = i / sampleRate;
        double tone = 0.0;
        for (size_t p = 0; p < partialHz.size(); ++p)
            tone += partialLevel[p] * std::sin (juce::MathConstants<double>::twoPi * partialHz[p] * t);

        shapedLeft = noiseTilt * shapedLeft + (1.0f - noiseTilt) * (random.nextFloat() * 2.0f - 1.0f);
        shapedRight = noiseTilt * shapedRight + (1.0f - noiseTilt) * (random.nextFloat() * 2.0f - 1.0f);
        const float common = static_cast<float> (tone) + noiseLevel * shapedLeft;
        float l = common;
        float r = (1.0f - uncorrelatedShare) * common + uncorrelatedShare * rightNoiseLevel * shapedRight;

        if (t >= inverted.start && t < inverted.end)
            r = -l;
        else if (t >= rightSilent.start && t < rightSilent.end)
            r = 0.0f;

        float gain = 1.0f;
        if (t >= loud.start && t < loud.end)
            gain = loudGain;
        else if (t >= fade.start && t < fade.end)
            gain = static_cast<float> (juce::Decibels::decibelsToGain (fadeFloorDb * (t - fade.start) / (fade.end - fade.start)));
        else if (t >= fade.end)
            gain = 0.0f;

        left[i] = gain * l;
        right[i] = gain * r;
    }
    return buffer;
}
} // namespace demosignal
