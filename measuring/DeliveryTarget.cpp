#include "DeliveryTarget.h"

#include <cmath>

namespace
{
struct Preset
{
    const char* key;
    DeliveryTarget target;
};

const Preset presets[] = {
    { "ebu-r128", { "EBU R128", -23.0, 0.5, -1.0 } },
    { "atsc-a85", { "ATSC A/85", -24.0, 2.0, -2.0 } },
    { "streaming", { "streaming", -14.0, 1.0, -1.0 } },
    { "podcast", { "podcast", -16.0, 1.0, -1.0 } },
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
} // namespace

DeliveryTarget::Verdict DeliveryTarget::judge (const ProgrammeFigures& figures) const
{
    Verdict v;
    const bool measurable = std::isfinite (figures.integratedLufs);
    v.loudnessMet = measurable && std::abs (figures.integratedLufs - integratedLufs) <= toleranceLu;
    v.truePeakMet = figures.truePeakDbtp <= maxTruePeakDbtp;
    v.everySampleMeasured = figures.nonFiniteCount() == 0;
    v.gainDb = measurable ? integratedLufs - figures.integratedLufs : 0.0;
    v.truePeakAfterGainDbtp = figures.truePeakDbtp + v.gainDb;
    return v;
}

juce::String DeliveryTarget::describe() const
{
    return name + ": " + juce::String (integratedLufs, 1) + " LUFS +/-" + juce::String (toleranceLu, 1) + " LU, true peak at most "
           + juce::String (maxTruePeakDbtp, 1) + " dBTP";
}

std::optional<DeliveryTarget> DeliveryTarget::parse (const juce::String& text)
{
    for (const auto& preset : presets)
        if (text.equalsIgnoreCase (preset.key))
            return preset.target;

    const auto parts = juce::StringArray::fromTokens (text, ",", "");
    double values[3] {};
    if (parts.size() != 3)
        return std::nullopt;
    for (int i = 0; i < 3; ++i)
        if (! parseNumber (parts[i], values[i]))
            return std::nullopt;
    if (values[1] < 0.0)
        return std::nullopt;
    return DeliveryTarget { "custom", values[0], values[1], values[2] };
}

juce::String DeliveryTarget::presetList()
{
    juce::String list;
    for (const auto& preset : presets)
        list << "                    " << juce::String (preset.key).paddedRight (' ', 10) << preset.target.describe() << "\n";
    return list;
}
