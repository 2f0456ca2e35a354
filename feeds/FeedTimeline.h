#pragma once

#include <juce_core/juce_core.h>

#include <optional>

/** The times of a feed's tenths of a second, counted in its samples.

    A replay is stamped by the audio's own clock from the time it was played. A live feed is
    anchored to the wall clock when its audio first arrives, then counted in samples, and
    slewed toward the wall clock by at most `maxSlew`, so that a source whose clock runs a few
    ppm fast or slow keeps to the wall clock without a step. What the wall clock decides, it
    decides from the steady clock's view of it, so that a wall clock set back by NTP or a person
    never makes the log write a second twice:
    - Audio that comes late or in a burst (a stalled reader catching up, a server's buffer) is
      late audio: it keeps the times its samples count, and the caller reads no further ahead
      than the wall clock (holdMs), so that no tenth is stamped more than `aheadMarginMs` ahead.
    - Audio that was lost on the way is a gap of its length where it was lost: an overrun the
      input counted (lose), or a stall the audio never made up for (arrive).
    - A wall clock set forward is followed at once, with a gap; one set back by more than
      `clockStepMs` is met by slewing, and the log runs ahead of it until then (notes say so).
    Pure: the caller gives every clock reading, so that tests run months in milliseconds. */
class FeedTimeline
{
public:
    /** How fast the timeline may run against the audio's samples to follow the wall clock:
        0.1 %, 3 ms over a 3 s window and a tenth of a step over a 400 ms one, twenty times the
        +-50 ppm a sound card's or a network source's clock may be off. */
    static constexpr double maxSlew = 1.0e-3;

    /** A difference from the wall clock is taken out over about this long, up to maxSlew. */
    static constexpr double slewTimeMs = 60'000.0;

    /** No tenth is stamped further ahead of the wall clock than this (one read of the input). */
    static constexpr juce::int64 aheadMarginMs = 250;

    /** Audio further behind the wall clock than this, once it comes at the pace of real time
        again, lost what it lacks: a network stream's and a pipe's buffering stay within it. */
    static constexpr juce::int64 lostAfterMs = 1500;

    /** A wall clock that moves against the steady one by more than this at once was set. */
    static constexpr juce::int64 clockStepMs = 1000;

    struct Clocks
    {
        juce::int64 wallMs = 0;   // UTC ms since 1970
        juce::int64 steadyMs = 0; // monotonic, from any origin
    };

    /** The wall clock's and the steady clock's readings now. */
    static Clocks read();

    /** A feed stamped by its own clock from that time (a replay); none for a live feed. */
    explicit FeedTimeline (std::optional<juce::int64> audioClockStartMs = std::nullopt);

    /** The feed starts, or starts again after a break, at that rate and length of a tenth. Its
        next audio is anchored to when it arrives, never before notBeforeMs (where the log so far
        ends; -1 for none). A live input whose every buffer is its own (JACK's ring) confirms a stall at once;
        a stream waits `confirmMs` of audio at the pace of real time, so that a burst that comes in
        pieces is not taken for a loss. `startReason` is the gap's from where the log so far ends
        ("restart", "stream restarted", "server lost"). */
    void start (double sampleRate, int samplesPerTenth, juce::int64 notBeforeMs, juce::int64 confirmMs = 1000, const juce::String& startReason = "restart");

    struct Gap
    {
        juce::int64 fromMs = 0, toMs = 0;
        juce::String reason;
    };

    /** `frames` arrived by `now`; `drained` when the input held no more at that moment. Returns a
        gap to write before these frames: from where the log so far ends to where the feed starts
        again, of no length when it follows on at once (for the reason start() was given), a stall
        whose audio was lost ("feed stalled"), the wall clock set forward ("clock set forward"). For
        the last two the windows break: the caller drops the part-measured tenth before adding the
        frames. */
    std::optional<Gap> arrive (Clocks now, juce::int64 frames, bool drained);

    /** Whether a gap of the timeline's breaks the measurement (a loss, arrive()'s or lose()'s),
        rather than marking where the feed started. */
    static bool breaks (const Gap& gap) { return gap.reason == stalledReason || gap.reason == clockForwardReason || gap.reason == overrunReason; }

    /** The input lost that many frames after what arrived so far (an overrun): the next tenth
        starts that much later, and the part-measured tenth is dropped. Returns the gap. */
    Gap lose (juce::int64 frames);

    /** The start of the next whole tenth of what arrived, UTC ms; call once per tenth completed. */
    juce::int64 stampTenth();

    /** How long to wait before reading more, so that no tenth runs ahead of the wall clock:
        0 for a replay and for audio that is behind. */
    juce::int64 holdMs (Clocks now) const;

    /** The log's time now, for what happens outside the audio (input lost, disk full): the
        wall clock as the timeline follows it, never before the audio's end; for a replay, the
        end of its audio. */
    juce::int64 logNow (Clocks now) const;

    bool isReplay() const noexcept { return audioClockStart.has_value(); }

    /** Where the audio that arrived ends, UTC ms; notBeforeMs before any. */
    juce::int64 arrivedUntil() const;

    /** How far the audio's time runs ahead of the wall clock as the timeline follows it (negative:
        behind), at the last arrival; the slew now. For monitoring. */
    double leadMs() const noexcept { return lastLead; }
    double slew() const noexcept { return currentSlew; }

    /** A line for the user when the timeline met the wall clock set back, or a log that runs ahead
        of it; empty when there is none. Taken once. */
    juce::String takeNote();

    static constexpr const char* stalledReason = "feed stalled";
    static constexpr const char* clockForwardReason = "clock set forward";
    static constexpr const char* overrunReason = "overrun";

private:
    double msPerSample() const noexcept { return 1000.0 / rate * (1.0 + currentSlew); }
    double reference (Clocks now) const noexcept { return static_cast<double> (now.steadyMs) + wallOffset; }
    double arrivedUntilExactly() const noexcept;
    void followWallClock (Clocks now);
    void followLead (Clocks now, double lead);

    const std::optional<juce::int64> audioClockStart;
    double rate = 48000.0;
    int tenthLength = 4800;
    juce::int64 confirm = 1000;
    bool anchored = false;
    double position = 0.0;   // UTC ms where the next tenth starts
    juce::int64 pending = 0; // samples arrived and not yet in a stamped tenth
    juce::int64 stampedTenths = 0;
    juce::int64 notBefore = -1; // -1: no log before
    juce::String startGapReason;

    // The wall clock as the steady clock sees it: wall - steady, followed at once while it holds
    // still or moves forward, slewed back when it was set back.
    double wallOffset = 0.0;
    std::optional<juce::int64> lastSteady;
    bool steppedForward = false;

    // The lead at drained arrivals: the highest in this and the last bucket of bucketMs.
    static constexpr juce::int64 bucketMs = 5000;
    std::optional<double> bucketHighest, lastBucketHighest;
    juce::int64 bucketStart = 0;
    double currentSlew = 0.0;
    double lastLead = 0.0;

    // A stall seen, not yet confirmed: when, and how much audio has come since.
    std::optional<juce::int64> stallSeenAt;
    juce::int64 framesSinceStall = 0;

    juce::String note;
};
