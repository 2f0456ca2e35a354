#include "OfflineHost.h"

#include "harness/Harness.h"
#include "plugin/PluginProcessor.h"

#include <atomic>
#include <thread>

OfflineHost::Loaded OfflineHost::load (const juce::File& bundle, const juce::String& lv2Uri, double sampleRate, int blockSize, juce::String& error)
{
    Loaded loaded;
    // Both formats are given the bundle's path. The LV2 host then loads that bundle and describes
    // its plug-in; given a URI it would also read the URI as a file name, which the framework
    // asserts against, so the URI is checked against the description instead.
    const auto path = bundle.getFullPathName();
    juce::String requiredUri;

    if (bundle.hasFileExtension ("vst3"))
    {
        loaded.format = std::make_unique<juce::VST3PluginFormat>();
    }
    else if (bundle.hasFileExtension ("lv2"))
    {
        loaded.format = std::make_unique<juce::LV2PluginFormat>();
        requiredUri = lv2Uri;
    }
    else
    {
        error = "not a .vst3 or .lv2 bundle: " + path;
        return loaded;
    }

    juce::OwnedArray<juce::PluginDescription> types;
    loaded.format->findAllTypesForFile (types, path);
    if (types.isEmpty())
        error = "no plug-in found for " + path;
    else if (requiredUri.isNotEmpty() && types[0]->fileOrIdentifier != requiredUri)
        error = "the bundle holds " + types[0]->fileOrIdentifier + ", not " + requiredUri;
    else
    {
        loaded.description = *types[0];
        loaded.instance = loaded.format->createInstanceFromDescription (loaded.description, sampleRate, blockSize, error);
    }
    return loaded;
}

int OfflineHost::ownParameterCount (juce::AudioPluginInstance& instance)
{
    int count = 0;
    for (auto* parameter : instance.getParameters())
        if (parameter != instance.getBypassParameter())
            ++count;
    return count;
}

bool OfflineHost::acceptsLayout (juce::AudioPluginInstance& instance, const juce::AudioChannelSet& set)
{
    return instance.checkBusesLayoutSupported (harness::mainBuses (set));
}

void OfflineHost::fillTestSignal (juce::AudioBuffer<float>& buffer, long long start, double sampleRate, juce::Random& noise)
{
    constexpr double toneHz = 1000.0;
    constexpr float toneLevel = 0.5f;
    constexpr float noiseLevel = 0.1f;
    constexpr int rightLagSamples = 7;

    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
    {
        auto* data = buffer.getWritePointer (ch);
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            const auto n = static_cast<double> (start + i - ch * rightLagSamples);
            const auto tone = static_cast<float> (std::sin (juce::MathConstants<double>::twoPi * toneHz * n / sampleRate));
            data[i] = toneLevel * tone + noiseLevel * (noise.nextFloat() * 2.0f - 1.0f);
        }
    }
}

OfflineHost::PassThrough OfflineHost::renderPassThrough (juce::AudioPluginInstance& instance,
                                                         const juce::AudioChannelSet& set,
                                                         double sampleRate,
                                                         int maxBlockSize,
                                                         double seconds)
{
    instance.setBusesLayout (harness::mainBuses (set));
    instance.prepareToPlay (sampleRate, maxBlockSize);

    const int channels = set.size();
    const auto total = static_cast<long long> (seconds * sampleRate);
    juce::AudioBuffer<float> buffer (channels, maxBlockSize);
    juce::AudioBuffer<float> input (channels, maxBlockSize);
    juce::MidiBuffer midi;
    juce::Random noise (1234);
    juce::Random blockSizes (99);

    PassThrough result;
    while (result.samples < total)
    {
        // Hosts vary the block size; cover full, odd and tiny blocks.
        const int size = static_cast<int> (juce::jmin<long long> (total - result.samples,
                                                                  result.blocks % 4 == 0 ? maxBlockSize : 1 + blockSizes.nextInt (maxBlockSize)));
        buffer.setSize (channels, size, false, false, true);
        input.setSize (channels, size, false, false, true);
        fillTestSignal (input, result.samples, sampleRate, noise);
        for (int ch = 0; ch < channels; ++ch)
            buffer.copyFrom (ch, 0, input, ch, 0, size);

        midi.clear();
        instance.processBlock (buffer, midi);

        result.differingSamples += harness::differingSamples (input, buffer, size);
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < size; ++i)
                result.maxDifference = juce::jmax (result.maxDifference, std::abs (input.getSample (ch, i) - buffer.getSample (ch, i)));

        result.samples += size;
        ++result.blocks;
    }

    instance.releaseResources();
    return result;
}

juce::Image OfflineHost::renderEditorSnapshot (double seconds)
{
    constexpr double rate = 48000.0;
    constexpr int blockSize = 512;

    const auto processor = harness::preparedProcessor (2, rate, blockSize);
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor->createEditorIfNeeded());

    std::atomic<bool> running { true };
    std::thread audio ([&] {
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        juce::Random noise (5);
        const auto blockPeriod = std::chrono::duration<double> (blockSize / rate);
        auto next = std::chrono::steady_clock::now();
        for (long long start = 0; running; start += blockSize)
        {
            fillTestSignal (buffer, start, rate, noise);
            processor->processBlock (buffer, midi);
            next += std::chrono::duration_cast<std::chrono::steady_clock::duration> (blockPeriod);
            std::this_thread::sleep_until (next);
        } });

    juce::MessageManager::getInstance()->runDispatchLoopUntil (static_cast<int> (seconds * 1000.0));
    running = false;
    audio.join();

    auto image = editor->createComponentSnapshot (editor->getLocalBounds());
    processor->editorBeingDeleted (editor.get());
    return image;
}
