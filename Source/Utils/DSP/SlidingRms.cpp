/*
 * Replaces each sample by the RMS of its window. Each square goes into fixed point, joins a
 * running integer sum, and the square leaving the window is read back from a power-of-two ring and
 * subtracted. For n samples after construction or a window change, a fixed average is subtracted
 * instead of the unwritten ring entries.
 */
#include "Source/Utils/DSP/SlidingRms.h"

#include <cmath>
#include <cstdlib>
#include <limits>

#include "assert/QvkAssert.h"

namespace orvane::audio
{

static constexpr double fixedPointOne = 140737488355328.0; // 2^47
static constexpr double fixedPointInverse = 1.0 / fixedPointOne;

SlidingRms::SlidingRms(int windowSamples)
{
    QVK_CHECK(windowSamples > 0);
    windowLength = windowSamples > 0 ? windowSamples : 1;
    growRing(windowLength);
    // Squares are scaled by 2^47 / n, so n full-scale samples sum to 2^47: with n = 512 and x = 1,
    // each adds 2^38 and the output is sqrt(2^47 x 2^-47) = 1.
    scale = fixedPointOne / windowLength;
    warmUp = windowLength;
    updateLimit();
}

SlidingRms::~SlidingRms()
{
    std::free(ring);
}

void SlidingRms::growRing(int n)
{
    if (ringSize >= n)
        return;
    int32_t newSize = 1;
    // Rounds up to a power of two so that the mask wraps positions; a failed realloc keeps the old
    // ring.
    while (newSize < n && newSize < (int32_t(1) << 30))
        newSize <<= 1;
    auto* grown = static_cast<int64_t*>(std::realloc(ring, sizeof(int64_t) * static_cast<size_t>(newSize)));
    if (grown == nullptr)
        return;
    ring = grown;
    ringSize = newSize;
    ringMask = newSize - 1;
    ringPosition &= ringMask;
}

void SlidingRms::updateLimit()
{
    maxSquare = std::numeric_limits<int64_t>::max() / (static_cast<int64_t>(windowLength) + 1);
}

void SlidingRms::reserve(int n)
{
    growRing(n);
}

void SlidingRms::setDurationSamples(int n)
{
    QVK_CHECK(n > 0);
    if (n <= 0 || n == windowLength)
        return;
    growRing(n);
    // Only a failed growth leaves the ring short; the old window then stays in use.
    if (ringSize < n)
        return;
    windowLength = n;
    updateLimit();
    // The old sum is spread over the new window: going from 4 to 2 samples, a sum of 400 gives an
    // average of 200, which each of the next 2 samples subtracts in place of a ring entry.
    average = sum / n;
    // A shorter window allows a smaller square per sample; the spread-out old sum must respect it too.
    if (average > maxSquare)
        average = maxSquare;
    warmUp = n;
    sum = n * average;
    scale = fixedPointOne / n;
}

void SlidingRms::process(float* data, int numSamples)
{
    const double limit = static_cast<double>(maxSquare);
    for (int i = 0; i < numSamples; ++i)
    {
        const float x = data[i];
        const double scaled = static_cast<double>(x * x) * scale;
        // Compared before the conversion: a value beyond int64 (or NaN) would make it undefined.
        int64_t q;
        // NaN fails both comparisons and counts as 0.
        if (scaled < limit)
            q = static_cast<int64_t>(scaled);
        else if (scaled >= limit)
            q = maxSquare;
        else
            q = 0;
        if (q > maxSquare)
            q = maxSquare;

        sum += q;
        if (warmUp > 0)
        {
            sum -= average;
            --warmUp;
        }
        else
        {
            // This is read before the store below, because with a ring of exactly n entries it is
            // the same slot.
            sum -= ring[(ringPosition - windowLength) & ringMask];
        }
        ring[ringPosition] = q;
        ringPosition = (ringPosition + 1) & ringMask;
        data[i] = static_cast<float>(std::sqrt(static_cast<double>(sum) * fixedPointInverse));
    }
}

} // namespace orvane::audio
