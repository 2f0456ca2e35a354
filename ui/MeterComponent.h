#pragma once

#include "handoff/PeakPair.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace kiv::ui
{
/** Maps a linear block peak (1.0 = full scale) onto the meter's 0..1 scale, -60 to 0 dBFS.
    Peaks at or below -60 dBFS, zero, negative or NaN map to 0; 0 dBFS and above map to 1. */
float meterTarget (float peak) noexcept;

/** One tick of the ballistics, once per poll of the meter's timer: the level jumps up to a
    higher target at once and otherwise falls a fifth of the remaining distance. */
float meterStep (float level, float target) noexcept;

/** True while the level is strictly above the warning threshold 0.92 (-4.8 dBFS). */
bool meterIsWarning (float level) noexcept;

/** Where a meter of the given size draws its label strip, its track and its bar. */
struct MeterLayout
{
    juce::Rectangle<float> labelStrip;
    juce::Rectangle<float> track;
    juce::Rectangle<float> bar;
};

MeterLayout meterLayout (int width, int height, float level) noexcept;

/** A vertical peak meter for one channel: a rounded track with a bar rising from its
    bottom and the channel's letter underneath. Polls the processor on its own timer. */
class MeterComponent : public juce::Component
    , public juce::Timer
{
public:
    /** Reads peaks[channel]; the processor that owns the pair outlives the meter. */
    MeterComponent (const PeakPair& peaks, int channel, juce::String label);
    ~MeterComponent() override;

    void paint (juce::Graphics& g) override;

    float getLevel() const noexcept { return level; }

private:
    /** Reads the channel's peak, moves the level and repaints. Hosts on their own clock
        advance it with kiv::ui::tick. */
    void timerCallback() override;

    const PeakPair* peaks;
    int channel;
    juce::String label;
    float level = 0.0f; // displayed level in [0, 1], message thread only

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MeterComponent)
};
} // namespace kiv::ui
