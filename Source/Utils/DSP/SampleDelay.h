#pragma once

#include <cstdint>

#include "Source/Utils/DSP/CircularSampleBuffer.h"

namespace orvane::audio
{

/** A whole-sample delay for up to maxNumChannels channels, one ring per channel. Output sample k equals input
    sample k - delay (zeros after a clear). Used by one thread at a time. */
template <typename T, int maxNumChannels> class SampleDelay
{
public:
    static_assert(maxNumChannels > 0, "a delay needs at least one channel");

    /** Grows every ring to hold at least n samples of delay. Allocates: call when preparing. */
    void reserve(int n);
    /** Zeros every ring and rewinds it. Realtime-safe. */
    void clear();
    /** Sets the delay in samples; a new value grows the rings when needed (allocating) and clears them, an
        unchanged one keeps the delayed audio. A negative delay is reported and taken as 0. */
    void setDelay(int newDelayInSamples);
    /** The delay in samples. */
    int getDelay() const { return delay; }

    /** Delays numCh channels of numSamples in place. More than maxNumChannels is reported and only the first
        maxNumChannels are delayed. Realtime-safe. */
    void processBlock(T** channels, int numCh, int numSamples);

    /** Delays one sample of one channel (below maxNumChannels); for owners that interleave the delay with a
        per-sample computation. Realtime-safe. */
    T processSample(int channel, T x)
    {
        if (delay == 0 || rings[channel].getAllocatedSize() < delay)
            return x;
        return rings[channel].readThenWrite(x, delay);
    }

private:
    CircularSampleBuffer<T> rings[maxNumChannels];
    int32_t delay = 0;
};

extern template class SampleDelay<float, 2>;

} // namespace orvane::audio
