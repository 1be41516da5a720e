#pragma once

#include <algorithm>

namespace Velmora
{

/** A gain that holds for a number of samples, then moves in a straight line to its target over a number of
    samples, one step per sample, and stays there. One thread at a time; realtime-safe. */
class LinearRamp
{
public:
    explicit LinearRamp(float initial = 0.0f) : current(initial), target(initial) {}

    /** From the current value: holds for holdSamples, then reaches newTarget after rampSamples more (at once
        when rampSamples is 0 or less). */
    void rampTo(float newTarget, int holdSamples, int rampSamples)
    {
        target = newTarget;
        hold = std::max(holdSamples, 0);
        remaining = std::max(rampSamples, 0);
        step = remaining > 0 ? (target - current) / static_cast<float>(remaining) : 0.0f;
        if (remaining == 0)
        {
            hold = 0;
            current = target;
        }
    }

    /** Jumps to a value. */
    void setNow(float value)
    {
        current = target = value;
        hold = remaining = 0;
        step = 0.0f;
    }

    float getCurrent() const { return current; }
    float getTarget() const { return target; }
    /** True once the target is reached. */
    bool isSteady() const { return remaining == 0; }

    /** Writes the next numSamples values and moves on. */
    void fill(float* gains, int numSamples)
    {
        int i = 0;
        for (; i < numSamples && hold > 0; ++i, --hold)
            gains[i] = current;
        for (; i < numSamples && remaining > 0; ++i)
        {
            // Single-precision steps drift from the line: a value never passes the target on its way.
            const float next = current + step;
            current = --remaining == 0 ? target : step > 0.0f ? std::min(next, target) : std::max(next, target);
            gains[i] = current;
        }
        for (; i < numSamples; ++i)
            gains[i] = current;
    }

private:
    float current = 0.0f;
    float target = 0.0f;
    float step = 0.0f;
    int hold = 0;
    int remaining = 0;
};

} // namespace Velmora
