#pragma once

#include <cstdint>

namespace orvane::audio
{

/** The exact RMS over the last n samples, kept as a running sum in 64-bit fixed point so that it never drifts.
    Used by one thread at a time. */
class SlidingRms
{
public:
    /** A window of windowSamples (> 0) with a ring of at least that many entries. Allocates. */
    explicit SlidingRms(int windowSamples = 512);
    ~SlidingRms();

    SlidingRms(const SlidingRms&) = delete;
    SlidingRms& operator=(const SlidingRms&) = delete;

    /** Grows the ring so that later windows up to n samples allocate nothing; the state is kept. Allocates. */
    void reserve(int n);
    /** Sets the window length in samples (> 0). The output moves from the old window to the new one without a
        jump. Allocates only when the ring is smaller than n. */
    void setDurationSamples(int n);
    /** The window length in samples. */
    int getDurationSamples() const { return windowLength; }

    /** Replaces each sample by the RMS of the last n input samples, in place. Squared levels above about
        +48 dBFS saturate there, a NaN counts as silence; either leaves the window after n samples.
        Realtime-safe. */
    void process(float* data, int numSamples);

private:
    void growRing(int n);
    void updateLimit();

    int64_t sum = 0;
    int64_t average = 0;
    int64_t* ring = nullptr;
    int32_t ringPosition = 0;
    int32_t ringSize = 0;
    int32_t ringMask = 0;
    int32_t windowLength = 0;
    double scale = 0.0;
    int32_t warmUp = 0;
    // Largest fixed-point square one sample may add: n + 1 of them (the sum briefly holds one extra before the
    // oldest leaves) still fit in 63 bits.
    int64_t maxSquare = 0;
};

} // namespace orvane::audio
