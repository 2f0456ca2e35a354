#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>

/** Signals shared by the benchmarks. */
namespace benchsignals
{
constexpr double rate = 48000.0;
constexpr int seconds = 60;
constexpr int length = static_cast<int> (rate) * seconds;

/** 60 s of real-looking stereo at 48 kHz: noise shared by both channels with some of each
    channel's own, under a few tones, at about -18 dBFS RMS. */
inline juce::AudioBuffer<float> music()
{
    juce::AudioBuffer<float> buffer (2, length);
    juce::Random random (42);
    float common = 0.0f;
    for (int i = 0; i < length; ++i)
    {
        common = 0.8f * common + 0.2f * (random.nextFloat() * 2.0f - 1.0f);
        const float t = static_cast<float> (i) / static_cast<float> (rate);
        const float tones = 0.08f * std::sin (juce::MathConstants<float>::twoPi * 220.0f * t)
                            + 0.04f * std::sin (juce::MathConstants<float>::twoPi * 1760.0f * t);
        buffer.setSample (0, i, tones + 0.3f * common + 0.05f * (random.nextFloat() * 2.0f - 1.0f));
        buffer.setSample (1, i, 0.9f * tones + 0.3f * common + 0.05f * (random.nextFloat() * 2.0f - 1.0f));
    }
    return buffer;
}

/** The same music decaying into silence and lingering at its edge: down to the smallest
    normal float (about -760 dBFS) in the first second, then through the float denormals
    (the next 140 dB) over the remaining 59 s, where every sample and the filters' inputs
    are denormal. Without flush-to-zero, arithmetic on them can be many times slower. */
inline juce::AudioBuffer<float> decayingIntoSilence()
{
    auto buffer = music();
    constexpr double normalEdgeDb = -760.0; // about 20 log10 (1.18e-38)
    constexpr double denormalSpanDb = 140.0;
    for (int i = 0; i < length; ++i)
    {
        const double t = i / rate;
        const double db = t < 1.0 ? normalEdgeDb * t : normalEdgeDb - denormalSpanDb * (t - 1.0) / (seconds - 1.0);
        for (int ch = 0; ch < 2; ++ch)
            buffer.setSample (ch, i, static_cast<float> (buffer.getSample (ch, i) * std::pow (10.0, db / 20.0)));
    }
    return buffer;
}
} // namespace benchsignals
