#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>
#include <vector>

struct sf_private_tag; // libsndfile's open file

/** The audio that the render host runs through the plug-in: a file decoded by libsndfile,
    read block by block so that any length fits in memory, or the built-in demo signal. Files
    are recognised by their content, whatever their name: WAV (also RF64, W64 and WAVs written
    to a pipe with placeholder sizes, read to their real end), AIFF and AIFF-C, FLAC, Ogg
    Vorbis, Opus and MP3. */
class SourceAudio
{
public:
    SourceAudio();
    ~SourceAudio();

    /** Opens a file and checks that it can be played to its end. Returns an empty string on
        success, otherwise a one-line reason: missing, a folder, unreadable, not audio or of a
        kind not read (named, with how to convert it), truncated, empty, more than two
        channels or a sample rate the meter cannot measure. */
    juce::String open (const juce::File& file);

    /** Reads standard input to its end into a temporary file, then opens that as open() does:
        a pipe can be read only once and not sought. */
    juce::String openStandardInput();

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
    void close();

    sf_private_tag* file = nullptr;
    juce::int64 position = 0;       // the next frame the file reads without seeking
    std::vector<float> interleaved; // a block as the library delivers it
    std::unique_ptr<juce::TemporaryFile> standardInputCopy;
    juce::AudioBuffer<float> demo;
    int channels = 0;
    double sampleRate = 0.0;
    juce::int64 length = 0;
    juce::String description;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SourceAudio)
};
