#include "GatedHistogram.h"

#include <cmath>
#include <limits>

namespace
{
constexpr double absoluteGateLufs = -70.0;
constexpr double topLufs = 30.0;
constexpr double binWidthDb = 0.001;
const size_t binCount = static_cast<size_t> (std::lround ((topLufs - absoluteGateLufs) / binWidthDb));
} // namespace

double energy::toLufs (double meanSquare) noexcept
{
    return meanSquare > silence ? loudnessOffset + 10.0 * std::log10 (meanSquare) : -std::numeric_limits<double>::infinity();
}

double energy::fromLufs (double lufs) noexcept
{
    return std::isfinite (lufs) ? std::pow (10.0, (lufs - loudnessOffset) / 10.0) : 0.0;
}

double energy::peakDb (double linear) noexcept
{
    return linear > 0.0 ? 20.0 * std::log10 (linear) : -std::numeric_limits<double>::infinity();
}

double energy::absoluteGate() noexcept
{
    // As the reference library computes it, so that a block exactly at the gate is gated alike.
    static const double gate = std::pow (10.0, (absoluteGateLufs + 0.691) / 10.0);
    return gate;
}

GatedHistogram::GatedHistogram()
    : counts (binCount, 0)
    , sums (binCount, 0.0)
{
}

size_t GatedHistogram::binOf (double blockEnergy) const noexcept
{
    const auto position = (energy::toLufs (blockEnergy) - absoluteGateLufs) / binWidthDb;
    if (! (position > 0.0))
        return 0;
    return juce::jmin (binCount - 1, static_cast<size_t> (position));
}

void GatedHistogram::add (double blockEnergy) noexcept
{
    if (! (blockEnergy >= energy::absoluteGate()) || ! std::isfinite (blockEnergy))
        return;
    const auto bin = binOf (blockEnergy);
    ++counts[bin];
    sums[bin] += blockEnergy;
    ++total;
    totalSum += blockEnergy;
}

void GatedHistogram::clear() noexcept
{
    std::fill (counts.begin(), counts.end(), 0u);
    std::fill (sums.begin(), sums.end(), 0.0);
    total = 0;
    totalSum = 0.0;
}

double GatedHistogram::meanEnergy() const noexcept
{
    return total > 0 ? totalSum / static_cast<double> (total) : 0.0;
}

size_t GatedHistogram::firstBinAtOrAbove (double gateEnergy) const noexcept
{
    if (! (gateEnergy > energy::absoluteGate()))
        return 0;
    auto bin = binOf (gateEnergy);
    // The gate's own bin counts when its blocks are, on the mean, at or above the gate.
    if (counts[bin] > 0 && sums[bin] / counts[bin] < gateEnergy)
        ++bin;
    return bin;
}

GatedHistogram::Above GatedHistogram::atOrAbove (double gateEnergy) const noexcept
{
    Above above;
    double sum = 0.0;
    for (auto bin = firstBinAtOrAbove (gateEnergy); bin < binCount; ++bin)
    {
        above.count += counts[bin];
        sum += sums[bin];
    }
    if (above.count > 0)
        above.meanEnergy = sum / static_cast<double> (above.count);
    return above;
}

double GatedHistogram::energyAtRank (double gateEnergy, juce::int64 rank) const noexcept
{
    juce::int64 passed = 0;
    for (auto bin = firstBinAtOrAbove (gateEnergy); bin < binCount; ++bin)
    {
        passed += counts[bin];
        if (passed > rank)
            return sums[bin] / counts[bin];
    }
    return 0.0;
}

void GatedHistogram::save (checkpoint::Writer& out) const
{
    juce::int64 used = 0;
    for (const auto n : counts)
        used += n > 0 ? 1 : 0;
    out.integer (used);
    for (size_t bin = 0; bin < counts.size(); ++bin)
        if (counts[bin] > 0)
        {
            out.integer (static_cast<juce::int64> (bin));
            out.integer (counts[bin]);
            out.number (sums[bin]);
        }
    out.integer (total);
    out.number (totalSum);
}

bool GatedHistogram::load (checkpoint::Reader& in)
{
    clear();
    const auto used = in.integer (0, static_cast<juce::int64> (binCount));
    juce::int64 previous = -1;
    for (juce::int64 i = 0; i < used && in.ok(); ++i)
    {
        const auto bin = in.integer (previous + 1, static_cast<juce::int64> (binCount) - 1);
        counts[static_cast<size_t> (bin)] = static_cast<juce::uint32> (in.integer (1, std::numeric_limits<juce::uint32>::max()));
        sums[static_cast<size_t> (bin)] = in.number();
        previous = bin;
    }
    total = in.integer (0, std::numeric_limits<juce::int64>::max());
    totalSum = in.number();
    if (! in.ok())
        clear();
    return in.ok();
}
