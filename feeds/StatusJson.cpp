/*
 * Builds the status text from one FeedNow in a single pass: the feed's own facts, then the second,
 * the periods and the alarms. A time, second or period that is absent keeps its key with a null,
 * so that a reader can tell it from a key it does not know. Nothing is kept between calls.
 */
#include "StatusJson.h"

#include "DayTables.h"
#include "FeedTime.h"

#include <nlohmann/json.hpp>

namespace statusjson
{
std::string render (const FeedNow& n)
{
    using Json = nlohmann::ordered_json;
    const auto level = [] (double value, int places) { return daytables::jsonNumber (value, places); };
    // Negative means no time and gives null; 0 is a real moment, the start of 1970.
    const auto time = [] (juce::int64 ms) { return ms >= 0 ? Json (feedtime::iso (ms, true).toStdString()) : Json (nullptr); };

    Json status;
    status["feed"] = n.feedName.toStdString();
    status["updated"] = time (n.updatedMs);
    status["audio_until"] = time (n.loggedUntilMs);
    status["layout"] = n.layout.toStdString();
    // Made an array first, so that no channels gives [] and not null.
    status["channels"] = Json::array();
    for (const auto& name : n.channelNames)
        status["channels"].push_back (name.toStdString());
    Json second = nullptr;
    if (n.secondMs >= 0)
    {
        second = Json::object();
        second["time"] = time (n.secondMs);
        second["momentary_max_lufs"] = level (n.momentaryLufs, 2);
        second["short_term_lufs"] = level (n.shortTermLufs, 2);
        second["true_peak_dbtp"] = Json::array();
        second["sample_peak_dbfs"] = Json::array();
        for (const auto peak : n.truePeakDbtp)
            second["true_peak_dbtp"].push_back (level (peak, 2));
        for (const auto peak : n.samplePeakDbfs)
            second["sample_peak_dbfs"].push_back (level (peak, 2));
        second["correlation_min"] = level (n.correlation, 3);
        // Left out altogether, not null, when the layout has no such pair.
        if (n.surroundPair.isNotEmpty())
            second["correlation_surround_min"] = level (n.surroundCorrelation, 3);
    }
    status["second"] = second;
    for (size_t kind = 0; kind < n.periods.size(); ++kind)
    {
        // The index ties names to periods: both must keep the same order.
        const auto* key = FeedNow::periodNames[kind];
        const auto& period = n.periods[kind];
        if (! period.open)
        {
            status[key] = nullptr;
            continue;
        }
        Json p;
        p["start"] = time (period.startMs);
        if (kind == static_cast<size_t> (FeedNow::programmePeriod))
            p["title"] = period.title.toStdString();
        p["measured_s"] = level (period.measuredSeconds, 1);
        p["integrated_lufs"] = level (period.integratedLufs, 2);
        p["loudness_range_lu"] = level (period.loudnessRangeLu, 2);
        p["true_peak_dbtp"] = level (period.truePeakDbtp, 2);
        status[key] = p;
    }
    Json alarms = Json::object();
    for (int a = 0; a < alarmCount; ++a)
    {
        const auto i = static_cast<size_t> (a);
        alarms[alarmName (static_cast<Alarm> (a))] = Json { { "raised", n.alarmRaised[i] }, { "since", n.alarmRaised[i] ? time (n.alarmSinceMs[i]) : Json (nullptr) } };
    }
    status["alarms"] = alarms;
    // Bytes that are not UTF-8 are replaced in the output; by default dump would throw on them.
    return status.dump (2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}
} // namespace statusjson
