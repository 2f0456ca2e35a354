#pragma once

#include <atomic>

/** The left and right block peaks, published as a pair that the level meters index by
    channel (0 left, 1 right). Linear amplitudes, 1.0 = full scale, 0 for an empty or
    cleared block. Who writes and reads them, and when: ScopeProcessor's published fields. */
struct PeakPair
{
    std::atomic<float> peakLeft { 0.0f };
    std::atomic<float> peakRight { 0.0f };

    const std::atomic<float>& operator[] (int channel) const noexcept
    {
        return channel == 0 ? peakLeft : peakRight;
    }

    static_assert (std::atomic<float>::is_always_lock_free);
};
