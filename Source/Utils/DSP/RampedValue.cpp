/*
 * Starts and cancels the linear ramps that next then walks one step per sample.
 */
#include "Source/Utils/DSP/RampedValue.h"

namespace orvane::audio
{

void RampedValue::setTarget(float t)
{
    // An equal target or a NaN leaves the ramp as it is.
    if (!(t < m_target || t > m_target))
        return;
    m_target = t;
    m_step = (t - m_current) / m_length;
    m_remaining = m_length;
}

void RampedValue::reset()
{
    m_current = m_target;
    m_remaining = 0.0f;
}

} // namespace orvane::audio
