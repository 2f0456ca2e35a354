#pragma once

#include "RunRecord.h"

#include <optional>
#include <string>
#include <string_view>

/** A run's record as one line of JSON, and read back: the only place that knows the keys
    (docs/json.md lists them). */
namespace renderreport
{
/** The version of the JSON's keys: it grows when a key changes meaning or goes, not when
    one is added. */
constexpr int jsonSchemaVersion = 4;

/** The level written in place of silence's -infinity in JSON, which has no infinities; read
    back as -infinity. */
constexpr double jsonSilenceLevel = -1000.0;

/** The record as one line: "file" and the texts are strings, every measurement a number,
    every check a boolean; a value is null only where a target or a limit does not set it. */
std::string runJson (const RunRecord& record);

/** A line that runJson wrote, read back whole; nothing, with the reason in problem, when it
    is not one: not JSON, another schema version, a key missing or of the wrong type, an
    unknown event kind, severity or criterion, or a verdict that its own checks contradict. */
std::optional<RunRecord> readRunJson (std::string_view line, juce::String& problem);

/** A batch's line for a file it could not measure: schema_version, file and error. */
std::string failedRunJson (const juce::String& file, const juce::String& error);
} // namespace renderreport
