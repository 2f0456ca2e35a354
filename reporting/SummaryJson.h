#pragma once

#include "hosting/RenderSession.h"
#include "measuring/DeliveryTarget.h"

#include <optional>

/** The run as one line of JSON, the figures a batch, a script or a logger reads. */
namespace renderreport
{
/** The version of the JSON's keys: it grows when a key changes meaning or goes, not when
    one is added. */
constexpr int jsonSchemaVersion = 3;

/** The level written in place of silence's -infinity in JSON, which has no infinities. */
constexpr double jsonSilenceLevel = -1000.0;

/** The run as one line of JSON with fixed keys: "file" (the path given, or "demo") and the
    target's "name" are strings, every measurement a number (silence's level is jsonSilenceLevel), every check a
    boolean. The README lists the keys. */
juce::String summaryJson (const juce::String& file, const SourceAudio& source, const RenderSummary& summary, const std::optional<DeliveryTarget>& target);
} // namespace renderreport
