#pragma once

#include <array>

namespace orvane::audio::IirBiquadFilter
{

/** Coefficients of one second-order section, y = b0·x + b1·x1 + b2·x2 − a1·y1 − a2·y2 (a0 is 1, not stored).
    The default value passes the signal unchanged. */
template <typename T> struct Coeffs
{
    T a1 = 0;
    T a2 = 0;
    T b0 = 1;
    T b1 = 0;
    T b2 = 0;

    /** The same coefficients in another precision (the designs work in double). */
    template <typename U> Coeffs<U> as() const
    {
        return { static_cast<U>(a1), static_cast<U>(a2), static_cast<U>(b0), static_cast<U>(b1), static_cast<U>(b2) };
    }
};

/** True when any of the five values is less or greater than its counterpart; a NaN never counts as a change. */
template <typename T> bool coefficientsDiffer(const Coeffs<T>& a, const Coeffs<T>& b)
{
    const auto differs = [](T x, T y) { return x < y || x > y; };
    return differs(a.a1, b.a1) || differs(a.a2, b.a2) || differs(a.b0, b.b0) || differs(a.b1, b.b1) ||
           differs(a.b2, b.b2);
}

//==============================================================================
// Designs. Frequencies in Hz, clamped at half the sample rate; callers pass frequencies above 0. Any thread, no
// allocation. They answer double coefficients; a float filter takes them through Coeffs::as<float>().

/** a1 and a2 of the pole pair for f in cycles per sample and quality q (the b's keep their defaults). */
Coeffs<double> computePoles(double f, double q);

/** Two-pole low-pass, gain exactly 1 at DC and the analog prototype's gain at half the sample rate. */
Coeffs<double> makeLowpass(double freqHz, double q, double sampleRate);

/** Two-pole high-pass, gain exactly 0 at DC and the analog prototype's gain at half the sample rate. */
Coeffs<double> makeHighpass(double freqHz, double q, double sampleRate);

/** Bell with linear gain (above 0) at freqHz: exactly 1 at DC and gain at the centre. */
Coeffs<double> makePeak(double freqHz, double q, double gain, double sampleRate);

//==============================================================================
/** Direct-form-I biquad for one or two channels whose coefficient changes glide linearly over a ramp.

    T is the precision of the state and the arithmetic; the samples read and written are float either way.
    Not thread-safe: targets are set and blocks processed by one thread at a time. Never allocates. */
template <typename T> class DF1Processor
{
public:
    /** The history of one channel: previous input and output, then the ones before those. */
    struct State
    {
        T x1 = 0;
        T y1 = 0;
        T x2 = 0;
        T y2 = 0;
    };

    /** Zero state, pass-through coefficients, no ramp, ramp length 32 samples. */
    DF1Processor() = default;

    /** Starts a ramp from the current coefficients to the new ones over the ramp length; nothing happens when the
        new values equal the target (NaN counts as equal). A change mid-ramp glides on from where it is. */
    void setTargetCoefficients(const Coeffs<T>& newTarget);

    /** Ramp length in samples for later target changes; a running ramp keeps its step and remaining count. A length
        of 0 or less makes later changes take effect at once. */
    void setRampLength(int numSamples) { m_rampLength = numSamples; }

    /** Jumps to the target, ends any ramp and clears the history of both channels. */
    void reset();

    /** In place on numChannels (at most 2) channels; a null channel pointer is skipped. */
    void process(float* const* channels, int numChannels, int numSamples);

    /** From in to out (which may be the same buffers) on numChannels (at most 2) channels. */
    void process(const float* const* in, float* const* out, int numChannels, int numSamples);

    /** One sample of each channel in place; the ramp advances one step. */
    void processSampleStereo(float& left, float& right)
    {
        const Coeffs<T> c = nextSampleCoefficients();
        left = static_cast<float>(tick(m_state[0], c, static_cast<T>(left)));
        right = static_cast<float>(tick(m_state[1], c, static_cast<T>(right)));
    }

    /** One sample of channel 0; the ramp advances one step. */
    T processSample(T x) { return tick(m_state[0], nextSampleCoefficients(), x); }

    /** Calls perSample(i, coefficients) for i from 0 to numSamples - 1 with the coefficients that sample i would
        use, advancing the ramp as numSamples single-sample calls do: for an owner that runs the recursion (on the
        writable history) inside a loop of its own, with the ramp held in locals meanwhile. */
    template <typename PerSample> void forEachSample(int numSamples, PerSample&& perSample)
    {
        int i = 0;
        if (m_remaining > 0)
        {
            const int r = m_remaining < numSamples ? m_remaining : numSamples;
            const Coeffs<T> step = m_step;
            Coeffs<T> c = m_current;
            for (; i < r; ++i)
            {
                perSample(i, static_cast<const Coeffs<T>&>(c));
                c.a1 += step.a1;
                c.a2 += step.a2;
                c.b0 += step.b0;
                c.b1 += step.b1;
                c.b2 += step.b2;
            }
            m_current = c;
            m_remaining -= r;
        }
        const Coeffs<T> target = m_target;
        for (; i < numSamples; ++i)
            perSample(i, target);
    }

    const Coeffs<T>& getTargetCoefficients() const { return m_target; }
    const Coeffs<T>& getCurrentCoefficients() const { return m_current; }
    const Coeffs<T>& getStep() const { return m_step; }
    int getRemainingRampSamples() const { return m_remaining; }
    /** True while a coefficient ramp runs; otherwise every sample uses the target coefficients. */
    bool isRamping() const { return m_remaining > 0; }
    int getRampLength() const { return m_rampLength; }
    /** The history of channel 0 or 1. */
    const State& getState(int channel) const { return m_state[channel == 0 ? 0 : 1]; }
    /** The same history, writable, for an owner that runs the recursion inside a loop of its own (with the
        target coefficients, while no ramp runs). */
    State& getState(int channel) { return m_state[channel == 0 ? 0 : 1]; }

    /** One sample of the recursion on a history, for such an owner's loop: the same arithmetic as every other path. */
    static T tick(State& s, const Coeffs<T>& c, T x)
    {
        const T y = c.b0 * x + c.b1 * s.x1 + c.b2 * s.x2 - c.a1 * s.y1 - c.a2 * s.y2;
        s.x2 = s.x1;
        s.x1 = x;
        s.y2 = s.y1;
        s.y1 = y;
        return y;
    }

private:
    Coeffs<T> nextSampleCoefficients()
    {
        if (m_remaining <= 0)
            return m_target;
        const Coeffs<T> c = m_current;
        m_current.a1 += m_step.a1;
        m_current.a2 += m_step.a2;
        m_current.b0 += m_step.b0;
        m_current.b1 += m_step.b1;
        m_current.b2 += m_step.b2;
        --m_remaining;
        return c;
    }

    void processChannels(const float* const* in, float* const* out, int numChannels, int numSamples);

    State m_state[2];
    Coeffs<T> m_target;
    Coeffs<T> m_current;
    Coeffs<T> m_step { 0, 0, 0, 0, 0 };
    int m_remaining = 0;
    int m_rampLength = 32;
};

extern template class DF1Processor<float>;
extern template class DF1Processor<double>;

//==============================================================================
/** Two double sections run in series on both channels. */
using BiquadPair = std::array<DF1Processor<double>, 2>;

/** Resets both sections. */
void resetBiquadPair(BiquadPair& pair);

/** Runs the first section over both channels in place, then the second. */
void processBiquadPair(BiquadPair& pair, float* const* channels, int numSamples);

} // namespace orvane::audio::IirBiquadFilter
