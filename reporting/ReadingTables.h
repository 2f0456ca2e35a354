#pragma once

#include "hosting/RenderSession.h"
#include "measuring/DeliveryTarget.h"

#include <optional>

#include "RunRecord.h"

/** The run as tables for a spreadsheet: the meter's readings, the events and the channels. */
namespace renderreport
{
/** One header line, then a line per editor repaint and one at the end: time in seconds, the
    highest sample left and right since the previous line in dBFS, momentary and short-term
    loudness in LUFS, correlation. A level of silence is an empty cell. */
juce::String readingsCsv (const std::vector<FrameReadings>& frames);

/** One header line, then a line per event in the order they start: kind, start and end in
    seconds and as h:mm:ss.mmm, length in seconds, the extreme value (empty for digital
    silence) and its unit, severity, and the channel it is on (its name; empty for an event
    of every channel). */
juce::String eventsCsv (const RenderSummary& summary, double sampleRate, const std::optional<DeliveryTarget>& target);

/** One header line, then a line per channel in the file's order: its number from 1, its name
    and BS.2051 label, its weight in the loudness, true peak, sample peak, RMS, clipped samples,
    and whether it was silent throughout (1 or 0). */
juce::String channelsCsv (const RunRecord& record);
} // namespace renderreport
