#include "LiveClock.h"

LiveClock::Stamp LiveClock::next (juce::int64 nowMs, int later) noexcept
{
    Stamp stamp;
    const auto byWall = nowMs - tenthMs * (1 + later); // when it started, by the wall clock
    if (nextStart < 0)
        stamp.startMs = byWall;
    else if (broken)
        stamp.startMs = juce::jmax (byWall, nextStart); // the caller wrote the gap, with its reason
    else if (byWall - nextStart > tolerance)
    {
        // The time between the last tenth and this one had no audio.
        stamp.startMs = byWall;
        stamp.gapFrom = nextStart;
    }
    else
    {
        stamp.startMs = nextStart;
        stamp.aheadMs = juce::jmax<juce::int64> (0, nextStart - byWall);
    }
    broken = false;
    nextStart = stamp.startMs + tenthMs;
    return stamp;
}
