#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>

/** The render host's built-in demo: about 12 s of stereo that walks through everything the
    analyser's window shows, so that a first run without a file shows every display at work. */
namespace demosignal
{
struct Section
{
    const char* name;
    double start, end; // seconds
};

/** The demo's passages in order, end to end. */
constexpr std::array<Section, 6> sections { {
    { "tones with noise", 0.0, 3.0 },
    { "right channel inverted", 3.0, 5.0 },
    { "right channel silent", 5.0, 7.0 },
    { "loud passage", 7.0, 9.0 },
    { "fade to silence", 9.0, 11.0 },
    { "silence", 11.0, 12.0 },
} };

constexpr double lengthSeconds = sections.back().end;

/** Where kiv_render's demo is also pictured: the middle of each passage that changes a display. */
constexpr std::array<double, 4> pictureTimes { 2.5, 4.5, 6.5, 8.5 };

/** The whole demo as a stereo buffer at the given rate. The same rate always gives the same
    samples: the noise comes from a fixed seed. */
juce::AudioBuffer<float> make (double sampleRate);
} // namespace demosignal
