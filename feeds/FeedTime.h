#pragma once

#include <juce_core/juce_core.h>

#include <optional>

/** Times of the log: UTC milliseconds since 1970 inside, the local time zone (TZ) outside.
    Days and hours are the local ones, so a day may last 23 or 25 hours. */
namespace feedtime
{
/** "2026-03-29T03:00:00+02:00": ISO 8601 with the zone's offset, which tells the twice-met
    hour of an autumn night apart; with milliseconds when asked. */
juce::String iso (juce::int64 utcMs, bool withMilliseconds = false);

/** The local date, "2026-03-29": the name of the day's folder. */
juce::String dayName (juce::int64 utcMs);

/** A moment inside the local day named "2026-03-29" (its noon), the name of a day's folder;
    none when the name is not a day that exists. */
std::optional<juce::int64> dayMoment (const juce::String& name);

/** The start of the local day that holds the moment, and of the next one. */
juce::int64 dayStart (juce::int64 utcMs);
juce::int64 nextDayStart (juce::int64 utcMs);

/** The start of the local hour that holds the moment (whole local hours, whatever the offset). */
juce::int64 hourStart (juce::int64 utcMs);

/** Reads an ISO 8601 date and time, "2026-12-14T23:59:30", with fractions of a second, a "Z" or
    an offset ("+01:00", "-0530"), or none for the local time; a space may stand for the "T".
    None when the text is not one, or names a local time that does not exist (a spring night's
    skipped hour) or exists twice (autumn's) without an offset. */
std::optional<juce::int64> parseIso (const juce::String& text);
} // namespace feedtime
