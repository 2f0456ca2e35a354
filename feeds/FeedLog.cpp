#include "FeedLog.h"

#include "FeedTime.h"

#include <cmath>

namespace
{
constexpr juce::int64 msPerHour = 3600 * 1000;
constexpr juce::int64 tenthMs = 100;

// Every cell a number a spreadsheet reads as one; silence, or a reading there is none of yet,
// is an empty cell, which charts leave as a gap.
juce::String cell (double value, int places)
{
    if (! std::isfinite (value))
        return {};
    const auto text = juce::String (value, places);
    return text.removeCharacters ("-").containsOnly ("0.") ? juce::String (0.0, places) : text;
}

juce::String lufsCell (std::optional<double> energyValue)
{
    return energyValue.has_value() ? cell (energy::toLufs (*energyValue), 2) : juce::String();
}

juce::String dbCell (double linear)
{
    return cell (linear > 0.0 ? 20.0 * std::log10 (linear) : -INFINITY, 2);
}
} // namespace

FeedLog::FeedLog (const juce::File& outputFolder, int numChannels)
    : channels (numChannels)
    , seconds (numChannels)
    , secondsFile (outputFolder, "seconds.csv", "time,tenths,momentary_max_lufs,short_term_lufs,true_peak_left_dbtp,true_peak_right_dbtp,sample_peak_left_dbfs,sample_peak_right_dbfs,"
                                                "correlation_min,non_finite_samples")
    , periodsFile (outputFolder, "periods.csv", "period,start,end,measured_s,integrated_lufs,loudness_range_lu,max_momentary_lufs,max_short_term_lufs,true_peak_dbtp,sample_peak_dbfs")
{
}

void FeedLog::add (juce::int64 startMs, const Tenth& tenth)
{
    if (const auto row = seconds.add (startMs, tenth))
        writeSecond (*row);
    follow (hour, startMs, tenth);
    follow (day, startMs, tenth);
}

void FeedLog::follow (Period& period, juce::int64 startMs, const Tenth& tenth)
{
    if (startMs < period.start || startMs >= period.end)
    {
        if (period.start >= 0 && period.loudness.tenths() > 0)
            writePeriod (period);
        period.loudness.clear();
        period.truePeak = period.samplePeak = 0.0;
        period.start = period.hourly ? feedtime::hourStart (startMs) : feedtime::dayStart (startMs);
        period.end = period.hourly ? period.start + msPerHour : feedtime::nextDayStart (startMs);
    }
    period.loudness.add (tenth);
    for (size_t ch = 0; ch < static_cast<size_t> (channels); ++ch)
    {
        period.truePeak = juce::jmax (period.truePeak, tenth.truePeak[ch]);
        period.samplePeak = juce::jmax (period.samplePeak, tenth.samplePeak[ch]);
    }
}

void FeedLog::writeSecond (const SecondRow& row)
{
    const auto channelCell = [&] (const auto& values, size_t ch) { return ch < static_cast<size_t> (channels) ? dbCell (values[ch]) : juce::String(); };
    juce::String line;
    line << feedtime::iso (row.startMs) << ',' << row.tenths << ',' << lufsCell (row.maxMomentaryEnergy) << ',' << lufsCell (row.shortTermEnergy) << ','
         << channelCell (row.truePeak, 0) << ',' << channelCell (row.truePeak, 1) << ',' << channelCell (row.samplePeak, 0) << ','
         << channelCell (row.samplePeak, 1) << ',' << (row.minCorrelation.has_value() ? cell (*row.minCorrelation, 3) : juce::String()) << ','
         << row.nonFinite;
    secondsFile.append (feedtime::dayName (row.startMs), line);
}

void FeedLog::writePeriod (const Period& period)
{
    const auto& l = period.loudness;
    juce::String line;
    line << period.kind << ',' << feedtime::iso (period.start) << ',' << feedtime::iso (period.end) << ','
         << cell (static_cast<double> (l.tenths() * tenthMs) / 1000.0, 1) << ',' << cell (l.integratedLufs(), 2) << ',' << cell (l.loudnessRangeLu(), 2) << ','
         << cell (l.maxMomentaryLufs(), 2) << ',' << cell (l.maxShortTermLufs(), 2) << ',' << dbCell (period.truePeak) << ',' << dbCell (period.samplePeak);
    periodsFile.append (feedtime::dayName (period.start), line);
}

juce::String FeedLog::finish()
{
    if (const auto row = seconds.gap())
        writeSecond (*row);
    for (auto* period : { &hour, &day })
        if (period->start >= 0 && period->loudness.tenths() > 0)
        {
            writePeriod (*period);
            period->loudness.clear();
            period->start = period->end = -1;
        }
    return flush();
}

juce::String FeedLog::flush()
{
    auto problem = secondsFile.flush();
    if (auto other = periodsFile.flush(); problem.isEmpty())
        problem = other;
    return problem;
}
