/*
 * Turns counted samples into UTC times for a feed's tenths. Two values carry it: position, the
 * unrounded start of the next tenth, and pending, the samples that arrived after it. After
 * start(), arrive() anchors position and adds to pending, and stampTenth() then takes whole tenths
 * out of pending. For live audio, arrive() also updates wallOffset, which holdMs() and logNow()
 * use, and the slew, which changes the length of a sample; a replay touches neither.
 */
#include "FeedTimeline.h"

#include <chrono>
#include <cmath>
#include <utility>

FeedTimeline::Clocks FeedTimeline::read()
{
    using namespace std::chrono;
    return { duration_cast<milliseconds> (system_clock::now().time_since_epoch()).count(), duration_cast<milliseconds> (steady_clock::now().time_since_epoch()).count() };
}

FeedTimeline::FeedTimeline (std::optional<juce::int64> audioClockStartMs)
    : audioClockStart (audioClockStartMs)
{
}

void FeedTimeline::start (double sampleRate, int samplesPerTenth, juce::int64 notBeforeMs, juce::int64 confirmMs, const juce::String& startReason)
{
    // A restart may not reach back over stamped tenths: with position at 5,000.4 and notBeforeMs
    // at 4,000, the bound becomes 5,000.
    if (anchored)
        notBeforeMs = juce::jmax (notBeforeMs, static_cast<juce::int64> (std::llround (position)));
    rate = sampleRate;
    tenthLength = samplesPerTenth;
    notBefore = notBeforeMs;
    confirm = confirmMs;
    startGapReason = startReason;
    anchored = false;
    pending = 0;
    stallSeenAt.reset();
    steppedForward = false;
}

void FeedTimeline::followWallClock (Clocks now)
{
    const auto measured = static_cast<double> (now.wallMs - now.steadyMs);
    if (! lastSteady.has_value())
    {
        wallOffset = measured;
        lastSteady = now.steadyMs;
        return;
    }
    const auto elapsed = static_cast<double> (juce::jmax<juce::int64> (0, now.steadyMs - *lastSteady));
    lastSteady = now.steadyMs;
    if (measured > wallOffset + clockStepMs)
    {
        // Before the anchor there is no audio to fall behind, so the jump is just adopted;
        // afterwards arrive() may turn the flag into a gap.
        steppedForward = anchored;
        wallOffset = measured;
    }
    else if (measured >= wallOffset - clockStepMs)
        wallOffset = measured; // a small step back is waited out by holdMs, never written twice
    else
    {
        if (note.isEmpty() && wallOffset - measured > clockStepMs + elapsed * maxSlew)
            note = "the wall clock was set back by " + juce::String ((wallOffset - measured) / 1000.0, 1)
                   + " s: the log keeps its own time, ahead of the wall clock, and closes the difference at 0.1 % (36 s an hour)";
        // The offset falls by at most 1 ms per second of steady time. After a set-back of 10 s,
        // some 9,000 s bring the difference down to 1 s, and the branch above then takes the rest
        // at once.
        wallOffset = juce::jmax (measured, wallOffset - elapsed * maxSlew);
    }
}

void FeedTimeline::followLead (Clocks now, double lead)
{
    if (now.steadyMs - bucketStart >= bucketMs)
    {
        lastBucketHighest = bucketHighest;
        bucketHighest.reset();
        bucketStart = now.steadyMs;
    }
    bucketHighest = juce::jmax (bucketHighest.value_or (lead), lead);
    // Late delivery lowers the lead, so the highest of two buckets hides jitter and leaves the
    // drift of the clocks; without an earlier bucket this one stands alone.
    const auto estimate = juce::jmax (*bucketHighest, lastBucketHighest.value_or (*bucketHighest));
    // A lead of 30 ms gives a slew of -0.0005, so a tenth advances position by 99.95 ms; from 60
    // ms the limit holds.
    currentSlew = juce::jlimit (-maxSlew, maxSlew, -estimate / slewTimeMs);
}

std::optional<FeedTimeline::Gap> FeedTimeline::arrive (Clocks now, juce::int64 frames, bool drained)
{
    if (audioClockStart.has_value())
    {
        // The audio's clock counts the tenths measured, whatever restarts came between them.
        std::optional<Gap> gap;
        if (! anchored)
        {
            const auto startMs = stampedTenths > 0 ? std::llround (position) : *audioClockStart;
            position = static_cast<double> (startMs);
            if (notBefore >= 0 && startMs >= notBefore)
                gap = Gap { notBefore, startMs, startGapReason };
        }
        anchored = true;
        pending += frames;
        return gap;
    }
    followWallClock (now);
    auto ref = reference (now);
    if (! anchored)
    {
        anchored = true;
        // The frames ended at ref, so 4,800 of them at 48 kHz with ref 10,000 start at 9,900 when
        // the slew is 0. If notBefore is 12,000, ahead is 2,100, and raising wallOffset by it
        // makes the lead start at 0.
        auto startMs = ref - static_cast<double> (frames) * msPerSample();
        std::optional<Gap> gap;
        if (notBefore >= 0 && startMs < static_cast<double> (notBefore))
        {
            // The log so far ends after now: this run follows it, and the timeline takes the
            // wall clock for that far ahead until it has slewed back to it.
            const auto ahead = static_cast<double> (notBefore) - startMs;
            if (ahead > clockStepMs)
                note = "the log already runs to " + juce::String (notBefore) + " ms, " + juce::String (ahead / 1000.0, 1)
                       + " s after the wall clock: this run's rows follow it, and close the difference at 0.1 % (36 s an hour)";
            wallOffset += ahead;
            startMs = static_cast<double> (notBefore);
        }
        if (notBefore >= 0)
            gap = Gap { notBefore, std::llround (startMs), startGapReason };
        position = startMs;
        pending = frames;
        lastLead = 0.0;
        return gap;
    }

    pending += frames;
    if (stallSeenAt.has_value())
        framesSinceStall += frames;
    auto lead = position + static_cast<double> (pending) * msPerSample() - ref;
    std::optional<Gap> gap;
    if (lead >= -static_cast<double> (lostAfterMs))
    {
        // Audio within 1.5 s cancels a suspected stall, and a smaller forward step too, which the
        // slew then takes out without a gap.
        stallSeenAt.reset();
        steppedForward = false;
    }
    else if (drained && frames > 0)
    {
        bool lost = steppedForward;
        if (! lost && ! stallSeenAt.has_value())
        {
            stallSeenAt = now.steadyMs;
            framesSinceStall = 0;
        }
        if (! lost)
        {
            const auto elapsed = static_cast<double> (now.steadyMs - *stallSeenAt);
            const auto cameMs = static_cast<double> (framesSinceStall) * 1000.0 / rate;
            // Audio still coming faster than real time is a burst catching up: not yet a loss.
            constexpr double fasterThanRealTime = 1.1;
            // With confirm at 0 the first sighting is a loss, as elapsed and cameMs are both 0.
            // With 1,000, 1,200 ms of audio in 1,000 ms opens a new window, while 1,050 ms
            // confirms the loss.
            if (elapsed >= static_cast<double> (confirm))
            {
                if (cameMs > elapsed * fasterThanRealTime)
                {
                    stallSeenAt = now.steadyMs;
                    framesSinceStall = 0;
                }
                else
                    lost = true;
            }
        }
        if (lost)
        {
            // What came before these frames keeps its times; these end now, and what lies
            // between was lost. The part-measured tenth goes with it.
            const auto fromMs = std::llround (position);
            // As lead was below -1,500, the new start lies over 1.5 s after the end of the earlier
            // samples, so the gap's length cannot be negative.
            position = ref - static_cast<double> (frames) * msPerSample();
            pending = frames;
            gap = Gap { fromMs, std::llround (position), steppedForward ? clockForwardReason : stalledReason };
            stallSeenAt.reset();
            steppedForward = false;
            lead = 0.0;
        }
    }
    // Audio still waiting in the input, or an undecided stall, would make the lead look too low
    // and mislead the slew.
    if (drained && frames > 0 && ! stallSeenAt.has_value())
        followLead (now, lead);
    lastLead = lead;
    return gap;
}

FeedTimeline::Gap FeedTimeline::lose (juce::int64 frames)
{
    const auto fromMs = std::llround (position);
    // The part-measured samples fall inside the gap: 1,200 pending and 4,800 lost at 48 kHz span
    // 125 ms at slew 0.
    position += static_cast<double> (pending + frames) * msPerSample();
    pending = 0;
    return { fromMs, std::llround (position), overrunReason };
}

juce::int64 FeedTimeline::stampTenth()
{
    jassert (pending >= tenthLength);
    const auto startMs = std::llround (position);
    // Multiplying the count keeps rounding errors from adding up over a long replay.
    if (audioClockStart.has_value())
        position = static_cast<double> (*audioClockStart) + static_cast<double> (++stampedTenths) * static_cast<double> (tenthLength) * 1000.0 / rate;
    else
        position += static_cast<double> (tenthLength) * msPerSample();
    pending -= tenthLength;
    return startMs;
}

juce::int64 FeedTimeline::holdMs (Clocks now) const
{
    if (audioClockStart.has_value() || ! anchored)
        return 0;
    const auto lead = arrivedUntilExactly() - reference (now);
    // Rounded up so that the wait is not a fraction short: 0.2 ms gives 1.
    return lead > 0.0 ? static_cast<juce::int64> (std::ceil (lead)) : 0;
}

double FeedTimeline::arrivedUntilExactly() const noexcept
{
    return position + static_cast<double> (pending) * msPerSample();
}

juce::int64 FeedTimeline::arrivedUntil() const
{
    return anchored ? std::llround (arrivedUntilExactly()) : notBefore;
}

juce::int64 FeedTimeline::logNow (Clocks now) const
{
    if (audioClockStart.has_value())
        return anchored ? std::llround (position) : *audioClockStart;
    // Until the first live arrival there is no wallOffset to apply, so the raw reading serves.
    const auto wall = lastSteady.has_value() ? std::llround (reference (now)) : now.wallMs;
    return juce::jmax (wall, anchored ? std::llround (position) : notBefore);
}

juce::String FeedTimeline::takeNote()
{
    return std::exchange (note, {});
}
