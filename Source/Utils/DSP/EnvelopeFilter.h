#pragma once

#include <cstdint>
#include <limits>

namespace orvane::audio
{

/** Peak envelope follower with separate attack and release, clamping of the detected level, on the mean of the
    input channels. The owner sets numChannels, linked and sampleRate directly, then calls updateCoefficients and
    sets state when it prepares. Used by one thread at a time. */
class EnvelopeFilter
{
public:
    /** Attack time in ms (>= 0) and the fraction of a step covered after that time (0.99: 99 %). A negative time
        is reported and, like a ratio of 1 or more, makes the envelope follow at once; a ratio of 0 or less holds
        it. Every setting keeps the envelope finite. */
    void setAttackMs(float ms, float ratio);
    /** Release time in ms (>= 0) and the fraction of a step covered after that time; as setAttackMs. */
    void setReleaseMs(float ms, float ratio);
    /** Detected levels are held inside [low, high]; 0 <= low <= high. */
    void setClamping(float low, float high);
    /** Recomputes both one-pole coefficients from the times, ratios and sampleRate. */
    void updateCoefficients();

    /** Writes the envelope of the block into outs[0] only; ins has numChannels channels (outs[0] may be ins[0]).
        With linked false the detector takes the largest magnitude of the channels instead of their mean.
        Realtime-safe. */
    void processBlock(const float** ins, float** outs, unsigned numSamples);

    int32_t numChannels = 0;
    bool linked = false;
    float sampleRate = 0.0f;
    float clampLow = 0.0f;
    float clampHigh = std::numeric_limits<float>::infinity();
    /** The current envelope, in level units. */
    float state = 0.0f;
    float attackMs = 0.0f;
    float releaseMs = 0.0f;
    float attackRatio = 0.0f;
    float releaseRatio = 0.0f;
    float attackCoeff = 0.0f;
    float releaseCoeff = 0.0f;
};

} // namespace orvane::audio
