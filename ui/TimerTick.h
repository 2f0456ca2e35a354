#pragma once

#include <juce_events/juce_events.h>

namespace kiv::ui
{
/** One tick of a widget's timer, as the message loop fires it when the interval has passed.
    For hosts that run the editor on a clock of their own (offline rendering, tests,
    benchmarks): the widgets keep timerCallback private, and their juce::Timer base, whose
    timerCallback is public, is the one way in. */
inline void tick (juce::Timer& timer)
{
    timer.timerCallback();
}
} // namespace kiv::ui
