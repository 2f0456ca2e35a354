#include "SourceAudio.h"

#include "DemoSignal.h"
#include "plugin/LoudnessMath.h"

#include <FLAC/stream_decoder.h>
#include <sndfile.h>

#include <cstring>
#include <iostream>

namespace
{
/** WAV and AIFF declare the size of their whole container up front: a file shorter than
    that was cut off, and would quietly be read as a shorter programme. Writers that stream
    without knowing the size leave 0 or all ones there: not checked, read to the real end. */
bool containerIsCut (const juce::File& file)
{
    juce::FileInputStream in (file);
    char id[4] = {};
    if (! in.openedOk() || in.read (id, 4) != 4)
        return false;

    // Compared as bytes: other formats start with bytes that are no text at all.
    std::uint32_t declared = 0;
    if (std::memcmp (id, "RIFF", 4) == 0)
        declared = static_cast<std::uint32_t> (in.readInt());
    else if (std::memcmp (id, "FORM", 4) == 0)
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

/** What a file the library does not read is, from its first bytes, with how to convert it. */
juce::String unreadKind (const juce::File& file)
{
    juce::MemoryBlock start;
    juce::FileInputStream in (file);
    if (in.openedOk())
        in.readIntoMemoryBlock (start, 12);
    struct Kind
    {
        const char* magic;
        int offset;
        const char* name;
    };
    const Kind kinds[] = {
        { "ftyp", 4, "an MPEG-4 file (AAC or ALAC audio)" },
        { "wvpk", 0, "a WavPack file" },
        { "MAC ", 0, "a Monkey's Audio file" },
        { "caff", 0, "a Core Audio file" },
        { "MThd", 0, "a MIDI file, which holds no audio" },
    };
    for (const auto& kind : kinds)
        if (start.getSize() >= static_cast<size_t> (kind.offset + 4) && std::memcmp (static_cast<const char*> (start.getData()) + kind.offset, kind.magic, 4) == 0)
            return juce::String ("is ") + kind.name + ", which kiv_render does not read: convert it to WAV or FLAC first, e.g. ffmpeg -i \""
                   + file.getFileName() + "\" out.flac";
    return "is not an audio file that kiv_render reads (WAV, RF64, W64, AIFF, AIFF-C, FLAC, Ogg Vorbis, Opus or MP3), or its header is damaged";
}
} // namespace

SourceAudio::SourceAudio() = default;

SourceAudio::~SourceAudio() { close(); }

void SourceAudio::close()
{
    if (file != nullptr)
        sf_close (file);
    file = nullptr;
    position = 0;
}

juce::String SourceAudio::open (const juce::File& path)
{
    close();
    if (path.isDirectory())
        return "is a folder, not an audio file";
    if (! path.existsAsFile())
        return "no such file";

    {
        juce::FileInputStream probe (path);
        if (! probe.openedOk())
            return "cannot be read: " + probe.getStatus().getErrorMessage();
    }

    SF_INFO info {};
    file = sf_open (path.getFullPathName().toRawUTF8(), SFM_READ, &info);
    if (file == nullptr)
        return unreadKind (path);

    // The library reads a cut-off WAV or AIFF as shorter than its header says, and a cut FLAC
    // as far as it goes; both are refused rather than measured in part.
    const auto container = info.format & SF_FORMAT_TYPEMASK;
    if (containerIsCut (path) || (container == SF_FORMAT_FLAC && flacIsCut (path)))
        return "is truncated: it ends before the audio its header announces";
    if (info.frames <= 0)
        return "contains no audio samples";
    if (info.channels > 2)
        return "has " + juce::String (info.channels) + " channels; the plug-in accepts mono or stereo";
    if (info.channels < 1)
        return "has no audio channels";
    if (! loudness::isUsableSampleRate (info.samplerate))
        return "has a sample rate of " + juce::String (info.samplerate) + " Hz, which the meter cannot measure";

    const auto formatName = [this] (int format) {
        SF_FORMAT_INFO named {};
        named.format = format;
        return sf_command (file, SFC_GET_FORMAT_INFO, &named, sizeof (named)) == 0 ? juce::String (juce::CharPointer_UTF8 (named.name)) : juce::String ("?");
    };
    channels = info.channels;
    sampleRate = info.samplerate;
    length = info.frames;
    description = path.getFileName() + " (" + formatName (container) + ", " + formatName (info.format & SF_FORMAT_SUBMASK) + ")";
    return {};
}

juce::String SourceAudio::openStandardInput()
{
    standardInputCopy = std::make_unique<juce::TemporaryFile> (".audio");
    {
        juce::FileOutputStream out (standardInputCopy->getFile());
        if (! out.openedOk())
            return "cannot copy standard input: " + out.getStatus().getErrorMessage();
        std::vector<char> chunk (1 << 16);
        while (std::cin.read (chunk.data(), static_cast<std::streamsize> (chunk.size())) || std::cin.gcount() > 0)
            if (! out.write (chunk.data(), static_cast<size_t> (std::cin.gcount())))
                return "cannot copy standard input: " + out.getStatus().getErrorMessage();
    }
    const auto problem = open (standardInputCopy->getFile());
    description = description.replace (standardInputCopy->getFile().getFileName(), "standard input");
    return problem;
}

void SourceAudio::openDemo (double rate)
{
    close();
    demo = demosignal::make (rate);
    channels = demo.getNumChannels();
    sampleRate = rate;
    length = demo.getNumSamples();
    description = "demo signal";
}

bool SourceAudio::read (juce::AudioBuffer<float>& buffer, juce::int64 start, int numSamples)
{
    if (file == nullptr)
    {
        for (int ch = 0; ch < channels; ++ch)
            buffer.copyFrom (ch, 0, demo, ch, static_cast<int> (start), numSamples);
        return true;
    }

    // Runs read the file in order; seeking is only for a reader that jumps.
    if (start != position && sf_seek (file, start, SEEK_SET) < 0)
        return false;
    interleaved.resize (static_cast<size_t> (numSamples * channels));
    const auto got = sf_readf_float (file, interleaved.data(), numSamples);
    position = start + got;
    if (got != numSamples)
        return false;
    for (int ch = 0; ch < channels; ++ch)
    {
        float* out = buffer.getWritePointer (ch);
        for (int i = 0; i < numSamples; ++i)
            out[i] = interleaved[static_cast<size_t> (i * channels + ch)];
    }
    return true;
}
