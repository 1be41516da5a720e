#include "Source/Utils/DSP/IirBiquadFilter.h"

#include <algorithm>
#include <cmath>

#include "assert/QvkAssert.h"

namespace orvane::audio::IirBiquadFilter
{

namespace
{

constexpr double twoPi = 6.283185307179586;

// The designs below follow M. Vicanek, "Matched Second Order Digital Filters" (2016): the poles are the analog
// prototype's, mapped exactly (impulse invariance), and the zeros are chosen so that the magnitude matches the
// prototype's at DC and at half the sample rate (and, for the bell, at its centre). Unlike the bilinear transform
// this keeps the response from cramping towards Nyquist.

double cyclesPerSample(double freqHz, double sampleRate)
{
    return std::min(freqHz / sampleRate, 0.5);
}

//==============================================================================
// Block kernels: the state and the coefficients are held in locals for the whole block.

// One direct-form-I step; every kernel below runs its recursion through this.
template <typename T> inline T step(typename DF1Processor<T>::State& s, T x, T b0, T b1, T b2, T a1, T a2)
{
    const T y = b0 * x + b1 * s.x1 + b2 * s.x2 - a1 * s.y1 - a2 * s.y2;
    s.x2 = s.x1;
    s.x1 = x;
    s.y2 = s.y1;
    s.y1 = y;
    return y;
}

template <typename T>
void runFixed(typename DF1Processor<T>::State& state, const Coeffs<T>& c, const float* in, float* out, int n)
{
    auto s = state;
    for (int i = 0; i < n; ++i)
        out[i] = static_cast<float>(step<T>(s, static_cast<T>(in[i]), c.b0, c.b1, c.b2, c.a1, c.a2));
    state = s;
}

// Sample k of the ramp uses start + k·step; computing it from k rather than accumulating keeps a block split
// anywhere equal to one long block up to rounding.
template <typename T>
void runRamp(typename DF1Processor<T>::State& state, const Coeffs<T>& start, const Coeffs<T>& delta, const float* in,
             float* out, int n)
{
    auto s = state;
    for (int i = 0; i < n; ++i)
    {
        const T k = static_cast<T>(i);
        out[i] = static_cast<float>(step<T>(s, static_cast<T>(in[i]), start.b0 + k * delta.b0, start.b1 + k * delta.b1,
                                            start.b2 + k * delta.b2, start.a1 + k * delta.a1, start.a2 + k * delta.a2));
    }
    state = s;
}

// Two channels in one loop: their recursions are independent, so the processor overlaps them instead of waiting
// on one feedback chain. Per channel the arithmetic is exactly that of the single-channel kernels, and each
// sample is read before it is written, channel 0 first, so two channels on one buffer still see the
// same values as one channel after the other.
template <typename T>
void runFixedPair(typename DF1Processor<T>::State* state, const Coeffs<T>& c, const float* in0, const float* in1,
                  float* out0, float* out1, int n)
{
    auto p = state[0], q = state[1];
    for (int i = 0; i < n; ++i)
    {
        out0[i] = static_cast<float>(step<T>(p, static_cast<T>(in0[i]), c.b0, c.b1, c.b2, c.a1, c.a2));
        out1[i] = static_cast<float>(step<T>(q, static_cast<T>(in1[i]), c.b0, c.b1, c.b2, c.a1, c.a2));
    }
    state[0] = p;
    state[1] = q;
}

template <typename T>
void runRampPair(typename DF1Processor<T>::State* state, const Coeffs<T>& start, const Coeffs<T>& delta,
                 const float* in0, const float* in1, float* out0, float* out1, int n)
{
    auto p = state[0], q = state[1];
    for (int i = 0; i < n; ++i)
    {
        const T k = static_cast<T>(i);
        const T b0 = start.b0 + k * delta.b0, b1 = start.b1 + k * delta.b1, b2 = start.b2 + k * delta.b2;
        const T a1 = start.a1 + k * delta.a1, a2 = start.a2 + k * delta.a2;
        out0[i] = static_cast<float>(step<T>(p, static_cast<T>(in0[i]), b0, b1, b2, a1, a2));
        out1[i] = static_cast<float>(step<T>(q, static_cast<T>(in1[i]), b0, b1, b2, a1, a2));
    }
    state[0] = p;
    state[1] = q;
}

} // namespace

//==============================================================================
Coeffs<double> computePoles(double f, double q)
{
    const double omega = twoPi * f;
    const double zeta = 0.5 / q;
    const double r = std::exp(-zeta * omega);
    Coeffs<double> c;
    if (zeta > 1.0)
        c.a1 = -2.0 * r * std::cosh(omega * std::sqrt(zeta * zeta - 1.0));
    else
        c.a1 = -2.0 * r * std::cos(omega * std::sqrt(1.0 - zeta * zeta));
    c.a2 = r * r;
    return c;
}

Coeffs<double> makeLowpass(double freqHz, double q, double sampleRate)
{
    const double f = cyclesPerSample(freqHz, sampleRate);
    Coeffs<double> c = computePoles(f, q);
    // F is the squared ratio of the corner to the Nyquist frequency; F / D is the prototype's gain at Nyquist.
    const double F = (2.0 * f) * (2.0 * f);
    const double D = std::sqrt((1.0 - F) * (1.0 - F) + F / (q * q));
    const double r0 = 1.0 + c.a1 + c.a2;
    const double r1 = (1.0 - c.a1 + c.a2) * F / D;
    c.b0 = (r0 + r1) / 2.0;
    c.b1 = r0 - c.b0;
    c.b2 = 0.0;
    return c;
}

Coeffs<double> makeHighpass(double freqHz, double q, double sampleRate)
{
    const double f = cyclesPerSample(freqHz, sampleRate);
    Coeffs<double> c = computePoles(f, q);
    const double F = (2.0 * f) * (2.0 * f);
    const double D = std::sqrt((1.0 - F) * (1.0 - F) + F / (q * q));
    c.b0 = (1.0 - c.a1 + c.a2) / (4.0 * D);
    c.b1 = -2.0 * c.b0;
    c.b2 = c.b0;
    return c;
}

Coeffs<double> makePeak(double freqHz, double q, double gain, double sampleRate)
{
    const double G = gain;
    const double f = cyclesPerSample(freqHz, sampleRate);
    // The bell's poles sit at q·√G, its zeros at q/√G: the prototype (s² + s·√G/q + 1) / (s² + s/(q·√G) + 1).
    Coeffs<double> c = computePoles(f, q * std::sqrt(G));
    const double a1 = c.a1, a2 = c.a2;

    const double cw = std::cos(twoPi * f);
    const double phi1 = (1.0 - cw) / 2.0;
    const double phi0 = (1.0 + cw) / 2.0;
    const double A0 = (1.0 + a1 + a2) * (1.0 + a1 + a2);
    const double A1 = (1.0 - a1 + a2) * (1.0 - a1 + a2);
    const double A2 = -4.0 * a2;
    const double R2 = G * G * (4.0 * (phi0 - phi1) * A2 + A1 - A0);
    const double B2 = ((A0 * phi0 + A1 * phi1 + 4.0 * phi0 * phi1 * A2) * G * G - phi1 * R2 - A0) / (4.0 * phi1 * phi1);
    const double S = std::sqrt(4.0 * (phi1 - phi0) * B2 + A0 + R2);
    const double h = std::abs(1.0 + a1 + a2);
    const double W = h + S;
    c.b0 = std::sqrt(W * W / 4.0 + B2) / 2.0 + W / 4.0;
    c.b1 = (h - S) / 2.0;
    c.b2 = -B2 / (4.0 * c.b0);
    return c;
}

//==============================================================================
template <typename T> void DF1Processor<T>::setTargetCoefficients(const Coeffs<T>& newTarget)
{
    if (!coefficientsDiffer(newTarget, m_target))
        return;
    m_target = newTarget;
    if (m_rampLength <= 0)
    {
        // No ramp to divide over: take the new values at once rather than leave a division by zero in the step.
        m_current = m_target;
        m_step = { 0, 0, 0, 0, 0 };
        m_remaining = 0;
        return;
    }
    const T length = static_cast<T>(m_rampLength);
    m_step.a1 = (m_target.a1 - m_current.a1) / length;
    m_step.a2 = (m_target.a2 - m_current.a2) / length;
    m_step.b0 = (m_target.b0 - m_current.b0) / length;
    m_step.b1 = (m_target.b1 - m_current.b1) / length;
    m_step.b2 = (m_target.b2 - m_current.b2) / length;
    m_remaining = m_rampLength;
}

template <typename T> void DF1Processor<T>::reset()
{
    m_current = m_target;
    m_remaining = 0;
    m_state[0] = State {};
    m_state[1] = State {};
}

template <typename T> void DF1Processor<T>::process(float* const* channels, int numChannels, int numSamples)
{
    QVK_CHECK(channels);
    if (channels == nullptr)
        return;
    processChannels(channels, channels, numChannels, numSamples);
}

template <typename T>
void DF1Processor<T>::process(const float* const* in, float* const* out, int numChannels, int numSamples)
{
    QVK_CHECK(in);
    QVK_CHECK(out);
    if (in == nullptr || out == nullptr)
        return;
    processChannels(in, out, numChannels, numSamples);
}

template <typename T>
void DF1Processor<T>::processChannels(const float* const* in, float* const* out, int numChannels, int numSamples)
{
    // Only two channel states exist; further channels are left alone.
    QVK_CHECK(numChannels <= 2);
    numChannels = std::min(numChannels, 2);
    if (numSamples <= 0)
        return;

    const int r = std::min(m_remaining, numSamples);
    if (numChannels == 2 && in[0] != nullptr && in[1] != nullptr && out[0] != nullptr && out[1] != nullptr)
    {
        if (r <= 0)
        {
            runFixedPair<T>(m_state, m_target, in[0], in[1], out[0], out[1], numSamples);
            return;
        }
        runRampPair<T>(m_state, m_current, m_step, in[0], in[1], out[0], out[1], r);
        if (r < numSamples)
            runFixedPair<T>(m_state, m_target, in[0] + r, in[1] + r, out[0] + r, out[1] + r, numSamples - r);
    }
    else
    {
        for (int ch = 0; ch < numChannels; ++ch)
        {
            const float* src = in[ch];
            float* dst = out[ch];
            if (src == nullptr || dst == nullptr)
                continue;
            if (r <= 0)
            {
                runFixed<T>(m_state[ch], m_target, src, dst, numSamples);
                continue;
            }
            runRamp<T>(m_state[ch], m_current, m_step, src, dst, r);
            if (r < numSamples)
                runFixed<T>(m_state[ch], m_target, src + r, dst + r, numSamples - r);
        }
    }

    if (r > 0)
    {
        const T steps = static_cast<T>(r);
        m_current.a1 += steps * m_step.a1;
        m_current.a2 += steps * m_step.a2;
        m_current.b0 += steps * m_step.b0;
        m_current.b1 += steps * m_step.b1;
        m_current.b2 += steps * m_step.b2;
        m_remaining -= r;
    }
}

template class DF1Processor<float>;
template class DF1Processor<double>;

//==============================================================================
void resetBiquadPair(BiquadPair& pair)
{
    pair[0].reset();
    pair[1].reset();
}

void processBiquadPair(BiquadPair& pair, float* const* channels, int numSamples)
{
    pair[0].process(channels, 2, numSamples);
    pair[1].process(channels, 2, numSamples);
}

} // namespace orvane::audio::IirBiquadFilter
