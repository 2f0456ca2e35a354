#include "PeriodLoudness.h"

#include <limits>

namespace
{
constexpr int blockTenths = 4;                           // 400 ms
constexpr int shortTermTenths = 30;                      // 3 s
constexpr int shortTermStepTenths = 10;                  // one short-term block a second
constexpr int momentarySteps = 40, shortTermSteps = 300; // of 10 ms
constexpr double integratedRelativeGate = 0.1;           // -10 LU
constexpr double rangeRelativeGate = 0.01;               // -20 LU
constexpr double rangeLow = 0.1, rangeHigh = 0.95;       // the percentiles whose distance is the range
} // namespace

void PeriodLoudness::add (const Tenth& tenth) noexcept
{
    tenthEnergies.add (tenth.energy);
    ++measured;
    if (const auto block = tenthEnergies.meanOfLast (blockTenths))
        blocks.add (*block);
    const auto run = tenthEnergies.unbroken();
    if (run >= shortTermTenths && (run - shortTermTenths) % shortTermStepTenths == 0)
        shortTerms.add (*tenthEnergies.meanOfLast (shortTermTenths));

    for (const auto step : tenth.stepEnergy)
    {
        stepEnergies.add (step);
        if (const auto momentary = stepEnergies.meanOfLast (momentarySteps))
            maxMomentary = juce::jmax (maxMomentary, *momentary);
        if (const auto shortTerm = stepEnergies.meanOfLast (shortTermSteps))
            maxShortTerm = juce::jmax (maxShortTerm, *shortTerm);
    }
}

void PeriodLoudness::clear() noexcept
{
    tenthEnergies.clear();
    stepEnergies.clear();
    blocks.clear();
    shortTerms.clear();
    measured = 0;
    maxMomentary = maxShortTerm = 0.0;
}

double PeriodLoudness::integratedLufs() const noexcept
{
    const auto gated = blocks.atOrAbove (blocks.meanEnergy() * integratedRelativeGate);
    return gated.count > 0 ? energy::toLufs (gated.meanEnergy) : -std::numeric_limits<double>::infinity();
}

double PeriodLoudness::loudnessRangeLu() const noexcept
{
    const auto gate = shortTerms.meanEnergy() * rangeRelativeGate;
    const auto kept = shortTerms.atOrAbove (gate).count;
    if (kept == 0)
        return 0.0;
    // The ranks the reference library takes: the nearest to each percentile.
    const auto rankOf = [&] (double percentile) { return static_cast<juce::int64> (static_cast<double> (kept - 1) * percentile + 0.5); };
    return energy::toLufs (shortTerms.energyAtRank (gate, rankOf (rangeHigh))) - energy::toLufs (shortTerms.energyAtRank (gate, rankOf (rangeLow)));
}

void PeriodLoudness::save (checkpoint::Writer& out) const
{
    tenthEnergies.save (out);
    stepEnergies.save (out);
    blocks.save (out);
    shortTerms.save (out);
    out.integer (measured);
    out.number (maxMomentary);
    out.number (maxShortTerm);
}

bool PeriodLoudness::load (checkpoint::Reader& in)
{
    const bool loaded = tenthEnergies.load (in) && stepEnergies.load (in) && blocks.load (in) && shortTerms.load (in);
    measured = in.integer (0, std::numeric_limits<juce::int64>::max());
    maxMomentary = in.number();
    maxShortTerm = in.number();
    if (! loaded || ! in.ok())
        clear();
    return loaded && in.ok();
}
