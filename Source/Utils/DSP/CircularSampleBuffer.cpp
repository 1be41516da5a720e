/*
 * Implements the ring's storage and block operations. ensureSize grows the array with realloc to a
 * power of two and rebuilds the mask, and reset zeroes it. Every block clear, write and read runs
 * through _splitBlockOffsetFunction, which turns a position-relative offset into contiguous runs
 * and passes each run to a vector primitive from Signals. The block operations leave the position
 * where it is: owners call advance after a block, and delayInPlace calls it itself. Only the float
 * instantiation is compiled here.
 */
#include "Source/Utils/DSP/CircularSampleBuffer.h"

#include <algorithm>
#include <cstdlib>

#include "Source/Utils/DSP/Signals.h"
#include "assert/QvkAssert.h"

namespace orvane::audio
{

template <typename T> CircularSampleBuffer<T>::~CircularSampleBuffer()
{
    // A ring that never grew holds a null pointer, and std::free of null does nothing.
    std::free(samples);
}

template <typename T> void CircularSampleBuffer<T>::ensureSize(int n)
{
    if (_allocatedSize >= n)
        return;
    int32_t newSize = 1;
    // Example: n = 100 doubles 1, 2, 4 and onward up to 128. The doubling stops at 2^30, so a
    // larger n leaves 2^30 slots.
    while (newSize < n && newSize < (int32_t(1) << 30))
        newSize <<= 1;
    // A failed realloc keeps the old ring intact rather than losing it.
    auto* grown = static_cast<T*>(std::realloc(samples, sizeof(T) * static_cast<size_t>(newSize)));
    if (grown == nullptr)
        return;
    samples = grown;
    _allocatedSize = newSize;
    // A power-of-two size minus one is an all-ones mask, so & wraps any index into the ring,
    // negative ones included.
    mask = newSize - 1;
    // The old position still lies inside the larger ring, and the slots past the old end hold
    // uninitialised data until they are written.
    position &= mask;
}

template <typename T> void CircularSampleBuffer<T>::reset()
{
    vectorZero(samples, _allocatedSize);
    position = 0;
}

// Applies operation(slots, dataIndex, count) over contiguous runs of the ring. A block that fits takes at most two
// runs; a longer one (already reported) keeps wrapping, which is what a slot-by-slot masked loop would do.
template <typename T>
template <typename Operation>
void CircularSampleBuffer<T>::_splitBlockOffsetFunction(int offset, int n, Operation&& operation) const
{
    QVK_CHECK(n <= _allocatedSize);
    if (n <= 0 || _allocatedSize <= 0)
        return;
    // The sum is taken in 64 bits so it cannot overflow before masking. Example: size 8, position
    // 2, offset -3 gives -1 & 7 = 7; a block of 4 then runs as slot 7 (run 1) and then slots 0 to
    // 2 (run 3).
    int32_t start = static_cast<int32_t>((static_cast<int64_t>(position) + offset) & mask);
    int done = 0;
    while (done < n)
    {
        const int run = std::min(n - done, _allocatedSize - start);
        operation(samples + start, done, run);
        done += run;
        // After the first run, every further run starts at slot 0.
        start = 0;
    }
}

template <typename T> void CircularSampleBuffer<T>::clearBlock(int offset, int n)
{
    _splitBlockOffsetFunction(offset, n, [](T* slots, int, int count) { vectorZero(slots, count); });
}

template <typename T> void CircularSampleBuffer<T>::writeBlock(int offset, int n, const T* src)
{
    _splitBlockOffsetFunction(offset, n,
                              [src](T* slots, int from, int count) { vectorCopy(src + from, slots, count); });
}

template <typename T> void CircularSampleBuffer<T>::writeAddBlock(int offset, int n, const T* src)
{
    _splitBlockOffsetFunction(offset, n,
                              [src](T* slots, int from, int count) { vectorAdd(slots, src + from, slots, count); });
}

template <typename T> void CircularSampleBuffer<T>::writeAddBlockWithGain(int offset, int n, const T* src, T gain)
{
    _splitBlockOffsetFunction(
        offset, n, [src, gain](T* slots, int from, int count) { vectorAddProductC(src + from, gain, slots, count); });
}

template <typename T> void CircularSampleBuffer<T>::readBlock(int offset, int n, T* dst) const
{
    if (_allocatedSize <= 0)
    {
        // On a ring with no slots, readBlockWithGain fills dst with n zeros.
        readBlockWithGain(offset, n, dst, T(0));
        return;
    }
    _splitBlockOffsetFunction(offset, n,
                              [dst](T* slots, int from, int count) { vectorCopy(slots, dst + from, count); });
}

template <typename T> void CircularSampleBuffer<T>::readBlockWithGain(int offset, int n, T* dst, T gain) const
{
    if (_allocatedSize <= 0)
    {
        // Nothing was ever stored: the ring reads as silence.
        QVK_CHECK(n <= _allocatedSize);
        vectorZero(dst, n);
        return;
    }
    _splitBlockOffsetFunction(
        offset, n, [dst, gain](T* slots, int from, int count) { vectorMulC(slots, gain, dst + from, count); });
}

template <typename T> void CircularSampleBuffer<T>::readAddBlockWithGain(int offset, int n, T* dst, T gain) const
{
    _splitBlockOffsetFunction(
        offset, n, [dst, gain](T* slots, int from, int count) { vectorAddProductC(slots, gain, dst + from, count); });
}

template <typename T> void CircularSampleBuffer<T>::readAndClearBlock(int offset, int n, T* dst)
{
    if (_allocatedSize <= 0)
    {
        readBlockWithGain(offset, n, dst, T(0));
        return;
    }
    _splitBlockOffsetFunction(offset, n,
                              [dst](T* slots, int from, int count)
                              {
                                  vectorCopy(slots, dst + from, count);
                                  // Zeroing after the copy means a later writeAddBlock into these
                                  // slots starts from silence.
                                  vectorZero(slots, count);
                              });
}

template <typename T> void CircularSampleBuffer<T>::delayInPlace(T* samples, int numSamples, int delaySamples)
{
    QVK_CHECK(delaySamples >= 0 && delaySamples < _allocatedSize);
    if (_allocatedSize == 0 || delaySamples < 0 || delaySamples >= _allocatedSize)
        return;
    // The ring keeps the history even without a delay, so that a later one reads real audio.
    const int piece = _allocatedSize - delaySamples;
    for (int start = 0; start < numSamples; start += piece)
    {
        const int n = std::min(piece, numSamples - start);
        // The block is written before it is read, which is what lets a delay of 0 give it back
        // unchanged; the read is then skipped because the samples are already in place.
        writeBlock(0, n, samples + start);
        if (delaySamples > 0)
            readBlock(-delaySamples, n, samples + start);
        advance(n);
    }
}

// With the header's extern declaration, other files use this instantiation, so float is the only
// element type available.
template class CircularSampleBuffer<float>;

} // namespace orvane::audio
