#pragma once

#include "hosting/RenderSession.h"
#include "measuring/DeliveryTarget.h"

#include <limits>
#include <optional>

/** What the render host writes about a run: the readings table, the loudness plot and the
    summary. Pure functions of the run's results, so that the same run gives the same bytes. */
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

/** An event's extreme value with its unit; "digital silence" where a silence holds only zeros. */
juce::String extremeText (const ProgrammeEvent& event);

/** A peak as dBFS text with two decimals, "-inf" for silence. */
juce::String peakText (float linearPeak);

/** A loudness as LUFS text with two decimals, "-inf" where the editor shows it so
    (loudnessReadsAsSilence). */
juce::String loudnessText (float lufs);

/** One header line, then a line per editor repaint and one at the end: time in seconds, the
    highest sample left and right since the previous line in dBFS, momentary and short-term
    loudness in LUFS, correlation. A level of silence is an empty cell. */
juce::String readingsCsv (const std::vector<FrameReadings>& frames);

/** What the loudness plot marks besides the readings: the programme's integrated loudness
    (-infinity: none), the delivery target's band, when one was given, and where the maxima lie
    (seconds; negative: none). */
struct PlotMarks
{
    double integratedLufs = -std::numeric_limits<double>::infinity();
    std::optional<DeliveryTarget> target;
    double maxMomentaryStart = -1.0;
    double maxShortTermStart = -1.0;
    double truePeakTime = -1.0;

    /** An event's span, seconds, and how it weighs (eventSeverity). */
    struct EventMark
    {
        double start, end;
        juce::String severity;
    };
    std::vector<EventMark> events; // drawn in a lane along the plot's foot
    // Where samples were at full scale (the clip events), seconds: marked at the plot's top.
    std::vector<juce::Range<double>> clips;
};

/** The marks of a programme's figures and events, with the target if one was given. */
PlotMarks plotMarks (const ProgrammeFigures& figures, double sampleRate, const std::optional<DeliveryTarget>& target);

/** Momentary (dashed) and short-term (solid) loudness over the run, with the integrated level,
    the target band, a marker wherever a sample reached full scale and a labelled pointer where
    each maximum lies, above correlation over the run; drawn with the editor's theme, with a
    legend. */
juce::Image loudnessPlot (const std::vector<FrameReadings>& frames, double durationSeconds, const juce::String& title, const PlotMarks& marks = {});

/** Where a time falls on a plot's horizontal axis that spans the run. */
float plotX (double time, double durationSeconds, juce::Rectangle<float> area) noexcept;

/** The step between labelled times on an axis of that duration: 1, 2, 5, 10, 20, 30, 60 s... */
double timeAxisStep (double durationSeconds) noexcept;

/** A time on an axis of that duration: "45 s" under a minute, "2:05" under an hour, "1:02:05". */
juce::String timeLabel (double seconds, double durationSeconds);

/** A time in the programme as h:mm:ss.mmm, for finding it in an editor: "0:01:23.450". */
juce::String clockTime (double seconds);

/** The loudness axis, top and bottom in LUFS, on 10 LU lines: it holds every reading, the
    integrated level and the target band, spans at least 30 LU, and is 0 to -60 when there is
    nothing to show. */
juce::Range<float> loudnessAxis (const std::vector<FrameReadings>& frames, const PlotMarks& marks);

/** The summary printed at the end of a run; with a target, events that fail it are marked. */
juce::String summaryText (const SourceAudio& source, const RenderSummary& summary, const std::optional<DeliveryTarget>& target = {});

/** How an event weighs: "fail" where it is evidence of a criterion the target misses,
    "info" for silences, "warning" for the rest. */
juce::String eventSeverity (const ProgrammeEvent& event, const ProgrammeFigures& figures, const std::optional<DeliveryTarget>& target);

/** One header line, then a line per event in the order they start: kind, start and end in
    seconds and as h:mm:ss.mmm, length in seconds, the extreme value (empty for digital
    silence) and its unit, severity. */
juce::String eventsCsv (const ProgrammeFigures& figures, double sampleRate, const std::optional<DeliveryTarget>& target);

/** The version of the JSON's keys: it grows when a key changes meaning or goes, not when
    one is added. */
constexpr int jsonSchemaVersion = 3;

/** The level written in place of silence's -infinity in JSON, which has no infinities. */
constexpr double jsonSilenceLevel = -1000.0;

/** The run as one line of JSON with fixed keys: "file" (the path given, or "demo") and the
    target's "name" are strings, every measurement a number (silence's level is jsonSilenceLevel), every check a
    boolean. The README lists the keys. */
juce::String summaryJson (const juce::String& file, const SourceAudio& source, const RenderSummary& summary, const std::optional<DeliveryTarget>& target);

/** The programme against a delivery target: each criterion, the gain that meets the loudness
    and where the true peak would then be, and the verdict. The rate places the first
    non-finite sample in time. */
juce::String verdictText (const ProgrammeFigures& figures, const DeliveryTarget& target, double sampleRate);
} // namespace renderreport
