#include "KWeighting.h"

#include <cmath>

KWeighting KWeighting::at (double sampleRate)
{
    constexpr double pi = 3.14159265358979323846;
    // The shelf: its centre, its gain in dB and its Q, as the standard's coefficients were fitted.
    double f0 = 1681.974450955533;
    const double gain = 3.999843853973347;
    double q = 0.7071752369554196;
    double k = std::tan (pi * f0 / sampleRate);
    const double vh = std::pow (10.0, gain / 20.0);
    const double vb = std::pow (vh, 0.4996667741545416);

    std::array<double, 3> pb {}, pa { 1.0, 0.0, 0.0 };
    const double a0 = 1.0 + k / q + k * k;
    pb[0] = (vh + vb * k / q + k * k) / a0;
    pb[1] = 2.0 * (k * k - vh) / a0;
    pb[2] = (vh - vb * k / q + k * k) / a0;
    pa[1] = 2.0 * (k * k - 1.0) / a0;
    pa[2] = (1.0 - k / q + k * k) / a0;

    // The high-pass.
    f0 = 38.13547087602444;
    q = 0.5003270373238773;
    k = std::tan (pi * f0 / sampleRate);
    const std::array<double, 3> rb { 1.0, -2.0, 1.0 };
    const std::array<double, 3> ra { 1.0, 2.0 * (k * k - 1.0) / (1.0 + k / q + k * k), (1.0 - k / q + k * k) / (1.0 + k / q + k * k) };

    // The two multiplied into one, the products summed in the library's order.
    KWeighting w;
    w.b = { pb[0] * rb[0], pb[0] * rb[1] + pb[1] * rb[0], pb[0] * rb[2] + pb[1] * rb[1] + pb[2] * rb[0], pb[1] * rb[2] + pb[2] * rb[1], pb[2] * rb[2] };
    w.a = { pa[0] * ra[0], pa[0] * ra[1] + pa[1] * ra[0], pa[0] * ra[2] + pa[1] * ra[1] + pa[2] * ra[0], pa[1] * ra[2] + pa[2] * ra[1], pa[2] * ra[2] };
    return w;
}
