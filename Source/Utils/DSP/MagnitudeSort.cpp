#include "Source/Utils/DSP/MagnitudeSort.h"

#include <algorithm>
#include <cstddef>

namespace orvane::audio
{

namespace
{

constexpr std::ptrdiff_t radixThreshold = 128;
constexpr std::ptrdiff_t unrolledThreshold = 1024;

void comparisonSort(phase_heap_entry* begin, phase_heap_entry* end)
{
    std::sort(begin, end, [](phase_heap_entry a, phase_heap_entry b) { return a.getKey() > b.getKey(); });
}

// The bucket of an entry for one byte of its key, larger bytes first: bucket 0 holds byte 255.
template <int shift> inline unsigned bucketOf(phase_heap_entry e)
{
    return 255u - ((e.value >> shift) & 0xFFu);
}

// In-place radix partition on one byte (American flag sort): count, prefix sums, then cyclic swaps that put
// each entry straight into its bucket. Answers the bucket starts in starts[0..256].
template <int shift> void partition(phase_heap_entry* begin, phase_heap_entry* end, std::ptrdiff_t starts[257])
{
    std::ptrdiff_t counts[256] = {};
    const std::ptrdiff_t n = end - begin;
    std::ptrdiff_t i = 0;
    if (n >= unrolledThreshold)
    {
        // Four entries per step: the counting loop is the part that touches every entry.
        for (; i + 4 <= n; i += 4)
        {
            ++counts[bucketOf<shift>(begin[i])];
            ++counts[bucketOf<shift>(begin[i + 1])];
            ++counts[bucketOf<shift>(begin[i + 2])];
            ++counts[bucketOf<shift>(begin[i + 3])];
        }
    }
    for (; i < n; ++i)
        ++counts[bucketOf<shift>(begin[i])];

    std::ptrdiff_t next[256];
    starts[0] = 0;
    for (int b = 0; b < 256; ++b)
    {
        next[b] = starts[b];
        starts[b + 1] = starts[b] + counts[b];
    }

    for (int b = 0; b < 256; ++b)
    {
        while (next[b] < starts[b + 1])
        {
            phase_heap_entry carried = begin[next[b]];
            unsigned target = bucketOf<shift>(carried);
            while (target != static_cast<unsigned>(b))
            {
                std::swap(carried, begin[next[target]++]);
                target = bucketOf<shift>(carried);
            }
            begin[next[b]++] = carried;
        }
    }
}

} // namespace

void sortByDescendingMagnitude(phase_heap_entry* begin, phase_heap_entry* end)
{
    const std::ptrdiff_t n = end - begin;
    if (n < 2)
        return;
    if (n < radixThreshold)
    {
        comparisonSort(begin, end);
        return;
    }

    std::ptrdiff_t high[257];
    partition<24>(begin, end, high);
    for (int b = 0; b < 256; ++b)
    {
        phase_heap_entry* bucketBegin = begin + high[b];
        phase_heap_entry* bucketEnd = begin + high[b + 1];
        const std::ptrdiff_t size = bucketEnd - bucketBegin;
        if (size < 2)
            continue;
        if (size < radixThreshold)
        {
            comparisonSort(bucketBegin, bucketEnd);
            continue;
        }
        std::ptrdiff_t low[257];
        partition<16>(bucketBegin, bucketEnd, low);
    }
}

} // namespace orvane::audio
