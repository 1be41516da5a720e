#pragma once

#include <cstdint>

#include "Source/Utils/DSP/RampedValue.h"

namespace orvane::audio
{

/** A drive stage into a sine waveshaper with an adjustable shape, an asymmetry that bends the negative half-wave,
    make-up for the level lost at low drive, and a wet/dry mix. Every setting reaches the audio through a 32-sample
    ramp. Until the mix is set the exciter passes its input unchanged; every other setting starts on its
    constructed value, so no order of set-up can give silence or NaN. Realtime-safe; one thread at a time. */
class SinExciter
{
public:
    SinExciter();

    /** Shape from 0 (shaper bypassed, only asymmetry and drive act) to 1 (pure sine shaper). glide false takes
        effect at once. */
    void setShape(float v, bool glide = true);
    /** Asymmetry, at most the largest float below 1; above 0 it pulls the negative half-wave in. */
    void setAsymmetry(float v, bool glide = true);
    /** Drive 0 to 1 (reported outside, used as given): a gain of 10^(v - 0.5), about 0.316 to 3.16. */
    void setDrive(float v, bool glide = true);
    /** Wet share 0 to 1 (reported outside, used as given). */
    void setMix(float v, bool glide = true);

    /** Every ramp jumps to its target. */
    void reset();

    /** numChannels channels from ins to outs (may be the same buffers). A null channel is reported and skipped. */
    void processBlock(const float** ins, float** outs, unsigned numSamples);

    float getShape() const { return shape; }
    float getAsymmetry() const { return asymmetry; }
    float getDriveGain() const { return driveGain; }
    float getMix() const { return mix; }

    /** Set by the owner (2 in the mastering processor). */
    int32_t numChannels = 0;

private:
    float shape = 1.0f;
    float asymmetry = 0.3f;
    float driveGain = 1.0f;
    float mix = 0.0f;
    RampedValue shapeRamp;
    RampedValue asymmetryRamp;
    RampedValue driveRamp;
    RampedValue mixRamp;
};

/** A clipper at a threshold with a quadratic soft knee whose half-width is a fraction of the threshold; a width
    of 0 is a hard clip. Remembers whether the last block ran hot. Threshold and width reach the audio through
    32-sample ramps that start on the constructed threshold (1.0) and width (0). Realtime-safe; one thread at a
    time. */
class VariableClipper
{
public:
    VariableClipper();

    /** Threshold as a linear amplitude (> 0). */
    void setThreshold(float linearThreshold, bool glide = true);
    /** Knee width as a fraction of the threshold, 0 to 1 (reported outside); kept between 0 and the largest float
        below 1, NaN taking the largest. */
    void setTransitionWidth(float v, bool glide = true);

    /** Both ramps jump to their targets and the hot flag is cleared. */
    void reset();

    /** numChannels channels from ins to outs (may be the same buffers). A null channel is reported and skipped.
        Sets the hot flag when any input magnitude exceeds threshold + width. */
    void processBlock(const float** ins, float** outs, unsigned numSamples);

    /** True when the last block held a sample above threshold + width. */
    bool isHot() const { return hot; }
    float getThreshold() const { return threshold; }
    float getTransitionWidth() const { return transitionWidth; }

    /** Set by the owner (2 in the mastering processor). */
    int32_t numChannels = 0;

private:
    float threshold = 1.0f;
    float transitionWidth = 0.0f;
    bool hot = false;
    RampedValue thresholdRamp;
    RampedValue widthRamp;
};

} // namespace orvane::audio
