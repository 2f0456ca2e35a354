#include "PluginProcessor.h"

#include "BlockAnalysis.h"
#include "LoudnessMath.h"
#include "PluginEditor.h"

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

    constexpr float monoMix = 0.5f; // the spectrum analyses (left + right) / 2
    const auto outputChannels = static_cast<std::uint64_t> (juce::jmax (0, channels));
    auto writePos = analysis.analysisWritePos.load (std::memory_order_relaxed);

    for (int i = 0; i < numSamples; ++i)
    {
        addLoudnessSample (left[i], right[i], outputChannels);

        const float mono = (blockanalysis::measurable (left[i]) + blockanalysis::measurable (right[i])) * monoMix;
        analysis.analysisRing[writePos & AnalysisRingBlock::slotMask].store (mono, std::memory_order_relaxed);
        analysis.analysisWritePos.store (++writePos, std::memory_order_release);
    }

    momentaryLufs.store (momentaryReading());
    shortTermLufs.store (shortTermReading());

    const float target = blockanalysis::correlationTarget (left, right, numSamples);
    correlation.store (blockanalysis::smoothCorrelation (correlation.load(), target));
}

void ScopeProcessor::addLoudnessSample (float left, float right, std::uint64_t outputChannels) noexcept
{
    // Unprepared (or prepared for an unusable rate): there is no window to measure into.
    if (shortTermLength == 0)
        return;

    const float input[2] = { left, right };
    const auto measured = juce::jmin (loudnessChannels, outputChannels);

    double energy = 0.0;
    for (std::uint64_t ch = 0; ch < measured; ++ch)
    {
        const float shelved = shelf[ch].process (static_cast<double> (blockanalysis::measurable (input[ch])));
        const float weighted = highPass[ch].process (static_cast<double> (shelved));

        // A finite input far beyond full scale can still overflow a stage's float output;
        // restart that channel's filters rather than let the overflow stick in their state.
        if (! std::isfinite (weighted))
        {
            shelf[ch].resetState();
            highPass[ch].resetState();
            continue;
        }

        energy += static_cast<double> (weighted) * static_cast<double> (weighted);
    }

    const auto w = energyWritePos;
    const double leaving = energyRing[w];
    energyRing[w] = energy;
    shortTermSum = shortTermSum + (energy - leaving);
    // Read after the store, so a zero-length momentary window removes the new energy itself.
    momentarySum = (momentarySum + energy) - energyRing[(w + shortTermLength - momentaryLength) % shortTermLength];
    energyWritePos = (w + 1) % shortTermLength;

    if (energyCount < shortTermLength)
        ++energyCount;
}

float ScopeProcessor::momentaryReading() const noexcept
{
    return loudness::lufsFromEnergy (momentarySum, juce::jmin (momentaryLength, energyCount));
}

float ScopeProcessor::shortTermReading() const noexcept
{
    return loudness::lufsFromEnergy (shortTermSum, energyCount);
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

bool ScopeProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    // A missing or disabled bus reads as the empty set, which neither rule accepts.
    const auto output = layouts.getMainOutputChannelSet();
    if (output != juce::AudioChannelSet::mono() && output != juce::AudioChannelSet::stereo())
        return false;

    return layouts.getMainInputChannelSet() == output;
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new ScopeProcessor();
}
