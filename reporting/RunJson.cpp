#include "RunJson.h"

#include "ReportFormatting.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <stdexcept>

namespace renderreport
{
namespace
{
    using Json = nlohmann::ordered_json; // keys in the order written, as docs/json.md lists them

    /** One line with a space after every colon and comma, as the line has always been written:
    scripts that look for "passes": false keep finding it. */
    void writeLine (const Json& value, std::string& out)
    {
        constexpr auto replaceBadText = Json::error_handler_t::replace;
        if (value.is_object())
        {
            out += '{';
            bool first = true;
            for (const auto& [key, item] : value.items())
            {
                out += first ? "" : ", ";
                first = false;
                out += Json (key).dump (-1, ' ', false, replaceBadText) + ": ";
                writeLine (item, out);
            }
            out += '}';
        }
        else if (value.is_array())
        {
            out += '[';
            for (size_t i = 0; i < value.size(); ++i)
            {
                out += i == 0 ? "" : ", ";
                writeLine (value[i], out);
            }
            out += ']';
        }
        else
        {
            out += value.dump (-1, ' ', false, replaceBadText);
        }
    }

    std::string oneLine (const Json& root)
    {
        std::string out;
        writeLine (root, out);
        return out;
    }

    double level (double value) { return std::isfinite (value) ? value : jsonSilenceLevel; }

    Json optionalNumber (const std::optional<double>& value) { return value.has_value() ? Json (*value) : Json (nullptr); }

    /** Why a line is not a run's record: which key, and what is wrong with it. */
    struct NotARecord : std::runtime_error
    {
        using std::runtime_error::runtime_error;
    };

    /** The keys of one object of the line, each checked for its type as it is read. */
    class Fields
    {
    public:
        Fields (const Json& object, std::string path)
            : json (object)
            , where (std::move (path))
        {
            if (! json.is_object())
                throw NotARecord (where.empty() ? "not a JSON object" : "\"" + where + "\" is not an object");
        }

        const Json& at (const char* key) const
        {
            const auto found = json.find (key);
            if (found == json.end())
                throw NotARecord ("no \"" + name (key) + "\"");
            return *found;
        }

        double number (const char* key) const
        {
            const auto& value = at (key);
            if (! value.is_number())
                throw NotARecord ("\"" + name (key) + "\" is not a number");
            return value.get<double>();
        }

        /** A level: the silence level reads as -infinity. */
        double levelOf (const char* key) const
        {
            const auto value = number (key);
            return value <= jsonSilenceLevel ? -std::numeric_limits<double>::infinity() : value;
        }

        std::optional<double> optionalNumber (const char* key) const
        {
            if (at (key).is_null())
                return std::nullopt;
            return number (key);
        }

        juce::int64 count (const char* key) const
        {
            const auto& value = at (key);
            if (! value.is_number_integer())
                throw NotARecord ("\"" + name (key) + "\" is not a whole number");
            return value.get<juce::int64>();
        }

        bool flag (const char* key) const
        {
            const auto& value = at (key);
            if (! value.is_boolean())
                throw NotARecord ("\"" + name (key) + "\" is not true or false");
            return value.get<bool>();
        }

        std::string text (const char* key) const
        {
            const auto& value = at (key);
            if (! value.is_string())
                throw NotARecord ("\"" + name (key) + "\" is not a string");
            return value.get<std::string>();
        }

        Fields object (const char* key) const { return { at (key), name (key) }; }

        const Json& array (const char* key) const
        {
            const auto& value = at (key);
            if (! value.is_array())
                throw NotARecord ("\"" + name (key) + "\" is not a list");
            return value;
        }

        std::string name (const char* key) const { return where.empty() ? key : where + "." + key; }

    private:
        const Json& json;
        std::string where;
    };

    juce::String fromUtf8 (const std::string& text) { return juce::String::fromUTF8 (text.data(), static_cast<int> (text.size())); }

    RunRecord::Standard readStandard (const Fields& f)
    {
        RunRecord::Standard s;
        s.dualMono = f.flag ("dual_mono");
        s.integratedLufs = f.levelOf ("integrated_lufs");
        s.loudnessRangeLu = f.number ("loudness_range_lu");
        s.maxMomentaryLufs = f.levelOf ("max_momentary_lufs");
        s.maxMomentaryStart = f.number ("max_momentary_start_s");
        s.maxShortTermLufs = f.levelOf ("max_short_term_lufs");
        s.maxShortTermStart = f.number ("max_short_term_start_s");
        s.truePeakDbtp = f.levelOf ("true_peak_dbtp");
        s.truePeakTime = f.number ("true_peak_s");
        s.samplePeakDbfs = f.levelOf ("sample_peak_dbfs");
        s.samplePeakTime = f.number ("sample_peak_s");
        s.clippedSamples = f.count ("clipped_samples");
        s.nonFiniteSamples = f.count ("non_finite_samples");
        for (const auto& channel : f.array ("non_finite"))
        {
            const Fields c (channel, f.name ("non_finite[]"));
            s.nonFinite.push_back ({ c.count ("count"), c.number ("first_s") });
        }
        s.plrDb = f.number ("plr_db");
        s.rmsDb = f.levelOf ("rms_db");
        s.noiseFloorDb = f.levelOf ("noise_floor_db");
        s.leadingSilence = f.number ("leading_silence_s");
        s.trailingSilence = f.number ("trailing_silence_s");
        return s;
    }

    std::vector<RunRecord::Event> readEvents (const Fields& root)
    {
        std::vector<RunRecord::Event> events;
        for (const auto& item : root.array ("events"))
        {
            const Fields e (item, "events[]");
            RunRecord::Event event;
            const auto kind = ProgrammeEvent::kindOfName (e.text ("kind"));
            if (! kind.has_value())
                throw NotARecord ("an event of an unknown kind, \"" + e.text ("kind") + "\"");
            event.kind = *kind;
            event.start = e.number ("start_s");
            event.end = e.number ("end_s");
            event.extreme = e.levelOf ("extreme");
            if (event.kind == ProgrammeEvent::Kind::clipRun)
                event.clippedSamples = e.count ("clipped_samples");
            if (event.kind == ProgrammeEvent::Kind::channelSilence)
                event.channel = static_cast<int> (e.count ("channel"));
            const auto severity = e.text ("severity");
            bool known = false;
            for (const auto s : { ProgrammeEvent::Severity::info, ProgrammeEvent::Severity::warning, ProgrammeEvent::Severity::fail })
                if (severity == ProgrammeEvent::severityName (s))
                {
                    event.severity = s;
                    known = true;
                }
            if (! known)
                throw NotARecord ("an event of an unknown severity, \"" + severity + "\"");
            events.push_back (event);
        }
        return events;
    }

    RunRecord::Judged readTarget (const Fields& t, double ceiling)
    {
        RunRecord::Judged judged;
        auto& target = judged.target;
        target.name = fromUtf8 (t.text ("name"));
        target.integratedLufs = t.optionalNumber ("integrated_lufs");
        target.toleranceLu = t.number ("tolerance_lu");
        target.maxTruePeakDbtp = t.optionalNumber ("max_true_peak_dbtp");
        target.loudMaxTruePeakDbtp = t.optionalNumber ("loud_max_true_peak_dbtp");
        target.loudAboveLufs = t.optionalNumber ("loud_above_lufs").value_or (0.0);
        target.maxShortTermLufs = t.optionalNumber ("max_short_term_lufs");
        target.minRmsDb = t.optionalNumber ("min_rms_db");
        target.maxRmsDb = t.optionalNumber ("max_rms_db");
        target.maxNoiseFloorDb = t.optionalNumber ("max_noise_floor_db");
        target.dualMono = t.flag ("dual_mono");

        auto& verdict = judged.verdict;
        verdict.loudnessMet = t.flag ("loudness_met");
        verdict.truePeakMet = t.flag ("true_peak_met");
        verdict.everySampleMeasured = t.flag ("every_sample_measured");
        verdict.ceilingDbtp = ceiling;
        verdict.gainDb = t.number ("gain_db");
        verdict.truePeakAfterGainDbtp = t.levelOf ("true_peak_after_gain_dbtp");
        for (const auto& item : t.array ("checks"))
        {
            const Fields c (item, "target.checks[]");
            const auto criterion = DeliveryTarget::criterionOfKey (c.text ("key"));
            if (! criterion.has_value())
                throw NotARecord ("a check of an unknown criterion, \"" + c.text ("key") + "\"");
            verdict.checks.push_back ({ *criterion, fromUtf8 (c.text ("what")), fromUtf8 (c.text ("limit")), fromUtf8 (c.text ("measured")), c.flag ("met") });
        }

        // The verdict follows from the checks; a line that says otherwise is not one we wrote.
        const auto* deciding = verdict.decidingCheck();
        const auto& decidedBy = t.at ("decided_by");
        const bool agrees = deciding == nullptr ? decidedBy.is_null() : decidedBy.is_string() && decidedBy.get<std::string>() == DeliveryTarget::criterionKey (deciding->criterion);
        if (! agrees || t.flag ("passes") != verdict.passes())
            throw NotARecord ("a verdict that its own checks contradict");
        return judged;
    }
} // namespace

std::string runJson (const RunRecord& r)
{
    Json root;
    root["schema_version"] = jsonSchemaVersion;
    root["file"] = r.file.toStdString();
    root["sample_rate"] = r.sampleRate;
    root["channels"] = r.channels;
    root["samples"] = r.samples;
    root["duration_s"] = r.durationSeconds;

    const auto& s = r.standard;
    auto& st = root["standard"];
    st["dual_mono"] = s.dualMono;
    st["integrated_lufs"] = level (s.integratedLufs);
    st["loudness_range_lu"] = s.loudnessRangeLu;
    st["max_momentary_lufs"] = level (s.maxMomentaryLufs);
    st["max_momentary_start_s"] = s.maxMomentaryStart;
    st["max_short_term_lufs"] = level (s.maxShortTermLufs);
    st["max_short_term_start_s"] = s.maxShortTermStart;
    st["true_peak_dbtp"] = level (s.truePeakDbtp);
    st["true_peak_s"] = s.truePeakTime;
    st["sample_peak_dbfs"] = level (s.samplePeakDbfs);
    st["sample_peak_s"] = s.samplePeakTime;
    st["clipped_samples"] = s.clippedSamples;
    st["non_finite_samples"] = s.nonFiniteSamples;
    auto& nonFinite = st["non_finite"] = Json::array();
    for (const auto& channel : s.nonFinite)
        nonFinite.push_back (Json { { "count", channel.count }, { "first_s", channel.first } });
    st["plr_db"] = s.plrDb;
    st["rms_db"] = level (s.rmsDb);
    st["noise_floor_db"] = level (s.noiseFloorDb);
    st["leading_silence_s"] = s.leadingSilence;
    st["trailing_silence_s"] = s.trailingSilence;

    auto& layout = root["layout"];
    layout["name"] = r.layout.toStdString();
    auto& channels = layout["channels"] = Json::array();
    for (const auto& c : r.channelFigures)
        channels.push_back (Json { { "name", c.name.toStdString() },
                                   { "label", c.label.toStdString() },
                                   { "weight", c.weight },
                                   { "true_peak_dbtp", level (c.truePeakDbtp) },
                                   { "sample_peak_dbfs", level (c.samplePeakDbfs) },
                                   { "rms_db", level (c.rmsDb) },
                                   { "clipped_samples", c.clippedSamples },
                                   { "silent", c.silent } });
    auto& plugin = layout["plugin_channels"] = Json::array();
    for (int k = 0; k < r.pluginChannelCount; ++k)
        plugin.push_back (r.pluginChannels[static_cast<size_t> (k)]);

    if (r.downmix.has_value())
    {
        const auto& d = *r.downmix;
        root["downmix"] = Json { { "integrated_lufs", level (d.integratedLufs) },
                                 { "loudness_range_lu", d.loudnessRangeLu },
                                 { "max_momentary_lufs", level (d.maxMomentaryLufs) },
                                 { "max_short_term_lufs", level (d.maxShortTermLufs) },
                                 { "true_peak_dbtp", level (d.truePeakDbtp) },
                                 { "sample_peak_dbfs", level (d.samplePeakDbfs) },
                                 { "meets_target", d.meetsTarget.has_value() ? Json (*d.meetsTarget) : Json (nullptr) } };
    }
    else
    {
        root["downmix"] = nullptr;
    }

    auto& limits = root["event_limits"];
    limits["silence_threshold_dbfs"] = r.eventLimits.silenceThresholdDbfs;
    limits["min_silence_s"] = r.eventLimits.minSilenceSeconds;
    limits["true_peak_ceiling_dbtp"] = r.eventLimits.truePeakCeilingDbtp;
    limits["max_short_term_lufs"] = optionalNumber (r.eventLimits.maxShortTermLufs);

    auto& events = root["events"] = Json::array();
    for (const auto& e : r.events)
    {
        Json event;
        event["kind"] = ProgrammeEvent::kindName (e.kind);
        event["start_s"] = e.start;
        event["end_s"] = e.end;
        event["start"] = clockTime (e.start).toStdString();
        event["end"] = clockTime (e.end).toStdString();
        event["extreme"] = level (e.extreme);
        event["unit"] = ProgrammeEvent::unitOf (e.kind);
        if (e.kind == ProgrammeEvent::Kind::clipRun)
            event["clipped_samples"] = e.clippedSamples;
        if (e.kind == ProgrammeEvent::Kind::channelSilence)
            event["channel"] = e.channel;
        event["severity"] = ProgrammeEvent::severityName (e.severity);
        events.push_back (std::move (event));
    }
    auto& counts = root["event_counts"] = Json::object();
    for (size_t kind = 0; kind < ProgrammeEvent::kindCount; ++kind)
        counts[ProgrammeEvent::kindName (static_cast<ProgrammeEvent::Kind> (kind))] = r.eventCounts[kind];

    const auto& m = r.meter;
    auto& meter = root["meter"];
    meter["max_momentary_lufs"] = level (m.maxMomentaryLufs);
    meter["max_short_term_lufs"] = level (m.maxShortTermLufs);
    meter["final_momentary_lufs"] = level (m.finalMomentaryLufs);
    meter["final_short_term_lufs"] = level (m.finalShortTermLufs);
    meter["max_peak_left_dbfs"] = level (m.maxPeakLeftDbfs);
    meter["max_peak_right_dbfs"] = level (m.maxPeakRightDbfs);
    meter["correlation_settled"] = m.correlationSettled;
    meter["correlation_min"] = m.correlationMin;
    meter["correlation_max"] = m.correlationMax;

    root["bit_identical"] = r.bitIdentical;
    root["differing_samples"] = r.differingSamples;

    if (r.target.has_value())
    {
        const auto& target = r.target->target;
        const auto& verdict = r.target->verdict;
        auto& t = root["target"];
        t["name"] = target.name.toStdString();
        t["integrated_lufs"] = optionalNumber (target.integratedLufs);
        t["tolerance_lu"] = target.toleranceLu;
        t["max_true_peak_dbtp"] = optionalNumber (target.maxTruePeakDbtp);
        t["loud_max_true_peak_dbtp"] = optionalNumber (target.loudMaxTruePeakDbtp);
        t["loud_above_lufs"] = target.loudMaxTruePeakDbtp.has_value() ? Json (target.loudAboveLufs) : Json (nullptr);
        t["max_short_term_lufs"] = optionalNumber (target.maxShortTermLufs);
        t["min_rms_db"] = optionalNumber (target.minRmsDb);
        t["max_rms_db"] = optionalNumber (target.maxRmsDb);
        t["max_noise_floor_db"] = optionalNumber (target.maxNoiseFloorDb);
        t["dual_mono"] = target.dualMono;
        t["loudness_met"] = verdict.loudnessMet;
        t["true_peak_met"] = verdict.truePeakMet;
        t["every_sample_measured"] = verdict.everySampleMeasured;
        t["gain_db"] = verdict.gainDb;
        t["true_peak_after_gain_dbtp"] = level (verdict.truePeakAfterGainDbtp);
        auto& checks = t["checks"] = Json::array();
        for (const auto& c : verdict.checks)
            checks.push_back (Json { { "key", DeliveryTarget::criterionKey (c.criterion) },
                                     { "what", c.what.toStdString() },
                                     { "limit", c.limit.toStdString() },
                                     { "measured", c.measured.toStdString() },
                                     { "met", c.met } });
        const auto* deciding = verdict.decidingCheck();
        t["decided_by"] = deciding != nullptr ? Json (DeliveryTarget::criterionKey (deciding->criterion)) : Json (nullptr);
        t["passes"] = verdict.passes();
    }
    return oneLine (root);
}

std::optional<RunRecord> readRunJson (std::string_view line, juce::String& problem)
{
    try
    {
        const auto parsed = Json::parse (line);
        const Fields root (parsed, "");
        if (root.count ("schema_version") != jsonSchemaVersion)
            throw NotARecord ("schema version " + std::to_string (root.count ("schema_version")) + ", not " + std::to_string (jsonSchemaVersion));
        RunRecord r;
        r.file = fromUtf8 (root.text ("file"));
        r.sampleRate = root.number ("sample_rate");
        r.channels = static_cast<int> (root.count ("channels"));
        r.samples = root.count ("samples");
        r.durationSeconds = root.number ("duration_s");
        r.standard = readStandard (root.object ("standard"));

        const auto layout = root.object ("layout");
        r.layout = fromUtf8 (layout.text ("name"));
        for (const auto& item : layout.array ("channels"))
        {
            const Fields c (item, "layout.channels[]");
            r.channelFigures.push_back ({ fromUtf8 (c.text ("name")), fromUtf8 (c.text ("label")), c.number ("weight"), c.levelOf ("true_peak_dbtp"), c.levelOf ("sample_peak_dbfs"), c.levelOf ("rms_db"), c.count ("clipped_samples"), c.flag ("silent") });
        }
        const auto& plugin = layout.array ("plugin_channels");
        if (plugin.size() > 2)
            throw NotARecord ("more than two channels given to the plug-in");
        r.pluginChannelCount = static_cast<int> (plugin.size());
        for (size_t k = 0; k < plugin.size(); ++k)
        {
            if (! plugin[k].is_number_integer())
                throw NotARecord ("\"layout.plugin_channels\" holds no channel number");
            r.pluginChannels[k] = plugin[k].get<int>();
            if (r.pluginChannels[k] < 0 || r.pluginChannels[k] >= r.channels)
                throw NotARecord ("\"layout.plugin_channels\" names a channel the audio does not have");
        }
        if (const auto& d = root.at ("downmix"); ! d.is_null())
        {
            const Fields mix (d, "downmix");
            RunRecord::Downmix downmix { mix.levelOf ("integrated_lufs"), mix.number ("loudness_range_lu"), mix.levelOf ("max_momentary_lufs"), mix.levelOf ("max_short_term_lufs"), mix.levelOf ("true_peak_dbtp"), mix.levelOf ("sample_peak_dbfs"), std::nullopt };
            if (const auto& met = mix.at ("meets_target"); ! met.is_null())
                downmix.meetsTarget = mix.flag ("meets_target");
            r.downmix = downmix;
        }

        const auto limits = root.object ("event_limits");
        r.eventLimits.silenceThresholdDbfs = limits.number ("silence_threshold_dbfs");
        r.eventLimits.minSilenceSeconds = limits.number ("min_silence_s");
        r.eventLimits.truePeakCeilingDbtp = limits.number ("true_peak_ceiling_dbtp");
        r.eventLimits.maxShortTermLufs = limits.optionalNumber ("max_short_term_lufs");

        r.events = readEvents (root);
        const auto counts = root.object ("event_counts");
        for (size_t kind = 0; kind < ProgrammeEvent::kindCount; ++kind)
            r.eventCounts[kind] = counts.count (ProgrammeEvent::kindName (static_cast<ProgrammeEvent::Kind> (kind)));

        const auto meter = root.object ("meter");
        auto& m = r.meter;
        m.maxMomentaryLufs = meter.levelOf ("max_momentary_lufs");
        m.maxShortTermLufs = meter.levelOf ("max_short_term_lufs");
        m.finalMomentaryLufs = meter.levelOf ("final_momentary_lufs");
        m.finalShortTermLufs = meter.levelOf ("final_short_term_lufs");
        m.maxPeakLeftDbfs = meter.levelOf ("max_peak_left_dbfs");
        m.maxPeakRightDbfs = meter.levelOf ("max_peak_right_dbfs");
        m.correlationSettled = meter.flag ("correlation_settled");
        m.correlationMin = meter.number ("correlation_min");
        m.correlationMax = meter.number ("correlation_max");

        r.bitIdentical = root.flag ("bit_identical");
        r.differingSamples = root.count ("differing_samples");
        if (r.bitIdentical != (r.differingSamples == 0))
            throw NotARecord ("\"bit_identical\" and \"differing_samples\" disagree");
        if (parsed.contains ("target"))
            r.target = readTarget (root.object ("target"), r.eventLimits.truePeakCeilingDbtp);
        return r;
    }
    catch (const NotARecord& e)
    {
        problem = "figures that cannot be read: " + juce::String (e.what());
    }
    catch (const Json::exception&)
    {
        problem = "figures that are not JSON";
    }
    return std::nullopt;
}

std::string failedRunJson (const juce::String& file, const juce::String& error)
{
    return oneLine (Json { { "schema_version", jsonSchemaVersion }, { "file", file.toStdString() }, { "error", error.toStdString() } });
}
} // namespace renderreport
