#pragma once

/** One second-order filter section in transposed direct form II.

    The coefficients are already divided by a0, and the feedback terms are subtracted:
    y[n] = b0 x[n] + b1 x[n-1] + b2 x[n-2] - a1 y[n-1] - a2 y[n-2].
    A default section passes its input through unchanged. Each section carries its own
    copy of the coefficients, so the two channels of a stage are independent values.
*/
struct Biquad
{
    double b0 = 1.0, b1 = 0.0, b2 = 0.0;
    double a1 = 0.0, a2 = 0.0;
    double z1 = 0.0, z2 = 0.0;

    /** Runs one sample through the section. The result is rounded to float because the
        loudness chain hands single-precision values from stage to stage. */
    float process (double x) noexcept
    {
        const double y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return static_cast<float> (y);
    }

    void resetState() noexcept { z1 = z2 = 0.0; }
};
