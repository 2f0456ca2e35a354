#include "PluginProcessor.h"

#include "BiquadPair.h"
#include "BlockAnalysis.h"
#include "LoudnessMath.h"
#include "PluginEditor.h"

#include <algorithm>

ScopeProcessor::ScopeProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
{
}

ScopeProcessor::~ScopeProcessor() = default;

const juce::String ScopeProcessor::getName() const { return "KIV ZURUR"; }

void ScopeProcessor::prepareToPlay (double sampleRate, int /*maximumExpectedSamplesPerBlock*/)
{
    constexpr std::uint64_t maxLoudnessChannels = 2;
    const auto outputs = static_cast<std::uint64_t> (juce::jmax (0, getTotalNumOutputChannels()));
    loudnessChannels = juce::jmin (outputs, maxLoudnessChannels);

    // An unusable rate gives no windows: the meter then stays unprepared and measures nothing.
    const auto lengths = loudness::windowLengths (sampleRate);
    if (lengths.shortTerm > 0)
    {
        analysis.sampleRate.store (sampleRate);
        shelf.fill (loudness::designShelf (sampleRate));
        highPass.fill (loudness::designHighPass (sampleRate));
    }
    else
    {
        shelf.fill (Biquad {});
        highPass.fill (Biquad {});
    }

    momentaryLength = lengths.momentary;
    shortTermLength = lengths.shortTerm;
    energyRing.assign (static_cast<std::size_t> (shortTermLength), 0.0); // reuses the storage when it is large enough
    energyWritePos = energyCount = 0;
    momentarySum = shortTermSum = 0.0;
    samplesSinceHugeEnergy = 0;
    momentarySumHoldsHugeError = shortTermSumHoldsHugeError = false;
}

void ScopeProcessor::releaseResources() {}

void ScopeProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& /*midi*/)
{
    const juce::ScopedNoDenormals noDenormals;

    // The layout rule makes the output count 1 or 2; a buffer that brings fewer channels is
    // read only as far as it goes, and one with none is measured as an empty block.
    const int channels = juce::jmin (getTotalNumOutputChannels(), buffer.getNumChannels());
    const int numSamples = channels > 0 ? buffer.getNumSamples() : 0;
    const float* left = channels > 0 ? buffer.getReadPointer (0) : nullptr;
    const float* right = channels > 1 ? buffer.getReadPointer (1) : left;

    const bool knownSilent = buffer.hasBeenCleared();
    peaks.peakLeft.store (knownSilent ? 0.0f : blockanalysis::peak (left, numSamples), std::memory_order_relaxed);
    peaks.peakRight.store (knownSilent ? 0.0f : blockanalysis::peak (right, numSamples), std::memory_order_relaxed);

    // The loudness step measures up to two channels, and none before a usable prepare. The
    // count is fixed for the block, so each case runs a loop of its own without the checks.
    const auto outputChannels = static_cast<std::uint64_t> (juce::jmax (0, channels));
    const auto measured = shortTermLength == 0 ? 0 : juce::jmin (loudnessChannels, outputChannels);
    blockanalysis::CorrelationSums sums;
    if (measured == 2)
        analyseSamples<2> (left, right, numSamples, sums);
    else if (measured == 1)
        analyseSamples<1> (left, right, numSamples, sums);
    else
        analyseSamples<0> (left, right, numSamples, sums);

    momentaryLufs.store (loudness::lufsFromEnergy (momentarySum, juce::jmin (momentaryLength, energyCount)));
    shortTermLufs.store (loudness::lufsFromEnergy (shortTermSum, energyCount));
    correlation.store (blockanalysis::smoothCorrelation (correlation.load(), blockanalysis::correlationTarget (sums)));
}

template <int measuredChannels>
void ScopeProcessor::analyseSamples (const float* left, const float* right, int numSamples, blockanalysis::CorrelationSums& sums) noexcept
{
    // One pass over the block does, per sample and in this order: the loudness step for the
    // measured channels, the mono feed, and the correlation sums. Each keeps the order of its
    // own additions, so the results are bit for bit those of three separate loops. Everything
    // the loop carries lives in locals and is written back once after it.
    constexpr float monoMix = 0.5f; // the spectrum analyses (left + right) / 2

    auto writePos = analysis.analysisWritePos.load (std::memory_order_relaxed);
    double sumLR = 0.0;
    auto sumSquares = DoublePair::of (0.0, 0.0); // sLL, sRR

    const auto windowLength = shortTermLength;
    auto w = energyWritePos;
    // The slot whose energy leaves the momentary window; it moves on with w, so no modulo.
    auto leaving = windowLength == 0 ? 0 : (w + windowLength - momentaryLength) % windowLength;
    double momentary = momentarySum, shortTerm = shortTermSum;
    double* const ring = energyRing.data();
    double blockMaxEnergy = 0.0;

    // Filter states in locals: the compiler cannot keep members in registers across the
    // stores into the energy ring, which might alias them as far as it knows.
    auto shelfPair = BiquadPair::load (shelf[0], shelf[1]);
    auto highPassPair = BiquadPair::load (highPass[0], highPass[1]);
    auto shelfMono = shelf[0];
    auto highPassMono = highPass[0];

    for (int i = 0; i < numSamples; ++i)
    {
        float l = left[i], r = right[i];
        auto x = DoublePair::of (static_cast<double> (l), static_cast<double> (r));
        if (! x.bothFinite()) // rare: the measurements read a NaN or an infinity as 0
        {
            l = blockanalysis::measurable (l);
            r = blockanalysis::measurable (r);
            x = DoublePair::of (static_cast<double> (l), static_cast<double> (r));
        }

        if constexpr (measuredChannels > 0)
        {
            double energy = 0.0;
            if constexpr (measuredChannels == 2)
            {
                const auto k = highPassPair.process (shelfPair.process (x));
                if (k.bothFinite())
                {
                    const auto squares = k * k;
                    energy = squares.left() + squares.right(); // = (0 + kL^2) + kR^2: squares are never -0
                }
                else
                {
                    // A finite input far beyond full scale can still overflow a stage's float
                    // output: that channel's filters restart rather than keep the overflow in
                    // their state, and its energy is left out of this sample.
                    const bool leftFinite = std::isfinite (k.left()), rightFinite = std::isfinite (k.right());
                    if (leftFinite)
                        energy = energy + k.left() * k.left();
                    if (rightFinite)
                        energy = energy + k.right() * k.right();
                    shelfPair.keepLanes (leftFinite, rightFinite);
                    highPassPair.keepLanes (leftFinite, rightFinite);
                }
            }
            else
            {
                const float k = highPassMono.process (static_cast<double> (shelfMono.process (x.left())));
                if (std::isfinite (k))
                {
                    energy = static_cast<double> (k) * static_cast<double> (k);
                }
                else
                {
                    shelfMono.resetState();
                    highPassMono.resetState();
                }
            }

            blockMaxEnergy = std::max (blockMaxEnergy, energy);
            const double old = ring[w];
            ring[w] = energy;
            shortTerm = shortTerm + (energy - old);
            // Read after the store, so a zero-length momentary window removes the new energy itself.
            momentary = (momentary + energy) - ring[leaving];
            if (++w == windowLength)
                w = 0;
            if (++leaving == windowLength)
                leaving = 0;
        }

        analysis.analysisRing[writePos & AnalysisRingBlock::slotMask].store ((l + r) * monoMix, std::memory_order_relaxed);
        analysis.analysisWritePos.store (++writePos, std::memory_order_release);

        sumLR += x.left() * x.right();
        sumSquares = sumSquares + x * x;
    }

    if constexpr (measuredChannels > 0)
    {
        energyWritePos = w;
        energyCount = juce::jmin (windowLength, energyCount + static_cast<std::uint64_t> (numSamples));
        momentarySum = momentary;
        shortTermSum = shortTerm;
        forgetHugeEnergies (blockMaxEnergy, numSamples);
        if constexpr (measuredChannels == 2)
        {
            shelfPair.storeState (shelf[0], shelf[1]);
            highPassPair.storeState (highPass[0], highPass[1]);
        }
        else
        {
            shelf[0] = shelfMono;
            highPass[0] = highPassMono;
        }
    }
    sums = { sumLR, sumSquares.left(), sumSquares.right() };
}

void ScopeProcessor::forgetHugeEnergies (double blockMaxEnergy, int numSamples) noexcept
{
    // A K-weighted sample of about +57 dBFS: no audio comes near it, and below it the
    // error a running sum keeps stays far below the quietest reading.
    constexpr double hugeEnergy = 1.0e6;
    if (blockMaxEnergy > hugeEnergy)
    {
        samplesSinceHugeEnergy = 0;
        momentarySumHoldsHugeError = shortTermSumHoldsHugeError = true;
        return;
    }
    samplesSinceHugeEnergy += static_cast<std::uint64_t> (numSamples);

    // Bounded work, once per spike: one pass over a window of the ring, no allocation.
    if (momentarySumHoldsHugeError && samplesSinceHugeEnergy >= momentaryLength)
    {
        momentarySum = sumOfNewestEnergies (momentaryLength);
        momentarySumHoldsHugeError = false;
    }
    if (shortTermSumHoldsHugeError && samplesSinceHugeEnergy >= shortTermLength)
    {
        shortTermSum = sumOfNewestEnergies (shortTermLength);
        shortTermSumHoldsHugeError = false;
    }
}

double ScopeProcessor::sumOfNewestEnergies (std::uint64_t count) const noexcept
{
    const auto length = shortTermLength;
    double sum = 0.0;
    for (auto k = (energyWritePos + length - count) % length, n = std::uint64_t { 0 }; n < count; ++n)
    {
        sum += energyRing[k];
        if (++k == length)
            k = 0;
    }
    return sum;
}

double ScopeProcessor::getTailLengthSeconds() const { return 0.0; }
bool ScopeProcessor::acceptsMidi() const { return false; }
bool ScopeProcessor::producesMidi() const { return false; }
bool ScopeProcessor::isMidiEffect() const { return false; }

juce::AudioProcessorEditor* ScopeProcessor::createEditor() { return new ScopeEditor (*this); }
bool ScopeProcessor::hasEditor() const { return true; }

// One fixed program: any index reads as "Analyzer", and selecting or renaming does nothing.
int ScopeProcessor::getNumPrograms() { return 1; }
int ScopeProcessor::getCurrentProgram() { return 0; }
void ScopeProcessor::setCurrentProgram (int) {}
const juce::String ScopeProcessor::getProgramName (int) { return "Analyzer"; }
void ScopeProcessor::changeProgramName (int, const juce::String&) {}

// Nothing to save: the analyser has no settings, and restoring ignores whatever it is given.
void ScopeProcessor::getStateInformation (juce::MemoryBlock&) {}
void ScopeProcessor::setStateInformation (const void*, int) {}

bool ScopeProcessor::followsLayoutRule (const BusesLayout& layouts) noexcept
{
    // A missing or disabled bus reads as the empty set, which neither rule accepts.
    const auto output = layouts.getMainOutputChannelSet();
    if (output != juce::AudioChannelSet::mono() && output != juce::AudioChannelSet::stereo())
        return false;

    return layouts.getMainInputChannelSet() == output;
}

bool ScopeProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const bool supported = followsLayoutRule (layouts);
    const auto input = layouts.getMainInputChannelSet();
    const auto output = layouts.getMainOutputChannelSet();

    // A request to disable a bus is the host switching buses off, not a layout request.
    if (! supported && ! input.isDisabled() && ! output.isDisabled())
        refusedRequestPending.store (true, std::memory_order_relaxed);
    else if (input == getChannelLayoutOfBus (true, 0) && output == getChannelLayoutOfBus (false, 0))
        refusedRequestPending.store (false, std::memory_order_relaxed);

    return supported;
}

bool ScopeProcessor::canApplyBusesLayout (const BusesLayout& layouts) const
{
    const bool substituteForRefusal = refusedRequestPending.exchange (false, std::memory_order_relaxed);
    if (substituteForRefusal && wrapperType == wrapperType_VST3)
        return false;

    return followsLayoutRule (layouts);
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new ScopeProcessor();
}
