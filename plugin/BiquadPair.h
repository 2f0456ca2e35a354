#pragma once

#include "Biquad.h"
#include "DoublePair.h"

/** The left and right sections of one filter stage, held in pairs for the length of a block:
    loaded from the two sections, stepped together, and stored back. Bit for bit the same as
    stepping each section with Biquad::process. */
struct BiquadPair
{
    DoublePair b0, b1, b2, a1, a2, z1, z2;

    static BiquadPair load (const Biquad& left, const Biquad& right) noexcept
    {
        return { DoublePair::of (left.b0, right.b0), DoublePair::of (left.b1, right.b1), DoublePair::of (left.b2, right.b2), DoublePair::of (left.a1, right.a1), DoublePair::of (left.a2, right.a2), DoublePair::of (left.z1, right.z1), DoublePair::of (left.z2, right.z2) };
    }

    /** Writes the state back; the coefficients never change during a block. */
    void storeState (Biquad& left, Biquad& right) const noexcept
    {
        left.z1 = z1.left();
        left.z2 = z2.left();
        right.z1 = z1.right();
        right.z2 = z2.right();
    }

    /** One sample per lane; each result rounded to float, as Biquad::process returns it. */
    DoublePair process (DoublePair x) noexcept
    {
        const DoublePair y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return y.roundedToFloat();
    }

    /** Clears the state of each lane not kept. */
    void keepLanes (bool left, bool right) noexcept
    {
        z1 = DoublePair::of (left ? z1.left() : 0.0, right ? z1.right() : 0.0);
        z2 = DoublePair::of (left ? z2.left() : 0.0, right ? z2.right() : 0.0);
    }
};
