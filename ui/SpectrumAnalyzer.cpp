#include "SpectrumAnalyzer.h"

#include "Theme.h"

#include <cmath>

namespace kiv::ui
{
std::array<float, spectrumFftSize> makeSpectrumWindow()
{
    std::array<float, spectrumFftSize> table;
    juce::dsp::WindowingFunction<float>::fillWindowingTables (table.data(), table.size(), juce::dsp::WindowingFunction<float>::hann, true);
    return table;
}

void copyNewestFrame (const AnalysisRingBlock& ring, std::uint32_t writePos, float* frame) noexcept
{
    const std::uint32_t oldest = writePos - static_cast<std::uint32_t> (spectrumFftSize);
    for (std::uint32_t j = 0; j < static_cast<std::uint32_t> (spectrumFftSize); ++j)
        frame[j] = ring.analysisRing[(oldest + j) & AnalysisRingBlock::slotMask].load (std::memory_order_relaxed);
}

float spectrumTarget (float magnitude) noexcept
{
    constexpr float magnitudeScale = 1.0f / spectrumFftSize;
    constexpr float floorDb = -100.0f; // keeps the logarithm finite
    constexpr float bottomDb = -90.0f; // level 0
    constexpr float spanDb = 90.0f;    // level 1 at 0 dB

    const float m = magnitude * magnitudeScale;
    const float db = m > 0.0f ? juce::jmax (20.0f * std::log10 (m), floorDb) : floorDb;
    return juce::jlimit (0.0f, 1.0f, (db - bottomDb) / spanDb);
}

float spectrumStep (float level, float target) noexcept
{
    constexpr float smoothingPerTick = 0.35f;
    return level + (target - level) * smoothingPerTick;
}

float spectrumBinPosition (int bin, float sampleRate) noexcept
{
    constexpr float lowestHz = 20.0f;
    constexpr float log10LowestHz = 1.30103f; // log10 20: 20 Hz maps to 0
    constexpr float decades = 3.0f;           // 20 Hz to 20 kHz

    const float frequency = static_cast<float> (bin) * sampleRate / static_cast<float> (spectrumFftSize);
    return juce::jlimit (0.0f, 1.0f, (std::log10 (juce::jmax (frequency, lowestHz)) - log10LowestHz) / decades);
}

SpectrumAnalyzer::SpectrumAnalyzer (const AnalysisRingBlock& source)
    : ringSource (&source)
    , window (makeSpectrumWindow())
{
    constexpr int pollMs = 33;
    startTimer (pollMs);
}

SpectrumAnalyzer::~SpectrumAnalyzer()
{
    stopTimer();
}

void SpectrumAnalyzer::timerCallback()
{
    const auto writePos = ringSource->analysisWritePos.load (std::memory_order_acquire);
    frameRate = static_cast<float> (ringSource->sampleRate.load (std::memory_order_relaxed));
    copyNewestFrame (*ringSource, writePos, fftData.data());
    juce::FloatVectorOperations::multiply (fftData.data(), window.data(), spectrumFftSize);
    fft.performFrequencyOnlyForwardTransform (fftData.data(), false);

    for (size_t k = 0; k < levels.size(); ++k)
        levels[k] = spectrumStep (levels[k], spectrumTarget (fftData[k]));

    repaint();
}

void SpectrumAnalyzer::paint (juce::Graphics& g)
{
    constexpr float gridAlpha = 0.6f, gridInset = 6.0f;
    constexpr float plotInset = 8.0f, lineThickness = 1.5f;
    constexpr float fillTopAlpha = 0.35f, fillBottomAlpha = 0.05f;
    constexpr int captionInsetX = 10, captionInsetY = 6;

    const auto& theme = mutableTheme();
    const auto w = static_cast<float> (getWidth());
    const auto h = static_cast<float> (getHeight());

    g.setColour (theme.panel);
    g.fillRoundedRectangle (0.0f, 0.0f, w, h, theme.cornerRadius);

    g.setColour (theme.track.withAlpha (gridAlpha));
    if (w - gridInset > gridInset)
        for (int i = 1; i <= 3; ++i)
            g.fillRect (gridInset, static_cast<float> (static_cast<int> (h * static_cast<float> (i) / 4.0f)), w - 2.0f * gridInset, 1.0f);

    const float plotWidth = w - 2.0f * plotInset;
    const float plotHeight = h - 2.0f * plotInset;
    const float plotBottom = h - plotInset;

    juce::Path curve;
    for (int k = 1; k < spectrumDisplayBins; ++k)
    {
        const float x = plotInset + spectrumBinPosition (k, frameRate) * plotWidth;
        const float y = plotBottom - levels[static_cast<size_t> (k)] * plotHeight;
        if (k == 1)
            curve.startNewSubPath (x, y);
        else
            curve.lineTo (x, y);
    }

    juce::Path fill (curve);
    fill.lineTo (w - plotInset, plotBottom);
    fill.lineTo (plotInset, plotBottom);
    fill.closeSubPath();
    g.setGradientFill (juce::ColourGradient (theme.accent.withAlpha (fillTopAlpha), 0.0f, plotInset, theme.accentDeep.withAlpha (fillBottomAlpha), 0.0f, plotBottom, false));
    g.fillPath (fill);

    g.setColour (theme.accentBright);
    g.strokePath (curve, juce::PathStrokeType (lineThickness, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));

    g.setColour (theme.textFaint);
    g.setFont (monoFont (theme.labelSize, true));
    g.drawText ("SPECTRUM", getLocalBounds().reduced (captionInsetX, captionInsetY).toFloat(), juce::Justification::topLeft, true);
}
} // namespace kiv::ui
