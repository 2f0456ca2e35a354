#pragma once

#include "hosting/RenderSession.h"
#include "measuring/DeliveryTarget.h"

#include <optional>

/** The run as tables for a spreadsheet: the meter's readings and the events. */
namespace renderreport
{
/** One header line, then a line per editor repaint and one at the end: time in seconds, the
    highest sample left and right since the previous line in dBFS, momentary and short-term
    loudness in LUFS, correlation. A level of silence is an empty cell. */
juce::String readingsCsv (const std::vector<FrameReadings>& frames);

/** One header line, then a line per event in the order they start: kind, start and end in
    seconds and as h:mm:ss.mmm, length in seconds, the extreme value (empty for digital
    silence) and its unit, severity. */
juce::String eventsCsv (const ProgrammeFigures& figures, double sampleRate, const std::optional<DeliveryTarget>& target);
} // namespace renderreport
