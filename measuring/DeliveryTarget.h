#pragma once

#include "ProgrammeLoudness.h"

#include <juce_core/juce_core.h>

#include <optional>

/** A delivery requirement that a programme is checked against: integrated loudness within
    a tolerance either side of a level, and a true-peak ceiling. A programme with samples that
    are no numbers (NaN, infinities) never passes: its figures leave those samples out. */
struct DeliveryTarget
{
    juce::String name;           // "EBU R128", or "custom"
    double integratedLufs = 0.0; // the loudness to meet
    double toleranceLu = 0.0;    // either side of it
    double maxTruePeakDbtp = 0.0;

    /** A programme against the target, criterion by criterion. */
    struct Verdict
    {
        bool loudnessMet = false;
        bool truePeakMet = false;
        bool everySampleMeasured = false;   // no sample was NaN or infinite
        double gainDb = 0.0;                // that brings the integrated loudness onto the level
        double truePeakAfterGainDbtp = 0.0; // where the true peak would then be
        bool passes() const noexcept { return loudnessMet && truePeakMet && everySampleMeasured; }
    };

    /** Silence has no integrated loudness: it misses the loudness criterion, and no gain helps. */
    Verdict judge (const ProgrammeFigures& figures) const;

    /** "EBU R128: -23.0 LUFS ±0.5 LU, true peak at most -1.0 dBTP". */
    juce::String describe() const;

    /** A preset (ebu-r128, atsc-a85, streaming, podcast) or "LUFS,TOLERANCE,DBTP" such as
        "-18,1,-1"; nothing when the text is neither. */
    static std::optional<DeliveryTarget> parse (const juce::String& text);

    /** The presets, one line each, for --help. */
    static juce::String presetList();
};
