#include "PluginEditor.h"

#include "PluginProcessor.h"
#include "ui/Theme.h"

ScopeEditorLayout scopeEditorLayout (juce::Rectangle<int> bounds) noexcept
{
    constexpr int margin = 18;
    constexpr int headerHeight = 56, headerGap = 6;
    constexpr int meterColumnWidth = 70, meterColumnInset = 4, meterInset = 3, meterGap = 8;
    constexpr int spectrumHeight = 230, rowGap = 12, panelGap = 10;

    ScopeEditorLayout layout;
    auto area = bounds.reduced (margin);
    area.removeFromTop (headerHeight);
    area.removeFromTop (headerGap);

    auto meters = area.removeFromRight (meterColumnWidth).reduced (meterColumnInset);
    layout.meterL = meters.removeFromLeft (meters.getWidth() / 2).reduced (meterInset);
    layout.meterR = meters.reduced (meterInset);
    area.removeFromRight (meterGap);

    layout.spectrum = area.removeFromTop (spectrumHeight);
    area.removeFromTop (rowGap);
    layout.loudnessArea = area.removeFromLeft (area.getWidth() / 2);
    area.removeFromLeft (panelGap);
    layout.correlationArea = area;
    return layout;
}

bool loudnessReadsAsSilence (float lufs) noexcept
{
    constexpr float silentAtOrBelow = -99.0f;
    return lufs <= silentAtOrBelow;
}

juce::String loudnessReadoutText (float lufs)
{
    return loudnessReadsAsSilence (lufs) ? juce::String ("-inf") : juce::String (lufs, 1);
}

juce::Rectangle<float> correlationFill (juce::Rectangle<float> bar, float correlation) noexcept
{
    const float c = juce::jlimit (-1.0f, 1.0f, correlation);
    const float half = bar.getWidth() * 0.5f;
    const float centre = bar.getX() + half;
    const float left = c >= 0.0f ? centre : centre + c * half;
    return { left, bar.getY(), std::abs (c) * half, bar.getHeight() };
}

LoudnessPanelLayout loudnessPanelLayout (juce::Rectangle<int> loudnessArea) noexcept
{
    constexpr int panelInset = 10;

    auto inner = loudnessArea.reduced (panelInset);
    const auto momentary = inner.removeFromLeft (inner.getWidth() / 2);
    return { momentary, inner };
}

CorrelationPanelLayout correlationPanelLayout (juce::Rectangle<int> correlationArea) noexcept
{
    constexpr int panelInset = 12;
    constexpr int labelRowHeight = 16;
    constexpr int barClearance = 8; // below the caption, above the marks
    constexpr int markRowFromBottom = 16, markWidth = 30, markHeight = 14;

    CorrelationPanelLayout layout;
    auto inner = correlationArea.reduced (panelInset);
    layout.labelRow = inner.removeFromTop (labelRowHeight);
    layout.bar = inner.toFloat().withTrimmedTop (barClearance).withTrimmedBottom (barClearance);

    const int marksY = correlationArea.getBottom() - markRowFromBottom;
    layout.minusMark = { correlationArea.getX() + panelInset, marksY, markWidth, markHeight };
    layout.plusMark = { correlationArea.getRight() - panelInset - markWidth, marksY, markWidth, markHeight };
    return layout;
}

ScopeEditor::ScopeEditor (ScopeProcessor& p)
    : AudioProcessorEditor (p)
    , processorRef (p)
    , spectrum (p.analysis)
    , meterL (p.peaks, 0, "L")
    , meterR (p.peaks, 1, "R")
{
    setLookAndFeel (&lookAndFeel);
    addAndMakeVisible (spectrum);
    addAndMakeVisible (meterL);
    addAndMakeVisible (meterR);
    startTimer (repaintMs);
    setSize (windowWidth, windowHeight);
}

ScopeEditor::~ScopeEditor()
{
    stopTimer();
    setLookAndFeel (nullptr);
}

void ScopeEditor::timerCallback()
{
    repaint();
}

void ScopeEditor::resized()
{
    const auto layout = scopeEditorLayout (getLocalBounds());
    spectrum.setBounds (layout.spectrum);
    meterL.setBounds (layout.meterL);
    meterR.setBounds (layout.meterR);
    loudnessArea = layout.loudnessArea;
    correlationArea = layout.correlationArea;
}

void ScopeEditor::paint (juce::Graphics& g)
{
    constexpr float readoutValueHeight = 20.0f; // fixed, not a theme metric
    constexpr int readoutLabelRow = 16;
    constexpr float barCornerSize = 4.0f;

    const auto& theme = kiv::ui::mutableTheme();

    g.fillAll (theme.background);

    // Header, at fixed coordinates.
    g.setColour (theme.accent);
    g.setFont (kiv::ui::monoFont (theme.labelSize + 1.0f, true));
    g.drawText ("KIV", juce::Rectangle<float> (20.0f, 16.0f, 60.0f, 14.0f), juce::Justification::left, true);
    g.setColour (theme.text);
    g.setFont (kiv::ui::sansFont (theme.titleSize, true));
    g.drawText ("ZURUR", juce::Rectangle<float> (20.0f, 28.0f, 360.0f, 30.0f), juce::Justification::left, true);
    g.setColour (theme.textFaint);
    g.setFont (kiv::ui::sansFont (theme.labelSize + 1.0f, false));
    g.drawText ("Spectrum - LUFS - correlation", juce::Rectangle<float> (20.0f, 58.0f, 360.0f, 16.0f), juce::Justification::left, true);

    const auto drawReadout = [&] (juce::Rectangle<int> box, const juce::String& label, float value, juce::Colour colour) {
        g.setColour (theme.textFaint);
        g.setFont (kiv::ui::monoFont (theme.labelSize, true));
        g.drawText (label, box.removeFromTop (juce::jmin (readoutLabelRow, box.getHeight())).toFloat(), juce::Justification::centred, true);
        g.setColour (colour);
        g.setFont (kiv::ui::monoFont (readoutValueHeight, true));
        g.drawText (loudnessReadoutText (value), box.toFloat(), juce::Justification::centred, true);
    };

    // Loudness panel.
    g.setColour (theme.panel);
    g.fillRoundedRectangle (loudnessArea.toFloat(), theme.cornerRadius);
    const auto readouts = loudnessPanelLayout (loudnessArea);
    drawReadout (readouts.momentary, "MOMENTARY LUFS", processorRef.momentaryLufs.load(), theme.secondaryBright);
    drawReadout (readouts.shortTerm, "SHORT-TERM LUFS", processorRef.shortTermLufs.load(), theme.secondary);

    // Correlation panel.
    g.setColour (theme.panel);
    g.fillRoundedRectangle (correlationArea.toFloat(), theme.cornerRadius);
    const auto panel = correlationPanelLayout (correlationArea);
    g.setColour (theme.textFaint);
    g.setFont (kiv::ui::monoFont (theme.labelSize, true));
    g.drawText ("CORRELATION", panel.labelRow.toFloat(), juce::Justification::centred, true);

    const auto& bar = panel.bar;
    const float c = juce::jlimit (-1.0f, 1.0f, processorRef.correlation.load());
    g.setColour (theme.track);
    g.fillRoundedRectangle (bar, barCornerSize);
    g.setColour (c < 0.0f ? theme.danger : theme.secondary);
    g.fillRoundedRectangle (correlationFill (bar, c), barCornerSize);

    g.setColour (theme.textFaint);
    if (bar.getHeight() > 0.0f)
        g.drawVerticalLine (static_cast<int> (bar.getCentreX()), bar.getY(), bar.getBottom());

    // Scale marks at the panel's bottom corners; the centre has none.
    g.setFont (kiv::ui::monoFont (theme.labelSize, false));
    g.drawText ("-1", panel.minusMark.toFloat(), juce::Justification::left, true);
    g.drawText ("+1", panel.plusMark.toFloat(), juce::Justification::right, true);
}
