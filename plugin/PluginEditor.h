#pragma once

#include "ui/KivLookAndFeel.h"
#include "ui/MeterComponent.h"
#include "ui/SpectrumAnalyzer.h"

#include <juce_audio_processors/juce_audio_processors.h>

class ScopeProcessor;

/** Where the editor's children and panels go for the given bounds (760 x 470 in practice). */
struct ScopeEditorLayout
{
    juce::Rectangle<int> spectrum, meterL, meterR, loudnessArea, correlationArea;
};

ScopeEditorLayout scopeEditorLayout (juce::Rectangle<int> bounds) noexcept;

/** True for a loudness reading the readouts show as "-inf": -99 LUFS and below, which takes
    in the processor's loudness::silentLufs (nothing to measure). */
bool loudnessReadsAsSilence (float lufs) noexcept;

/** A loudness reading as the readouts show it: "-inf" where it reads as silence, else the
    value with one decimal, no unit, no plus sign. */
juce::String loudnessReadoutText (float lufs);

/** The part of the correlation bar to fill: from the bar's centre towards -1 (left) or +1
    (right), by |correlation| of half the bar. The correlation is clamped to [-1, 1]. */
juce::Rectangle<float> correlationFill (juce::Rectangle<float> bar, float correlation) noexcept;

/** The two readout boxes of the loudness panel: momentary on the left, short-term on the right. */
struct LoudnessPanelLayout
{
    juce::Rectangle<int> momentary, shortTerm;
};

LoudnessPanelLayout loudnessPanelLayout (juce::Rectangle<int> loudnessArea) noexcept;

/** Where the correlation panel draws its caption, its bar (below the caption, 8 px clear of
    it and of the scale marks) and its "-1" and "+1" marks in the bottom corners. */
struct CorrelationPanelLayout
{
    juce::Rectangle<int> labelRow;
    juce::Rectangle<float> bar;
    juce::Rectangle<int> minusMark, plusMark;
};

CorrelationPanelLayout correlationPanelLayout (juce::Rectangle<int> correlationArea) noexcept;

/** The analyser's window: a fixed 760 x 470 view with the title, the spectrum, the L and R
    meters, the momentary and short-term loudness readouts and the correlation bar. It only
    reads what the processor publishes and writes nothing back. */
class ScopeEditor final : public juce::AudioProcessorEditor
    , private juce::Timer
{
public:
    static constexpr int windowWidth = 760; // fixed: the host cannot resize the view
    static constexpr int windowHeight = 470;
    static constexpr int repaintMs = 50; // the editor's own timer; offline hosts tick it on their clock

    explicit ScopeEditor (ScopeProcessor& processor);
    ~ScopeEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    const kiv::ui::SpectrumAnalyzer& getSpectrum() const noexcept { return spectrum; }
    const kiv::ui::MeterComponent& getMeter (int channel) const noexcept { return channel == 0 ? meterL : meterR; }

private:
    void timerCallback() override;

    ScopeProcessor& processorRef;
    kiv::ui::KivLookAndFeel lookAndFeel; // declared before the widgets, so destroyed after them
    kiv::ui::SpectrumAnalyzer spectrum;
    kiv::ui::MeterComponent meterL;
    kiv::ui::MeterComponent meterR;
    juce::Rectangle<int> loudnessArea;    // written by resized, read by paint
    juce::Rectangle<int> correlationArea; // written by resized, read by paint

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ScopeEditor)
};
