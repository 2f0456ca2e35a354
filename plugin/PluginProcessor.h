#pragma once

#include "Biquad.h"
#include "BlockAnalysis.h"
#include "LoudnessMath.h"
#include "handoff/AnalysisRingBlock.h"
#include "handoff/PeakPair.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

/** The analyser's audio processor. Audio passes through untouched; each block is measured
    for peaks, momentary and short-term loudness (K-weighted, ungated), stereo correlation and
    a mono feed for the spectrum, and the results are published for the editor without locks.
*/
class ScopeProcessor final : public juce::AudioProcessor
{
public:
    ScopeProcessor();
    ~ScopeProcessor() override;

    const juce::String getName() const override;

    /** Designs the K-weighting for the rate and starts both loudness windows afresh.
        An unusable rate (not finite, not positive, absurdly high) leaves the meter
        unprepared: zero-length windows, no loudness steps, readings of loudness::silentLufs. */
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using AudioProcessor::processBlock; // the double-precision form stays the framework's

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    /** Mono in with mono out, or stereo in with stereo out; nothing else. */
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

protected:
    /** Applies a layout the rule accepts, unless the VST3 wrapper offers it in place of a
        request the rule has just refused: then the layout stays as it was (see
        refusedRequestPending). */
    bool canApplyBusesLayout (const BusesLayout& layouts) const override;

private:
    /** The layout rule itself: main output mono or stereo, main input the same set. */
    static bool followsLayoutRule (const BusesLayout& layouts) noexcept;

    /** The per-sample work of a block: the loudness step for measuredChannels (0, 1 or 2)
        channels, the mono feed and the correlation sums, in one pass. */
    template <int measuredChannels>
    void analyseSamples (const float* left, const float* right, int numSamples, blockanalysis::CorrelationSums& sums) noexcept;

    // Loudness state, touched only by prepareToPlay and the audio thread.
    std::uint64_t loudnessChannels = 2; // channels the filters measure, fixed at prepare
    std::array<Biquad, 2> shelf {};     // K-weighting stage 1, per channel
    std::array<Biquad, 2> highPass {};  // K-weighting stage 2, per channel
    std::vector<double> energyRing;     // per-sample energy history, shortTermLength slots
    std::uint64_t momentaryLength = 0;  // 400 ms window, samples
    std::uint64_t shortTermLength = 0;  // 3 s window, samples; also the ring length
    std::uint64_t energyWritePos = 0;   // slot the next sample writes
    std::uint64_t energyCount = 0;      // samples since prepare, saturating at shortTermLength
    double momentarySum = 0.0;          // running sum of the last momentaryLength energies
    double shortTermSum = 0.0;          // running sum of every ring slot

    // A running sum keeps the rounding error of every energy it has seen. For audio that is
    // far below one ulp of a reading, but a spike of 1e8 leaves more than the whole window's
    // energy behind when it leaves: each window's sum is summed afresh from the ring once the
    // last such energy has left it. Ordinary audio never gets here, so its readings stay
    // those of the running sums bit for bit.
    std::uint64_t samplesSinceHugeEnergy = 0; // since the end of the last block that held one
    bool momentarySumHoldsHugeError = false;
    bool shortTermSumHoldsHugeError = false;

    /** The sum of the newest count slots of the energy ring, in ring order. */
    double sumOfNewestEnergies (std::uint64_t count) const noexcept;

    /** Called after each block's loudness steps with its highest per-sample energy. */
    void forgetHugeEnergies (double blockMaxEnergy, int numSamples) noexcept;

    // Layout negotiation. A VST3 host that asks for an arrangement the rule refuses (Ardour 7.3
    // asks stereo in with mono out on a mono track) gets "refused", but the framework's VST3
    // wrapper then applies its own nearest layout (mono in and out) and hosts that do not ask
    // again keep sending what they asked for; the wrapper drops such blocks and outputs
    // silence. So a refusal of a request with both buses enabled marks the next layout change
    // as the wrapper's substitute, and canApplyBusesLayout declines it: the processor stays in
    // the layout it reported, which such a host then feeds. Asking about the layout in force
    // clears the mark, as does the change it declines. Written and read only by the thread that
    // negotiates layouts; atomic because isBusesLayoutSupported is const and may be asked from
    // any thread.
    mutable std::atomic<bool> refusedRequestPending { false };

public:
    // The fields published for the editor, and with them the plug-in's threading model.
    // - One writer: the audio thread, inside processBlock. Readers: the editor's and its
    //   widgets' timers and paint, on the message thread. Nobody else touches them.
    // - No lock, no wait on either side: every field is a lock-free atomic, stored once per
    //   block (the ring's slots once per sample). A reader sees a recent value of each, but
    //   no two fields from the same block; a display accepts that. The ring adds one ordering
    //   of its own (see AnalysisRingBlock).
    // - prepareToPlay resets none of them. Everything else in the processor is touched only by
    //   prepareToPlay and the audio thread, never both at once (the host's contract); each
    //   widget's own state only by the message thread.

    // The mono analysis ring, its counter and its sample rate, for the spectrum widget.
    AnalysisRingBlock analysis;

    // peakLeft and peakRight, indexed by channel, for the level meters.
    PeakPair peaks;

    // Loudness in LUFS (loudness::silentLufs when there is nothing to measure) and the smoothed
    // correlation (-1 to +1), stored with sequentially consistent stores in the order
    // momentary, short-term, correlation; the editor loads each once per paint.
    std::atomic<float> momentaryLufs { loudness::silentLufs };
    std::atomic<float> shortTermLufs { loudness::silentLufs };
    std::atomic<float> correlation { 0.0f };

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ScopeProcessor)
};
