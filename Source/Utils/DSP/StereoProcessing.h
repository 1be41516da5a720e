#pragma once

#include "Source/Utils/DSP/RampedValue.h"

namespace orvane::audio
{

/** Stereo width: subtracts a ramped share of each channel from the other. At width w the side signal (L - R) is
    scaled by 1 + w and the mid signal (L + R) by 1 - w; 0 leaves the signal unchanged. The width glides over 32
    samples. Realtime-safe; one thread at a time. */
class StereoWidthSmooth
{
public:
    /** Width as a fraction: negative narrows towards mono (-1), positive widens. */
    void setWidth(float w, bool glide = true);
    /** The ramp jumps to its target. */
    void reset();

    /** In place on outs[0] (left) and outs[1] (right); a null pointer is reported and nothing is processed. */
    void processBlock(float** outs, unsigned numSamples);

    float getWidth() const { return width; }

private:
    float width = 0.0f;
    RampedValue widthRamp;
};

} // namespace orvane::audio
