#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "assert/QvkAssert.h"

namespace orvane::audio
{

/** One bin of the phase propagation, packed into one unsigned word so that the heap and the sort compare single
    integers: bits 16 to 31 hold trunc(magnitude x 65535) of a magnitude scaled to [0, 1], bits 0 to 15 the bin
    index. Entries order by magnitude first, then by bin index. */
struct phase_heap_entry
{
    std::uint32_t value = 0;

    phase_heap_entry() = default;

    /** A magnitude outside [0, 1] (or NaN) is reported and packed anyway: above 1 as 65535, below 0 or NaN as 0. */
    phase_heap_entry(int bin, float magnitude)
    {
        QVK_CHECK(magnitude >= 0.f && magnitude <= 1.f);
        std::uint32_t key = 0;
        if (magnitude >= 1.0f)
            key = 65535u;
        else if (magnitude > 0.0f)
            key = static_cast<std::uint32_t>(magnitude * 65535.0f);
        value = (key << 16) | (static_cast<std::uint32_t>(bin) & 0xFFFFu);
    }

    int getBin() const { return static_cast<int>(value & 0x7FFFu); }
    /** The packed magnitude, 0 to 65535. */
    std::uint32_t getKey() const { return value >> 16; }

    friend bool operator<(phase_heap_entry a, phase_heap_entry b) { return a.value < b.value; }
    friend bool operator==(phase_heap_entry a, phase_heap_entry b) { return a.value == b.value; }
};

/** A 4-ary max-heap of entries over storage sized once: the parent of node i is (i - 1) / 4, its children
    4i + 1 to 4i + 4. It never grows: reserve before use; a push into a full heap is reported and dropped.
    Pushing and popping are realtime-safe. */
class PhaseHeap
{
public:
    /** Room for capacity entries. Allocates: call when preparing. */
    void reserve(int capacity)
    {
        if (capacity > static_cast<int>(storage.size()))
            storage.resize(static_cast<size_t>(capacity));
    }
    int capacity() const { return static_cast<int>(storage.size()); }
    int size() const { return count; }
    bool empty() const { return count == 0; }
    void clear() { count = 0; }

    /** The largest entry; the heap must not be empty. */
    phase_heap_entry top() const { return storage[0]; }

    /** Sifts the entry up while its parent is smaller. */
    void push(phase_heap_entry entry)
    {
        QVK_CHECK(count < static_cast<int>(storage.size()));
        if (count >= static_cast<int>(storage.size()))
            return;
        phase_heap_entry* nodes = storage.data();
        int i = count++;
        while (i > 0)
        {
            const int parent = (i - 1) >> 2;
            if (!(nodes[parent] < entry))
                break;
            nodes[i] = nodes[parent];
            i = parent;
        }
        nodes[i] = entry;
    }

    /** Removes the largest entry: the last one moves to the root and sinks to its largest child while that child
        is larger. Does nothing on an empty heap. */
    void pop()
    {
        if (count <= 0)
            return;
        phase_heap_entry* nodes = storage.data();
        const phase_heap_entry last = nodes[--count];
        int i = 0;
        for (;;)
        {
            const int first = 4 * i + 1;
            if (first >= count)
                break;
            // The largest child without branches: the comparisons of a spectrum's magnitudes are unpredictable,
            // and a mispredicted branch per child costs more than the comparison.
            int largest = first;
            std::uint32_t best = nodes[first].value;
            const int end = first + 4 < count ? first + 4 : count;
            for (int c = first + 1; c < end; ++c)
            {
                const std::uint32_t v = nodes[c].value;
                const bool larger = v > best;
                best = larger ? v : best;
                largest = larger ? c : largest;
            }
            if (!(last.value < best))
                break;
            nodes[i] = nodes[largest];
            i = largest;
        }
        nodes[i] = last;
    }

private:
    std::vector<phase_heap_entry> storage;
    int count = 0;
};

} // namespace orvane::audio
