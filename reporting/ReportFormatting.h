#pragma once

#include "hosting/RenderSession.h"
#include "measuring/DeliveryTarget.h"

#include <optional>

/** The words and numbers every report of a run shares: levels, times and names from outside.
    Pure functions, so that the same run gives the same bytes. */
namespace renderreport
{
/** A standard figure with two decimals and its unit, "-inf" for silence. */
juce::String levelText (double value, const char* unit);

/** The value with that many decimals, and no minus sign on a value that rounds to zero. */
juce::String decimals (double value, int places);

/** Text from outside (a file's name) as one line a terminal shows as it is: control characters
    as escapes, "\n" for a newline, "\x1b" for an escape. */
juce::String printable (const juce::String& text);

/** A position in the programme in seconds; -1 where there is none (a negative sample). */
double secondsAt (juce::int64 sample, double rate) noexcept;

/** An event's extreme value with its unit; "digital silence" where a silence holds only zeros;
    a clip's samples at full scale beside it. */
juce::String extremeText (ProgrammeEvent::Kind kind, double extreme, juce::int64 clippedSamples);
juce::String extremeText (const ProgrammeEvent& event);

/** A peak as dBFS text with two decimals, "-inf" for silence. */
juce::String peakText (float linearPeak);

/** A loudness as LUFS text with two decimals, "-inf" where the editor shows it so
    (loudnessReadsAsSilence). */
juce::String loudnessText (float lufs);

/** A time on an axis of that duration: "45 s" under a minute, "2:05" under an hour, "1:02:05". */
juce::String timeLabel (double seconds, double durationSeconds);

/** A time in the programme as h:mm:ss.mmm, for finding it in an editor: "0:01:23.450". */
juce::String clockTime (double seconds);

/** Whether the run lasted a full momentary and a full short-term window, without which the
    meter's maxima are none. */
struct FullWindows
{
    bool momentary, shortTerm;
};

FullWindows fullWindows (double sampleRate, juce::int64 samples);
} // namespace renderreport
