#include "Harness.h"

#include "ui/TimerTick.h"

#include <cstring>

namespace harness
{
juce::AudioChannelSet channelSet (int channels)
{
    return channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
}

juce::AudioProcessor::BusesLayout mainBuses (const juce::AudioChannelSet& set)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    return layout;
}

std::unique_ptr<ScopeProcessor> preparedProcessor (int channels, double sampleRate, int blockSize)
{
    auto p = std::make_unique<ScopeProcessor>();
    p->setBusesLayout (mainBuses (channelSet (channels)));
    p->prepareToPlay (sampleRate, blockSize);
    return p;
}

juce::int64 differingSamples (const juce::AudioBuffer<float>& expected, const juce::AudioBuffer<float>& actual, int numSamples)
{
    juce::int64 differing = 0;
    for (int ch = 0; ch < expected.getNumChannels(); ++ch)
    {
        const float* a = expected.getReadPointer (ch);
        const float* b = actual.getReadPointer (ch);
        if (std::memcmp (a, b, static_cast<size_t> (numSamples) * sizeof (float)) == 0)
            continue;
        for (int i = 0; i < numSamples; ++i)
            differing += std::memcmp (a + i, b + i, sizeof (float)) != 0 ? 1 : 0;
    }
    return differing;
}

void tickWidgets (juce::Component& editor)
{
    for (auto* child : editor.getChildren())
        if (auto* timer = dynamic_cast<juce::Timer*> (child))
            kiv::ui::tick (*timer);
}
} // namespace harness
