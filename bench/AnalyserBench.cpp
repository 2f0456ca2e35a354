// Figures for the analyser's real-time and display budgets. Run: build/kiv_bench
//
//   process_block   cost of one 512-sample block, and the real-time factor at 48 kHz
//   spectrum_tick   one 33 ms analysis step of the spectrum widget (copy, window, FFT, levels)
//   editor_paint    one full repaint of the 760 x 470 editor into an image
//   render_host_10min_stereo   the render host on a 10-minute file (RenderHostBench.cpp)

#include "plugin/PluginEditor.h"
#include "plugin/PluginProcessor.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;

std::unique_ptr<ScopeProcessor> stereoProcessor()
{
    auto p = std::make_unique<ScopeProcessor>();
    p->prepareToPlay (rate, blockSize);
    return p;
}

juce::AudioBuffer<float> noiseBlock (int channels)
{
    juce::AudioBuffer<float> buffer (channels, blockSize);
    juce::Random random (3);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < blockSize; ++i)
            buffer.setSample (ch, i, random.nextFloat() - 0.5f);
    return buffer;
}

/** A stereo processor that has already filled its analysis ring with noise. */
std::unique_ptr<ScopeProcessor> processorWithNoiseInItsRing()
{
    auto p = stereoProcessor();
    auto buffer = noiseBlock (2);
    juce::MidiBuffer midi;
    for (int i = 0; i < 8; ++i)
        p->processBlock (buffer, midi);
    return p;
}

void processBlock (benchmark::State& state)
{
    auto p = stereoProcessor();
    auto buffer = noiseBlock (2);
    juce::MidiBuffer midi;
    for (auto _ : state)
    {
        p->processBlock (buffer, midi);
        benchmark::DoNotOptimize (p->momentaryLufs.load());
    }
    state.SetItemsProcessed (state.iterations() * blockSize);
    state.counters["realtime_factor"] = benchmark::Counter (static_cast<double> (state.iterations()) * blockSize / rate, benchmark::Counter::kIsRate);
    state.counters["loudness_history_bytes"] = static_cast<double> (static_cast<std::size_t> (3.0 * rate) * sizeof (double));
    state.counters["processor_bytes"] = static_cast<double> (sizeof (ScopeProcessor));
}
BENCHMARK (processBlock)->Name ("process_block")->Unit (benchmark::kMicrosecond);

void spectrumTick (benchmark::State& state)
{
    auto p = processorWithNoiseInItsRing();
    kiv::ui::SpectrumAnalyzer spectrum (p->analysis);
    spectrum.stopTimer();
    for (auto _ : state)
        spectrum.timerCallback();
}
BENCHMARK (spectrumTick)->Name ("spectrum_tick")->Unit (benchmark::kMicrosecond);

void editorPaint (benchmark::State& state)
{
    auto p = processorWithNoiseInItsRing();
    ScopeEditor editor (*p);
    juce::Image image (juce::Image::ARGB, editor.getWidth(), editor.getHeight(), true);
    for (auto _ : state)
    {
        juce::Graphics g (image);
        editor.paintEntireComponent (g, false);
    }
}
BENCHMARK (editorPaint)->Name ("editor_paint")->Unit (benchmark::kMillisecond);
} // namespace

int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI framework;
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
