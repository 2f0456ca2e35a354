// The render host's speed on a long file: 10 minutes of 24-bit stereo at 48 kHz read from
// disk, run through the processor and its editor clock, with one picture at the end (no
// frame sequence). Prints the real-time factor.

#include "host/RenderSession.h"
#include "host/SourceAudio.h"

#include <benchmark/benchmark.h>

namespace
{
constexpr double fileRate = 48000.0;
constexpr int fileSeconds = 600;

/** Tones with noise, so the codec does real work. */
void writeTenMinuteFile (const juce::File& file)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (file), fileRate, 2, 24, {}, 0));
    constexpr int chunk = 48000;
    juce::AudioBuffer<float> buffer (2, chunk);
    juce::Random random (11);
    for (int second = 0; second < fileSeconds; ++second)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < chunk; ++i)
                buffer.setSample (ch, i, 0.3f * std::sin (0.05f * static_cast<float> (i + 3 * ch)) + 0.1f * (random.nextFloat() - 0.5f));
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
        settings.pictureTimes = { source.getLengthInSeconds() };
        RenderSession session (source, settings);
        session.run ([] (size_t, const juce::Image&) { return juce::String(); }, nullptr);
        benchmark::DoNotOptimize (session.getSummary().maxMomentaryLufs);
    }
    state.counters["realtime_factor"] = benchmark::Counter (static_cast<double> (state.iterations()) * fileSeconds, benchmark::Counter::kIsRate);
}
BENCHMARK (renderHost)->Name ("render_host_10min_stereo")->Unit (benchmark::kMillisecond)->Iterations (3)->UseRealTime();
} // namespace
