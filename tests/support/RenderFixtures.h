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
