#include "RenderSession.h"

#include "AudioClockEditor.h"
#include "ReadAhead.h"
#include "harness/Harness.h"
#include "measuring/StereoDownmix.h"
#include "plugin/LoudnessMath.h"
#include "plugin/PluginProcessor.h"
#include "process/Interruption.h"

#include <array>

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

/** One run of a source through the plug-in, in named steps: open the plug-in as a DAW's
    wrapper does, open its editor on the audio clock, process every block, finish. */
class RenderPass
{
public:
    RenderPass (SourceAudio& s, const RenderSession::Settings& st, std::vector<FrameReadings>& f, RenderSummary& sum)
        : source (s)
        , settings (st)
        , frames (f)
        , summary (sum)
        , channels (s.getNumChannels())
        , pluginChannels (juce::jmin (2, s.getNumChannels()))
        , rate (s.getSampleRate())
        , summaryBuilder (sum, s.getSampleRate())
    {
    }

    ~RenderPass()
    {
        editor.reset(); // the editor closes before the processor goes
        if (plugin != nullptr)
            plugin->releaseResources();
    }

    /** Creates the processor through the plug-in's entry point, enables and negotiates its
        buses for the source's channels and prepares it at the source's rate. */
    juce::String openPlugin()
    {
        plugin.reset (createPluginFilter());
        scope = dynamic_cast<ScopeProcessor*> (plugin.get());
        if (scope == nullptr)
            return "the plug-in's entry point made no analyser";

        plugin->enableAllBuses();
        const auto set = harness::channelSet (pluginChannels);
        const auto layout = harness::mainBuses (set);
        if (! plugin->checkBusesLayoutSupported (layout) || ! plugin->setBusesLayout (layout))
            return "the plug-in refuses the " + set.getDescription() + " layout";

        plugin->setRateAndBufferSizeDetails (rate, settings.blockSize);
        plugin->setNonRealtime (true);
        plugin->prepareToPlay (rate, settings.blockSize);
        return {};
    }

    void openEditor (const RenderSession::PictureCallback& pictureCallback)
    {
        onPicture = pictureCallback;
        editor = std::make_unique<AudioClockEditor> (*plugin, settings.pictureTimes);
    }

    /** Reads, measures and processes the source block by block, with the editor's ticks and
        the pictures due before each block's end. */
    juce::String processSource (const RenderSession::ProgressCallback& onProgress)
    {
        // Clipping is judged by the codes the file can hold.
        auto limits = settings.eventLimits;
        limits.positiveFullScale = source.getPositiveFullScale();
        limits.negativeFullScale = source.getNegativeFullScale();
        ProgrammeLoudness programme (channels, rate, settings.measureOnThreads, settings.dualMono, limits);
        if (settings.loudnessByLibrary)
            programme.measureByLibrary();
        if (channels > 2 && ! settings.layout.has_value())
            return "the order of the source's " + juce::String (channels) + " channels is not known";
        if (settings.layout.has_value())
        {
            if (settings.layout->size() != channels)
                return "the layout " + settings.layout->name() + " has " + juce::String (settings.layout->size()) + " channels, the source " + juce::String (channels);
            programme.setLayout (*settings.layout);
            summary.layout = settings.layout;
            if (channels > 2)
                summary.pluginChannels = settings.layout->frontPair();
        }
        summary.pluginChannelCount = pluginChannels;

        // The downmix is measured as stereo is, by the same limits.
        std::optional<StereoDownmix> downmix;
        std::unique_ptr<ProgrammeLoudness> downmixFigures;
        juce::AudioBuffer<float> mixed;
        if (settings.downmix)
        {
            juce::String why;
            if (settings.layout.has_value())
                downmix = StereoDownmix::of (*settings.layout, why);
            if (! downmix.has_value())
                return why.isNotEmpty() ? why : "a downmix needs the source's layout";
            downmixFigures = std::make_unique<ProgrammeLoudness> (2, rate, settings.measureOnThreads, false, limits);
            if (settings.loudnessByLibrary)
                downmixFigures->measureByLibrary();
        }

        juce::AudioBuffer<float> input (channels, settings.blockSize);
        juce::AudioBuffer<float> pluginInput (pluginChannels, settings.blockSize);
        juce::AudioBuffer<float> buffer (pluginChannels, settings.blockSize);
        juce::MidiBuffer midi;
        const auto length = spanLength();
        constexpr int readFrames = 16384; // what the reading thread decodes at once
        ReadAhead reader (source, settings.span.getStart(), length, readFrames);
        constexpr double progressStep = 0.01;
        double reported = 0.0;

        for (juce::int64 start = 0; start < length && pictureError.isEmpty();)
        {
            if (interruption::requested())
                return "interrupted";
            const int n = static_cast<int> (juce::jmin<juce::int64> (settings.blockSize, length - start));
            advanceTo (static_cast<double> (start + n) / rate, false);

            pluginInput.setSize (pluginChannels, n, false, false, true);
            buffer.setSize (pluginChannels, n, false, false, true);
            if (! reader.read (input, n))
                return "reading the audio failed at sample " + juce::String (settings.span.getStart() + start);
            for (int ch = 0; ch < pluginChannels; ++ch)
            {
                pluginInput.copyFrom (ch, 0, input, summary.pluginChannels[static_cast<size_t> (ch)], 0, n);
                buffer.copyFrom (ch, 0, input, summary.pluginChannels[static_cast<size_t> (ch)], 0, n);
            }
            programme.add (input, n);
            if (downmix.has_value())
            {
                downmix->apply (input, mixed, n);
                downmixFigures->add (mixed, n);
            }

            midi.clear();
            {
                const juce::ScopedLock lock (plugin->getCallbackLock());
                plugin->processBlock (buffer, midi);
            }

            summary.differingSamples += harness::differingSamples (pluginInput, buffer, n);
            start += n;
            summary.samples = start;
            addPublished (start);

            const double done = static_cast<double> (start) / static_cast<double> (length);
            if (onProgress != nullptr && (done - reported >= progressStep || start == length))
                onProgress (reported = done);
        }
        summary.programme = programme.figures();
        if (downmixFigures != nullptr)
            summary.downmix = downmixFigures->figures();
        return {};
    }

    /** The ticks and pictures up to the end of the audio, and a last row there. Returns why a
        picture could not be kept, or an empty string. */
    juce::String finish()
    {
        if (pictureError.isEmpty())
        {
            const double end = static_cast<double> (spanLength()) / rate;
            advanceTo (end, true);
            // The audio after the last repaint, or all of it when it is shorter than one.
            if (frames.empty() || frames.back().time < end)
                takeRow (end);
        }
        return pictureError;
    }

private:
    juce::int64 spanLength() const noexcept { return settings.span.isEmpty() ? source.getLengthInSamples() : settings.span.getLength(); }

    /** Folds what the processor published after the block ending at samplesDone into the
        summary and into the peaks of the next row. */
    void addPublished (juce::int64 samplesDone)
    {
        const auto published = readingsOf (*scope, 0.0);
        summaryBuilder.addBlock (published, samplesDone);
        intervalPeaks[0] = juce::jmax (intervalPeaks[0], published.peakLeft);
        intervalPeaks[1] = juce::jmax (intervalPeaks[1], published.peakRight);
    }

    void takeRow (double time)
    {
        auto row = readingsOf (*scope, time);
        row.intervalPeakLeft = intervalPeaks[0];
        row.intervalPeakRight = intervalPeaks[1];
        intervalPeaks = {};
        frames.push_back (row);
    }

    /** Fires the editor's ticks and takes the pictures due before the limit (or at it, at the
        end), in time order; at equal times a tick goes before a picture. */
    void advanceTo (double limit, bool inclusive)
    {
        for (;;)
        {
            const double tick = editor->nextTickTime();
            const double picture = nextPicture < settings.pictureTimes.size() ? settings.pictureTimes[nextPicture]
                                                                              : std::numeric_limits<double>::infinity();
            const double next = juce::jmin (tick, picture);
            if (inclusive ? next > limit : next >= limit)
                return;
            if (tick <= picture)
            {
                if (editor->fireNextTick())
                    takeRow (tick);
            }
            else
            {
                if (pictureError.isEmpty())
                    pictureError = onPicture (nextPicture, editor->getScreen());
                ++nextPicture;
            }
        }
    }

    SourceAudio& source;
    const RenderSession::Settings& settings;
    std::vector<FrameReadings>& frames;
    RenderSummary& summary;
    const int channels;
    const int pluginChannels; // the plug-in's input: mono or stereo
    const double rate;
    SummaryBuilder summaryBuilder;
    std::unique_ptr<juce::AudioProcessor> plugin;
    ScopeProcessor* scope = nullptr;
    std::unique_ptr<AudioClockEditor> editor;
    RenderSession::PictureCallback onPicture;
    size_t nextPicture = 0;
    juce::String pictureError;             // why a picture could not be kept; stops the run
    std::array<float, 2> intervalPeaks {}; // the highest sample of every block since the last row
};
} // namespace

RenderSession::RenderSession (SourceAudio& s, Settings st)
    : source (s)
    , settings (std::move (st))
{
}

juce::String RenderSession::run (const PictureCallback& onPicture, const ProgressCallback& onProgress)
{
    RenderPass pass (source, settings, frames, summary);
    if (auto problem = pass.openPlugin(); problem.isNotEmpty())
        return problem;
    pass.openEditor (onPicture);
    if (auto problem = pass.processSource (onProgress); problem.isNotEmpty())
        return problem;
    return pass.finish();
}
