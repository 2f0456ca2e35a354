#include "ReadingTables.h"

#include "ReportFormatting.h"

#include <cmath>

namespace renderreport
{
juce::String readingsCsv (const std::vector<FrameReadings>& frames)
{
    // A stream, not a growing String: appending to a String measures it first, which made an
    // hour of audio take seconds.
    juce::MemoryOutputStream csv;
    csv.preallocate (static_cast<size_t> (frames.size()) * 48 + 128);
    csv << "time_s,peak_left_dbfs,peak_right_dbfs,momentary_lufs,short_term_lufs,correlation\n";
    // Every cell a number a spreadsheet reads as one; where there is no level (silence) the
    // cell is empty, which charts leave as a gap.
    const auto cell = [] (const juce::String& text) { return text == "-inf" ? juce::String() : text; };
    for (const auto& f : frames)
        csv << juce::String (f.time, 3) << ',' << cell (peakText (f.intervalPeakLeft)) << ',' << cell (peakText (f.intervalPeakRight)) << ','
            << cell (loudnessText (f.momentaryLufs)) << ',' << cell (loudnessText (f.shortTermLufs)) << ','
            << juce::String (f.correlation, 4) << '\n';
    return csv.toString();
}

juce::String eventsCsv (const RenderSummary& summary, double rate, const std::optional<DeliveryTarget>& target)
{
    const auto& figures = summary.programme;
    const auto channelName = [&] (int channel) {
        return channel >= 0 && summary.layout.has_value() && channel < summary.layout->size() ? juce::String ((*summary.layout)[channel].name) : juce::String();
    };
    juce::MemoryOutputStream csv;
    csv << "kind,start_s,end_s,start,end,length_s,extreme,unit,severity,channel\n";
    for (const auto& e : figures.events)
    {
        const auto start = secondsAt (e.start, rate), end = secondsAt (e.end, rate);
        csv << ProgrammeEvent::kindName (e.kind) << ',' << juce::String (start, 3) << ',' << juce::String (end, 3) << ',' << clockTime (start) << ','
            << clockTime (end) << ',' << juce::String (end - start, 3) << ','
            << (e.kind == ProgrammeEvent::Kind::nonFinite ? juce::String (static_cast<juce::int64> (e.extreme)) : std::isfinite (e.extreme) ? juce::String (e.extreme, 2)
                                                                                                                                            : juce::String())
            << ',' << ProgrammeEvent::unitOf (e.kind) << ',' << ProgrammeEvent::severityName (DeliveryTarget::severityOf (e, figures.integratedLufs, target)) << ','
            << channelName (e.channel) << '\n';
    }
    return csv.toString();
}

juce::String channelsCsv (const RunRecord& record)
{
    juce::MemoryOutputStream csv;
    csv << "channel,name,label,weight,true_peak_dbtp,sample_peak_dbfs,rms_db,clipped_samples,silent\n";
    const auto cell = [] (double level) { return std::isfinite (level) ? juce::String (level, 2) : juce::String(); };
    for (size_t ch = 0; ch < record.channelFigures.size(); ++ch)
    {
        const auto& c = record.channelFigures[ch];
        csv << static_cast<int> (ch + 1) << ',' << c.name << ',' << c.label << ',' << juce::String (c.weight, 2) << ',' << cell (c.truePeakDbtp) << ','
            << cell (c.samplePeakDbfs) << ',' << cell (c.rmsDb) << ',' << c.clippedSamples << ',' << (c.silent ? 1 : 0) << '\n';
    }
    return csv.toString();
}
} // namespace renderreport
