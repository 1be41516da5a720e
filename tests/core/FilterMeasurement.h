#pragma once

// Measuring filters the way an engineer would on a bench: feed a steady sine (or DC, or the alternating
// signal at half the sample rate), let the filter settle, then fit the output's amplitude by least squares.

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <vector>

#include "Source/Utils/DSP/IirBiquadFilter.h"

namespace velmora_test
{

constexpr double kPi = 3.14159265358979323846;

inline double toDb(double gain)
{
    return 20.0 * std::log10(gain);
}

/** Samples after which a section's impulse response has fallen below 1e-9 of its start (at least 4096). */
inline int settlingSamples(const orvane::audio::IirBiquadFilter::Coeffs<double>& c)
{
    const double disc = c.a1 * c.a1 - 4.0 * c.a2;
    double radius;
    if (disc < 0.0)
        radius = std::sqrt(c.a2);
    else
        radius = std::max(std::abs((-c.a1 + std::sqrt(disc)) / 2.0), std::abs((-c.a1 - std::sqrt(disc)) / 2.0));
    if (radius <= 0.0)
        return 4096;
    if (radius >= 1.0)
        return 1 << 22;
    return std::max(4096, static_cast<int>(std::ceil(std::log(1e-9) / std::log(radius))) + 1024);
}

struct MeasureSettings
{
    int numChannels = 1;
    int settleSamples = 48000;
    int measureSamples = 16384;
    int blockSize = 512;
    double amplitude = 0.25;
};

/** Steady-state linear gain of each channel at freqHz (0 is DC; sampleRate / 2 is the alternating signal).
    `run` is called as run(float* const* channels, int numSamples) on blocks of at most settings.blockSize, with the
    second pointer null on one channel. Every channel gets the same input. */
template <typename Run>
std::array<double, 2> measureGains(Run&& run, double freqHz, double sampleRate, const MeasureSettings& settings = {})
{
    const bool dc = freqHz == 0.0;
    const bool nyquist = std::abs(freqHz - sampleRate / 2.0) < 1e-9;
    const double omega = 2.0 * kPi * freqHz / sampleRate;
    const int total = settings.settleSamples + settings.measureSamples;

    std::vector<float> buffers[2] = {std::vector<float>(static_cast<size_t>(settings.blockSize)),
                                     std::vector<float>(static_cast<size_t>(settings.blockSize))};
    // Sums for the least-squares fit y ≈ A·sin + B·cos, per channel.
    double ss = 0, cc = 0, sc = 0;
    double ys[2] = {}, yc[2] = {}, ymean[2] = {};

    for (int start = 0; start < total; start += settings.blockSize)
    {
        const int n = std::min(settings.blockSize, total - start);
        for (int i = 0; i < n; ++i)
        {
            const int k = start + i;
            double x;
            if (dc)
                x = settings.amplitude;
            else if (nyquist)
                x = (k % 2 == 0) ? settings.amplitude : -settings.amplitude;
            else
                x = settings.amplitude * std::sin(omega * k);
            buffers[0][static_cast<size_t>(i)] = static_cast<float>(x);
            buffers[1][static_cast<size_t>(i)] = static_cast<float>(x);
        }
        float* channels[2] = {buffers[0].data(), settings.numChannels > 1 ? buffers[1].data() : nullptr};
        run(channels, n);

        for (int i = 0; i < n; ++i)
        {
            const int k = start + i;
            if (k < settings.settleSamples)
                continue;
            const double s = std::sin(omega * k), c = std::cos(omega * k);
            ss += s * s;
            cc += c * c;
            sc += s * c;
            for (int ch = 0; ch < settings.numChannels; ++ch)
            {
                const double y = buffers[ch][static_cast<size_t>(i)];
                ys[ch] += y * s;
                yc[ch] += y * c;
                ymean[ch] += (nyquist && k % 2 != 0) ? -y : y;
            }
        }
    }

    std::array<double, 2> gains {};
    for (int ch = 0; ch < settings.numChannels; ++ch)
    {
        if (dc || nyquist)
        {
            gains[static_cast<size_t>(ch)] = std::abs(ymean[ch] / settings.measureSamples) / settings.amplitude;
            continue;
        }
        const double det = ss * cc - sc * sc;
        const double a = (ys[ch] * cc - yc[ch] * sc) / det;
        const double b = (yc[ch] * ss - ys[ch] * sc) / det;
        gains[static_cast<size_t>(ch)] = std::sqrt(a * a + b * b) / settings.amplitude;
    }
    return gains;
}

/** Channel 0's steady-state gain in dB. */
template <typename Run>
double measureGainDb(Run&& run, double freqHz, double sampleRate, const MeasureSettings& settings = {})
{
    return toDb(measureGains(run, freqHz, sampleRate, settings)[0]);
}

//==============================================================================
// Analog prototypes, w = frequency / corner (or centre).

inline double analogLowpass2Db(double w, double q)
{
    return -10.0 * std::log10((1.0 - w * w) * (1.0 - w * w) + w * w / (q * q));
}

inline double analogHighpass2Db(double w, double q)
{
    return 40.0 * std::log10(w) + analogLowpass2Db(w, q);
}

inline double analogLowpass1Db(double w)
{
    return -10.0 * std::log10(1.0 + w * w);
}

inline double analogHighpass1Db(double w)
{
    return 20.0 * std::log10(w) + analogLowpass1Db(w);
}

/** The bell (s² + s·√G/q + 1) / (s² + s/(q·√G) + 1) with linear gain G at w = 1. */
inline double analogBellDb(double w, double q, double gain)
{
    const std::complex<double> num(1.0 - w * w, w * std::sqrt(gain) / q);
    const std::complex<double> den(1.0 - w * w, w / (q * std::sqrt(gain)));
    return toDb(std::abs(num / den));
}

} // namespace velmora_test
