#pragma once

#include "Checkpoint.h"

#include <juce_core/juce_core.h>

#include <vector>

/** BS.1770's loudness of a K-weighted, channel-summed mean square ("energy"), and back;
    silence is -infinity. */
namespace energy
{
constexpr double loudnessOffset = -0.691;

/** An energy at or below this (-120.7 LUFS, where the plug-in's meter reads silence too) is
    silence: after the audio stops, the K-weighting's decay leaves readings of -1,000 LUFS and
    lower in a window, which stand for no sound. */
constexpr double silence = 1.0e-12;

double toLufs (double meanSquare) noexcept;
double fromLufs (double lufs) noexcept;

/** The absolute gate, -70 LUFS, as an energy: blocks below it do not count. */
double absoluteGate() noexcept;

/** A peak's magnitude (1 = full scale) in dB; -infinity for none. */
double peakDb (double linear) noexcept;
} // namespace energy

/** The energies of a period's blocks, kept so that a gated mean and a percentile of a period of
    any length come from the same fixed memory: a count and the exact sum of the energies in
    bins 0.001 dB wide from the absolute gate (-70 LUFS) up to +30 LUFS (louder blocks share the
    top bin). Means over every kept block are exact; a gate that falls inside a bin takes the
    whole bin or none of it by the bin's mean, so a result is the exact one with its gate moved
    by less than 0.001 dB, and a percentile is the mean of the blocks in its bin. */
class GatedHistogram
{
public:
    GatedHistogram();

    /** Keeps a block; one below the absolute gate is not kept, as the standard gates it. */
    void add (double blockEnergy) noexcept;

    void clear() noexcept;

    /** Blocks kept. */
    juce::int64 count() const noexcept { return total; }

    /** The mean energy of every kept block; 0 when there is none. */
    double meanEnergy() const noexcept;

    /** The kept blocks at or above an energy: how many, and their mean (0 when none). */
    struct Above
    {
        juce::int64 count = 0;
        double meanEnergy = 0.0;
    };
    Above atOrAbove (double gateEnergy) const noexcept;

    /** The energy of the block at `rank` (0 the quietest) among those at or above the gate, as
        the mean of its bin; 0 when there are not that many. */
    double energyAtRank (double gateEnergy, juce::int64 rank) const noexcept;

    /** Into a checkpoint, the bins that hold blocks; and back, false when what is read is not a
        histogram's (the histogram is then cleared). */
    void save (checkpoint::Writer& out) const;
    bool load (checkpoint::Reader& in);

private:
    size_t binOf (double blockEnergy) const noexcept;
    size_t firstBinAtOrAbove (double gateEnergy) const noexcept;

    std::vector<juce::uint32> counts; // per bin
    std::vector<double> sums;         // per bin, of the energies
    juce::int64 total = 0;
    double totalSum = 0.0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GatedHistogram)
};
