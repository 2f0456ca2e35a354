#pragma once

#include <juce_core/juce_core.h>

#include <limits>

/** What counts as an event: where a delivery target sets a limit, the events follow it. */
struct EventLimits
{
    static constexpr double defaultSilenceThresholdDbfs = -70.0;
    static constexpr double defaultMinSilenceSeconds = 2.0;

    double silenceThresholdDbfs = defaultSilenceThresholdDbfs; // every channel below it is silence
    double minSilenceSeconds = defaultMinSilenceSeconds;       // shorter silences inside a programme are pauses
    // True peaks above this are overs; above loudCeilingDbtp where the integrated loudness is
    // above loudAboveLufs (a platform that asks louder masters for more headroom).
    double truePeakCeilingDbtp = 0.0;
    double loudCeilingDbtp = 0.0;
    double loudAboveLufs = std::numeric_limits<double>::infinity();
    double maxShortTermLufs = std::numeric_limits<double>::infinity(); // none: infinity
    // The samples that are at full scale: the extreme codes of the format the audio came in.
    // An integer format's largest positive code is one step below 1.0 (32767 / 32768 in
    // 16 bits) and its most negative exactly -1.0; floating point reaches full scale at 1.0.
    float positiveFullScale = 1.0f;
    float negativeFullScale = -1.0f;

    /** A sample at or beyond either extreme: clipped. */
    bool isAtFullScale (float sample) const noexcept { return sample >= positiveFullScale || sample <= negativeFullScale; }

    /** The ceiling that holds for a programme of that integrated loudness. */
    double ceilingFor (double integratedLufs) const noexcept { return integratedLufs > loudAboveLufs ? loudCeilingDbtp : truePeakCeilingDbtp; }

    /** The lowest ceiling any loudness can give, which decides what is kept while measuring. */
    double lowestCeiling() const noexcept { return juce::jmin (truePeakCeilingDbtp, loudCeilingDbtp); }
};
