#include "ReportFormatting.h"

#include "plugin/LoudnessMath.h"
#include "plugin/PluginEditor.h"

#include <cmath>

namespace renderreport
{
juce::String levelText (double value, const char* unit)
{
    return (std::isfinite (value) ? juce::String (value, 2) : juce::String ("-inf")) + " " + unit;
}

double secondsAt (juce::int64 sample, double rate) noexcept { return sample < 0 ? -1.0 : static_cast<double> (sample) / rate; }

juce::String decimals (double value, int places)
{
    const auto text = juce::String (value, places);
    return text.startsWithChar ('-') && text.containsOnly ("-0.") ? text.substring (1) : text;
}

juce::String printable (const juce::String& text)
{
    juce::String shown;
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        if (c == '\n')
            shown << "\\n";
        else if (c == '\t')
            shown << "\\t";
        else if (c == '\r')
            shown << "\\r";
        else if (c < 0x20 || c == 0x7f || (c >= 0x80 && c < 0xa0))
            shown << "\\x" << juce::String::toHexString (static_cast<int> (c)).paddedLeft ('0', 2);
        else
            shown << juce::String::charToString (c);
    }
    return shown;
}

juce::String extremeText (ProgrammeEvent::Kind kind, double extreme, juce::int64 clippedSamples)
{
    if (kind == ProgrammeEvent::Kind::nonFinite)
        return juce::String (static_cast<juce::int64> (extreme)) + " samples";
    if (! std::isfinite (extreme))
        return "digital silence";
    const auto level = juce::String (extreme, 2) + " " + ProgrammeEvent::unitOf (kind);
    if (kind == ProgrammeEvent::Kind::clipRun)
        return level + ", " + juce::String (clippedSamples) + (clippedSamples == 1 ? " sample" : " samples");
    return level;
}

juce::String extremeText (const ProgrammeEvent& e) { return extremeText (e.kind, e.extreme, e.samples); }

juce::String peakText (float linearPeak)
{
    if (! (linearPeak > 0.0f))
        return "-inf";
    return juce::String (20.0 * std::log10 (static_cast<double> (linearPeak)), 2);
}

juce::String loudnessText (float lufs)
{
    return loudnessReadsAsSilence (lufs) ? juce::String ("-inf") : juce::String (lufs, 2);
}

juce::String timeLabel (double seconds, double durationSeconds)
{
    constexpr int secondsPerMinute = 60, secondsPerHour = 3600;
    const auto whole = static_cast<int> (std::lround (seconds));
    const auto twoDigits = [] (int n) { return juce::String (n).paddedLeft ('0', 2); };
    if (durationSeconds < secondsPerMinute)
        return juce::String (whole) + " s";
    if (durationSeconds < secondsPerHour)
        return juce::String (whole / secondsPerMinute) + ":" + twoDigits (whole % secondsPerMinute);
    return juce::String (whole / secondsPerHour) + ":" + twoDigits (whole % secondsPerHour / secondsPerMinute) + ":"
           + twoDigits (whole % secondsPerMinute);
}

juce::String clockTime (double seconds)
{
    constexpr juce::int64 perSecond = 1000, perMinute = 60 * perSecond, perHour = 60 * perMinute;
    const auto millis = static_cast<juce::int64> (std::llround (juce::jmax (0.0, seconds) * 1000.0));
    const auto digits = [] (juce::int64 n, int count) { return juce::String (n).paddedLeft ('0', count); };
    return juce::String (millis / perHour) + ":" + digits (millis % perHour / perMinute, 2) + ":" + digits (millis % perMinute / perSecond, 2) + "."
           + digits (millis % perSecond, 3);
}

FullWindows fullWindows (double sampleRate, juce::int64 samples)
{
    const auto windows = loudness::windowLengths (sampleRate);
    const auto length = static_cast<std::uint64_t> (samples);
    return { length >= windows.momentary, length >= windows.shortTerm };
}
} // namespace renderreport
