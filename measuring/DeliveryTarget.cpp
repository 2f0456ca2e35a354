#include "DeliveryTarget.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <functional>
#include <set>
#include <sys/stat.h>
#include <vector>

namespace
{
/** A figure with two decimals and its unit, "-inf" for silence. */
juce::String levelText (double value, const char* unit)
{
    return (std::isfinite (value) ? juce::String (value, 2) : juce::String ("-inf")) + " " + unit;
}

juce::String limitText (double value, const char* unit) { return juce::String (value, 1) + " " + unit; }

/** A target of an integrated loudness within a tolerance and a true-peak ceiling. */
DeliveryTarget loudnessAndPeak (const char* name, double lufs, double tolerance, double ceiling)
{
    DeliveryTarget t;
    t.name = name;
    t.integratedLufs = lufs;
    t.toleranceLu = tolerance;
    t.maxTruePeakDbtp = ceiling;
    return t;
}

/** The platforms' published requirements, with the figures of their sources (docs/targets.md names
    each). */
DeliveryTarget ebuR128() { return loudnessAndPeak ("EBU R128", -23.0, 0.5, -1.0); }

DeliveryTarget ebuR128ShortForm()
{
    auto t = ebuR128();
    t.name = "EBU R128 s1";
    t.maxShortTermLufs = -18.0;
    return t;
}

DeliveryTarget applePodcasts()
{
    auto t = loudnessAndPeak ("Apple Podcasts", -16.0, 1.0, -1.0);
    t.dualMono = true; // it takes mono as two identical channels
    return t;
}

DeliveryTarget spotify()
{
    // The tolerance is ours: the platform states a level, not a tolerance.
    auto t = loudnessAndPeak ("Spotify", -14.0, 1.0, -1.0);
    t.loudMaxTruePeakDbtp = -2.0;
    t.loudAboveLufs = -14.0;
    return t;
}

DeliveryTarget acx()
{
    DeliveryTarget t;
    t.name = "ACX";
    t.minRmsDb = -23.0;
    t.maxRmsDb = -18.0;
    // Its peak limit, on the true peak: never below the sample peak, whichever ACX reads.
    t.maxTruePeakDbtp = -3.0;
    t.maxNoiseFloorDb = -60.0;
    return t;
}

struct Preset
{
    const char* key;
    std::function<DeliveryTarget()> make;
};

const Preset presets[] = {
    { "ebu-r128", ebuR128 },
    { "ebu-r128-s1", ebuR128ShortForm },
    { "ebu-r128-live", [] { return loudnessAndPeak ("EBU R128 live", -23.0, 1.0, -1.0); } },
    { "atsc-a85", [] { return loudnessAndPeak ("ATSC A/85", -24.0, 2.0, -2.0); } },
    { "op-59", [] { return loudnessAndPeak ("OP-59", -24.0, 1.0, -2.0); } },
    { "apple-podcasts", applePodcasts },
    { "spotify", spotify },
    { "acx", acx },
    { "streaming", [] { return loudnessAndPeak ("streaming", -14.0, 1.0, -1.0); } },
    { "podcast", [] { return loudnessAndPeak ("podcast", -16.0, 1.0, -1.0); } },
};

/** A finite decimal number with an optional sign, such as "-18" or "0.5". */
bool parseNumber (const juce::String& text, double& value)
{
    const auto digits = text.trim().trimCharactersAtStart ("+-");
    if (digits.isEmpty() || ! digits.containsOnly ("0123456789.") || digits.indexOfChar ('.') != digits.lastIndexOfChar ('.')
        || text.trim().length() - digits.length() > 1)
        return false;
    value = text.trim().getDoubleValue();
    return std::isfinite (value);
}
/** The first key that an object of the JSON text repeats, shown on one line; empty when none
    does (or when the text is no JSON, which the caller reports). */
std::string repeatedKey (const std::string& json)
{
    std::vector<std::set<std::string>> objects; // the keys of each object open at this point
    std::string repeated;
    const auto noteKey = [&] (int, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
        using Event = nlohmann::json::parse_event_t;
        if (event == Event::object_start)
            objects.emplace_back();
        else if (event == Event::object_end && ! objects.empty())
            objects.pop_back();
        else if (event == Event::key && ! objects.empty() && ! objects.back().insert (parsed.get<std::string>()).second && repeated.empty())
            repeated = parsed.get<std::string>();
        return true;
    };
    [[maybe_unused]] const auto ignored = nlohmann::json::parse (json, noteKey, false);
    // A key is text from a file: one printable line in a message.
    constexpr size_t longestShown = 60;
    for (auto& c : repeated)
        if (static_cast<unsigned char> (c) < 0x20 || c == 0x7f)
            c = '?';
    return repeated.size() > longestShown ? repeated.substr (0, longestShown) + "..." : repeated;
}
} // namespace

const char* DeliveryTarget::criterionKey (Criterion criterion) noexcept
{
    switch (criterion)
    {
        case Criterion::samples:
            return "samples";
        case Criterion::integrated:
            return "integrated";
        case Criterion::truePeak:
            return "true_peak";
        case Criterion::maxShortTerm:
            return "max_short_term";
        case Criterion::rms:
            return "rms";
        case Criterion::noiseFloor:
            return "noise_floor";
    }
    return "";
}

std::optional<DeliveryTarget::Criterion> DeliveryTarget::criterionOfKey (std::string_view key) noexcept
{
    for (const auto criterion : { Criterion::samples, Criterion::integrated, Criterion::truePeak, Criterion::maxShortTerm, Criterion::rms, Criterion::noiseFloor })
        if (key == criterionKey (criterion))
            return criterion;
    return std::nullopt;
}

bool DeliveryTarget::Verdict::passes() const noexcept { return decidingCheck() == nullptr; }

const DeliveryTarget::Check* DeliveryTarget::Verdict::decidingCheck() const noexcept
{
    for (const auto& check : checks)
        if (! check.met)
            return &check;
    return nullptr;
}

std::optional<double> DeliveryTarget::ceilingFor (double integrated) const
{
    if (loudMaxTruePeakDbtp.has_value() && integrated > loudAboveLufs)
        return loudMaxTruePeakDbtp;
    return maxTruePeakDbtp;
}

DeliveryTarget::Verdict DeliveryTarget::judge (const ProgrammeFigures& f) const
{
    // Every comparison is written so that a figure that is no number misses it.
    Verdict v;
    v.everySampleMeasured = f.nonFiniteCount() == 0;
    v.checks.push_back ({ Criterion::samples, "samples", "every one a number", v.everySampleMeasured ? juce::String ("every one a number") : juce::String (f.nonFiniteCount()) + " NaN or infinite", v.everySampleMeasured });

    const bool measurable = std::isfinite (f.integratedLufs);
    if (integratedLufs.has_value())
    {
        v.loudnessMet = measurable && std::abs (f.integratedLufs - *integratedLufs) <= toleranceLu;
        v.gainDb = measurable ? *integratedLufs - f.integratedLufs : 0.0;
        v.checks.push_back ({ Criterion::integrated, "integrated loudness", limitText (*integratedLufs, "LUFS") + " +/-" + limitText (toleranceLu, "LU"), levelText (f.integratedLufs, "LUFS"), v.loudnessMet });
    }
    v.truePeakAfterGainDbtp = f.truePeakDbtp + v.gainDb;

    if (const auto ceiling = ceilingFor (f.integratedLufs); ceiling.has_value())
    {
        v.ceilingDbtp = *ceiling;
        v.truePeakMet = f.truePeakDbtp <= *ceiling;
        auto limit = "at most " + limitText (*ceiling, "dBTP");
        if (loudMaxTruePeakDbtp.has_value())
            limit << (*ceiling == *loudMaxTruePeakDbtp ? " (louder than " : " (at most ") << limitText (loudAboveLufs, "LUFS") << ")";
        v.checks.push_back ({ Criterion::truePeak, "true peak", limit, levelText (f.truePeakDbtp, "dBTP"), v.truePeakMet });
    }
    if (maxShortTermLufs.has_value())
        v.checks.push_back ({ Criterion::maxShortTerm, "maximum short-term loudness", "at most " + limitText (*maxShortTermLufs, "LUFS"), levelText (f.maxShortTermLufs, "LUFS"), f.maxShortTermLufs <= *maxShortTermLufs });
    if (minRmsDb.has_value() && maxRmsDb.has_value())
        v.checks.push_back ({ Criterion::rms, "RMS", juce::String (*minRmsDb, 1) + " to " + limitText (*maxRmsDb, "dB"), levelText (f.rmsDb, "dB"), f.rmsDb >= *minRmsDb && f.rmsDb <= *maxRmsDb });
    if (maxNoiseFloorDb.has_value())
        v.checks.push_back ({ Criterion::noiseFloor, "noise floor", "at most " + limitText (*maxNoiseFloorDb, "dB"), levelText (f.noiseFloorDb, "dB"), f.noiseFloorDb <= *maxNoiseFloorDb });
    return v;
}

bool DeliveryTarget::failsOn (const ProgrammeEvent& event, double integrated) const
{
    const auto ceiling = ceilingFor (integrated);
    switch (event.kind)
    {
        case ProgrammeEvent::Kind::truePeakOver:
        case ProgrammeEvent::Kind::clipRun:
            return ceiling.has_value() && event.extreme > *ceiling; // a sample peak is never above the true peak
        case ProgrammeEvent::Kind::shortTermOver:
            return maxShortTermLufs.has_value() && event.extreme > *maxShortTermLufs;
        case ProgrammeEvent::Kind::nonFinite:
            return true;
        case ProgrammeEvent::Kind::leadingSilence:
        case ProgrammeEvent::Kind::silence:
        case ProgrammeEvent::Kind::trailingSilence:
        case ProgrammeEvent::Kind::channelSilence: // a warning to listen: a channel may be silent by design
            return false;
    }
    return false;
}

ProgrammeEvent::Severity DeliveryTarget::severityOf (const ProgrammeEvent& event, double integrated, const std::optional<DeliveryTarget>& target)
{
    using Kind = ProgrammeEvent::Kind;
    if (target.has_value() && target->failsOn (event, integrated))
        return ProgrammeEvent::Severity::fail;
    const bool silence = event.kind == Kind::leadingSilence || event.kind == Kind::silence || event.kind == Kind::trailingSilence;
    return silence ? ProgrammeEvent::Severity::info : ProgrammeEvent::Severity::warning;
}

void DeliveryTarget::applyTo (EventLimits& limits) const
{
    limits.truePeakCeilingDbtp = limits.loudCeilingDbtp = maxTruePeakDbtp.value_or (0.0);
    if (loudMaxTruePeakDbtp.has_value())
    {
        limits.loudCeilingDbtp = *loudMaxTruePeakDbtp;
        limits.loudAboveLufs = loudAboveLufs;
    }
    if (maxShortTermLufs.has_value())
        limits.maxShortTermLufs = *maxShortTermLufs;
}

juce::String DeliveryTarget::describe() const
{
    juce::StringArray parts;
    if (integratedLufs.has_value())
        parts.add (limitText (*integratedLufs, "LUFS") + " +/-" + limitText (toleranceLu, "LU"));
    if (minRmsDb.has_value() && maxRmsDb.has_value())
        parts.add ("RMS " + juce::String (*minRmsDb, 1) + " to " + limitText (*maxRmsDb, "dB"));
    if (maxTruePeakDbtp.has_value())
        parts.add ("true peak at most " + limitText (*maxTruePeakDbtp, "dBTP")
                   + (loudMaxTruePeakDbtp.has_value() ? " (" + limitText (*loudMaxTruePeakDbtp, "dBTP") + " louder than " + limitText (loudAboveLufs, "LUFS") + ")" : juce::String()));
    if (maxShortTermLufs.has_value())
        parts.add ("short-term at most " + limitText (*maxShortTermLufs, "LUFS"));
    if (maxNoiseFloorDb.has_value())
        parts.add ("noise floor at most " + limitText (*maxNoiseFloorDb, "dB"));
    if (dualMono)
        parts.add ("mono as both channels");
    return name + ": " + parts.joinIntoString (", ");
}

std::optional<DeliveryTarget> DeliveryTarget::parse (const juce::String& text)
{
    for (const auto& preset : presets)
        if (text.equalsIgnoreCase (preset.key))
            return preset.make();

    const auto parts = juce::StringArray::fromTokens (text, ",", "");
    double values[3] {};
    if (parts.size() != 3)
        return std::nullopt;
    for (int i = 0; i < 3; ++i)
        if (! parseNumber (parts[i], values[i]))
            return std::nullopt;
    if (values[1] < 0.0)
        return std::nullopt;
    return loudnessAndPeak ("custom", values[0], values[1], values[2]);
}

std::optional<DeliveryTarget> DeliveryTarget::fromJson (const juce::String& json, juce::String& problem)
{
    // The framework's parser keeps the last of two equal keys without a word: a file that says
    // "integrated_lufs" twice would be checked against whichever came last.
    if (const auto repeated = repeatedKey (json.toStdString()); ! repeated.empty())
    {
        problem = "the key \"" + juce::String::fromUTF8 (repeated.c_str()) + "\" is given twice; say each once";
        return std::nullopt;
    }
    juce::var parsed;
    // An array is an object to the framework's var, but has no properties.
    if (const auto result = juce::JSON::parse (json, parsed); result.failed() || parsed.getDynamicObject() == nullptr)
    {
        problem = "not a JSON object" + (result.failed() ? ": " + result.getErrorMessage() : juce::String());
        return std::nullopt;
    }

    DeliveryTarget t;
    t.name = "custom";
    // Every key known: a misspelt one would leave its criterion out without a word.
    const std::pair<const char*, std::optional<double>*> numbers[] = {
        { "integrated_lufs", &t.integratedLufs },
        { "max_true_peak_dbtp", &t.maxTruePeakDbtp },
        { "loud_max_true_peak_dbtp", &t.loudMaxTruePeakDbtp },
        { "max_short_term_lufs", &t.maxShortTermLufs },
        { "min_rms_db", &t.minRmsDb },
        { "max_rms_db", &t.maxRmsDb },
        { "max_noise_floor_db", &t.maxNoiseFloorDb },
    };
    std::optional<double> tolerance, loudAbove;
    for (const auto& property : parsed.getDynamicObject()->getProperties())
    {
        const auto key = property.name.toString();
        const auto& value = property.value;
        std::optional<double>* field = nullptr;
        for (const auto& [name, target] : numbers)
            if (key == name)
                field = target;
        if (key == "tolerance_lu")
            field = &tolerance;
        else if (key == "loud_above_lufs")
            field = &loudAbove;

        if (key == "name")
        {
            // One printable line: a name that broke a line could print a verdict of its own.
            constexpr int longestName = 100;
            const auto text = value.toString();
            bool printable = true;
            for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
            {
                const auto c = *p;
                printable = printable && c >= 0x20 && c != 0x7f && ! (c >= 0x80 && c < 0xa0) && c != 0x2028 && c != 0x2029;
            }
            if (! value.isString() || text.trim().isEmpty() || text.length() > longestName || ! printable)
            {
                problem = "\"name\" must be one line of up to " + juce::String (longestName) + " printable characters";
                return std::nullopt;
            }
            t.name = value.toString().trim();
        }
        else if (key == "dual_mono")
        {
            if (! value.isBool())
            {
                problem = "\"dual_mono\" must be true or false";
                return std::nullopt;
            }
            t.dualMono = static_cast<bool> (value);
        }
        else if (field != nullptr)
        {
            const bool number = value.isInt() || value.isInt64() || value.isDouble();
            if (! number || ! std::isfinite (static_cast<double> (value)))
            {
                problem = "\"" + key + "\" must be a number";
                return std::nullopt;
            }
            *field = static_cast<double> (value);
        }
        else
        {
            problem = "unknown key \"" + key + "\"";
            return std::nullopt;
        }
    }

    if (t.integratedLufs.has_value() != tolerance.has_value())
        problem = "\"integrated_lufs\" and \"tolerance_lu\" go together";
    else if (tolerance.value_or (0.0) < 0.0)
        problem = "\"tolerance_lu\" must not be negative";
    else if (t.loudMaxTruePeakDbtp.has_value() != loudAbove.has_value() || (loudAbove.has_value() && ! t.maxTruePeakDbtp.has_value()))
        problem = "\"loud_max_true_peak_dbtp\" and \"loud_above_lufs\" go together, with \"max_true_peak_dbtp\"";
    else if (t.minRmsDb.has_value() != t.maxRmsDb.has_value() || t.minRmsDb.value_or (0.0) > t.maxRmsDb.value_or (0.0))
        problem = "\"min_rms_db\" and \"max_rms_db\" go together, the minimum not above the maximum";
    else if (! t.integratedLufs.has_value() && ! t.maxTruePeakDbtp.has_value() && ! t.maxShortTermLufs.has_value() && ! t.minRmsDb.has_value()
             && ! t.maxNoiseFloorDb.has_value())
        problem = "it sets no criterion";
    if (problem.isNotEmpty())
        return std::nullopt;
    t.toleranceLu = tolerance.value_or (0.0);
    t.loudAboveLufs = loudAbove.value_or (0.0);
    return t;
}

std::optional<DeliveryTarget> DeliveryTarget::load (const juce::File& file, juce::String& problem)
{
    constexpr juce::int64 largestTargetFile = 64 * 1024; // a target is a few lines
    struct stat info
    {
    };
    if (! file.existsAsFile())
        problem = "no such file";
    else if (stat (file.getFullPathName().toRawUTF8(), &info) != 0 || ! S_ISREG (info.st_mode))
        problem = "not a regular file"; // a pipe or a device could keep the reading waiting
    else if (file.getSize() > largestTargetFile)
        problem = "larger than 64 KiB, which no target is";
    if (problem.isNotEmpty())
        return std::nullopt;
    juce::MemoryBlock bytes;
    if (! file.loadFileAsData (bytes))
    {
        problem = "cannot be read";
        return std::nullopt;
    }
    return fromJson (bytes.toString(), problem);
}

juce::String DeliveryTarget::presetList()
{
    juce::String list;
    for (const auto& preset : presets)
        list << "                    " << juce::String (preset.key).paddedRight (' ', 15) << preset.make().describe() << "\n";
    return list;
}
