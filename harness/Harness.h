#pragma once

#include "plugin/PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

/** The headless harness that our tools, tests and benchmarks share: the layouts the plug-in
    takes, a prepared processor, comparing audio bit for bit, and ticking an editor's widgets
    on a clock of the caller's. No window, no message loop. */
namespace harness
{
/** Mono for one channel, stereo otherwise: the two sets the plug-in takes. */
juce::AudioChannelSet channelSet (int channels);

/** The set on the main input and the main output bus, as a host asks for it. */
juce::AudioProcessor::BusesLayout mainBuses (const juce::AudioChannelSet& set);

/** Our processor, created directly, in a mono or stereo layout and prepared at the rate. */
std::unique_ptr<ScopeProcessor> preparedProcessor (int channels, double sampleRate, int blockSize = 512);

/** How many of the first numSamples samples of each of expected's channels differ from
    actual's in any bit (so -0 against +0, or two different NaNs, count). */
juce::int64 differingSamples (const juce::AudioBuffer<float>& expected, const juce::AudioBuffer<float>& actual, int numSamples);

/** One tick of every child widget's timer, in child order, as the message loop would fire
    them once their intervals have passed. */
void tickWidgets (juce::Component& editor);
} // namespace harness
