// The message thread's cost: one spectrum tick, one meter tick, one full editor paint, and the
// editor's share of a core in a real window at its timer rates, with audio running.

#include "BenchSignals.h"
#include "harness/Harness.h"
#include "plugin/PluginEditor.h"
#include "plugin/PluginProcessor.h"
#include "ui/TimerTick.h"

#include <benchmark/benchmark.h>

#include <X11/Xlib.h>
#include <atomic>
#include <ctime>
#include <thread>

namespace
{
constexpr double rate = benchsignals::rate;
constexpr int blockSize = 512;

/** A stereo processor that has measured a few blocks of music, so every display has data. */
std::unique_ptr<ScopeProcessor> processorWithMusic()
{
    static const auto signal = benchsignals::music();
    auto p = harness::preparedProcessor (2, rate, blockSize);
    juce::AudioBuffer<float> block (2, blockSize);
    juce::MidiBuffer midi;
    for (int b = 0; b < 16; ++b)
    {
        for (int ch = 0; ch < 2; ++ch)
            block.copyFrom (ch, 0, signal, ch, b * blockSize, blockSize);
        p->processBlock (block, midi);
    }
    return p;
}

void spectrumTick (benchmark::State& state)
{
    auto p = processorWithMusic();
    kiv::ui::SpectrumAnalyzer spectrum (p->analysis);
    spectrum.stopTimer();
    for (auto _ : state)
        kiv::ui::tick (spectrum);
}
BENCHMARK (spectrumTick)->Name ("spectrum_tick")->Unit (benchmark::kMicrosecond);

void meterTick (benchmark::State& state)
{
    auto p = processorWithMusic();
    kiv::ui::MeterComponent meter (p->peaks, 0, "L");
    meter.stopTimer();
    for (auto _ : state)
        kiv::ui::tick (meter);
}
BENCHMARK (meterTick)->Name ("meter_tick")->Unit (benchmark::kMicrosecond);

/** Ticks enough for the displays to settle on the music, so that a paint draws a real
    spectrum rather than a flat line. */
constexpr int settleTicks = 30;

void settleDisplays (juce::Component& editor)
{
    for (int t = 0; t < settleTicks; ++t)
        harness::tickWidgets (editor);
}

void spectrumPaint (benchmark::State& state)
{
    auto p = processorWithMusic();
    kiv::ui::SpectrumAnalyzer spectrum (p->analysis);
    spectrum.stopTimer();
    spectrum.setBounds (scopeEditorLayout ({ ScopeEditor::windowWidth, ScopeEditor::windowHeight }).spectrum.withZeroOrigin());
    for (int t = 0; t < settleTicks; ++t)
        kiv::ui::tick (spectrum);
    juce::Image image (juce::Image::ARGB, spectrum.getWidth(), spectrum.getHeight(), true);
    for (auto _ : state)
    {
        juce::Graphics g (image);
        spectrum.paintEntireComponent (g, false);
    }
}
BENCHMARK (spectrumPaint)->Name ("spectrum_paint")->Unit (benchmark::kMicrosecond);

void editorPaint (benchmark::State& state)
{
    auto p = processorWithMusic();
    ScopeEditor editor (*p);
    settleDisplays (editor);
    juce::Image image (juce::Image::ARGB, editor.getWidth(), editor.getHeight(), true);
    for (auto _ : state)
    {
        juce::Graphics g (image);
        editor.paintEntireComponent (g, false);
    }
}
BENCHMARK (editorPaint)->Name ("editor_paint")->Unit (benchmark::kMicrosecond);

/** The framework installs its X error handler only in its own applications; a plain program
    keeps Xlib's default, which exits on the first error. Window managers that predate some
    window hints leave their atoms undefined, and setting them is harmless to ignore. */
int ignoreXError (Display*, XErrorEvent*)
{
    return 0;
}

double threadCpuSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double> (t.tv_sec) + static_cast<double> (t.tv_nsec) * 1e-9;
}

/** The editor in a real window for 10 s while an audio thread plays music through the
    processor in real time; the message thread's CPU time over the wall time is the share of
    one core that the editor's timers, painting and the window system's calls cost. */
void editorShareOfCore (benchmark::State& state)
{
    // DISPLAY may name a server that refuses us (without its key): then the framework has none.
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty() || juce::Desktop::getInstance().getDisplays().displays.isEmpty())
    {
        state.SkipWithError ("needs a display with a window manager: scripts/bench.sh starts one");
        return;
    }

    XSetErrorHandler (ignoreXError);
    constexpr int windowMs = 10000;
    static const auto signal = benchsignals::music();
    double share = 0.0;
    for (auto _ : state)
    {
        ScopeProcessor processor;
        processor.prepareToPlay (rate, blockSize);
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditorIfNeeded());
        editor->addToDesktop (juce::ComponentPeer::windowHasTitleBar | juce::ComponentPeer::windowAppearsOnTaskbar);
        editor->setVisible (true);

        std::atomic<bool> running { true };
        std::thread audio ([&] {
            juce::AudioBuffer<float> block (2, blockSize);
            juce::MidiBuffer midi;
            const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration> (std::chrono::duration<double> (blockSize / rate));
            auto next = std::chrono::steady_clock::now();
            for (int start = 0; running; start = (start + blockSize) % (benchsignals::length - blockSize))
            {
                for (int ch = 0; ch < 2; ++ch)
                    block.copyFrom (ch, 0, signal, ch, start, blockSize);
                processor.processBlock (block, midi);
                std::this_thread::sleep_until (next += period);
            } });

        const double cpuBefore = threadCpuSeconds();
        const auto wallBefore = std::chrono::steady_clock::now();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (windowMs);
        const double wall = std::chrono::duration<double> (std::chrono::steady_clock::now() - wallBefore).count();
        share = (threadCpuSeconds() - cpuBefore) / wall;

        running = false;
        audio.join();
        processor.editorBeingDeleted (editor.get());
    }
    state.counters["core_share_percent"] = 100.0 * share;
}
BENCHMARK (editorShareOfCore)->Name ("editor_share_of_core_10s")->Unit (benchmark::kSecond)->Iterations (1)->UseRealTime();
} // namespace
