/*
 * Widens or narrows a stereo pair in place by subtracting w times each channel from the other,
 * with w taken from a ramp that setWidth aims and reset makes jump.
 */
#include "Source/Utils/DSP/StereoProcessing.h"

#include "assert/QvkAssert.h"

namespace orvane::audio
{

void StereoWidthSmooth::setWidth(float w, bool glide)
{
    width = w;
    widthRamp.setTarget(w);
    if (!glide)
        widthRamp.reset();
}

void StereoWidthSmooth::reset()
{
    widthRamp.reset();
}

void StereoWidthSmooth::processBlock(float** outs, unsigned numSamples)
{
    QVK_CHECK(outs && outs[0] && outs[1]);
    if (!(outs && outs[0] && outs[1]))
        return;
    float* left = outs[0];
    float* right = outs[1];

    // With the ramp settled, one width serves the whole block; at 0 the samples stay as they are.
    if (!widthRamp.isRamping())
    {
        const float w = widthRamp.next();
        if (w == 0.0f)
            return;
        for (unsigned i = 0; i < numSamples; ++i)
        {
            // Both are read before either is written, so the right channel uses the original left.
            const float l = left[i];
            const float r = right[i];
            left[i] = l - w * r;
            right[i] = r - w * l;
        }
        return;
    }

    for (unsigned i = 0; i < numSamples; ++i)
    {
        const float w = widthRamp.next();
        const float l = left[i];
        const float r = right[i];
        left[i] = l - w * r;
        right[i] = r - w * l;
    }
}

} // namespace orvane::audio
