#include "LoudnessMath.h"

#include <cmath>

namespace loudness
{
Biquad designShelf (double sampleRate) noexcept
{
    constexpr double twoPiCorner = 10568.129191116848; // 2 pi x 1681.97 Hz
    constexpr double gainA = 1.2589181648578096;       // 10^(3.9999 / 40)
    constexpr double twoSqrtA = 2.2440304497558046;    // 2 sqrt (gainA)
    constexpr double twoQ = 1.4142;                    // 2 x 0.7071

    const double w0 = twoPiCorner / sampleRate;
    const double c = std::cos (w0);
    const double s = std::sin (w0);
    const double alpha = s / twoQ;
    const double k = twoSqrtA * alpha;
    const double a0 = (gainA + 1.0) - (gainA - 1.0) * c + k;

    Biquad b;
    b.b0 = gainA * ((gainA + 1.0) + (gainA - 1.0) * c + k) / a0;
    b.b1 = -2.0 * gainA * ((gainA - 1.0) + (gainA + 1.0) * c) / a0;
    b.b2 = gainA * ((gainA + 1.0) + (gainA - 1.0) * c - k) / a0;
    b.a1 = 2.0 * ((gainA - 1.0) - (gainA + 1.0) * c) / a0;
    b.a2 = ((gainA + 1.0) - (gainA - 1.0) * c - k) / a0;
    return b;
}

Biquad designHighPass (double sampleRate) noexcept
{
    constexpr double twoPiCorner = 239.6092716892935; // 2 pi x 38.135 Hz

    const double w0 = twoPiCorner / sampleRate;
    const double c = std::cos (w0);
    const double alpha = std::sin (w0); // sin w0 / (2 x Q) with Q = 0.5
    const double a0 = 1.0 + alpha;

    Biquad b;
    b.b0 = ((1.0 + c) / 2.0) / a0;
    b.b1 = -(1.0 + c) / a0;
    b.b2 = b.b0;
    b.a1 = -2.0 * c / a0;
    b.a2 = (1.0 - alpha) / a0;
    return b;
}

bool isUsableSampleRate (double sampleRate) noexcept
{
    // 768 kHz is the fastest rate interfaces offer; twice that caps the 3 s history at 35 MiB.
    constexpr double fastestUsableRate = 1536000.0;
    return std::isfinite (sampleRate) && sampleRate > 0.0 && sampleRate <= fastestUsableRate;
}

WindowLengths windowLengths (double sampleRate) noexcept
{
    constexpr double momentarySeconds = 0.4;
    constexpr double shortTermSeconds = 3.0;

    if (! isUsableSampleRate (sampleRate))
        return {};

    return { static_cast<std::uint64_t> (momentarySeconds * sampleRate),
             static_cast<std::uint64_t> (shortTermSeconds * sampleRate) };
}

float lufsFromEnergy (double energySum, std::uint64_t count) noexcept
{
    constexpr double silenceMean = 1e-12;
    constexpr double kWeightingOffset = 0.691;

    if (count == 0)
        return silentLufs;

    const double mean = energySum / static_cast<double> (count);
    if (mean <= silenceMean)
        return silentLufs;

    return static_cast<float> (10.0 * std::log10 (mean) - kWeightingOffset);
}
} // namespace loudness
