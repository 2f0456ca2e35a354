#include "MeterComponent.h"

#include "Theme.h"

#include <cmath>

namespace kiv::ui
{
float meterTarget (float peak) noexcept
{
    constexpr float floorDb = -60.0f; // bottom of the scale
    constexpr float spanDb = 60.0f;

    float t = 0.0f;
    if (peak > 0.0f)
        t = (juce::jmax (20.0f * std::log10 (peak), floorDb) - floorDb) / spanDb;
    return juce::jlimit (0.0f, 1.0f, t);
}

float meterStep (float level, float target) noexcept
{
    constexpr float fallPerTick = 0.2f; // fraction of the distance covered per tick
    if (level < target)
        return target;
    return level + (target - level) * fallPerTick;
}

bool meterIsWarning (float level) noexcept
{
    constexpr float warningLevel = 0.92f; // -4.8 dBFS on the 60 dB scale
    return level > warningLevel;
}

MeterLayout meterLayout (int width, int height, float level) noexcept
{
    constexpr int labelStripHeight = 15;
    constexpr float trackInset = 2.0f;

    const int strip = juce::jmin (labelStripHeight, height);
    const auto w = static_cast<float> (width);
    const auto trackWidth = juce::jmax (w - 2.0f * trackInset, 0.0f);
    const auto trackHeight = juce::jmax (static_cast<float> (height - strip) - 2.0f * trackInset, 0.0f);
    const auto bottom = trackInset + trackHeight;
    const auto top = bottom - level * trackHeight;

    return { { 0.0f, static_cast<float> (height - strip), w, static_cast<float> (strip) },
             { trackInset, trackInset, trackWidth, trackHeight },
             { trackInset, top, trackWidth, juce::jmax (0.0f, bottom - top) } };
}

MeterComponent::MeterComponent (const PeakPair& peakPair, int channelIndex, juce::String labelText)
    : peaks (&peakPair)
    , channel (channelIndex)
    , label (std::move (labelText))
{
    constexpr int pollMs = 33;
    startTimer (pollMs);
}

MeterComponent::~MeterComponent()
{
    stopTimer();
}

void MeterComponent::timerCallback()
{
    level = meterStep (level, meterTarget ((*peaks)[channel].load (std::memory_order_relaxed)));
    repaint();
}

void MeterComponent::paint (juce::Graphics& g)
{
    constexpr float cornerSize = 3.0f;

    const auto& theme = mutableTheme();
    const auto layout = meterLayout (getWidth(), getHeight(), level);

    g.setColour (theme.textFaint);
    g.setFont (monoFont (theme.labelSize, true));
    g.drawText (label, layout.labelStrip, juce::Justification::centred, true);

    g.setColour (theme.track);
    g.fillRoundedRectangle (layout.track, cornerSize);

    const auto channelColour = channel == 0 ? theme.secondary : theme.accent;
    g.setColour (meterIsWarning (level) ? theme.danger : channelColour);
    g.fillRoundedRectangle (layout.bar, cornerSize);
}
} // namespace kiv::ui
