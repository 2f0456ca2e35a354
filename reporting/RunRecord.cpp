#include "RunRecord.h"

#include "ReportFormatting.h"
#include "plugin/PluginEditor.h"

#include <cmath>
#include <limits>

RunRecord RunRecord::of (const juce::String& file, double rate, int channels, const RenderSummary& s, const std::optional<DeliveryTarget>& target)
{
    using renderreport::secondsAt;
    constexpr double silence = -std::numeric_limits<double>::infinity();
    const auto& p = s.programme;

    RunRecord r;
    r.file = file;
    r.sampleRate = rate;
    r.channels = channels;
    r.samples = s.samples;
    r.durationSeconds = static_cast<double> (s.samples) / rate;

    auto& st = r.standard;
    st.dualMono = p.dualMono;
    st.integratedLufs = p.integratedLufs;
    st.loudnessRangeLu = p.loudnessRangeLu;
    st.maxMomentaryLufs = p.maxMomentaryLufs;
    st.maxMomentaryStart = secondsAt (p.maxMomentaryStart, rate);
    st.maxShortTermLufs = p.maxShortTermLufs;
    st.maxShortTermStart = secondsAt (p.maxShortTermStart, rate);
    st.truePeakDbtp = p.truePeakDbtp;
    st.truePeakTime = secondsAt (p.truePeakAt, rate);
    st.samplePeakDbfs = p.samplePeakDbfs;
    st.samplePeakTime = secondsAt (p.samplePeakAt, rate);
    st.clippedSamples = p.clippedSamples;
    st.nonFiniteSamples = p.nonFiniteCount();
    for (const auto& bad : p.nonFinite)
        st.nonFinite.push_back ({ bad.count, secondsAt (bad.count > 0 ? bad.firstSample : -1, rate) });
    st.plrDb = p.peakToLoudnessDb;
    st.rmsDb = p.rmsDb;
    st.noiseFloorDb = p.noiseFloorDb;
    st.leadingSilence = secondsAt (p.leadingSilence, rate);
    st.trailingSilence = secondsAt (p.trailingSilence, rate);

    if (s.layout.has_value())
        r.layout = s.layout->name();
    for (int ch = 0; ch < static_cast<int> (p.channels.size()); ++ch)
    {
        const auto& c = p.channels[static_cast<size_t> (ch)];
        Channel one;
        if (s.layout.has_value() && ch < s.layout->size())
        {
            const auto& position = (*s.layout)[ch];
            one.name = position.name;
            one.label = position.label;
            one.weight = ChannelLayout::weightOf (position);
        }
        one.truePeakDbtp = c.truePeakDbtp;
        one.samplePeakDbfs = c.samplePeakDbfs;
        one.rmsDb = c.rmsDb;
        one.clippedSamples = c.clippedSamples;
        one.silent = c.silent;
        r.channelFigures.push_back (one);
    }
    r.pluginChannels = s.pluginChannels;
    r.pluginChannelCount = s.pluginChannelCount;
    if (s.downmix.has_value())
    {
        const auto& d = *s.downmix;
        Downmix mix { d.integratedLufs, d.loudnessRangeLu, d.maxMomentaryLufs, d.maxShortTermLufs, d.truePeakDbtp, d.samplePeakDbfs, std::nullopt };
        if (target.has_value())
        {
            const auto verdict = target->judge (d);
            mix.meetsTarget = verdict.loudnessMet && verdict.truePeakMet;
        }
        r.downmix = mix;
    }

    r.eventLimits.silenceThresholdDbfs = p.limits.silenceThresholdDbfs;
    r.eventLimits.minSilenceSeconds = p.limits.minSilenceSeconds;
    r.eventLimits.truePeakCeilingDbtp = p.overCeilingDbtp;
    if (std::isfinite (p.limits.maxShortTermLufs))
        r.eventLimits.maxShortTermLufs = p.limits.maxShortTermLufs;

    for (const auto& e : p.events)
        r.events.push_back ({ e.kind, secondsAt (e.start, rate), secondsAt (e.end, rate), e.extreme, e.kind == ProgrammeEvent::Kind::clipRun ? e.samples : 0, DeliveryTarget::severityOf (e, p.integratedLufs, target), e.channel });
    r.eventCounts = p.eventCounts;

    const auto full = renderreport::fullWindows (rate, s.samples);
    const auto meterLevel = [&] (float lufs) { return loudnessReadsAsSilence (lufs) ? silence : static_cast<double> (lufs); };
    const auto peak = [] (float linear) { return 20.0 * std::log10 (static_cast<double> (linear)); };
    auto& m = r.meter;
    m.maxMomentaryLufs = full.momentary ? meterLevel (s.maxMomentaryLufs) : silence;
    m.maxShortTermLufs = full.shortTerm ? meterLevel (s.maxShortTermLufs) : silence;
    m.finalMomentaryLufs = meterLevel (s.finalMomentaryLufs);
    m.finalShortTermLufs = meterLevel (s.finalShortTermLufs);
    m.maxPeakLeftDbfs = peak (s.maxPeakLeft);
    m.maxPeakRightDbfs = peak (s.maxPeakRight);
    m.correlationSettled = s.minCorrelation <= s.maxCorrelation;
    m.correlationMin = m.correlationSettled ? static_cast<double> (s.minCorrelation) : 0.0;
    m.correlationMax = m.correlationSettled ? static_cast<double> (s.maxCorrelation) : 0.0;

    r.bitIdentical = s.differingSamples == 0;
    r.differingSamples = s.differingSamples;
    if (target.has_value())
        r.target = Judged { *target, target->judge (p) };
    return r;
}
