#pragma once

// What the render host's tests share: a scratch folder, audio files written to order, and the
// built kiv_render run as a user runs it.

#include "ScratchFolder.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

namespace renderfixtures
{
using Scratch = ScratchFolder;

/** Writes samples[channel](n) for n < length as a file of the given format. */
inline juce::File writeAudio (const juce::File& file, juce::AudioFormat& format, int channels, double rate, int length, int bits, const std::function<float (int, int)>& sample)
{
    juce::AudioBuffer<float> buffer (channels, length);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < length; ++i)
            buffer.setSample (ch, i, sample (ch, i));
    file.deleteFile();
    std::unique_ptr<juce::AudioFormatWriter> writer (
        format.createWriterFor (new juce::FileOutputStream (file), rate, static_cast<unsigned int> (channels), bits, {}, 0));
    EXPECT_NE (writer, nullptr) << file.getFileName();
    if (writer != nullptr && length > 0)
        writer->writeFromAudioSampleBuffer (buffer, 0, length);
    return file;
}

/** A 1 kHz sine of the given amplitude from `from` to `to` seconds, silence elsewhere. */
inline std::function<float (int, int)> toneBetween (float amplitude, double from, double to, double rate = 48000.0)
{
    return [=] (int, int n) {
        const double t = n / rate;
        return t >= from && t < to ? amplitude * static_cast<float> (std::sin (juce::MathConstants<double>::twoPi * 1000.0 * t)) : 0.0f;
    };
}

/** One second of a stereo 997 Hz sine at -6 dBFS and 48 kHz, written by libsndfile in the
    given format (the containers and codecs the framework's writers lack: RF64, W64, MP3...). */
inline juce::File writeWithLibrary (const juce::File& file, int format)
{
    constexpr int rate = 48000;
    SF_INFO info {};
    info.samplerate = rate;
    info.channels = 2;
    info.format = format;
    SNDFILE* out = sf_open (file.getFullPathName().toRawUTF8(), SFM_WRITE, &info);
    EXPECT_NE (out, nullptr) << file.getFileName() << ": " << sf_strerror (nullptr);
    if (out == nullptr)
        return file;
    std::vector<float> frames (2 * rate);
    for (size_t i = 0; i < rate; ++i)
        frames[2 * i] = frames[2 * i + 1] = 0.5f * static_cast<float> (std::sin (juce::MathConstants<double>::twoPi * 997.0 * static_cast<double> (i) / rate));
    sf_writef_float (out, frames.data(), rate);
    sf_close (out);
    return file;
}

/** A WAV of any channel count written byte by byte in 24 bits, samples[channel](n): of the
    WAVE_FORMAT_EXTENSIBLE format with that channel mask, or of the plain PCM format, which
    says no channel order, when the mask is 0. As a Sony Wave64 when asked (the library writes
    that container without a mask). */
inline juce::File writeWave (const juce::File& file, int channels, int length, juce::uint32 mask, const std::function<float (int, int)>& sample, bool wave64 = false)
{
    constexpr int rate = 48000;
    juce::MemoryOutputStream fmt, data, out;
    const auto frameBytes = channels * 3;
    fmt.writeShort (static_cast<short> (mask != 0 ? 0xfffe : 1));
    fmt.writeShort (static_cast<short> (channels));
    fmt.writeInt (rate);
    fmt.writeInt (rate * frameBytes);
    fmt.writeShort (static_cast<short> (frameBytes));
    fmt.writeShort (24);
    if (mask != 0)
    {
        constexpr unsigned char pcmGuid[16] = { 1, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xaa, 0, 0x38, 0x9b, 0x71 };
        fmt.writeShort (22);
        fmt.writeShort (24);
        fmt.writeInt (static_cast<int> (mask));
        fmt.write (pcmGuid, sizeof (pcmGuid));
    }
    for (int n = 0; n < length; ++n)
        for (int ch = 0; ch < channels; ++ch)
        {
            const auto code = static_cast<int> (std::lround (juce::jlimit (-1.0, 1.0, static_cast<double> (sample (ch, n))) * 8388607.0));
            const char bytes[3] = { static_cast<char> (code & 0xff), static_cast<char> ((code >> 8) & 0xff), static_cast<char> ((code >> 16) & 0xff) };
            data.write (bytes, 3);
        }
    if (wave64)
    {
        // GUIDs whose first four bytes are the chunk's name; sizes of 64 bits that count the
        // GUID and the size too; chunks at multiples of 8.
        const auto guid = [&] (const char* name, bool riff) {
            constexpr unsigned char riffTail[12] = { 0x2e, 0x91, 0xcf, 0x11, 0xa5, 0xd6, 0x28, 0xdb, 0x04, 0xc1, 0x00, 0x00 };
            constexpr unsigned char tail[12] = { 0xf3, 0xac, 0xd3, 0x11, 0x8c, 0xd1, 0x00, 0xc0, 0x4f, 0x8e, 0xdb, 0x8a };
            out.write (name, 4);
            out.write (riff ? riffTail : tail, 12);
        };
        const auto padded = [] (size_t size) { return (size + 7) / 8 * 8; };
        const auto fmtChunk = 24 + fmt.getDataSize(), dataChunk = 24 + data.getDataSize();
        guid ("riff", true);
        out.writeInt64 (static_cast<juce::int64> (40 + padded (fmtChunk) + dataChunk));
        guid ("wave", false);
        guid ("fmt ", false);
        out.writeInt64 (static_cast<juce::int64> (fmtChunk));
        out << fmt.getMemoryBlock();
        out.writeRepeatedByte (0, padded (fmtChunk) - fmtChunk);
        guid ("data", false);
        out.writeInt64 (static_cast<juce::int64> (dataChunk));
        out << data.getMemoryBlock();
    }
    else
    {
        out.write ("RIFF", 4);
        out.writeInt (static_cast<int> (4 + 8 + fmt.getDataSize() + 8 + data.getDataSize()));
        out.write ("WAVEfmt ", 8);
        out.writeInt (static_cast<int> (fmt.getDataSize()));
        out << fmt.getMemoryBlock();
        out.write ("data", 4);
        out.writeInt (static_cast<int> (data.getDataSize()));
        out << data.getMemoryBlock();
    }
    EXPECT_TRUE (file.replaceWithData (out.getData(), out.getDataSize())) << file.getFullPathName();
    return file;
}

/** samples[channel](n) written by libsndfile in the given format, with the library's channel
    map (SF_CHANNEL_MAP_...) where one is given: the containers and codecs above two channels
    that writeWave does not write (RF64, FLAC). */
inline juce::File writeChannelsWithLibrary (const juce::File& file, int format, int channels, int length, const std::vector<int>& channelMap, const std::function<float (int, int)>& sample)
{
    SF_INFO info {};
    info.samplerate = 48000;
    info.channels = channels;
    info.format = format;
    SNDFILE* out = sf_open (file.getFullPathName().toRawUTF8(), SFM_WRITE, &info);
    EXPECT_NE (out, nullptr) << file.getFileName() << ": " << sf_strerror (nullptr);
    if (out == nullptr)
        return file;
    if (! channelMap.empty())
    {
        auto map = channelMap;
        EXPECT_EQ (sf_command (out, SFC_SET_CHANNEL_MAP_INFO, map.data(), static_cast<int> (map.size() * sizeof (int))), SF_TRUE) << file.getFileName();
    }
    std::vector<float> frames (static_cast<size_t> (channels * length));
    for (int n = 0; n < length; ++n)
        for (int ch = 0; ch < channels; ++ch)
            frames[static_cast<size_t> (n * channels + ch)] = sample (ch, n);
    sf_writef_float (out, frames.data(), length);
    sf_close (out);
    return file;
}

struct CommandResult
{
    int exitCode = -1;
    juce::String output; // stdout and stderr together
};

/** Runs the command to its end (a minute at most) with stdout and stderr together. */
inline CommandResult runCommand (const juce::StringArray& command)
{
    juce::ChildProcess process;
    CommandResult result;
    if (! process.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return result;
    result.output = process.readAllProcessOutput();
    process.waitForProcessToFinish (60000);
    result.exitCode = static_cast<int> (process.getExitCode());
    return result;
}

inline CommandResult runRenderer (const juce::StringArray& arguments)
{
    juce::StringArray command { KIV_RENDER_BINARY };
    command.addArray (arguments);
    return runCommand (command);
}
} // namespace renderfixtures
