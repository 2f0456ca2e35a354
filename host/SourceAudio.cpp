#include "SourceAudio.h"

#include "DemoSignal.h"
#include "plugin/LoudnessMath.h"

#include <FLAC/stream_decoder.h>

namespace
{
/** WAV and AIFF declare the size of their whole container up front: a file shorter than
    that was cut off, and the framework's readers would quietly play zeros for the rest.
    Writers that stream without knowing the size leave 0 or all ones there: not checked. */
bool containerIsCut (const juce::File& file)
{
    juce::FileInputStream in (file);
    char id[4] = {};
    if (! in.openedOk() || in.read (id, 4) != 4)
        return false;

    const auto tag = juce::String (id, 4);
    std::uint32_t declared = 0;
    if (tag == "RIFF")
        declared = static_cast<std::uint32_t> (in.readInt());
    else if (tag == "FORM")
        declared = static_cast<std::uint32_t> (in.readIntBigEndian());
    else
        return false;

    constexpr std::uint32_t unknownSize = 0xffffffffu;
    constexpr juce::int64 headerBytes = 8; // the id and the size field precede the counted bytes
    if (declared == 0 || declared == unknownSize)
        return false;
    return file.getSize() < headerBytes + static_cast<juce::int64> (declared);
}

/** A FLAC stream names its length in samples; seeking to its last sample fails when the
    frames that hold it are missing. */
bool flacIsCut (const juce::File& file)
{
    auto* decoder = FLAC__stream_decoder_new();
    if (decoder == nullptr)
        return false;

    const auto noWrite = [] (const FLAC__StreamDecoder*, const FLAC__Frame*, const FLAC__int32* const[], void*) {
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    };
    const auto ignoreError = [] (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {};

    bool cut = false;
    if (FLAC__stream_decoder_init_file (decoder, file.getFullPathName().toRawUTF8(), noWrite, nullptr, ignoreError, nullptr)
        == FLAC__STREAM_DECODER_INIT_STATUS_OK)
    {
        FLAC__stream_decoder_process_until_end_of_metadata (decoder);
        const auto total = FLAC__stream_decoder_get_total_samples (decoder);
        cut = total > 0 && ! FLAC__stream_decoder_seek_absolute (decoder, total - 1);
        FLAC__stream_decoder_finish (decoder);
    }
    FLAC__stream_decoder_delete (decoder);
    return cut;
}
} // namespace

SourceAudio::SourceAudio()
{
    formats.registerFormat (new juce::WavAudioFormat(), true);
    formats.registerFormat (new juce::AiffAudioFormat(), false);
    formats.registerFormat (new juce::FlacAudioFormat(), false);
}

SourceAudio::~SourceAudio() = default;

juce::String SourceAudio::open (const juce::File& file)
{
    if (file.isDirectory())
        return "is a folder, not an audio file";
    if (! file.existsAsFile())
        return "no such file";

    {
        juce::FileInputStream probe (file);
        if (! probe.openedOk())
            return "cannot be read: " + probe.getStatus().getErrorMessage();
    }

    reader.reset (formats.createReaderFor (file));
    if (reader == nullptr)
        return "is not a WAV, AIFF or FLAC audio file, or its header is damaged";

    if (containerIsCut (file) || (reader->getFormatName() == juce::FlacAudioFormat().getFormatName() && flacIsCut (file)))
        return "is truncated: it ends before the audio its header announces";
    if (reader->lengthInSamples <= 0)
        return "contains no audio samples";
    if (reader->numChannels > 2)
        return "has " + juce::String (reader->numChannels) + " channels; the plug-in accepts mono or stereo";
    if (reader->numChannels < 1)
        return "has no audio channels";
    if (! loudness::isUsableSampleRate (reader->sampleRate))
        return "has a sample rate of " + juce::String (reader->sampleRate) + " Hz, which the meter cannot measure";

    channels = static_cast<int> (reader->numChannels);
    sampleRate = reader->sampleRate;
    length = reader->lengthInSamples;
    description = file.getFileName() + " (" + reader->getFormatName() + ", " + juce::String (reader->bitsPerSample) + " bit"
                  + (reader->usesFloatingPointData ? " float" : "") + ")";
    return {};
}

void SourceAudio::openDemo (double rate)
{
    reader.reset();
    demo = demosignal::make (rate);
    channels = demo.getNumChannels();
    sampleRate = rate;
    length = demo.getNumSamples();
    description = "demo signal";
}

bool SourceAudio::read (juce::AudioBuffer<float>& buffer, juce::int64 start, int numSamples)
{
    if (reader == nullptr)
    {
        for (int ch = 0; ch < channels; ++ch)
            buffer.copyFrom (ch, 0, demo, ch, static_cast<int> (start), numSamples);
        return true;
    }
    return reader->read (&buffer, 0, numSamples, start, true, channels > 1);
}
