#include "SummaryText.h"

#include "ReportFormatting.h"
#include "plugin/PluginEditor.h"

#include <cmath>

namespace renderreport
{
namespace
{
    /** A channel's short name: "mono", "L" and "R" of one or two, the layout's beyond. */
    juce::String channelName (const std::optional<ChannelLayout>& layout, int channel, int channels)
    {
        if (channels > 2 && layout.has_value() && channel < layout->size())
            return (*layout)[channel].name;
        return channels == 1 ? juce::String ("mono") : juce::String (channel == 0 ? "L" : channel == 1 ? "R"
                                                                                                       : "channel " + juce::String (channel + 1));
    }

    /** "none", or how many samples were NaN or infinite and where the first of each channel was. */
    juce::String nonFiniteText (const ProgrammeFigures& p, double rate, const std::optional<ChannelLayout>& layout = std::nullopt)
    {
        if (p.nonFiniteCount() == 0)
            return "none";
        juce::StringArray channels;
        for (size_t ch = 0; ch < p.nonFinite.size(); ++ch)
        {
            const auto& bad = p.nonFinite[ch];
            const auto name = channelName (layout, static_cast<int> (ch), static_cast<int> (p.nonFinite.size()));
            channels.add (name + " " + juce::String (bad.count)
                          + (bad.count > 0 ? ", the first at " + clockTime (static_cast<double> (bad.firstSample) / rate) : juce::String()));
        }
        return juce::String (p.nonFiniteCount()) + (p.nonFiniteCount() == 1 ? " sample" : " samples") + " NaN or infinite (" + channels.joinIntoString ("; ") + "), measured as silence";
    }

    /** How the channels count in the loudness, which for a mono file is a choice. */
    juce::String weightingText (const ProgrammeFigures& p, int channels, const std::optional<ChannelLayout>& layout)
    {
        if (channels > 2 && layout.has_value())
        {
            juce::StringArray weights;
            for (int ch = 0; ch < layout->size(); ++ch)
            {
                const auto w = ChannelLayout::weightOf ((*layout)[ch]);
                weights.add (juce::String ((*layout)[ch].name) + (w == 0.0 ? " left out" : " " + juce::String (w, 2)));
            }
            return "by where each channel plays (ITU-R BS.1770): " + weights.joinIntoString (", ");
        }
        if (channels != 1)
            return "each channel 1.0";
        return p.dualMono ? "mono as both channels (--dual-mono), 3.01 LU above one channel"
                          : "mono as one channel, 1.0 (ITU-R BS.1770); --dual-mono measures it as both";
    }

    /** "2 true-peak-over (above -1.0 dBTP), 1 clip", or "none". */
    juce::String eventCounts (const ProgrammeFigures& p)
    {
        using Kind = ProgrammeEvent::Kind;
        juce::StringArray counts;
        for (const auto kind : { Kind::truePeakOver, Kind::clipRun, Kind::shortTermOver, Kind::nonFinite, Kind::leadingSilence, Kind::silence, Kind::trailingSilence, Kind::channelSilence })
        {
            const auto n = p.eventCounts[static_cast<size_t> (kind)];
            if (n == 0)
                continue;
            auto text = juce::String (n) + " " + ProgrammeEvent::kindName (kind);
            if (kind == Kind::truePeakOver)
                text << " (above " << juce::String (p.overCeilingDbtp, 1) << " dBTP)";
            counts.add (text);
        }
        return counts.isEmpty() ? juce::String ("none") : counts.joinIntoString (", ");
    }

    /** ", <prefix> h:mm:ss.mmm" where the maximum lies, nothing where there is none. */
    juce::String whereText (const char* prefix, juce::int64 sample, double rate)
    {
        return sample < 0 ? juce::String() : ", " + juce::String (prefix) + " " + clockTime (secondsAt (sample, rate));
    }

    /** A line per channel of a layout of more than two: where it plays, its weight and levels. */
    juce::String channelTable (const ProgrammeFigures& p, const ChannelLayout& layout)
    {
        juce::String text;
        text << "per channel:    " << juce::String ("weight").paddedRight (' ', 8) << juce::String ("true peak").paddedRight (' ', 15)
             << juce::String ("sample peak").paddedRight (' ', 15) << juce::String ("RMS").paddedRight (' ', 12) << "clipped\n";
        for (int ch = 0; ch < layout.size() && ch < static_cast<int> (p.channels.size()); ++ch)
        {
            const auto& c = p.channels[static_cast<size_t> (ch)];
            const auto w = ChannelLayout::weightOf (layout[ch]);
            text << "  " << (juce::String (layout[ch].name) + " (" + layout[ch].label + ")").paddedRight (' ', 14)
                 << (w == 0.0 ? juce::String ("LFE") : juce::String (w, 2)).paddedRight (' ', 8)
                 << levelText (c.truePeakDbtp, "dBTP").paddedRight (' ', 15) << levelText (c.samplePeakDbfs, "dBFS").paddedRight (' ', 15)
                 << levelText (c.rmsDb, "dB").paddedRight (' ', 12) << c.clippedSamples << (c.silent ? "  SILENT" : "") << "\n";
        }
        return text;
    }

    /** The downmix's figures, and whether they would meet the target as stereo. */
    juce::String downmixText (const ProgrammeFigures& d, const std::optional<DeliveryTarget>& target)
    {
        juce::String text;
        text << "downmix:        Lo/Ro (ITU-R BS.775) " << levelText (d.integratedLufs, "LUFS") << ", range " << juce::String (d.loudnessRangeLu, 1)
             << " LU, max short-term " << levelText (d.maxShortTermLufs, "LUFS") << ", true peak " << levelText (d.truePeakDbtp, "dBTP");
        if (target.has_value())
        {
            const auto verdict = target->judge (d);
            text << "; as stereo it " << (verdict.loudnessMet && verdict.truePeakMet ? "meets" : "MISSES") << " the target's loudness and true peak";
        }
        return text + "\n";
    }
} // namespace

juce::String summaryText (const SourceAudio& source, const RenderSummary& s, const std::optional<DeliveryTarget>& target)
{
    const auto rate = source.getSampleRate();
    const bool stereo = source.getNumChannels() == 2;
    const bool surround = source.getNumChannels() > 2 && s.layout.has_value();
    const double seconds = static_cast<double> (s.samples) / rate;

    // A maximum over full windows only: none when the audio is shorter than the window.
    const auto full = fullWindows (source.getSampleRate(), s.samples);
    const auto windowMaximum = [] (float lufs, bool windowFull) {
        return windowFull ? loudnessText (lufs) + " LUFS" : juce::String ("none (shorter than the window)");
    };
    const auto correlationRange = s.maxCorrelation < s.minCorrelation
                                      ? juce::String ("none (no settled signal)")
                                      : juce::String (s.minCorrelation, 3) + " to " + juce::String (s.maxCorrelation, 3);

    const auto& p = s.programme;

    juce::String text;
    text << "input:          " << printable (source.getDescription()) << "\n"
         << "duration:       " << juce::String (seconds, 3) << " s (" << s.samples << " samples)\n"
         << "sample rate:    " << juce::String (rate, 0) << " Hz\n"
         << "channels:       " << source.getNumChannels()
         << (surround ? " (" + s.layout->name() + ": " + s.layout->describeChannels() + ")" : stereo ? juce::String (" (stereo)")
                                                                                                     : juce::String (" (mono)"))
         << "\n"
         << "the meter's readings, with the plug-in's own K-weighting as its editor shows them"
         << (surround ? " (of " + channelName (s.layout, s.pluginChannels[0], 3) + " and " + channelName (s.layout, s.pluginChannels[1], 3) + ", the plug-in's stereo input)" : juce::String())
         << ":\n"
         << "momentary:      max " << windowMaximum (s.maxMomentaryLufs, full.momentary) << ", at the end " << loudnessText (s.finalMomentaryLufs) << " LUFS\n"
         << "short-term:     max " << windowMaximum (s.maxShortTermLufs, full.shortTerm) << ", at the end " << loudnessText (s.finalShortTermLufs) << " LUFS\n"
         << "peak:           max L " << peakText (s.maxPeakLeft) << " dBFS, R " << peakText (s.maxPeakRight) << " dBFS\n"
         << "correlation:    " << correlationRange << "\n"
         << "the programme by ITU-R BS.1770-4 and EBU R128 (libebur128):\n"
         << "weighting:      " << weightingText (p, source.getNumChannels(), s.layout) << "\n"
         << "integrated:     " << levelText (p.integratedLufs, "LUFS") << "\n"
         << "loudness range: " << juce::String (p.loudnessRangeLu, 1) << " LU\n"
         << "max momentary:  " << levelText (p.maxMomentaryLufs, "LUFS") << whereText ("the 400 ms from", p.maxMomentaryStart, rate) << "\n"
         << "max short-term: " << levelText (p.maxShortTermLufs, "LUFS") << whereText ("the 3 s from", p.maxShortTermStart, rate) << "\n"
         << "true peak:      " << levelText (p.truePeakDbtp, "dBTP") << whereText ("in the 10 ms from", p.truePeakAt, rate) << "\n"
         << "sample peak:    " << levelText (p.samplePeakDbfs, "dBFS") << whereText ("at", p.samplePeakAt, rate) << "\n"
         << "clipped:        " << p.clippedSamples << " samples at or over full scale\n"
         << "not a number:   " << nonFiniteText (p, rate, s.layout) << "\n"
         << "PLR:            " << decimals (p.peakToLoudnessDb, 1) << " dB (true peak to integrated)\n"
         << "RMS:            " << levelText (p.rmsDb, "dB") << " (every sample, no weighting: a full-scale sine reads -3.01 dB); noise floor "
         << levelText (p.noiseFloorDb, "dB") << " (the quietest 500 ms)\n"
         << "silence:        leading " << juce::String (secondsAt (p.leadingSilence, rate), 3) << " s, trailing " << juce::String (secondsAt (p.trailingSilence, rate), 3)
         << " s (every channel below " << juce::String (p.limits.silenceThresholdDbfs, 1) << " dBFS)\n"
         << (surround ? channelTable (p, *s.layout) : juce::String())
         << (s.downmix.has_value() ? downmixText (*s.downmix, target) : juce::String())
         << "pass-through:   "
         << (s.differingSamples == 0 ? "bit-identical (" + juce::String (s.samples * s.pluginChannelCount) + " samples" + (surround ? " of the plug-in's two channels" : "") + " compared)"
                                     : "FAILED: " + juce::String (s.differingSamples) + " samples changed")
         << "\n";
    text << "events:         " << eventCounts (p) << "\n";
    // The first events in full, where they lie; the rest are in events.csv and the JSON.
    constexpr size_t eventsListed = 20;
    for (size_t i = 0; i < p.events.size() && i < eventsListed; ++i)
    {
        const auto& e = p.events[i];
        text << "  " << juce::String (ProgrammeEvent::kindName (e.kind)).paddedRight (' ', 17) << clockTime (secondsAt (e.start, rate)) << " to "
             << clockTime (secondsAt (e.end, rate)) << "  " << extremeText (e)
             << (e.channel >= 0 ? " on " + channelName (s.layout, e.channel, source.getNumChannels()) : juce::String()) << (DeliveryTarget::severityOf (e, p.integratedLufs, target) == ProgrammeEvent::Severity::fail ? "  FAIL" : "") << "\n";
    }
    juce::int64 total = 0;
    for (const auto count : p.eventCounts)
        total += count;
    if (total > static_cast<juce::int64> (juce::jmin (eventsListed, p.events.size())))
        text << "  and " << (total - static_cast<juce::int64> (juce::jmin (eventsListed, p.events.size()))) << " more ("
             << (static_cast<juce::int64> (p.events.size()) < total ? "the first " + juce::String (EventList::maxListed) + " of each kind in events.csv and --json" : juce::String ("events.csv, --json"))
             << ")\n";
    if (seconds * 1000.0 < ScopeEditor::repaintMs)
        text << "note:           shorter than one repaint of the editor ("
             << ScopeEditor::repaintMs << " ms): its picture shows it as it opened, without readings\n";
    return text;
}

juce::String verdictText (const ProgrammeFigures& figures, const DeliveryTarget& target, double sampleRate)
{
    const auto verdict = target.judge (figures);
    // Labels as wide as the summary's, where a criterion's name allows.
    const auto label = [] (DeliveryTarget::Criterion criterion) {
        using Criterion = DeliveryTarget::Criterion;
        const char* name = "";
        switch (criterion)
        {
            case Criterion::samples:
                name = "samples check:";
                break;
            case Criterion::integrated:
                name = "loudness check:";
                break;
            case Criterion::truePeak:
                name = "true-peak check:";
                break;
            case Criterion::maxShortTerm:
                name = "short-term check:";
                break;
            case Criterion::rms:
                name = "RMS check:";
                break;
            case Criterion::noiseFloor:
                name = "noise-floor check:";
                break;
        }
        return juce::String (name).paddedRight (' ', 15) + " ";
    };

    juce::String text;
    text << "target:         " << target.describe() << "\n";
    for (const auto& check : verdict.checks)
    {
        text << label (check.criterion) << (check.met ? "pass" : "FAIL") << ", ";
        if (check.criterion == DeliveryTarget::Criterion::samples)
            text << (check.met ? check.measured : nonFiniteText (figures, sampleRate));
        else
            text << check.measured << " (" << check.limit << ")";
        text << "\n";
    }
    if (target.integratedLufs.has_value() && std::isfinite (figures.integratedLufs))
    {
        const auto ceiling = target.ceilingFor (figures.integratedLufs + verdict.gainDb);
        text << "gain to target: " << juce::String (verdict.gainDb, 2) << " dB; the true peak would then be "
             << levelText (verdict.truePeakAfterGainDbtp, "dBTP")
             << (ceiling.has_value() && verdict.truePeakAfterGainDbtp > *ceiling ? ", over the ceiling: it needs limiting too" : "") << "\n";
    }
    if (const auto* deciding = verdict.decidingCheck(); deciding != nullptr)
        text << "decided by:     " << deciding->what << ": " << deciding->measured << " (needs " << deciding->limit << ")\n";
    text << "verdict:        " << (verdict.passes() ? "PASS" : "FAIL") << "\n";
    return text;
}
} // namespace renderreport
