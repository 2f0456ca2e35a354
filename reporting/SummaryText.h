#pragma once

#include "hosting/RenderSession.h"
#include "measuring/DeliveryTarget.h"

#include <optional>

/** The run in words, as kiv_render prints it: the summary and the verdict against a target. */
namespace renderreport
{
/** The summary printed at the end of a run; with a target, events that fail it are marked. */
juce::String summaryText (const SourceAudio& source, const RenderSummary& summary, const std::optional<DeliveryTarget>& target = {});

/** The programme against a delivery target: each criterion, the gain that meets the loudness
    and where the true peak would then be, and the verdict. The rate places the first
    non-finite sample in time. */
juce::String verdictText (const ProgrammeFigures& figures, const DeliveryTarget& target, double sampleRate);
} // namespace renderreport
