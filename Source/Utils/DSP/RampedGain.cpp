/*
 * Multiplies channel blocks by a gain that ramps linearly to a target. At rest it works on whole
 * blocks with vector calls; while ramping it goes sample by sample through next.
 */
#include "Source/Utils/DSP/RampedGain.h"

#include "Source/Utils/DSP/Signals.h"

namespace orvane::audio
{

void RampedGain::setTarget(float t)
{
    // An equal target or a NaN fails both comparisons, so neither one restarts the ramp.
    if (!(t < m_target || t > m_target))
        return;
    m_target = t;
    m_remaining = m_length;
    // The step is taken from the current gain, so a target change mid-ramp bends the line without
    // a jump. For example, going from 0.5 to 1 over 1024 samples gives a step of about 0.000488.
    m_step = static_cast<float>((static_cast<double>(t) - m_current) / m_length);
}

void RampedGain::reset()
{
    m_current = m_target;
    m_remaining = 0.0;
}

void RampedGain::apply(const float* const* in, float* const* out, int numChannels, int numSamples)
{
    if (m_remaining <= 0.0)
    {
        // A gain of exactly 1 changes no sample, so a gain at rest on 1 costs nothing in place.
        for (int c = 0; c < numChannels; ++c)
        {
            if (m_target != 1.0f)
                vectorMulC(in[c], m_target, out[c], numSamples);
            else if (in[c] != out[c])
                vectorCopy(in[c], out[c], numSamples);
        }
        return;
    }
    for (int i = 0; i < numSamples; ++i)
    {
        for (int c = 0; c < numChannels; ++c)
            out[c][i] = in[c][i] * m_current;
        next();
    }
}

} // namespace orvane::audio
