#pragma once

#include <juce_core/juce_core.h>

#include <optional>

/** The times of a live feed's tenths: the wall clock's when the audio started, then the audio's
    own clock, tenth after tenth, for as long as the two agree. When the audio falls behind the
    wall clock by more than a tolerance (the feed stalled, or its clock runs slow), the time it
    lost is a gap and the next tenth is stamped by the wall clock again; time is never
    stretched. Audio that comes faster than real time is not live: it keeps its own clock, and
    the caller is told how far ahead it runs. */
class LiveClock
{
public:
    /** The audio may lag this far behind the wall clock before the time lost is a gap: a
        network stream's buffering and a pipe's delay stay within it. */
    static constexpr juce::int64 defaultToleranceMs = 1500;

    explicit LiveClock (juce::int64 toleranceMs = defaultToleranceMs)
        : tolerance (toleranceMs)
    {
    }

    struct Stamp
    {
        juce::int64 startMs = 0;            // the tenth's start
        std::optional<juce::int64> gapFrom; // a gap from then up to startMs, before this tenth
        juce::int64 aheadMs = 0;            // how far the audio runs ahead of the wall clock, if it does
    };

    /** The stamp of a tenth that came in whole by wall time nowMs, with `later` tenths after it
        in the same read (which all ended by then, so this one ended that much earlier). */
    Stamp next (juce::int64 nowMs, int later = 0) noexcept;

    /** The input says the audio broke off (a new stream, a lost server), and the caller has
        written the gap with its reason: the next tenth is stamped by the wall clock again. */
    void restart() noexcept { broken = true; }

private:
    static constexpr juce::int64 tenthMs = 100;
    const juce::int64 tolerance;
    juce::int64 nextStart = -1; // by the audio's clock; -1 before the first tenth
    bool broken = false;
};
