#pragma once

#include "feeds/FeedNow.h"

#include <string>

/** The feed now in Prometheus' text exposition format (version 0.0.4): a family per reading,
    named kiv_log_..., each sample labelled with the feed's name. A reading there is none of yet
    has no sample, so that absent() finds it; silence is -Inf. */
namespace metricstext
{
/** A label's value as the format quotes it: backslash, quote and line break escaped. */
std::string labelValue (const juce::String& text);

std::string render (const FeedNow& now);
} // namespace metricstext
