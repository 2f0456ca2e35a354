#include "TenthJournal.h"

#include "GatedHistogram.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>

namespace
{
juce::String exact (double value)
{
    char text[32];
    std::snprintf (text, sizeof (text), "%.17g", value);
    return text;
}

// The steps and the peaks only decide the loudest windows and peaks of a period taken up after
// a restart: in dB to a thousandth they take a third of the room, and the maxima stay within
// 0.001 dB. The tenth's energy, which the gated figures are made of, is kept to the last bit.
juce::String thousandths (double db)
{
    if (! std::isfinite (db))
        return "-inf";
    char text[32];
    std::snprintf (text, sizeof (text), "%.3f", db);
    return text;
}

double linearOf (double db) { return std::isfinite (db) ? std::pow (10.0, db / 20.0) : 0.0; }
} // namespace

namespace tenthjournal
{
juce::String header()
{
    juce::String text ("start_ms,energy");
    for (int s = 1; s <= Tenth::steps; ++s)
        text << ",step" << s << "_lufs";
    text << ",sample_peak_left_db,sample_peak_right_db,true_peak_left_db,true_peak_right_db,non_finite_samples";
    return text;
}

juce::String line (juce::int64 startMs, const Tenth& tenth)
{
    juce::String text;
    text.preallocateBytes (200);
    text << startMs << ',' << exact (tenth.energy);
    for (const auto step : tenth.stepEnergy)
        text << ',' << thousandths (energy::toLufs (step));
    const auto channels = static_cast<size_t> (tenth.recordedChannels());
    for (const auto* levels : { &tenth.samplePeak, &tenth.truePeak })
        for (size_t ch = 0; ch < channels; ++ch)
            text << ',' << thousandths (energy::peakDb ((*levels)[ch]));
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
    // Fields separated by single commas, the last ending the line.
    const auto utf8 = text.toStdString();
    const char* at = utf8.c_str();
    bool first = true;
    const auto separator = [&at, &first] {
        if (std::exchange (first, false))
            return true;
        if (*at != ',')
            return false;
        ++at;
        return true;
    };
    const auto read = [&] (double& value, bool isLevel) {
        if (! separator() || *at == ' ' || *at == '\0')
            return false;
        char* end = nullptr;
        errno = 0;
        value = std::strtod (at, &end);
        const bool fits = isLevel ? (value == -INFINITY || (std::isfinite (value) && value < 1000.0)) : (std::isfinite (value) && value >= 0.0);
        if (end == at || errno == ERANGE || ! fits)
            return false;
        at = end;
        return true;
    };
    const auto integer = [&] (juce::int64& value) {
        if (! separator() || *at == ' ' || *at == '\0')
            return false;
        char* end = nullptr;
        errno = 0;
        value = std::strtoll (at, &end, 10);
        if (end == at || errno == ERANGE)
            return false;
        at = end;
        return true;
    };
    Entry entry;
    auto& t = entry.tenth;
    bool ok = integer (entry.startMs) && read (t.energy, false);
    for (auto& step : t.stepEnergy)
    {
        double lufs = 0.0;
        ok = ok && read (lufs, true);
        step = energy::fromLufs (lufs);
    }
    // A sample and a true peak per channel, then the count: as many channels as the fields say.
    const auto fieldsLeft = ok ? static_cast<int> (std::count (at, at + std::strlen (at), ',')) : 0;
    const auto channels = (fieldsLeft - 1) / 2;
    ok = ok && fieldsLeft % 2 == 1 && channels >= 2 && channels <= Tenth::maxChannels;
    t.channels = channels;
    for (auto* levels : { &t.samplePeak, &t.truePeak })
        for (size_t ch = 0; ok && ch < static_cast<size_t> (channels); ++ch)
        {
            double db = 0.0;
            ok = ok && read (db, true);
            (*levels)[ch] = linearOf (db);
        }
    ok = ok && integer (t.nonFinite) && t.nonFinite >= 0 && *at == '\0';
    if (! ok)
        return std::nullopt;
    return entry;
}

namespace
{
    /** The time a line starts with: a tenth's start, or where a run ended; none for another. */
    std::optional<juce::int64> timeOfLine (const char* text, size_t length)
    {
        std::string line (text, length);
        if (line.rfind ("ended,", 0) == 0)
            line.erase (0, 6);
        char* end = nullptr;
        errno = 0;
        const auto value = std::strtoll (line.c_str(), &end, 10);
        if (end == line.c_str() || *end != ',' || errno == ERANGE)
            return std::nullopt;
        return value;
    }

    /** Where a line starts in the file, before every line at or after fromMs: halving until
        the stretch left is one read long. */
    juce::int64 lineBefore (juce::FileInputStream& file, juce::int64 whole, juce::int64 fromMs)
    {
        constexpr juce::int64 closeEnough = 1 << 16;
        constexpr size_t probeBytes = 1024; // longer than any line
        juce::int64 low = 0, high = whole;
        char probe[probeBytes];
        while (high - low > closeEnough)
        {
            const auto middle = low + (high - low) / 2;
            if (! file.setPosition (middle))
                break;
            const auto got = static_cast<size_t> (juce::jmax (0, file.read (probe, static_cast<int> (probeBytes))));
            const auto* newline = static_cast<const char*> (std::memchr (probe, '\n', got));
            if (newline == nullptr)
                break;
            const auto lineStart = static_cast<size_t> (newline - probe) + 1;
            const auto* next = static_cast<const char*> (std::memchr (probe + lineStart, '\n', got - lineStart));
            const auto time = next != nullptr ? timeOfLine (probe + lineStart, static_cast<size_t> (next - probe) - lineStart) : std::nullopt;
            if (! time.has_value())
                break;
            if (*time < fromMs)
                low = middle + static_cast<juce::int64> (lineStart);
            else
                high = middle;
        }
        return low;
    }
} // namespace

int read (const juce::File& outputFolder, const juce::String& day, const std::function<void (const Entry&)>& take, juce::int64 fromMs)
{
    const auto file = outputFolder.getChildFile (day).getChildFile (fileName);
    if (! file.existsAsFile() || file.isSymbolicLink())
        return 0;
    juce::FileInputStream source (file);
    if (! source.openedOk())
        return 0;
    // A last line without its newline was torn by a crash: whatever it holds is not taken.
    auto whole = source.getTotalLength();
    for (char last = 0; whole > 0 && source.setPosition (whole - 1) && source.read (&last, 1) == 1 && last != '\n';)
        --whole;
    const auto from = fromMs >= 0 ? lineBefore (source, whole, fromMs) : 0;
    source.setPosition (from);
    // A line is read a character at a time: from memory, not a system call each.
    constexpr int bufferBytes = 1 << 16;
    juce::BufferedInputStream in (source, bufferBytes);
    int damaged = 0;
    bool first = from == 0;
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
