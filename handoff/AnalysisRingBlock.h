#pragma once

#include <array>
#include <atomic>
#include <cstdint>

/** The mono analysis ring, its write counter and the rate of its samples: the record that
    the processor publishes for the spectrum widget, which reaches all three through one
    pointer to it. Who writes and reads it, and when: ScopeProcessor's published fields;
    below, the ordering each field adds to that. */
struct AnalysisRingBlock
{
    static constexpr std::uint32_t ringSize = 4096; // divides 2^32, so the slot index never jumps when the counter wraps
    static constexpr std::uint32_t slotMask = ringSize - 1;

    // The newest mono samples, (left + right) / 2, at slot analysisWritePos & slotMask; one
    // relaxed store per sample, read with relaxed loads.
    std::array<std::atomic<float>, ringSize> analysisRing {};

    // Samples fed since construction, wrapping modulo 2^32. The writer moves it with a load and
    // a release store after the slot is written, so a reader that loads it with acquire
    // ordering sees every slot written before. A reader copying a frame of slots before it may
    // mix in newer samples if the copy outlasts the rest of the ring; a display accepts that.
    std::atomic<std::uint32_t> analysisWritePos { 0 };

    // The sample rate of the ring's samples in Hz, so that the widget places each bin at its
    // real frequency. Stored by prepareToPlay for every usable rate; 48 kHz until then.
    std::atomic<double> sampleRate { 48000.0 };

    static_assert (std::atomic<float>::is_always_lock_free);
    static_assert (std::atomic<double>::is_always_lock_free);
    static_assert (std::atomic<std::uint32_t>::is_always_lock_free);
};
