#include "SecondRows.h"

namespace
{
constexpr juce::int64 msPerSecond = 1000, tenthMs = Tenth::lengthMs;
constexpr int momentarySteps = 40, shortTermSteps = 300; // of 10 ms

juce::int64 secondOf (juce::int64 ms) noexcept
{
    // Rounds down before 1970 too, so that a second never straddles two rows.
    return (ms >= 0 ? ms / msPerSecond : (ms - msPerSecond + 1) / msPerSecond) * msPerSecond;
}
} // namespace

std::optional<SecondRow> SecondRows::takeRow()
{
    auto taken = std::move (row);
    row.reset();
    return taken;
}

std::optional<SecondRow> SecondRows::takeFinished()
{
    if (finished.empty())
        return std::nullopt;
    auto first = finished.front();
    finished.pop_front();
    return first;
}

void SecondRows::add (juce::int64 startMs, const Tenth& tenth)
{
    const auto second = secondOf (startMs);
    if (row.has_value() && row->startMs != second)
        finished.push_back (*takeRow());
    if (! row.has_value())
    {
        row.emplace();
        row->startMs = second;
    }

    auto& r = *row;
    ++r.tenths;
    for (const auto step : tenth.stepEnergy)
    {
        steps.add (step);
        if (const auto momentary = steps.meanOfLast (momentarySteps))
            r.maxMomentaryEnergy = juce::jmax (r.maxMomentaryEnergy.value_or (0.0), *momentary);
    }
    r.shortTermEnergy = steps.meanOfLast (shortTermSteps);
    for (size_t ch = 0; ch < static_cast<size_t> (channels); ++ch)
    {
        r.truePeak[ch] = juce::jmax (r.truePeak[ch], tenth.truePeak[ch]);
        r.samplePeak[ch] = juce::jmax (r.samplePeak[ch], tenth.samplePeak[ch]);
    }
    if (channels >= 2)
    {
        const auto correlation = static_cast<double> (blockanalysis::correlationTarget (tenth.correlation));
        r.minCorrelation = juce::jmin (r.minCorrelation.value_or (1.0), correlation);
    }
    if (surroundPair)
    {
        const auto correlation = static_cast<double> (blockanalysis::correlationTarget (tenth.surroundCorrelation));
        r.minSurroundCorrelation = juce::jmin (r.minSurroundCorrelation.value_or (1.0), correlation);
    }
    r.nonFinite += tenth.nonFinite;
    if (startMs + tenthMs >= r.startMs + msPerSecond)
        finished.push_back (*takeRow());
}

std::optional<SecondRow> SecondRows::finishRow()
{
    steps.clear();
    return takeRow();
}
