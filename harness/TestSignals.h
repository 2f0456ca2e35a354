#pragma once

#include "Harness.h"

#include <cmath>
#include <functional>

/** Signals, and the drivers that feed them to our processor, shared by the tests and the
    benchmarks. */
namespace testsignals
{
constexpr double rate = 48000.0;

/** A processor prepared for a mono or stereo layout at the given rate. */
inline std::unique_ptr<ScopeProcessor> preparedProcessor (int channels, double sampleRate = rate)
{
    return harness::preparedProcessor (channels, sampleRate);
}

/** Value of channel ch at absolute sample index n. */
using Signal = std::function<float (int ch, long long n)>;

inline float silence (int, long long) { return 0.0f; }

inline Signal sine (double frequency, float amplitude = 1.0f, double sampleRate = rate)
{
    return [=] (int, long long n) {
        return amplitude * static_cast<float> (std::sin (2.0 * juce::MathConstants<double>::pi * frequency * static_cast<double> (n) / sampleRate));
    };
}

/** Runs numSamples of the signal through the processor in blocks; returns the next index. */
inline long long feed (ScopeProcessor& p, const Signal& signal, long long numSamples, int blockSize = 512, long long start = 0)
{
    const int channels = p.getTotalNumOutputChannels();
    juce::AudioBuffer<float> buffer (channels, blockSize);
    juce::MidiBuffer midi;
    long long n = start;
    for (long long done = 0; done < numSamples;)
    {
        const int len = static_cast<int> (std::min<long long> (blockSize, numSamples - done));
        buffer.setSize (channels, len, false, false, true);
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < len; ++i)
                buffer.setSample (ch, i, signal (ch, n + i));
        p.processBlock (buffer, midi);
        done += len;
        n += len;
    }
    return n;
}

/** Runs one block with the given channel data through the processor. */
inline void processBlock (ScopeProcessor& p, std::initializer_list<std::vector<float>> channels)
{
    const auto& first = *channels.begin();
    juce::AudioBuffer<float> buffer (static_cast<int> (channels.size()), static_cast<int> (first.size()));
    int ch = 0;
    for (const auto& data : channels)
    {
        for (size_t i = 0; i < data.size(); ++i)
            buffer.setSample (ch, static_cast<int> (i), data[i]);
        ++ch;
    }
    juce::MidiBuffer midi;
    p.processBlock (buffer, midi);
}
} // namespace testsignals
