// The audio thread's cost: processBlock against the reference loudness library and against
// the arithmetic limit of the filter recursion, the denormal guard, and the memory one
// instance holds. BenchMain.cpp prints the ratios.

#include "BenchSignals.h"
#include "HeapMeter.h"
#include "harness/TestSignals.h"
#include "plugin/BiquadPair.h"
#include "plugin/LoudnessMath.h"
#include "plugin/PluginProcessor.h"

#include <benchmark/benchmark.h>
#include <ebur128.h>

#include <optional>

namespace
{
using benchsignals::rate;
constexpr int repetitions = 5; // the ratios use the median, which a noisy neighbour barely moves

const juce::AudioBuffer<float>& music()
{
    static const auto buffer = benchsignals::music();
    return buffer;
}

const juce::AudioBuffer<float>& decaying()
{
    static const auto buffer = benchsignals::decayingIntoSilence();
    return buffer;
}

/** The 60 s signal interleaved, as the reference library takes it. */
const std::vector<float>& musicInterleaved()
{
    static const auto samples = [] {
        std::vector<float> v (static_cast<size_t> (benchsignals::length) * 2);
        for (int i = 0; i < benchsignals::length; ++i)
            for (int ch = 0; ch < 2; ++ch)
                v[static_cast<size_t> (i) * 2 + static_cast<size_t> (ch)] = music().getSample (ch, i);
        return v;
    }();
    return samples;
}

/** Runs the signal through processBlock in blocks, round and round; reports ns per frame. */
void runProcessBlock (benchmark::State& state, const juce::AudioBuffer<float>& signal, int channels, int blockSize)
{
    auto p = testsignals::preparedProcessor (channels, rate); // the block size a host names is not used
    juce::MidiBuffer midi;
    float* const data[2] = { const_cast<float*> (signal.getReadPointer (0)), const_cast<float*> (signal.getReadPointer (1)) };
    const int blocks = signal.getNumSamples() / blockSize;
    int block = 0;
    for (auto _ : state)
    {
        juce::AudioBuffer<float> view (data, channels, block * blockSize, blockSize); // refers, never copies
        p->processBlock (view, midi);
        benchmark::DoNotOptimize (p->momentaryLufs.load());
        block = block + 1 == blocks ? 0 : block + 1;
    }
    state.SetItemsProcessed (state.iterations() * static_cast<std::int64_t> (blockSize)); // frames
}

void processBlock (benchmark::State& state)
{
    runProcessBlock (state, music(), static_cast<int> (state.range (0)), static_cast<int> (state.range (1)));
}
BENCHMARK (processBlock)->Name ("process_block")->ArgNames ({ "channels", "block" })->ArgsProduct ({ { 2, 1 }, { 32, 512, 4096 } })->Repetitions (repetitions)->ReportAggregatesOnly (true);

void processBlockDecaying (benchmark::State& state)
{
    runProcessBlock (state, decaying(), 2, 512);
}
BENCHMARK (processBlockDecaying)->Name ("process_block_decaying/channels:2/block:512")->Repetitions (repetitions)->ReportAggregatesOnly (true);

/** The arithmetic limit: only the two K-weighting sections of each channel, with the stage
    outputs rounded to float, over the same signal in the same blocks; plainly, one channel
    and one section after another, or with both channels as one pair as processBlock does.
    Run on the decaying signal without the denormal guard, it shows what the guard saves. */
void runBareSections (benchmark::State& state, const juce::AudioBuffer<float>& signal, bool paired, bool guarded)
{
    constexpr int blockSize = 512;
    std::array<Biquad, 2> shelf, highPass;
    shelf.fill (loudness::designShelf (rate));
    highPass.fill (loudness::designHighPass (rate));
    std::array<float, 2 * blockSize> out {};
    const float* left = signal.getReadPointer (0);
    const float* right = signal.getReadPointer (1);
    const int blocks = benchsignals::length / blockSize;
    int block = 0;
    for (auto _ : state)
    {
        std::optional<juce::ScopedNoDenormals> noDenormals;
        if (guarded)
            noDenormals.emplace();
        const float* l = left + block * blockSize;
        const float* r = right + block * blockSize;
        if (paired)
        {
            auto shelfPair = BiquadPair::load (shelf[0], shelf[1]);
            auto highPassPair = BiquadPair::load (highPass[0], highPass[1]);
            for (int i = 0; i < blockSize; ++i)
            {
                const auto k = highPassPair.process (shelfPair.process (DoublePair::of (static_cast<double> (l[i]), static_cast<double> (r[i]))));
                out[static_cast<size_t> (2 * i)] = static_cast<float> (k.left());
                out[static_cast<size_t> (2 * i + 1)] = static_cast<float> (k.right());
            }
            shelfPair.storeState (shelf[0], shelf[1]);
            highPassPair.storeState (highPass[0], highPass[1]);
        }
        else
        {
            for (int i = 0; i < blockSize; ++i)
            {
                out[static_cast<size_t> (2 * i)] = highPass[0].process (static_cast<double> (shelf[0].process (static_cast<double> (l[i]))));
                out[static_cast<size_t> (2 * i + 1)] = highPass[1].process (static_cast<double> (shelf[1].process (static_cast<double> (r[i]))));
            }
        }
        benchmark::DoNotOptimize (out.data());
        benchmark::ClobberMemory();
        block = block + 1 == blocks ? 0 : block + 1;
    }
    state.SetItemsProcessed (state.iterations() * static_cast<std::int64_t> (blockSize)); // frames
}

void bareSections (benchmark::State& state) { runBareSections (state, music(), false, true); }
void bareSectionsPaired (benchmark::State& state) { runBareSections (state, music(), true, true); }
void bareSectionsDecayingUnguarded (benchmark::State& state) { runBareSections (state, decaying(), false, false); }
void bareSectionsMusicUnguarded (benchmark::State& state) { runBareSections (state, music(), false, false); }
BENCHMARK (bareSections)->Name ("bare_two_sections/channels:2/block:512")->Repetitions (repetitions)->ReportAggregatesOnly (true);
BENCHMARK (bareSectionsPaired)->Name ("bare_two_sections_paired/channels:2/block:512")->Repetitions (repetitions)->ReportAggregatesOnly (true);
BENCHMARK (bareSectionsMusicUnguarded)->Name ("bare_two_sections_unguarded/channels:2/block:512")->Repetitions (repetitions)->ReportAggregatesOnly (true);
BENCHMARK (bareSectionsDecayingUnguarded)->Name ("bare_two_sections_unguarded_decaying/channels:2/block:512")->Repetitions (repetitions)->ReportAggregatesOnly (true);

/** The reference library on the same signal in the same blocks: frames alone, or frames and
    both readings per block, as a meter needs them. */
void referenceLibrary (benchmark::State& state, bool readEveryBlock)
{
    constexpr size_t blockSize = 512;
    auto* meter = ebur128_init (2, static_cast<unsigned long> (rate), EBUR128_MODE_M | EBUR128_MODE_S);
    const auto& samples = musicInterleaved();
    const size_t blocks = samples.size() / 2 / blockSize;
    size_t block = 0;
    double momentary = 0.0, shortTerm = 0.0;
    for (auto _ : state)
    {
        ebur128_add_frames_float (meter, samples.data() + block * blockSize * 2, blockSize);
        if (readEveryBlock)
        {
            ebur128_loudness_momentary (meter, &momentary);
            ebur128_loudness_shortterm (meter, &shortTerm);
            benchmark::DoNotOptimize (momentary + shortTerm);
        }
        block = block + 1 == blocks ? 0 : block + 1;
    }
    ebur128_destroy (&meter);
    state.SetItemsProcessed (state.iterations() * static_cast<std::int64_t> (blockSize)); // frames
}
void referenceFramesOnly (benchmark::State& state) { referenceLibrary (state, false); }
void referenceFramesAndReadings (benchmark::State& state) { referenceLibrary (state, true); }
BENCHMARK (referenceFramesOnly)->Name ("libebur128_add_frames/channels:2/block:512")->Repetitions (repetitions)->ReportAggregatesOnly (true);
BENCHMARK (referenceFramesAndReadings)->Name ("libebur128_add_frames_and_read/channels:2/block:512")->Repetitions (repetitions)->ReportAggregatesOnly (true);

/** Heap bytes one instance holds after prepareToPlay, the object itself included. */
void instanceMemory (benchmark::State& state)
{
    const double sampleRate = static_cast<double> (state.range (0));
    std::int64_t held = 0;
    for (auto _ : state)
    {
        const auto before = heapmeter::liveBytes();
        auto p = std::make_unique<ScopeProcessor>();
        p->prepareToPlay (sampleRate, 512);
        held = heapmeter::liveBytes() - before;
        benchmark::DoNotOptimize (p.get());
    }
    state.counters["bytes"] = static_cast<double> (held);
}
BENCHMARK (instanceMemory)->Name ("instance_memory")->ArgName ("rate")->Arg (48000)->Arg (192000)->Iterations (1);
} // namespace
