#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <memory>
#include <vector>

/** A programme's loudness by the standards, measured by libebur128: ITU-R BS.1770-4 gated
    integrated loudness, EBU Tech 3342 loudness range, maximum momentary and short-term
    loudness (EBU Tech 3341: full windows, every 100 ms), true and sample peaks. These are
    not the meter's readings, which use the plug-in's own K-weighting as its editor shows
    them; the report keeps the two apart. Levels of silence are -infinity. */
struct ProgrammeFigures
{
    double integratedLufs = 0.0;
    double loudnessRangeLu = 0.0;
    double maxMomentaryLufs = 0.0;
    double maxShortTermLufs = 0.0;
    double truePeakDbtp = 0.0;      // the highest of the channels, 4 times oversampled
    double samplePeakDbfs = 0.0;    // the highest sample of any channel
    juce::int64 clippedSamples = 0; // samples at or beyond full scale, all channels counted
    double peakToLoudnessDb = 0.0;  // true peak minus integrated loudness (PLR)
};

class ProgrammeLoudness
{
public:
    /** A mono programme counts as one channel, as BS.1770 weighs it. */
    ProgrammeLoudness (int numChannels, double sampleRate);
    ~ProgrammeLoudness();

    /** Adds the next numSamples of the programme from the buffer's first channels. */
    void add (const juce::AudioBuffer<float>& buffer, int numSamples);

    ProgrammeFigures figures() const;

private:
    void addFrames (const juce::AudioBuffer<float>& buffer, int offset, int numSamples);
    void takeWindowMaxima();

    struct Library; // the library's measuring state
    std::unique_ptr<Library> library;
    const int channels;
    const juce::int64 hop;                 // samples between momentary and short-term readings (100 ms)
    juce::int64 added = 0;                 // samples added so far, per channel
    std::vector<float> frames;             // interleaved copy of a block, as the library takes it
    const bool hopIsWholeWindow;           // the library's 100 ms window is exactly one hop
    std::array<double, 30> hopEnergies {}; // mean squares of the last 30 hops, a ring
    double maxMomentary;
    double maxShortTerm;
    juce::int64 clipped = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ProgrammeLoudness)
};
