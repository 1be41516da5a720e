#pragma once

namespace orvane::audio
{

/** A value that moves linearly to a new target over a fixed number of samples, so that parameter changes do not
    click. Call next once per sample before using the value. Realtime-safe; one thread at a time. */
class RampedValue
{
public:
    /** The ramp length in samples (> 0) for later target changes; 32 unless set. */
    void setLength(float samples) { m_length = samples; }
    /** Starts a ramp from the current value when t differs from the target (a NaN never counts as different). */
    void setTarget(float t);
    /** Advances one sample and returns the value: the target exactly once the ramp has run out. */
    float next()
    {
        if (m_remaining > 0.0f)
        {
            m_remaining -= 1.0f;
            m_current += m_step;
        }
        else
        {
            m_current = m_target;
        }
        return m_current;
    }
    /** Jumps to the target. */
    void reset();

    float getCurrent() const { return m_current; }
    float getTarget() const { return m_target; }
    bool isRamping() const { return m_remaining > 0.0f; }

private:
    float m_current = 0.0f;
    float m_target = 0.0f;
    float m_step = 0.0f;
    float m_remaining = 0.0f;
    float m_length = 32.0f;
};

} // namespace orvane::audio
