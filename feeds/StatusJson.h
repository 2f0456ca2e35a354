#pragma once

#include "FeedNow.h"

#include <string>

/** status.json, beside the days of a log: the feed now, whole, for monitoring systems that read
    a file (docs/kiv_log.md gives the keys). One of the views of FeedNow, as now.json and the
    metrics are the network's. */
namespace statusjson
{
std::string render (const FeedNow& now);
} // namespace statusjson
