#include "ReadingTables.h"

#include "ReportFormatting.h"
#include "plugin/PluginEditor.h"

#include <charconv>
#include <cmath>
#include <string>

namespace renderreport
{
namespace
{
    /** A cell of the readings table: the value with that many decimals, as printf's %.*f and so
    the framework's String (value, places) write it, by the standard library's conversion, many
    times faster: an hour's table holds a million numbers. A level's "-inf" leaves it empty,
    which charts leave as a gap. */
    void appendCell (std::string& row, double value, int places)
    {
        char text[64];
        const auto [end, error] = std::to_chars (text, text + sizeof (text), value, std::chars_format::fixed, places);
        const auto cell = error == std::errc() ? std::string (text, end) : juce::String (value, places).toStdString(); // past 10^60: never a level
        if (cell != "-inf")
            row += cell;
    }
} // namespace

juce::String readingsCsv (const std::vector<FrameReadings>& frames)
{
    std::string csv;
    csv.reserve (frames.size() * 48 + 128);
    csv += "time_s,peak_left_dbfs,peak_right_dbfs,momentary_lufs,short_term_lufs,correlation\n";
    // Every cell a number a spreadsheet reads as one, or empty where there is no level
    // (silence); the levels as the summary and the editor show them (peakText, loudnessText).
    const auto peak = [&csv] (float linear) {
        if (linear > 0.0f)
            appendCell (csv, 20.0 * std::log10 (static_cast<double> (linear)), 2);
    };
    const auto lufs = [&csv] (float value) {
        if (! loudnessReadsAsSilence (value))
            appendCell (csv, static_cast<double> (value), 2);
    };
    for (const auto& f : frames)
    {
        appendCell (csv, f.time, 3);
        csv += ',';
        peak (f.intervalPeakLeft);
        csv += ',';
        peak (f.intervalPeakRight);
        csv += ',';
        lufs (f.momentaryLufs);
        csv += ',';
        lufs (f.shortTermLufs);
        csv += ',';
        appendCell (csv, static_cast<double> (f.correlation), 4);
        csv += '\n';
    }
    return juce::String::fromUTF8 (csv.data(), static_cast<int> (csv.size()));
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
