#pragma once

#include <cstdint>
#include <vector>

#include "Source/Utils/DSP/CircularSampleBuffer.h"

namespace orvane::audio
{

/** An FIR filter whose impulse response has only a few non-zero taps, each a whole-sample delay with a gain:
    out[j] = sum of gain_k x in[j - offset_k], across block boundaries. It keeps its input in a ring and computes
    a block as one vector multiply-add per tap, whatever the delays. Used by one thread at a time. */
class SparseFirFilter
{
public:
    /** One tap: a delay in samples and its gain. */
    struct Impulse
    {
        int32_t offset;
        float gain;
    };

    SparseFirFilter() = default;

    /** Sets the largest block processBlock takes and the largest tap delay allowed, and grows the history to
        hold both (blockSize + maxAllowedOffset + 1 slots). Keeps the taps, and the history unless it grew (a grown
        history starts silent). Allocates: call when preparing. */
    void setup(int blockSize, int maxAllowedOffset);

    /** Appends a tap of offset samples (0 to the largest allowed) and gain. An offset beyond the largest allowed
        is reported and still appended, with the history grown to hold a whole block plus that offset; a negative
        offset would read ahead of the input, so it is reported and taken as 0. May allocate: call when
        preparing. */
    void appendImpulse(int offset, float gain);

    /** Removes every tap; the history keeps its content. */
    void clearImpulses() { _impulses.clear(); }

    /** Zeros the history and rewinds it. Realtime-safe. */
    void reset() { _history.reset(); }

    /** Filters n samples from in to out (which may be the same array). A block longer than the block size is
        reported and filtered in parts; a filter without taps is reported and outputs silence. Realtime-safe. */
    void processBlock(const float* in, float* out, int n);

    const std::vector<Impulse>& getImpulses() const { return _impulses; }
    int getBlockSize() const { return _blockSize; }
    int getMaxAllowedOffset() const { return _maxAllowedOffset; }
    int getHistorySize() const { return _history.getAllocatedSize(); }

private:
    void processPart(const float* in, float* out, int n);
    void growHistory(int n);

    std::vector<Impulse> _impulses;
    int32_t _blockSize = 0;
    int32_t _maxAllowedOffset = 0;
    CircularSampleBuffer<float> _history;
};

} // namespace orvane::audio
