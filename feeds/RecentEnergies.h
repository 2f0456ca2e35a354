#pragma once

#include "Checkpoint.h"

#include <juce_core/juce_core.h>

#include <limits>
#include <optional>
#include <vector>

/** The energies of a feed's last steps (tenths of a second, or 10 ms), and how many came one
    after the other: a window over them is read only once it is full. Its mean is summed afresh
    in order each time, as the programme figures sum theirs, so that the same audio gives the
    same windows to the bit. */
class RecentEnergies
{
public:
    explicit RecentEnergies (int capacitySteps)
        : ring (static_cast<size_t> (capacitySteps), 0.0)
    {
    }

    void add (double energy) noexcept
    {
        ring[static_cast<size_t> (run % static_cast<juce::int64> (ring.size()))] = energy;
        ++run;
    }

    /** Starts over: what follows is not continuous with what came before. */
    void clear() noexcept { run = 0; }

    /** Steps added since the start or the last clear(). */
    juce::int64 unbroken() const noexcept { return run; }

    /** The mean energy of the last `count` steps (1 up to the capacity), or none when fewer
        than that came since the start. */
    std::optional<double> meanOfLast (int count) const noexcept
    {
        const auto size = static_cast<juce::int64> (ring.size());
        jassert (count > 0 && count <= size);
        if (run < count)
            return std::nullopt;
        double sum = 0.0;
        for (auto k = run - count; k < run; ++k)
            sum += ring[static_cast<size_t> (k % size)];
        return sum / static_cast<double> (count);
    }

    /** Into a checkpoint, and back: false when what is read is not one of this capacity. */
    void save (checkpoint::Writer& out) const
    {
        out.integer (run);
        for (const auto value : ring)
            out.number (value);
    }
    bool load (checkpoint::Reader& in)
    {
        run = in.integer (0, std::numeric_limits<juce::int64>::max());
        for (auto& value : ring)
            value = in.number();
        return in.ok();
    }

private:
    std::vector<double> ring;
    juce::int64 run = 0;
};
