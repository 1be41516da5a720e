#pragma once

#include <cstdint>

namespace orvane::audio
{

/** A power-of-two ring of samples addressed through a mask. Block operations count their offset from the ring's
    position (a negative offset reaches back in time) and split where the block crosses the end of the array.
    The ring only grows; growing neither clears nor moves anything. Used by one thread at a time. */
template <typename T> class CircularSampleBuffer
{
public:
    CircularSampleBuffer() = default;
    ~CircularSampleBuffer();

    CircularSampleBuffer(const CircularSampleBuffer&) = delete;
    CircularSampleBuffer& operator=(const CircularSampleBuffer&) = delete;

    /** Grows to the smallest power of two not below n (at least 1) when smaller. New slots are not initialised.
        Allocates: call when preparing, not on the audio thread. */
    void ensureSize(int n);
    /** Number of slots: 0 or a power of two. */
    int getAllocatedSize() const { return _allocatedSize; }
    /** The reference slot that block offsets count from. */
    int getPosition() const { return position; }
    /** The slots themselves, for owners that address single samples in a per-sample loop: slot
        (getPosition() + offset) & getMask(). Null before the first growth. */
    T* data() { return samples; }
    const T* data() const { return samples; }
    int getMask() const { return mask; }
    /** Moves the position by n slots (wrapping); owners call it after a block. */
    void advance(int n) { position = (position + n) & mask; }
    /** Zeros every slot and moves the position to 0. Realtime-safe. */
    void reset();

    /** Block operations on the n slots from (position + offset) wrapped into the ring. Realtime-safe.
        A block longer than the ring is reported and then behaves as a slot-by-slot loop over the wrapped index;
        on a ring that has no slots, reads give zeros and writes do nothing. */
    void clearBlock(int offset, int n);
    void writeBlock(int offset, int n, const T* src);
    void writeAddBlock(int offset, int n, const T* src);
    void writeAddBlockWithGain(int offset, int n, const T* src, T gain);
    void readBlock(int offset, int n, T* dst) const;
    void readBlockWithGain(int offset, int n, T* dst, T gain) const;
    void readAddBlockWithGain(int offset, int n, T* dst, T gain) const;
    void readAndClearBlock(int offset, int n, T* dst);

    /** A whole-sample delay of a block in place: writes the samples into the ring and reads them back
        delaySamples later (0 gives them back unchanged), advancing by the block, in pieces short enough that no
        write overwrites a slot still to be read. delaySamples must lie in [0, getAllocatedSize()); on a ring
        that has no slots the samples stay as they are. Realtime-safe. */
    void delayInPlace(T* samples, int numSamples, int delaySamples);

    /** One step of a whole-sample delay: reads the slot delaySamples before the position, then writes x at the
        position and advances. A delay equal to the ring size therefore still works. The delay must lie in
        [0, getAllocatedSize()]; callers check it once per block. Realtime-safe. */
    T readThenWrite(T x, int delaySamples)
    {
        const T y = samples[(position - delaySamples) & mask];
        samples[position] = x;
        position = (position + 1) & mask;
        return y;
    }

    /** Writes x at the position, then reads the slot delaySamples before it (0 gives x back) and advances.
        The delay must lie in [0, getAllocatedSize()). Realtime-safe. */
    T writeThenRead(T x, int delaySamples)
    {
        samples[position] = x;
        const T y = samples[(position - delaySamples) & mask];
        position = (position + 1) & mask;
        return y;
    }

    /** The slot at position + offset, wrapped into the ring (a negative offset reaches back in time). The ring
        must have slots. Realtime-safe. */
    T sampleAt(int offset) const { return samples[(position + offset) & mask]; }

    /** Writes x at the position and advances by one. The ring must have slots. Realtime-safe. */
    void writeAndAdvance(T x)
    {
        samples[position] = x;
        position = (position + 1) & mask;
    }

private:
    template <typename Operation> void _splitBlockOffsetFunction(int offset, int n, Operation&& operation) const;

    T* samples = nullptr;
    int32_t position = 0;
    int32_t _allocatedSize = 0;
    int32_t mask = 0;
};

extern template class CircularSampleBuffer<float>;

} // namespace orvane::audio
