#pragma once

// Measurements for pitch-shifting tests: tones, their frequency from zero crossings, levels, delays.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <functional>
#include <random>
#include <vector>

namespace velmora_test
{

/** amplitude x sin(2 pi hz t) for n samples. */
inline std::vector<float> sineWave(double hz, double rate, int n, float amplitude = 0.5f)
{
    std::vector<float> x(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        x[static_cast<size_t>(i)] = amplitude * static_cast<float>(std::sin(2.0 * M_PI * hz * i / rate));
    return x;
}

/** A voice-like tone of eight harmonics (amplitudes 1 / h) whose fundamental at sample i is hzAt(i), its phase
    running on through every change; amplitude scales the fundamental. */
inline std::vector<float> harmonicTone(const std::function<double(int)>& hzAt, double rate, int n,
                                       float amplitude = 0.1f)
{
    std::vector<float> x(static_cast<size_t>(n));
    double phase = 0.0;
    for (int i = 0; i < n; ++i)
    {
        double v = 0.0;
        for (int h = 1; h <= 8; ++h)
            v += std::sin(h * phase) / h;
        x[static_cast<size_t>(i)] = amplitude * static_cast<float>(v);
        phase = std::fmod(phase + 2.0 * M_PI * hzAt(i) / rate, 2.0 * M_PI);
    }
    return x;
}

/** Gaussian noise of the given standard deviation. */
inline std::vector<float> noiseWave(int n, float sigma, unsigned seed)
{
    std::mt19937 random(seed);
    std::normal_distribution<float> normal(0.0f, sigma);
    std::vector<float> x(static_cast<size_t>(n));
    for (auto& v : x)
        v = normal(random);
    return x;
}

/** Noise whose power falls 3 dB per octave, as breath and room noise do, at about the given RMS: white noise
    through Paul Kellet's pinking filter (within 0.05 dB of -3 dB per octave from 10 Hz to half of 44.1 kHz). A
    pitch detector finds a pitch in it now and then, which white noise gives it no reason to. */
inline std::vector<float> pinkNoise(int n, float rms, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> white(-1.0, 1.0);
    double b[7] = {};
    std::vector<float> x(static_cast<size_t>(n));
    // The filter turns uniform noise between -1 and 1 into noise of RMS 1.744.
    const double gain = rms / 1.744;
    for (auto& v : x)
    {
        const double w = white(random);
        b[0] = 0.99886 * b[0] + w * 0.0555179;
        b[1] = 0.99332 * b[1] + w * 0.0750759;
        b[2] = 0.96900 * b[2] + w * 0.1538520;
        b[3] = 0.86650 * b[3] + w * 0.3104856;
        b[4] = 0.55000 * b[4] + w * 0.5329522;
        b[5] = -0.7616 * b[5] - w * 0.0168980;
        const double pink = b[0] + b[1] + b[2] + b[3] + b[4] + b[5] + b[6] + w * 0.5362;
        b[6] = w * 0.115926;
        v = static_cast<float>(pink * gain);
    }
    return x;
}

/** The frequency of a steady tone over [start, start + count): the span between its first and last rising zero
    crossings (each placed by linear interpolation) over the number of periods between them. 0 without two
    crossings. */
inline double zeroCrossingFrequency(const std::vector<float>& x, int start, int count, double rate)
{
    double first = -1.0, last = -1.0;
    int crossings = 0;
    const int end = std::min(start + count, static_cast<int>(x.size()));
    for (int i = std::max(start, 1); i < end; ++i)
    {
        const float a = x[static_cast<size_t>(i - 1)], b = x[static_cast<size_t>(i)];
        if (a < 0.0f && b >= 0.0f)
        {
            const double t = (i - 1) + static_cast<double>(a) / static_cast<double>(a - b);
            if (first < 0.0)
                first = t;
            last = t;
            ++crossings;
        }
    }
    if (crossings < 2)
        return 0.0;
    return rate * (crossings - 1) / (last - first);
}

/** The interval from reference to measured, in cents. */
inline double centsBetween(double measured, double reference)
{
    return 1200.0 * std::log2(measured / reference);
}

/** RMS of [start, start + count) in dB re 1. */
inline double rmsDb(const std::vector<float>& x, int start, int count)
{
    double sum = 0.0;
    for (int i = start; i < start + count; ++i)
        sum += static_cast<double>(x[static_cast<size_t>(i)]) * x[static_cast<size_t>(i)];
    return 10.0 * std::log10(sum / count + 1e-300);
}

/** RMS levels in dB of consecutive windows of `window` samples from start on, as many as fit before end. */
inline std::vector<double> windowLevelsDb(const std::vector<float>& x, int start, int end, int window)
{
    std::vector<double> levels;
    for (int from = start; from + window <= end; from += window)
        levels.push_back(rmsDb(x, from, window));
    return levels;
}

/** The median of a list of values (the upper one of the middle two for an even count). */
inline double median(std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

/** The lag (0 to maxLag) at which output best matches input, by cross-correlation over [from, to) of output. */
inline int delayByCorrelation(const std::vector<float>& input, const std::vector<float>& output, int maxLag, int from,
                              int to)
{
    int best = 0;
    double bestValue = -1e300;
    for (int lag = 0; lag <= maxLag; ++lag)
    {
        double sum = 0.0;
        for (int i = std::max(from, lag); i < to; ++i)
            sum += static_cast<double>(output[static_cast<size_t>(i)]) * input[static_cast<size_t>(i - lag)];
        if (sum > bestValue)
        {
            bestValue = sum;
            best = lag;
        }
    }
    return best;
}

} // namespace velmora_test
