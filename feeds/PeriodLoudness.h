#pragma once

#include "FeedMeter.h"
#include "GatedHistogram.h"
#include "RecentEnergies.h"

/** The integrated loudness (ITU-R BS.1770-4) and loudness range (EBU Tech 3342) of a period, an
    hour, a day or a programme, from its tenths of a second as they come, in memory that does
    not grow with the period's length. The blocks are formed as the reference library forms
    them over a programme that starts with the period: 400 ms gating blocks every 100 ms, and
    3 s short-term blocks for the range, the first ending 3 s in and then one a second. Across a
    gap (a restart, a lost input) the blocks go on as over the audio joined without it, so that
    a period with a restart in it has the figures of the audio that was there, as one run. */
class PeriodLoudness
{
public:
    PeriodLoudness() = default;

    /** The next tenth of a second. */
    void add (const Tenth& tenth) noexcept;

    /** Starts a new period. */
    void clear() noexcept;

    /** Tenths measured in the period. */
    juce::int64 tenths() const noexcept { return measured; }

    /** -infinity when no block is above the gates (silence, or less than 400 ms). */
    double integratedLufs() const noexcept;

    /** 0 when there is no short-term block above the gates, as the reference library gives. */
    double loudnessRangeLu() const noexcept;

    /** The loudest momentary (400 ms) and short-term (3 s) windows of the period, read every
        10 ms as the programme figures read theirs; -infinity before the first full window. */
    double maxMomentaryLufs() const noexcept { return energy::toLufs (maxMomentary); }
    double maxShortTermLufs() const noexcept { return energy::toLufs (maxShortTerm); }

    /** Into a checkpoint, and back: false when what is read is not a period's figures. */
    void save (checkpoint::Writer& out) const;
    bool load (checkpoint::Reader& in);

private:
    RecentEnergies tenthEnergies { 30 }; // for the blocks
    RecentEnergies stepEnergies { 300 }; // for the loudest windows
    GatedHistogram blocks;               // 400 ms
    GatedHistogram shortTerms;           // 3 s, one a second
    juce::int64 measured = 0;
    double maxMomentary = 0.0, maxShortTerm = 0.0; // energies

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PeriodLoudness)
};
