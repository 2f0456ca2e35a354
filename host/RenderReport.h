#pragma once

#include "DeliveryTarget.h"
#include "RenderSession.h"

#include <optional>

/** What the render host writes about a run: the readings table, the loudness plot and the
    summary. Pure functions of the run's results, so that the same run gives the same bytes. */
namespace renderreport
{
/** A peak as dBFS text with two decimals, "-inf" for silence. */
juce::String peakText (float linearPeak);

/** A loudness as LUFS text with two decimals, "-inf" at -99 and below as the editor shows it. */
juce::String loudnessText (float lufs);

/** One header line, then a line per editor repaint and one at the end: time in seconds, the
    highest sample left and right since the previous line in dBFS, momentary and short-term
    loudness in LUFS, correlation. */
juce::String readingsCsv (const std::vector<FrameReadings>& frames);

/** Momentary and short-term loudness over the run above correlation over the run, drawn
    with the editor's theme. */
juce::Image loudnessPlot (const std::vector<FrameReadings>& frames, double durationSeconds, const juce::String& title);

/** Where a time falls on a plot's horizontal axis that spans the run. */
float plotX (double time, double durationSeconds, juce::Rectangle<float> area) noexcept;

/** The step between labelled times on an axis of that duration: 1, 2, 5, 10, 20, 30, 60 s... */
double timeAxisStep (double durationSeconds) noexcept;

/** The summary printed at the end of a run. */
juce::String summaryText (const SourceAudio& source, const RenderSummary& summary);

/** The level written in place of silence's -infinity in JSON, which has no infinities. */
constexpr double jsonSilenceLevel = -1000.0;

/** The run as one line of JSON with fixed keys: "file" (the path given, or "demo") and the
    target's "name" are strings, every measurement a number (silence's level is jsonSilenceLevel), every check a
    boolean. The README lists the keys. */
juce::String summaryJson (const juce::String& file, const SourceAudio& source, const RenderSummary& summary, const std::optional<DeliveryTarget>& target);

/** The programme against a delivery target: each criterion, the gain that meets the loudness
    and where the true peak would then be, and the verdict. */
juce::String verdictText (const ProgrammeFigures& figures, const DeliveryTarget& target);
} // namespace renderreport
