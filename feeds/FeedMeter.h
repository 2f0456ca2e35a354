#pragma once

#include "measuring/ChannelLayout.h"
#include "plugin/BlockAnalysis.h"

#include <juce_core/juce_core.h>

#include <array>
#include <memory>
#include <optional>
#include <vector>

class TruePeakMeter;

/** A tenth of a second of a feed, measured: what every reading, window and period of the log is
    made from. Levels are linear; a channel the feed does not have reads 0. */
struct Tenth
{
    static constexpr int maxChannels = ChannelLayout::maxChannels;
    static constexpr juce::int64 lengthMs = 100; // a tenth of a second: every time of the log is made of these
    static constexpr int steps = 10;             // of 10 ms, at which the momentary and short-term windows are read

    double energy = 0.0;                                // K-weighted mean square, channels summed as BS.1770 weighs them
    std::array<double, steps> stepEnergy {};            // the same of each 10 ms
    std::array<double, maxChannels> samplePeak {};      // the highest sample's magnitude
    std::array<double, maxChannels> truePeak {};        // 4 times oversampled, as BS.1770 Annex 2
    std::array<double, maxChannels> meanSquare {};      // unweighted: silence, and a channel silent alone
    blockanalysis::CorrelationSums correlation;         // of the front pair: stereo's, or a larger layout's L and R
    blockanalysis::CorrelationSums surroundCorrelation; // of a larger layout's surround pair (ChannelLayout::surroundPair)
    juce::int64 nonFinite = 0;                          // samples that were not numbers or infinite, measured as 0
    int channels = 0;                                   // of the feed it was measured from; those past it read 0

    /** The channels the restart record and the checkpoint hold of it: mono and stereo both of
        stereo's (the record's header names them), a larger layout its own. */
    int recordedChannels() const noexcept { return juce::jlimit (2, maxChannels, channels); }
};

/** Measures a feed a tenth of a second at a time, with the standard's own code: the K-weighted
    energy by libebur128, which kiv_render's figures come from, and each channel's true peak by
    TruePeakMeter, the library's to the bit. Not for an audio callback: it runs on the thread
    that takes the audio from one. */
class FeedMeter
{
public:
    /** Why a feed of that layout cannot be measured, or an empty string: 1 to maxChannels
        channels, and a rate from 8 to 384 kHz whose 10 ms are a whole number of samples (every
        broadcast rate; not 11025 or 22050 Hz), so that steps and tenths never drift against
        the clock. */
    static juce::String checkFormat (int numChannels, double sampleRate);
    static juce::String checkChannels (int numChannels); // the channels' part of it

    /** Each channel weighed where the layout places it (an LFE left out), as BS.1770 sums them. */
    FeedMeter (const ChannelLayout& layout, double sampleRate);
    ~FeedMeter();

    int samplesPerTenth() const noexcept { return tenthLength; }
    double getSampleRate() const noexcept { return rate; }

    /** Measures numFrames from each channel's samples and appends each tenth they complete. */
    void add (const float* const* channelData, int numFrames, std::vector<Tenth>& completed);

    /** What follows is not continuous with what came before (a restart, a lost input): the
        part-measured tenth is dropped and the filters start from silence. */
    void gap();

private:
    void restart();
    void addCorrelation (blockanalysis::CorrelationSums& sums, const std::array<int, 2>& pair, size_t count);
    void finishTenth (std::vector<Tenth>& completed);

    const ChannelLayout layout;
    const int channels;
    const double rate;
    const std::array<int, 2> front;                    // the pair whose correlation is the feed's
    const std::optional<std::array<int, 2>> surrounds; // the surround pair, for more than two
    const int tenthLength;
    const int stepLength;
    struct Library;                                        // the reference library's state
    std::unique_ptr<Library> loudness;                     // K-weighted energy
    std::vector<std::unique_ptr<TruePeakMeter>> truePeaks; // per channel
    std::vector<float> interleaved;                        // a chunk as the library takes it
    std::vector<float> measurable[Tenth::maxChannels];     // a chunk of each channel, non-finite as 0
    Tenth filling;                                         // the tenth being measured
    int filled = 0;                                        // its frames so far

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FeedMeter)
};
