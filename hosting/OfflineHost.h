#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

/** Loads a built plug-in through the framework's own hosting classes, as a DAW would, and
    drives it offline block by block. Used by the host tests and by the kiv_host tool. */
class OfflineHost
{
public:
    /** A loaded plug-in with the format that loaded it: the format must outlive the instance
        (the LV2 format holds the world the instance lives in), so it is declared first. */
    struct Loaded
    {
        std::unique_ptr<juce::AudioPluginFormat> format;
        std::unique_ptr<juce::AudioPluginInstance> instance;
        /** The plug-in as the format's scan describes it, which is what a host keeps to create
            further instances. An instance's own description will not do for a VST3: it names
            the binary inside the bundle, which the format refuses to load. */
        juce::PluginDescription description;
    };

    /** Loads a VST3 bundle (a path ending in .vst3) or the LV2 plug-in of an .lv2 bundle, which
        must be the one lv2Uri names. On failure the instance is null and error says why. */
    static Loaded load (const juce::File& bundle, const juce::String& lv2Uri, double sampleRate, int blockSize, juce::String& error);

    /** Parameters the plug-in itself exposes: all a host sees except the bypass that the
        format wrapper adds (VST3 and LV2 hosts always get one). */
    static int ownParameterCount (juce::AudioPluginInstance& instance);

    /** Whether the instance accepts the same channel set on its main input and output. */
    static bool acceptsLayout (juce::AudioPluginInstance& instance, const juce::AudioChannelSet& set);

    struct PassThrough
    {
        long long samples = 0;
        int blocks = 0;
        long long differingSamples = 0; // samples whose output bits differ from the input's
        float maxDifference = 0.0f;
    };

    /** Prepares the instance for the channel set and renders seconds of a 1 kHz tone with
        noise through it in blocks of varying size, comparing every output bit with its input. */
    static PassThrough renderPassThrough (juce::AudioPluginInstance& instance,
                                          const juce::AudioChannelSet& set,
                                          double sampleRate,
                                          int maxBlockSize,
                                          double seconds);

    /** Runs our own processor with its editor open: an audio thread renders seconds of the
        test signal in real time while the message loop runs the editor's timers, then the
        editor is painted into an image, as the host would show it. */
    static juce::Image renderEditorSnapshot (double seconds);

    /** Fills the buffer with a 1 kHz tone at -6 dBFS plus noise at -20 dBFS, continuing from
        sample index start; right lags left so that the channels are not identical. */
    static void fillTestSignal (juce::AudioBuffer<float>& buffer, long long start, double sampleRate, juce::Random& noise);
};
