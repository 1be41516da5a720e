#include "Source/Utils/DSP/SampleDelay.h"

#include "assert/QvkAssert.h"

namespace orvane::audio
{

template <typename T, int maxNumChannels> void SampleDelay<T, maxNumChannels>::reserve(int n)
{
    for (auto& ring : rings)
        ring.ensureSize(n);
}

template <typename T, int maxNumChannels> void SampleDelay<T, maxNumChannels>::clear()
{
    for (auto& ring : rings)
        ring.reset();
}

template <typename T, int maxNumChannels> void SampleDelay<T, maxNumChannels>::setDelay(int newDelayInSamples)
{
    // A negative delay would read slots ahead of the write position, outside what the ring was sized for.
    QVK_CHECK(newDelayInSamples >= 0);
    const int d = newDelayInSamples < 0 ? 0 : newDelayInSamples;
    if (d == delay)
        return;
    delay = d;
    reserve(d);
    clear();
}

template <typename T, int maxNumChannels>
void SampleDelay<T, maxNumChannels>::processBlock(T** channels, int numCh, int numSamples)
{
    QVK_CHECK(numCh <= maxNumChannels);
    if (delay == 0 || channels == nullptr)
        return;
    const int count = numCh < maxNumChannels ? numCh : maxNumChannels;
    for (int c = 0; c < count; ++c)
    {
        auto& ring = rings[c];
        T* data = channels[c];
        // Only a failed growth leaves a ring shorter than the delay; such a channel passes unchanged.
        if (data == nullptr || ring.getAllocatedSize() < delay)
            continue;
        // The ring's block delay copies whole runs; only a delay of the ring's full size needs the slot-by-slot
        // step. Both give the same samples and leave the same ring.
        if (delay < ring.getAllocatedSize())
        {
            ring.delayInPlace(data, numSamples, delay);
            continue;
        }
        for (int i = 0; i < numSamples; ++i)
            data[i] = ring.readThenWrite(data[i], delay);
    }
}

template class SampleDelay<float, 2>;

} // namespace orvane::audio
