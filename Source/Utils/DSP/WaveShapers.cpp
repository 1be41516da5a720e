#include "Source/Utils/DSP/WaveShapers.h"

#include <algorithm>
#include <cmath>

#include "assert/QvkAssert.h"

namespace orvane::audio
{

namespace
{

constexpr float halfPi = 1.5707964f;
const float largestBelowOne = std::nextafter(1.0f, 0.0f);

// Hands a value to its ramp: gliding from where the ramp is, or taking effect at once.
void retarget(RampedValue& ramp, float value, bool glide)
{
    ramp.setTarget(value);
    if (!glide)
        ramp.reset();
}

// Starts a ramp at rest on its setting's constructed value.
void startAt(RampedValue& ramp, float value)
{
    ramp.setTarget(value);
    ramp.reset();
}

// Every channel pointer present.
bool channelsPresent(const float** ins, float** outs, int numChannels)
{
    bool present = true;
    for (int c = 0; c < numChannels; ++c)
        present = present && ins[c] != nullptr && outs[c] != nullptr;
    return present;
}

} // namespace

//==============================================================================
SinExciter::SinExciter()
{
    startAt(shapeRamp, shape);
    startAt(asymmetryRamp, asymmetry);
    startAt(driveRamp, driveGain);
    startAt(mixRamp, mix);
}

void SinExciter::setShape(float v, bool glide)
{
    shape = v;
    retarget(shapeRamp, v, glide);
}

void SinExciter::setAsymmetry(float v, bool glide)
{
    asymmetry = std::min(v, largestBelowOne);
    retarget(asymmetryRamp, asymmetry, glide);
}

void SinExciter::setDrive(float v, bool glide)
{
    QVK_CHECK((v >= 0.f) && (v <= 1.f));
    driveGain = std::pow(10.0f, v - 0.5f);
    retarget(driveRamp, driveGain, glide);
}

void SinExciter::setMix(float v, bool glide)
{
    QVK_CHECK((v >= 0.f) && (v <= 1.f));
    mix = v;
    retarget(mixRamp, v, glide);
}

void SinExciter::reset()
{
    shapeRamp.reset();
    asymmetryRamp.reset();
    driveRamp.reset();
    mixRamp.reset();
}

// One sample through the shaper: drive, the bend of the negative half-wave, the sine blended with the straight
// line by the shape, make-up for drive gains below 1, then the wet/dry mix.
static inline float exciteSample(float x, float s, float a, float d, float makeUp, float f)
{
    float m = x * d;
    if (a > 0.0f && !(m >= 0.0f))
    {
        const float magnitude = std::fabs(m);
        m = m * (1.0f - a * s * magnitude) / (magnitude + 1.0f);
    }
    const float wet = (std::sin(m * halfPi) * s + (1.0f - s) * m) * makeUp;
    return wet * f + x * (1.0f - f);
}

void SinExciter::processBlock(const float** ins, float** outs, unsigned numSamples)
{
    QVK_CHECK(ins && outs);
    if (!(ins && outs))
        return;
    QVK_CHECK(numChannels > 0);
    if (numChannels <= 0)
        return;
    if (!channelsPresent(ins, outs, numChannels))
    {
        QVK_REPORT("ins[c] && outs[c]", "a channel buffer is null");
        return;
    }

    if (mixRamp.getCurrent() == 0.0f && !mixRamp.isRamping())
    {
        for (int c = 0; c < numChannels; ++c)
            if (ins[c] != outs[c])
                std::copy(ins[c], ins[c] + numSamples, outs[c]);
        return;
    }

    const bool ramping =
        shapeRamp.isRamping() || asymmetryRamp.isRamping() || driveRamp.isRamping() || mixRamp.isRamping();
    if (!ramping)
    {
        // Settled settings: one pass per channel with the values in registers.
        const float s = shapeRamp.next();
        const float a = asymmetryRamp.next();
        const float d = driveRamp.next();
        const float f = mixRamp.next();
        const float makeUp = std::max(1.0f / d, 1.0f);
        for (int c = 0; c < numChannels; ++c)
        {
            const float* in = ins[c];
            float* out = outs[c];
            for (unsigned i = 0; i < numSamples; ++i)
                out[i] = exciteSample(in[i], s, a, d, makeUp, f);
        }
        return;
    }

    for (unsigned i = 0; i < numSamples; ++i)
    {
        const float s = shapeRamp.next();
        const float a = asymmetryRamp.next();
        const float d = driveRamp.next();
        const float f = mixRamp.next();
        const float makeUp = std::max(1.0f / d, 1.0f);
        for (int c = 0; c < numChannels; ++c)
            outs[c][i] = exciteSample(ins[c][i], s, a, d, makeUp, f);
    }
}

//==============================================================================
VariableClipper::VariableClipper()
{
    startAt(thresholdRamp, threshold);
    startAt(widthRamp, transitionWidth);
}

void VariableClipper::setThreshold(float linearThreshold, bool glide)
{
    threshold = linearThreshold;
    retarget(thresholdRamp, linearThreshold, glide);
}

void VariableClipper::setTransitionWidth(float v, bool glide)
{
    QVK_CHECK((v >= 0.f) && (v <= 1.f));
    float width = v;
    if (!(width < largestBelowOne))
        width = largestBelowOne; // above the range, and NaN
    else if (width < 0.0f)
        width = 0.0f;
    transitionWidth = width;
    retarget(widthRamp, width, glide);
}

void VariableClipper::reset()
{
    thresholdRamp.reset();
    widthRamp.reset();
    hot = false;
}

// Below the knee the sample passes, above it the threshold holds; inside, a parabola joins the two with matching
// slope at |x| = t - k and |x| = t + k.
static inline float clipSample(float x, float t, float k)
{
    const float e = std::fabs(x) - t;
    if (!(e > -k))
        return x; // below the knee, and NaN
    if (e >= k)
        return std::copysign(t, x);
    const float over = e + k;
    return x - std::copysign(over * over * (0.25f / k), x);
}

void VariableClipper::processBlock(const float** ins, float** outs, unsigned numSamples)
{
    hot = false;
    QVK_CHECK(ins && outs);
    if (!(ins && outs))
        return;
    QVK_CHECK(numChannels > 0);
    if (numChannels <= 0)
        return;
    if (!channelsPresent(ins, outs, numChannels))
    {
        QVK_REPORT("ins[c] && outs[c]", "a channel buffer is null");
        return;
    }

    bool ranHot = false;
    if (!thresholdRamp.isRamping() && !widthRamp.isRamping())
    {
        const float t = thresholdRamp.next();
        const float w = widthRamp.next();
        const float k = w * t;
        // The hot rule adds the width as it stands, not the knee's half-width t * w.
        const float hotLevel = t + w;
        for (int c = 0; c < numChannels; ++c)
        {
            const float* in = ins[c];
            float* out = outs[c];
            for (unsigned i = 0; i < numSamples; ++i)
            {
                const float x = in[i];
                ranHot |= std::fabs(x) > hotLevel;
                out[i] = clipSample(x, t, k);
            }
        }
    }
    else
    {
        for (unsigned i = 0; i < numSamples; ++i)
        {
            const float t = thresholdRamp.next();
            const float w = widthRamp.next();
            const float k = w * t;
            for (int c = 0; c < numChannels; ++c)
            {
                const float x = ins[c][i];
                ranHot |= std::fabs(x) > t + w;
                outs[c][i] = clipSample(x, t, k);
            }
        }
    }
    hot = ranHot;
}

} // namespace orvane::audio
