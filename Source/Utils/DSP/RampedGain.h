#pragma once

namespace orvane::audio
{

/** A gain that moves linearly to a new target over a fixed number of samples. apply multiplies audio by it;
    owners that use the value per sample step it themselves with next. Realtime-safe; one thread at a time. */
class RampedGain
{
public:
    /** At rest on the initial value (1 unless given), with the given ramp length in samples. */
    explicit RampedGain(double lengthSamples = 1024.0, float initial = 1.0f)
        : m_current(initial), m_target(initial), m_length(lengthSamples)
    {
    }

    /** The ramp length in samples (> 0) for later target changes; a running ramp keeps its step. */
    void setLength(double samples) { m_length = samples; }
    double getLength() const { return m_length; }
    /** Starts a ramp from the current gain when t differs from the target (a NaN never counts as different). */
    void setTarget(float t);
    /** Jumps to the target. */
    void reset();

    /** out = in x gain for numChannels channels (out may be in). The first sample of a ramp uses the old gain. */
    void apply(const float* const* in, float* const* out, int numChannels, int numSamples);

    /** Advances one sample: one step while the ramp runs, the target exactly afterwards. */
    void next()
    {
        if (m_remaining > 0.0)
        {
            m_remaining -= 1.0;
            m_current += m_step;
        }
        else
        {
            m_current = m_target;
        }
    }

    float getCurrent() const { return m_current; }
    float getTarget() const { return m_target; }
    bool isRamping() const { return m_remaining > 0.0; }

private:
    float m_current;
    float m_target;
    float m_step = 0.0f;
    double m_remaining = 0.0;
    double m_length;
};

} // namespace orvane::audio
