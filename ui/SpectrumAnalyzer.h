#pragma once

#include "handoff/AnalysisRingBlock.h"

#include <juce_dsp/juce_dsp.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

namespace kiv::ui
{
constexpr int spectrumFftOrder = 11;
constexpr int spectrumFftSize = 1 << spectrumFftOrder; // samples per frame, points of the FFT
constexpr int spectrumDisplayBins = spectrumFftSize / 2;

/** The symmetric Hann window (denominator size - 1) scaled so that its entries sum to the
    frame size: the framework's Hann table with its default normalisation. */
std::array<float, spectrumFftSize> makeSpectrumWindow();

/** Copies the frame that ends just before writePos, oldest first: the newest samples of the
    ring, read by the low 12 bits of the counter so that any counter value, also one that has
    wrapped past 2^32, gives the samples in order. */
void copyNewestFrame (const AnalysisRingBlock& ring, std::uint32_t writePos, float* frame) noexcept;

/** The display target of an unscaled FFT magnitude: 0 at -90 dB and below, 1 at 0 dB and
    above, after scaling by 1/2048 (a full-scale sine on a bin centre reads about -6 dB). */
float spectrumTarget (float magnitude) noexcept;

/** One tick of a bin's smoothing, once per poll of the widget's timer: 35 % of the remaining
    distance, up or down. */
float spectrumStep (float level, float target) noexcept;

/** The normalised horizontal position (0 at 20 Hz, 1 at 20 kHz, clamped) of a bin of a frame
    sampled at sampleRate. */
float spectrumBinPosition (int bin, float sampleRate) noexcept;

/** The live magnitude spectrum of the analysis ring, as a filled curve over a logarithmic
    axis from 20 Hz to 20 kHz. Analyses the newest frame on each tick of its own timer. */
class SpectrumAnalyzer : public juce::Component
    , public juce::Timer
{
public:
    /** Reads the processor's ring; the processor outlives the widget. */
    explicit SpectrumAnalyzer (const AnalysisRingBlock& source);
    ~SpectrumAnalyzer() override;

    /** Draws the levels; never reads the ring. */
    void paint (juce::Graphics& g) override;

    const std::array<float, spectrumDisplayBins>& getLevels() const noexcept { return levels; }

private:
    /** Copies, windows and transforms the newest frame, moves every level and repaints. Hosts
        on their own clock advance it with kiv::ui::tick. */
    void timerCallback() override;

    const AnalysisRingBlock* ringSource;
    juce::dsp::FFT fft { spectrumFftOrder };
    std::array<float, spectrumFftSize> window;
    std::array<float, 2 * spectrumFftSize> fftData {}; // windowed frame, then magnitudes
    std::array<float, spectrumDisplayBins> levels {};  // smoothed display levels in [0, 1]
    float frameRate = 48000.0f;                        // sample rate of the frames behind levels, in Hz

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SpectrumAnalyzer)
};
} // namespace kiv::ui
