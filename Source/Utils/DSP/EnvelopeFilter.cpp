#include "Source/Utils/DSP/EnvelopeFilter.h"

#include <cmath>

#include "assert/QvkAssert.h"

namespace orvane::audio
{

void EnvelopeFilter::setAttackMs(float ms, float ratio)
{
    QVK_CHECK(ms >= 0.f);
    attackMs = ms;
    attackRatio = ratio;
    updateCoefficients();
}

void EnvelopeFilter::setReleaseMs(float ms, float ratio)
{
    QVK_CHECK(ms >= 0.f);
    releaseMs = ms;
    releaseRatio = ratio;
    updateCoefficients();
}

void EnvelopeFilter::setClamping(float low, float high)
{
    QVK_CHECK((low >= 0.f) && (high >= low));
    clampLow = low;
    clampHigh = high;
}

// After t ms the remaining distance is (1 - ratio) of a step, so the per-sample factor is that to the power of
// one over the number of samples in t.
//
// Processing goes on with a coefficient in [0, 1] whatever the settings, the range in which every step stays
// between the old state and the new level: a negative (or NaN) time, reported when set, follows at once like a
// time of 0; a ratio of 1 or more asks for the whole step (or more) at once and gets it, instead of raising 0 to
// a negative power (infinity) or a negative base to a fractional one (NaN); a ratio of 0 or less covers nothing
// and holds the state.
static float onePoleCoefficient(float ms, float ratio, float sampleRate)
{
    if (!(ms > 0.0f) || sampleRate == 0.0f || !(ratio < 1.0f))
        return 0.0f;
    const float coefficient = std::pow(1.0f - ratio, 1000.0f / (sampleRate * ms));
    if (!(coefficient >= 0.0f))
        return 0.0f;
    return std::fmin(coefficient, 1.0f);
}

void EnvelopeFilter::updateCoefficients()
{
    attackCoeff = onePoleCoefficient(attackMs, attackRatio, sampleRate);
    releaseCoeff = onePoleCoefficient(releaseMs, releaseRatio, sampleRate);
}

void EnvelopeFilter::processBlock(const float** ins, float** outs, unsigned numSamples)
{
    QVK_CHECK(ins && outs);
    if (!(ins && outs))
        return;
    QVK_CHECK(numChannels > 0);
    if (numChannels <= 0)
        return;
    QVK_CHECK(sampleRate > 0);

    float* out = outs[0];
    const auto channelCount = static_cast<unsigned>(numChannels);
    // An infinite level would turn the one-pole update into inf - inf; the largest finite level keeps the state
    // finite so the release can bring it back.
    const float highest = std::fmin(clampHigh, std::numeric_limits<float>::max());
    for (unsigned i = 0; i < numSamples; ++i)
    {
        float x;
        if (linked)
        {
            float sum = ins[0][i];
            for (unsigned c = 1; c < channelCount; ++c)
                sum += ins[c][i];
            x = std::fabs(sum / static_cast<float>(numChannels));
        }
        else
        {
            x = std::fabs(ins[0][i]);
            for (unsigned c = 1; c < channelCount; ++c)
                x = std::fmax(x, std::fabs(ins[c][i]));
        }

        float c = x > clampLow ? x : clampLow;
        if (c > highest)
            c = highest;
        const float coefficient = c >= state ? attackCoeff : releaseCoeff;
        state = coefficient * (state - c) + c;
        out[i] = state;
    }
}

} // namespace orvane::audio
