#pragma once

#include <algorithm>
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

/** The bins of one frame ranked by their entries, for a max-priority queue of bins whose priorities are all known
    when the frame starts, as they are in the phase propagation: each bin is queued with the entry of its own
    magnitude. The entries are ranked once per frame (a two-pass radix sort on their magnitude keys); the queue
    itself is a bitset over the ranks, so that push, top and pop are a few bit operations instead of a sift through
    a heap. It answers what PhaseHeap answers for the same pushes and pops, a floor entry (0) under everything
    included. Up to 4096 bins; ranking (once reserved) and the queue are realtime-safe. */
class BinPriorityQueue
{
public:
    static constexpr int maxBins = 4096;

    /** The queue over one ranking. A small value, so that a loop can keep it in registers; it writes the bitset
        that the BinPriorityQueue owns, which must outlive it, and only one may be in use at a time. */
    class Queue
    {
    public:
        bool empty() const { return summary == 0; }

        /** Queues a bin of the ranking that is not queued. */
        void push(int bin)
        {
            const int r = rank[bin];
            words[r >> 6] |= std::uint64_t { 1 } << (r & 63);
            summary |= std::uint64_t { 1 } << (r >> 6);
            topRank = std::min(topRank, r);
        }

        /** The entry of the queued bin that ranks first, or the floor entry (0) when none is queued. */
        phase_heap_entry top() const
        {
            phase_heap_entry e;
            if (topRank < count)
                e.value = ranked[topRank];
            return e;
        }

        /** Removes the bin that ranks first; does nothing when none is queued. */
        void pop()
        {
            if (summary == 0)
                return;
            const int w = topRank >> 6;
            const std::uint64_t word = words[w] & (words[w] - 1);
            words[w] = word;
            if (word != 0)
            {
                topRank = 64 * w + __builtin_ctzll(word);
                return;
            }
            summary &= summary - 1;
            if (summary == 0)
            {
                topRank = count;
                return;
            }
            const int next = __builtin_ctzll(summary);
            topRank = 64 * next + __builtin_ctzll(words[next]);
        }

    private:
        friend class BinPriorityQueue;

        const std::uint32_t* ranked = nullptr;
        const std::uint16_t* rank = nullptr;
        std::uint64_t* words = nullptr; ///< bit r: the bin of rank r is queued
        std::uint64_t summary = 0;      ///< bit w: words[w] is not 0
        int topRank = 0;                ///< the first queued rank, count when none is
        int count = 0;
    };

    /** Room for numBins bins (at most maxBins). Allocates: call when preparing. */
    void reserve(int numBins)
    {
        QVK_CHECK(numBins >= 0 && numBins <= maxBins);
        const size_t n = static_cast<size_t>(std::clamp(numBins, 0, maxBins));
        if (n > ranked.size())
        {
            ranked.resize(n);
            scratch.resize(n);
            rank.resize(n);
        }
        words.assign(static_cast<size_t>(maxBins) / 64, 0);
    }

    /** Ranks n entries of distinct bins for this frame, in rising bin order, each carrying its bin index in its low
        bits as phase_heap_entry packs it (bins below the reserved room): the bins that may be queued. n beyond the
        reserved room is reported and cut. */
    void rankEntries(const phase_heap_entry* entries, int n)
    {
        QVK_CHECK(n <= static_cast<int>(ranked.size()));
        count = std::clamp(n, 0, static_cast<int>(ranked.size()));
        // Largest first, and among equal keys the larger bin, as the packed values compare: the entries in falling
        // bin order, then two stable counting passes on the key's low and high bytes, larger bytes first.
        // Counted in two halves, so that runs of one byte (most of a spectrum's keys share their high byte) do not
        // wait on one counter.
        int low[2][257] = {}, high[2][257] = {};
        int i = 0;
        for (; i + 2 <= count; i += 2)
        {
            const std::uint32_t v0 = entries[i].value, v1 = entries[i + 1].value;
            ++low[0][256 - ((v0 >> 16) & 0xFFu)];
            ++low[1][256 - ((v1 >> 16) & 0xFFu)];
            ++high[0][256 - (v0 >> 24)];
            ++high[1][256 - (v1 >> 24)];
        }
        for (; i < count; ++i)
        {
            const std::uint32_t v = entries[i].value;
            ++low[0][256 - ((v >> 16) & 0xFFu)];
            ++high[0][256 - (v >> 24)];
        }
        for (int b = 1; b < 257; ++b)
        {
            low[0][b] += low[1][b] + low[0][b - 1];
            high[0][b] += high[1][b] + high[0][b - 1];
        }
        std::uint32_t* byLow = scratch.data();
        for (int i = count - 1; i >= 0; --i)
        {
            const std::uint32_t v = entries[i].value;
            byLow[low[0][255 - ((v >> 16) & 0xFFu)]++] = v;
        }
        std::uint32_t* byRank = ranked.data();
        std::uint16_t* rankOfBin = rank.data();
        for (int i = 0; i < count; ++i)
        {
            const std::uint32_t v = byLow[i];
            const int r = high[0][255 - (v >> 24)]++;
            byRank[r] = v;
            rankOfBin[v & 0xFFFFu] = static_cast<std::uint16_t>(r);
        }
    }

    /** An empty queue over the latest ranking. */
    Queue queue()
    {
        const int usedWords = (count + 63) / 64;
        for (int w = 0; w < usedWords; ++w)
            words[static_cast<size_t>(w)] = 0;
        Queue q;
        q.ranked = ranked.data();
        q.rank = rank.data();
        q.words = words.data();
        q.topRank = q.count = count;
        return q;
    }

private:
    std::vector<std::uint32_t> ranked;  ///< the entries in rank order
    std::vector<std::uint32_t> scratch; ///< the entries after the first sorting pass
    std::vector<std::uint16_t> rank;    ///< rank of each bin
    std::vector<std::uint64_t> words;
    int count = 0;
};

} // namespace orvane::audio
