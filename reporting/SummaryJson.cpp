#include "SummaryJson.h"

#include "ReportFormatting.h"
#include "plugin/PluginEditor.h"

#include <cmath>

namespace renderreport
{
juce::String summaryJson (const juce::String& file, const SourceAudio& source, const RenderSummary& s, const std::optional<DeliveryTarget>& target)
{
    const auto level = [] (double value) { return std::isfinite (value) ? value : jsonSilenceLevel; };
    const auto meterLevel = [] (float lufs) { return loudnessReadsAsSilence (lufs) ? jsonSilenceLevel : static_cast<double> (lufs); };
    const auto peak = [&] (float linear) { return level (20.0 * std::log10 (static_cast<double> (linear))); };
    const auto object = [] { return juce::var (new juce::DynamicObject()); };
    const auto full = fullWindows (source, s);
    const bool correlationSettled = s.minCorrelation <= s.maxCorrelation;
    const auto rate = source.getSampleRate();

    auto root = object();
    auto* r = root.getDynamicObject();
    r->setProperty ("schema_version", jsonSchemaVersion);
    r->setProperty ("file", file);
    r->setProperty ("sample_rate", source.getSampleRate());
    r->setProperty ("channels", source.getNumChannels());
    r->setProperty ("samples", s.samples);
    r->setProperty ("duration_s", static_cast<double> (s.samples) / source.getSampleRate());

    const auto& p = s.programme;
    auto standard = object();
    auto* st = standard.getDynamicObject();
    st->setProperty ("dual_mono", p.dualMono);
    st->setProperty ("integrated_lufs", level (p.integratedLufs));
    st->setProperty ("loudness_range_lu", p.loudnessRangeLu);
    st->setProperty ("max_momentary_lufs", level (p.maxMomentaryLufs));
    st->setProperty ("max_momentary_start_s", secondsAt (p.maxMomentaryStart, source.getSampleRate()));
    st->setProperty ("max_short_term_lufs", level (p.maxShortTermLufs));
    st->setProperty ("max_short_term_start_s", secondsAt (p.maxShortTermStart, source.getSampleRate()));
    st->setProperty ("true_peak_dbtp", level (p.truePeakDbtp));
    st->setProperty ("true_peak_s", secondsAt (p.truePeakAt, source.getSampleRate()));
    st->setProperty ("sample_peak_dbfs", level (p.samplePeakDbfs));
    st->setProperty ("sample_peak_s", secondsAt (p.samplePeakAt, source.getSampleRate()));
    st->setProperty ("clipped_samples", p.clippedSamples);
    juce::Array<juce::var> nonFinite;
    for (const auto& bad : p.nonFinite)
    {
        auto channel = object();
        channel.getDynamicObject()->setProperty ("count", bad.count);
        channel.getDynamicObject()->setProperty ("first_s", secondsAt (bad.count > 0 ? bad.firstSample : -1, source.getSampleRate()));
        nonFinite.add (channel);
    }
    st->setProperty ("non_finite_samples", p.nonFiniteCount());
    st->setProperty ("non_finite", nonFinite);
    st->setProperty ("plr_db", p.peakToLoudnessDb);
    st->setProperty ("rms_db", level (p.rmsDb));
    st->setProperty ("noise_floor_db", level (p.noiseFloorDb));
    st->setProperty ("leading_silence_s", secondsAt (p.leadingSilence, rate));
    st->setProperty ("trailing_silence_s", secondsAt (p.trailingSilence, rate));
    r->setProperty ("standard", standard);

    auto limits = object();
    auto* l = limits.getDynamicObject();
    l->setProperty ("silence_threshold_dbfs", p.limits.silenceThresholdDbfs);
    l->setProperty ("min_silence_s", p.limits.minSilenceSeconds);
    l->setProperty ("true_peak_ceiling_dbtp", p.overCeilingDbtp);
    l->setProperty ("max_short_term_lufs", std::isfinite (p.limits.maxShortTermLufs) ? juce::var (p.limits.maxShortTermLufs) : juce::var());
    r->setProperty ("event_limits", limits);
    juce::Array<juce::var> events;
    for (const auto& e : p.events)
    {
        auto event = object();
        auto* ev = event.getDynamicObject();
        ev->setProperty ("kind", ProgrammeEvent::kindName (e.kind));
        ev->setProperty ("start_s", secondsAt (e.start, rate));
        ev->setProperty ("end_s", secondsAt (e.end, rate));
        ev->setProperty ("start", clockTime (secondsAt (e.start, rate)));
        ev->setProperty ("end", clockTime (secondsAt (e.end, rate)));
        ev->setProperty ("extreme", level (e.extreme));
        ev->setProperty ("unit", ProgrammeEvent::unitOf (e.kind));
        if (e.kind == ProgrammeEvent::Kind::clipRun)
            ev->setProperty ("clipped_samples", e.samples);
        ev->setProperty ("severity", eventSeverity (e, p, target));
        events.add (event);
    }
    r->setProperty ("events", events);
    auto counts = object();
    for (size_t kind = 0; kind < ProgrammeEvent::kindCount; ++kind)
        counts.getDynamicObject()->setProperty (ProgrammeEvent::kindName (static_cast<ProgrammeEvent::Kind> (kind)), p.eventCounts[kind]);
    r->setProperty ("event_counts", counts);

    auto meter = object();
    auto* m = meter.getDynamicObject();
    m->setProperty ("max_momentary_lufs", full.momentary ? meterLevel (s.maxMomentaryLufs) : jsonSilenceLevel);
    m->setProperty ("max_short_term_lufs", full.shortTerm ? meterLevel (s.maxShortTermLufs) : jsonSilenceLevel);
    m->setProperty ("final_momentary_lufs", meterLevel (s.finalMomentaryLufs));
    m->setProperty ("final_short_term_lufs", meterLevel (s.finalShortTermLufs));
    m->setProperty ("max_peak_left_dbfs", peak (s.maxPeakLeft));
    m->setProperty ("max_peak_right_dbfs", peak (s.maxPeakRight));
    m->setProperty ("correlation_settled", correlationSettled);
    m->setProperty ("correlation_min", correlationSettled ? static_cast<double> (s.minCorrelation) : 0.0);
    m->setProperty ("correlation_max", correlationSettled ? static_cast<double> (s.maxCorrelation) : 0.0);
    r->setProperty ("meter", meter);

    r->setProperty ("bit_identical", s.differingSamples == 0);
    r->setProperty ("differing_samples", s.differingSamples);

    if (target.has_value())
    {
        const auto verdict = target->judge (p);
        auto check = object();
        auto* t = check.getDynamicObject();
        const auto optional = [] (const std::optional<double>& value) { return value.has_value() ? juce::var (*value) : juce::var(); };
        t->setProperty ("name", target->name);
        t->setProperty ("integrated_lufs", optional (target->integratedLufs));
        t->setProperty ("tolerance_lu", target->toleranceLu);
        t->setProperty ("max_true_peak_dbtp", optional (target->maxTruePeakDbtp));
        t->setProperty ("loud_max_true_peak_dbtp", optional (target->loudMaxTruePeakDbtp));
        t->setProperty ("loud_above_lufs", target->loudMaxTruePeakDbtp.has_value() ? juce::var (target->loudAboveLufs) : juce::var());
        t->setProperty ("max_short_term_lufs", optional (target->maxShortTermLufs));
        t->setProperty ("min_rms_db", optional (target->minRmsDb));
        t->setProperty ("max_rms_db", optional (target->maxRmsDb));
        t->setProperty ("max_noise_floor_db", optional (target->maxNoiseFloorDb));
        t->setProperty ("dual_mono", target->dualMono);
        t->setProperty ("loudness_met", verdict.loudnessMet);
        t->setProperty ("true_peak_met", verdict.truePeakMet);
        t->setProperty ("every_sample_measured", verdict.everySampleMeasured);
        t->setProperty ("gain_db", verdict.gainDb);
        t->setProperty ("true_peak_after_gain_dbtp", level (verdict.truePeakAfterGainDbtp));
        juce::Array<juce::var> checks;
        for (const auto& c : verdict.checks)
        {
            auto entry = object();
            auto* ch = entry.getDynamicObject();
            ch->setProperty ("key", c.key);
            ch->setProperty ("what", c.what);
            ch->setProperty ("limit", c.limit);
            ch->setProperty ("measured", c.measured);
            ch->setProperty ("met", c.met);
            checks.add (entry);
        }
        t->setProperty ("checks", checks);
        const auto* deciding = verdict.decidingCheck();
        t->setProperty ("decided_by", deciding != nullptr ? juce::var (deciding->key) : juce::var());
        t->setProperty ("passes", verdict.passes());
        r->setProperty ("target", check);
    }
    return juce::JSON::toString (root, true);
}
} // namespace renderreport
