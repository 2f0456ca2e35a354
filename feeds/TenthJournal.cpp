#include "TenthJournal.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace
{
juce::String exact (double value)
{
    char text[32];
    std::snprintf (text, sizeof (text), "%.17g", value);
    return text;
}
} // namespace

namespace tenthjournal
{
juce::String header()
{
    juce::String text ("start_ms,energy");
    for (int s = 1; s <= Tenth::steps; ++s)
        text << ",step" << s << "_energy";
    text << ",sample_peak_left,sample_peak_right,true_peak_left,true_peak_right,non_finite_samples";
    return text;
}

juce::String line (juce::int64 startMs, const Tenth& tenth)
{
    juce::String text;
    text.preallocateBytes (400);
    text << startMs << ',' << exact (tenth.energy);
    for (const auto step : tenth.stepEnergy)
        text << ',' << exact (step);
    for (const auto* levels : { &tenth.samplePeak, &tenth.truePeak })
        for (const auto level : *levels)
            text << ',' << exact (level);
    text << ',' << tenth.nonFinite;
    return text;
}

juce::String endLine (juce::int64 endMs, const juce::String& reason)
{
    return "ended," + juce::String (endMs) + "," + reason;
}

std::optional<Entry> parse (const juce::String& text)
{
    if (text.startsWith ("ended,"))
    {
        const auto fields = juce::StringArray::fromTokens (text, ",", "");
        if (fields.size() != 3 || ! fields[1].containsOnly ("0123456789-") || fields[1].isEmpty() || fields[2].isEmpty())
            return std::nullopt;
        Entry entry;
        entry.startMs = fields[1].getLargeIntValue();
        entry.ended = fields[2];
        return entry;
    }
    const auto utf8 = text.toStdString();
    const char* at = utf8.c_str();
    const auto number = [&at] (double& value) {
        char* end = nullptr;
        errno = 0;
        value = std::strtod (at, &end);
        if (end == at || errno == ERANGE || ! std::isfinite (value) || value < 0.0)
            return false;
        at = end;
        if (*at == ',')
            ++at;
        return true;
    };
    const auto integer = [&at] (juce::int64& value) {
        char* end = nullptr;
        errno = 0;
        const auto read = std::strtoll (at, &end, 10);
        if (end == at || errno == ERANGE)
            return false;
        value = read;
        at = end;
        if (*at == ',')
            ++at;
        return true;
    };
    Entry entry;
    auto& t = entry.tenth;
    bool ok = integer (entry.startMs) && number (t.energy);
    for (auto& step : t.stepEnergy)
        ok = ok && number (step);
    for (auto* levels : { &t.samplePeak, &t.truePeak })
        for (auto& level : *levels)
            ok = ok && number (level);
    ok = ok && integer (t.nonFinite) && *at == '\0';
    if (! ok)
        return std::nullopt;
    return entry;
}

int read (const juce::File& outputFolder, const juce::String& day, const std::function<void (const Entry&)>& take)
{
    const auto file = outputFolder.getChildFile (day).getChildFile (fileName);
    if (! file.existsAsFile() || file.isSymbolicLink())
        return 0;
    juce::FileInputStream in (file);
    if (! in.openedOk())
        return 0;
    // A last line without its newline was torn by a crash: whatever it holds is not taken.
    auto whole = in.getTotalLength();
    for (char last = 0; whole > 0 && in.setPosition (whole - 1) && in.read (&last, 1) == 1 && last != '\n';)
        --whole;
    in.setPosition (0);
    int damaged = 0;
    bool first = true;
    while (in.getPosition() < whole)
    {
        const auto text = in.readNextLine();
        if (std::exchange (first, false) && text == header())
            continue;
        if (const auto entry = parse (text))
            take (*entry);
        else if (text.isNotEmpty())
            ++damaged;
    }
    return damaged;
}
} // namespace tenthjournal
