#pragma once

// Measuring tones in recorded output: the frequency of the strongest spectral peak, the amplitude of a tone of
// known frequency, and the energy of a band.

#include <algorithm>
#include <cmath>
#include <vector>

#include "Source/Utils/DSP/RealFft.h"
#include "Source/Utils/DSP/Signals.h"

namespace velmora_test
{

/** The Hann-windowed spectrum magnitudes of n samples (n a power of two), bins 0 .. n/2. */
inline std::vector<double> magnitudeSpectrum(const float* x, int n)
{
    orvane::audio::Signal<float> frame(1, n, 0.0f);
    float* f = frame.getWritableChannel(0);
    for (int i = 0; i < n; ++i)
        f[i] = static_cast<float>(x[i] * (0.5 - 0.5 * std::cos(2.0 * 3.14159265358979323846 * i / n)));
    orvane::audio::ComplexSignal32 spectrum(1, n / 2 + 1, 0.0f);
    orvane::audio::RealFft fft;
    fft.forward(frame, spectrum);
    std::vector<double> magnitudes(static_cast<size_t>(n / 2 + 1));
    for (int k = 0; k <= n / 2; ++k)
        magnitudes[static_cast<size_t>(k)] = std::abs(spectrum[0][k]);
    return magnitudes;
}

/** The frequency of the strongest peak in n samples (n a power of two) above minHz, refined by fitting a parabola
    to the log magnitudes around it (a Hann window's main lobe is close to a Gaussian): a small fraction of a
    bin. */
inline double peakFrequencyHz(const float* x, int n, double sampleRate, double minHz = 20.0)
{
    const auto m = magnitudeSpectrum(x, n);
    const double binHz = sampleRate / n;
    size_t best = std::max<size_t>(2, static_cast<size_t>(minHz / binHz));
    for (size_t k = best; k + 1 < m.size(); ++k)
        if (m[k] > m[best])
            best = k;
    if (best + 1 >= m.size())
        return best * binHz;
    const double a = std::log(m[best - 1] + 1e-30), b = std::log(m[best] + 1e-30), c = std::log(m[best + 1] + 1e-30);
    const double offset = 0.5 * (a - c) / (a - 2.0 * b + c);
    return (static_cast<double>(best) + offset) * binHz;
}

/** Least-squares amplitude of a sine of the given frequency in x[0 .. n) (sample 0 at time 0). */
inline double toneAmplitude(const float* x, int n, double freqHz, double sampleRate)
{
    const double omega = 2.0 * 3.14159265358979323846 * freqHz / sampleRate;
    double ss = 0, cc = 0, sc = 0, ys = 0, yc = 0;
    for (int i = 0; i < n; ++i)
    {
        const double s = std::sin(omega * i), c = std::cos(omega * i);
        ss += s * s;
        cc += c * c;
        sc += s * c;
        ys += x[i] * s;
        yc += x[i] * c;
    }
    const double det = ss * cc - sc * sc;
    const double a = (ys * cc - yc * sc) / det;
    const double b = (yc * ss - ys * sc) / det;
    return std::sqrt(a * a + b * b);
}

/** Root mean square of x[begin .. end). */
inline double rmsOf(const std::vector<float>& x, size_t begin, size_t end)
{
    double sum = 0.0;
    for (size_t i = begin; i < end; ++i)
        sum += static_cast<double>(x[i]) * x[i];
    return std::sqrt(sum / static_cast<double>(end - begin));
}

/** A sine of the given amplitude and frequency, n samples. */
inline std::vector<float> sineWave(size_t n, double freqHz, double sampleRate, double amplitude = 0.5)
{
    std::vector<float> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<float>(amplitude * std::sin(2.0 * 3.14159265358979323846 * freqHz * i / sampleRate));
    return v;
}

} // namespace velmora_test
