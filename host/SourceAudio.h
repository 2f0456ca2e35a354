#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

/** The audio that the render host runs through the plug-in: a WAV, AIFF or FLAC file, read
    block by block so that any length fits in memory, or the built-in demo signal. */
class SourceAudio
{
public:
    SourceAudio();
    ~SourceAudio();

    /** Opens a file and checks that it can be played to its end. Returns an empty string on
        success, otherwise a one-line reason: missing, a folder, unreadable, not audio,
        truncated, empty, more than two channels or a sample rate the meter cannot measure. */
    juce::String open (const juce::File& file);

    /** The demo signal at the given rate, in place of a file. */
    void openDemo (double sampleRate);

    int getNumChannels() const noexcept { return channels; }
    double getSampleRate() const noexcept { return sampleRate; }
    juce::int64 getLengthInSamples() const noexcept { return length; }
    double getLengthInSeconds() const noexcept { return static_cast<double> (length) / sampleRate; }

    /** "demo signal", or the file's name and format. */
    const juce::String& getDescription() const noexcept { return description; }

    /** Reads numSamples from sample start into the buffer's first channels, as floats.
        Returns false when the file can no longer be read. */
    bool read (juce::AudioBuffer<float>& buffer, juce::int64 start, int numSamples);

private:
    juce::AudioFormatManager formats;
    std::unique_ptr<juce::AudioFormatReader> reader;
    juce::AudioBuffer<float> demo;
    int channels = 0;
    double sampleRate = 0.0;
    juce::int64 length = 0;
    juce::String description;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SourceAudio)
};
