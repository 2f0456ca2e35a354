// The render host's speed on a long file: 10 minutes of 24-bit stereo at 48 kHz read from
// disk, run through the processor, its editor clock and the standard's measurements, the
// readings table and the plot, without and with the editor's picture at the end (no frame
// sequence). Prints the real-time factor. Also the table of an hour's readings alone, which
// once grew quadratically.

#include "hosting/RenderSession.h"
#include "input/SourceAudio.h"
#include "measuring/ProgrammeLoudness.h"
#include "plugin/PluginEditor.h"
#include "reporting/LoudnessPlot.h"
#include "reporting/ReadingTables.h"

#include <benchmark/benchmark.h>
#include <juce_audio_formats/juce_audio_formats.h>

namespace
{
constexpr double fileRate = 48000.0;
constexpr int fileSeconds = 600;

/** Tones with noise, so the codec and the measurements do real work; the noise goes on
    from wherever random stands. */
void fillTonesWithNoise (juce::AudioBuffer<float>& buffer, juce::Random& random)
{
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample (ch, i, 0.3f * std::sin (0.05f * static_cast<float> (i + 3 * ch)) + 0.1f * (random.nextFloat() - 0.5f));
}

void writeTenMinuteFile (const juce::File& file)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (file), fileRate, 2, 24, {}, 0));
    constexpr int chunk = static_cast<int> (fileRate); // a second
    juce::AudioBuffer<float> buffer (2, chunk);
    juce::Random random (11);
    for (int second = 0; second < fileSeconds; ++second)
    {
        fillTonesWithNoise (buffer, random);
        writer->writeFromAudioSampleBuffer (buffer, 0, chunk);
    }
}

void renderHost (benchmark::State& state)
{
    const juce::TemporaryFile temporary (".wav");
    const auto& file = temporary.getFile();
    writeTenMinuteFile (file);
    for (auto _ : state)
    {
        SourceAudio source;
        if (const auto problem = source.open (file); problem.isNotEmpty())
        {
            state.SkipWithError (problem.toRawUTF8());
            return;
        }
        RenderSession::Settings settings;
        if (state.range (0) != 0)
            settings.pictureTimes = { source.getLengthInSeconds() };
        RenderSession session (source, settings);
        session.run ([] (size_t, const juce::Image&) { return juce::String(); }, nullptr);
        const auto csv = renderreport::readingsCsv (session.getFrames());
        const auto plot = renderreport::loudnessPlot (session.getFrames(), source.getLengthInSeconds(), "bench");
        benchmark::DoNotOptimize (csv.length() + plot.getWidth());
        benchmark::DoNotOptimize (session.getSummary().programme.integratedLufs);
    }
    state.counters["realtime_factor"] = benchmark::Counter (static_cast<double> (state.iterations()) * fileSeconds, benchmark::Counter::kIsRate);
}
// Without the editor's picture (every figure, the table and the plot: a delivery check), and
// with it at the end, as kiv_render on one file writes it by default.
BENCHMARK (renderHost)->Name ("render_host_10min_stereo")->ArgName ("editor_picture")->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond)->Iterations (3)->UseRealTime();

/** The standard's figures alone on the same 10 minutes, from memory: the part of the render
    host's time that libebur128 takes (K-weighting, gating, range and 4x true peak). */
void programmeLoudness (benchmark::State& state)
{
    constexpr int block = 4800;
    juce::AudioBuffer<float> buffer (2, block);
    juce::Random random (11);
    fillTonesWithNoise (buffer, random);
    for (auto _ : state)
    {
        ProgrammeLoudness programme (2, fileRate);
        for (int i = 0; i < fileSeconds * static_cast<int> (fileRate) / block; ++i)
            programme.add (buffer, block);
        benchmark::DoNotOptimize (programme.figures().truePeakDbtp);
    }
    state.counters["realtime_factor"] = benchmark::Counter (static_cast<double> (state.iterations()) * fileSeconds, benchmark::Counter::kIsRate);
}
BENCHMARK (programmeLoudness)->Name ("programme_loudness_10min_stereo")->Unit (benchmark::kMillisecond)->Iterations (3)->UseRealTime();

void readingsTableOneHour (benchmark::State& state)
{
    constexpr int rowsPerHour = 3600 * 1000 / ScopeEditor::repaintMs; // a row at every repaint
    std::vector<FrameReadings> frames (rowsPerHour);
    for (size_t i = 0; i < frames.size(); ++i)
        frames[i] = { static_cast<double> (i + 1) * ScopeEditor::repaintMs / 1000.0, 0.5f, 0.4f, -14.0f, -15.0f, 0.8f, 0.6f, 0.5f };
    for (auto _ : state)
        benchmark::DoNotOptimize (renderreport::readingsCsv (frames).length());
}
BENCHMARK (readingsTableOneHour)->Name ("readings_csv_1h")->Unit (benchmark::kMillisecond)->Iterations (3)->UseRealTime();
} // namespace
