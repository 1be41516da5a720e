#pragma once

#include <cmath>
#include <limits>

#include "Source/Utils/DSP/IirBiquadFilter.h"

namespace orvane::dspprocessors
{

/** Seconds until a second-order section's ringing has fallen 60 dB below where it started, once its input fell
    silent: ln(1000) over the decay rate of its slowest pole, ln(1000) / −ln|p| samples, plus the two samples of
    input the section remembers. 0 for a section that passes its input unchanged (no poles, or poles its zeros
    cancel), infinity for a pole on or outside the unit circle. Any thread; no allocation. */
inline double biquadRingSeconds(const orvane::audio::IirBiquadFilter::Coeffs<double>& c, double sampleRate)
{
    if (!(sampleRate > 0.0))
        return 0.0;
    const double tolerance = 1.0e-12;
    const bool cancelled =
        std::abs(c.b0 - 1.0) < tolerance && std::abs(c.b1 - c.a1) < tolerance && std::abs(c.b2 - c.a2) < tolerance;
    if (cancelled)
        return 0.0;

    // Poles of z² + a1·z + a2.
    double radius = 0.0;
    const double discriminant = c.a1 * c.a1 - 4.0 * c.a2;
    if (discriminant < 0.0)
        radius = std::sqrt(c.a2);
    else
    {
        const double root = std::sqrt(discriminant);
        radius = std::max(std::abs(-c.a1 + root), std::abs(-c.a1 - root)) / 2.0;
    }
    if (!(radius < 1.0))
        return std::numeric_limits<double>::infinity(); // unstable or undefined: it may never end
    if (radius <= 0.0)
        return 0.0; // FIR: done after two samples
    return (std::log(1000.0) / -std::log(radius) + 2.0) / sampleRate;
}

} // namespace orvane::dspprocessors
