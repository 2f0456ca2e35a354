#pragma once

#include "input/SourceAudio.h"
#include "measuring/ChannelLayout.h"
#include "measuring/ProgrammeLoudness.h"
#include "plugin/LoudnessMath.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <functional>
#include <limits>
#include <optional>
#include <vector>

/** What the processor published at one of the editor's repaints: what the window showed,
    and the sample peaks of every block since the previous repaint. The last row of a run is
    at its end, also where that falls between repaints. */
struct FrameReadings
{
    double time = 0.0;     // audio time of the repaint, seconds
    float peakLeft = 0.0f; // the meter's: the last block's peak, linear, 1.0 = full scale
    float peakRight = 0.0f;
    float momentaryLufs = loudness::silentLufs;
    float shortTermLufs = loudness::silentLufs;
    float correlation = 0.0f;
    float intervalPeakLeft = 0.0f; // the highest sample since the previous row, linear
    float intervalPeakRight = 0.0f;
};

/** The whole run, from the readings the processor published after every block. */
struct RenderSummary
{
    juce::int64 samples = 0; // per channel
    // Maxima over full windows only: a window that is not yet full reads a part of its length
    // as if it were all of it. loudness::silentLufs when the audio is shorter than the window.
    float maxMomentaryLufs = loudness::silentLufs;
    float maxShortTermLufs = loudness::silentLufs;
    float finalMomentaryLufs = loudness::silentLufs;
    float finalShortTermLufs = loudness::silentLufs;
    float maxPeakLeft = 0.0f; // linear
    float maxPeakRight = 0.0f;
    // The range of the correlation once its smoothing has settled on a signal: blocks where
    // both channels are silent, and the smoothing's warm-up after the start and after each
    // silence, do not count. max < min when no block counted.
    float minCorrelation = std::numeric_limits<float>::max();
    float maxCorrelation = std::numeric_limits<float>::lowest();
    juce::int64 differingSamples = 0; // output samples whose bits differ from the input's
    ProgrammeFigures programme;       // the input by the standards, apart from the meter's readings
    // Where the channels play, and the two the plug-in was given (its input is mono or stereo
    // by design): all of a mono or stereo source, the front pair of a larger layout.
    std::optional<ChannelLayout> layout;
    std::array<int, 2> pluginChannels { 0, 1 };
    int pluginChannelCount = 0;
    std::optional<ProgrammeFigures> downmix; // the stereo downmix's, when asked for
};

/** Hosts the plug-in the way a DAW's wrapper does and runs a source through it offline: the
    processor comes from the plug-in's entry point, its buses are enabled and negotiated for
    the source's channels, it is prepared at the source's rate and called block by block
    under its callback lock. Its editor runs beside it on the audio clock.

    The plug-in is mono or stereo by design: a source of more than two channels gives it its
    front pair (ChannelLayout::frontPair), whose samples the pass-through check compares, and
    which the editor and the meter's readings show; the standard's figures are of every
    channel, each weighed where it plays. */
class RenderSession
{
public:
    static constexpr int defaultBlockSize = 512; // a DAW's common block

    struct Settings
    {
        int blockSize = defaultBlockSize; // the last block may be shorter
        std::vector<double> pictureTimes; // ascending audio times, seconds, within the source
        bool measureOnThreads = true;     // the standard's figures beside the plug-in, on threads of their own
        bool dualMono = false;            // the standard's figures of a mono source as if on both channels
        bool loudnessByLibrary = false;   // the loudness by the reference library itself, for a check
        std::optional<ChannelLayout> layout; // where the source's channels play; needed for more than two
        bool downmix = false;                // the figures of the layout's stereo downmix too (StereoDownmix)
        EventLimits eventLimits;          // what the programme's events are found by
        // The part of the source to run, in samples; empty: all of it. The editor's clock, the
        // picture times and the readings' times start at its start.
        juce::Range<juce::int64> span;
    };

    using PictureCallback = std::function<juce::String (size_t index, const juce::Image& screen)>;
    using ProgressCallback = std::function<void (double fraction)>;

    RenderSession (SourceAudio& source, Settings settings);

    /** Runs the whole source. Calls onPicture with the window at each picture time, in order;
        a non-empty return (why it could not be kept) stops the run. Returns an empty string, or why the run stopped. */
    juce::String run (const PictureCallback& onPicture, const ProgressCallback& onProgress);

    /** The readings at every editor repaint, in time order. */
    const std::vector<FrameReadings>& getFrames() const noexcept { return frames; }
    const RenderSummary& getSummary() const noexcept { return summary; }

private:
    SourceAudio& source;
    Settings settings;
    std::vector<FrameReadings> frames;
    RenderSummary summary;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RenderSession)
};
