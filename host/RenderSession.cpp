#include "RenderSession.h"

#include "AudioClockEditor.h"
#include "plugin/LoudnessMath.h"
#include "plugin/PluginProcessor.h"

#include <array>
#include <cstring>

// The plug-in's entry point, as the format wrappers call it.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

namespace
{
FrameReadings readingsOf (const ScopeProcessor& scope, double time)
{
    return { time,
             scope.peaks.peakLeft.load (std::memory_order_relaxed),
             scope.peaks.peakRight.load (std::memory_order_relaxed),
             scope.momentaryLufs.load(),
             scope.shortTermLufs.load(),
             scope.correlation.load() };
}

/** Folds the readings published after one block into the summary, as they stand after the
    first samplesDone samples of the run. */
class SummaryBuilder
{
public:
    SummaryBuilder (RenderSummary& s, double sampleRate)
        : summary (s)
        , windows (loudness::windowLengths (sampleRate))
    {
    }

    void addBlock (const FrameReadings& r, juce::int64 samplesDone)
    {
        const auto done = static_cast<std::uint64_t> (samplesDone);
        if (done >= windows.momentary)
            summary.maxMomentaryLufs = juce::jmax (summary.maxMomentaryLufs, r.momentaryLufs);
        if (done >= windows.shortTerm)
            summary.maxShortTermLufs = juce::jmax (summary.maxShortTermLufs, r.shortTermLufs);
        summary.finalMomentaryLufs = r.momentaryLufs;
        summary.finalShortTermLufs = r.shortTermLufs;
        summary.maxPeakLeft = juce::jmax (summary.maxPeakLeft, r.peakLeft);
        summary.maxPeakRight = juce::jmax (summary.maxPeakRight, r.peakRight);

        // The published correlation moves a fifth of the way to each block's own value, so
        // after k blocks of signal (4/5)^k of where it stood remains: after 35 blocks less than
        // half the last digit the summary prints (0.0005).
        constexpr int settleBlocks = 35;
        const bool silent = ! (r.peakLeft > 0.0f) && ! (r.peakRight > 0.0f);
        blocksWithSignal = silent ? 0 : blocksWithSignal + 1;
        if (blocksWithSignal >= settleBlocks)
        {
            summary.minCorrelation = juce::jmin (summary.minCorrelation, r.correlation);
            summary.maxCorrelation = juce::jmax (summary.maxCorrelation, r.correlation);
        }
    }

private:
    RenderSummary& summary;
    const loudness::WindowLengths windows;
    int blocksWithSignal = 0; // consecutive blocks, up to this one, with a signal on either channel
};

juce::int64 differingSamples (const juce::AudioBuffer<float>& input, const juce::AudioBuffer<float>& output, int numSamples)
{
    juce::int64 differing = 0;
    for (int ch = 0; ch < input.getNumChannels(); ++ch)
    {
        const float* in = input.getReadPointer (ch);
        const float* out = output.getReadPointer (ch);
        if (std::memcmp (in, out, static_cast<size_t> (numSamples) * sizeof (float)) == 0)
            continue;
        for (int i = 0; i < numSamples; ++i)
            differing += std::memcmp (in + i, out + i, sizeof (float)) != 0 ? 1 : 0;
    }
    return differing;
}
} // namespace

RenderSession::RenderSession (SourceAudio& s, Settings st)
    : source (s)
    , settings (std::move (st))
{
}

juce::String RenderSession::run (const PictureCallback& onPicture, const ProgressCallback& onProgress)
{
    const int channels = source.getNumChannels();
    const double rate = source.getSampleRate();
    const int blockSize = settings.blockSize;

    std::unique_ptr<juce::AudioProcessor> plugin (createPluginFilter());
    auto* scope = dynamic_cast<ScopeProcessor*> (plugin.get());
    if (scope == nullptr)
        return "the plug-in's entry point made no analyser";

    plugin->enableAllBuses();
    const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    if (! plugin->checkBusesLayoutSupported (layout) || ! plugin->setBusesLayout (layout))
        return "the plug-in refuses the " + set.getDescription() + " layout";

    plugin->setRateAndBufferSizeDetails (rate, blockSize);
    plugin->setNonRealtime (true);
    plugin->prepareToPlay (rate, blockSize);

    // Declared after the plug-in, so the editor closes before the processor goes.
    AudioClockEditor editor (*plugin, settings.pictureTimes);
    size_t nextPicture = 0;
    juce::String pictureError;
    SummaryBuilder summaryBuilder (summary, rate);

    // The highest sample of every block processed since the last row, left and right.
    std::array<float, 2> intervalPeaks {};
    const auto takeRow = [&] (double time) {
        auto row = readingsOf (*scope, time);
        row.intervalPeakLeft = intervalPeaks[0];
        row.intervalPeakRight = intervalPeaks[1];
        intervalPeaks = {};
        frames.push_back (row);
    };

    // Fires the editor's ticks and takes the pictures due before the limit (or at it, at the
    // end), in time order; at equal times a tick goes before a picture.
    const auto advanceTo = [&] (double limit, bool inclusive) {
        for (;;)
        {
            const double tick = editor.nextTickTime();
            const double picture = nextPicture < settings.pictureTimes.size() ? settings.pictureTimes[nextPicture]
                                                                              : std::numeric_limits<double>::infinity();
            const double next = juce::jmin (tick, picture);
            if (inclusive ? next > limit : next >= limit)
                return;
            if (tick <= picture)
            {
                if (editor.fireNextTick())
                    takeRow (tick);
            }
            else
            {
                if (pictureError.isEmpty())
                    pictureError = onPicture (nextPicture, editor.getScreen());
                ++nextPicture;
            }
        }
    };

    ProgrammeLoudness programme (channels, rate);
    juce::AudioBuffer<float> input (channels, blockSize);
    juce::AudioBuffer<float> buffer (channels, blockSize);
    juce::MidiBuffer midi;
    const auto length = source.getLengthInSamples();
    constexpr double progressStep = 0.01;
    double reported = 0.0;

    for (juce::int64 start = 0; start < length && pictureError.isEmpty();)
    {
        const int n = static_cast<int> (juce::jmin<juce::int64> (blockSize, length - start));
        advanceTo (static_cast<double> (start + n) / rate, false);

        input.setSize (channels, n, false, false, true);
        buffer.setSize (channels, n, false, false, true);
        if (! source.read (input, start, n))
            return "reading the audio failed at sample " + juce::String (start);
        for (int ch = 0; ch < channels; ++ch)
            buffer.copyFrom (ch, 0, input, ch, 0, n);
        programme.add (input, n);

        midi.clear();
        {
            const juce::ScopedLock lock (plugin->getCallbackLock());
            plugin->processBlock (buffer, midi);
        }

        summary.differingSamples += differingSamples (input, buffer, n);
        start += n;
        summary.samples = start;
        const auto published = readingsOf (*scope, 0.0);
        summaryBuilder.addBlock (published, start);
        intervalPeaks[0] = juce::jmax (intervalPeaks[0], published.peakLeft);
        intervalPeaks[1] = juce::jmax (intervalPeaks[1], published.peakRight);

        const double done = static_cast<double> (start) / static_cast<double> (length);
        if (onProgress != nullptr && (done - reported >= progressStep || start == length))
            onProgress (reported = done);
    }

    if (pictureError.isEmpty())
    {
        const double end = source.getLengthInSeconds();
        advanceTo (end, true);
        // The audio after the last repaint, or all of it when it is shorter than one.
        if (frames.empty() || frames.back().time < end)
            takeRow (end);
    }
    summary.programme = programme.figures();
    plugin->releaseResources();
    return pictureError;
}
