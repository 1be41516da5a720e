// The packed bin entries, the four-way heap and the magnitude sort of the phase propagation, against the
// standard library's priority queue and sort.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <queue>
#include <random>
#include <string>
#include <vector>

#include "Source/Utils/DSP/MagnitudeSort.h"
#include "Source/Utils/DSP/PhaseHeap.h"

using orvane::audio::BinPriorityQueue;
using orvane::audio::phase_heap_entry;
using orvane::audio::PhaseHeap;
using orvane::audio::sortByDescendingMagnitude;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

TEST(PhaseHeapEntry, PacksMagnitudeAboveBinIndex)
{
    const phase_heap_entry e(2048, 0.5f);
    EXPECT_EQ(e.getBin(), 2048);
    EXPECT_EQ(e.getKey(), static_cast<std::uint32_t>(0.5f * 65535.0f)); // 32767
    EXPECT_EQ(e.value, (32767u << 16) | 2048u);

    // Magnitudes order first, bins second; 0.5 and above sort before weaker ones (the full unsigned range).
    EXPECT_LT(phase_heap_entry(5, 0.25f), phase_heap_entry(4, 0.75f));
    EXPECT_LT(phase_heap_entry(4, 0.49f), phase_heap_entry(0, 0.5f));
    EXPECT_LT(phase_heap_entry(3, 0.5f), phase_heap_entry(4, 0.5f));
    EXPECT_EQ(phase_heap_entry(0, 1.0f).getKey(), 65535u);
    EXPECT_EQ(phase_heap_entry(7, 0.0f).value, 7u);
}

TEST(PhaseHeapEntry, ReportsAndClampsMagnitudesOutsideTheUnitRange)
{
    struct Case
    {
        float magnitude;
        std::uint32_t key;
    };
    for (const Case c : { Case { 1.0001f, 65535u }, Case { 3.0f, 65535u }, Case { -0.5f, 0u },
                          Case { std::numeric_limits<float>::quiet_NaN(), 0u } })
    {
        CaptureStderr();
        const phase_heap_entry e(9, c.magnitude);
        const std::string report = GetCapturedStderr();
        EXPECT_NE(report.find("magnitude >= 0.f && magnitude <= 1.f"), std::string::npos) << c.magnitude;
        EXPECT_EQ(e.getKey(), c.key) << c.magnitude;
        EXPECT_EQ(e.getBin(), 9);
    }
}

TEST(PhaseHeap, PopsInTheOrderOfAPriorityQueue)
{
    std::mt19937 random(42);
    // Few distinct magnitudes, so that ties are common; bins keep the entries apart as the packing does.
    std::uniform_int_distribution<int> magnitudeStep(0, 12);
    std::uniform_int_distribution<int> bin(0, 2048);
    std::uniform_int_distribution<int> action(0, 2);

    PhaseHeap heap;
    heap.reserve(4000);
    std::priority_queue<std::uint32_t> reference;
    for (int step = 0; step < 20000; ++step)
    {
        if (action(random) != 0 || reference.empty())
        {
            if (heap.size() == heap.capacity())
                continue;
            const phase_heap_entry e(bin(random), magnitudeStep(random) / 12.0f);
            heap.push(e);
            reference.push(e.value);
        }
        else
        {
            ASSERT_EQ(heap.top().value, reference.top()) << "step " << step;
            heap.pop();
            reference.pop();
        }
        ASSERT_EQ(heap.size(), static_cast<int>(reference.size()));
    }
    while (!reference.empty())
    {
        ASSERT_EQ(heap.top().value, reference.top());
        heap.pop();
        reference.pop();
    }
    EXPECT_TRUE(heap.empty());
}

TEST(PhaseHeap, NeverGrowsPastItsReservedCapacity)
{
    PhaseHeap heap;
    heap.reserve(3);
    for (int i = 0; i < 3; ++i)
        heap.push(phase_heap_entry(i, 0.1f * static_cast<float>(i)));
    CaptureStderr();
    heap.push(phase_heap_entry(3, 0.9f));
    EXPECT_NE(GetCapturedStderr().find("count < static_cast<int>(storage.size())"), std::string::npos);
    EXPECT_EQ(heap.size(), 3);
    EXPECT_EQ(heap.capacity(), 3);
    EXPECT_EQ(heap.top().getBin(), 2);
}

TEST(BinPriorityQueue, PopsInTheOrderOfAPriorityQueue)
{
    // A frame of 2049 bins with few distinct magnitudes, so that equal keys are common and the bins decide; bins
    // are pushed once each, in a random order, with pops in between, and the floor shows when nothing is queued.
    std::mt19937 random(7);
    std::uniform_int_distribution<int> magnitudeStep(0, 40);
    constexpr int numBins = 2049;
    for (int frame = 0; frame < 3; ++frame)
    {
        std::vector<phase_heap_entry> entries;
        for (int bin = 0; bin < numBins; ++bin)
            entries.emplace_back(bin, magnitudeStep(random) / 40.0f);
        BinPriorityQueue ranking;
        ranking.reserve(numBins);
        ranking.rankEntries(entries.data(), numBins);
        auto queue = ranking.queue();
        EXPECT_TRUE(queue.empty());
        EXPECT_EQ(queue.top().value, 0u) << "the floor";

        std::vector<int> order(numBins);
        for (int bin = 0; bin < numBins; ++bin)
            order[static_cast<size_t>(bin)] = bin;
        std::shuffle(order.begin(), order.end(), random);
        std::priority_queue<std::uint32_t> reference;
        std::uniform_int_distribution<int> pops(0, 2);
        for (int bin : order)
        {
            queue.push(bin);
            reference.push(entries[static_cast<size_t>(bin)].value);
            for (int p = pops(random); p > 0 && !reference.empty(); --p)
            {
                ASSERT_EQ(queue.top().value, reference.top()) << "frame " << frame;
                queue.pop();
                reference.pop();
            }
        }
        while (!reference.empty())
        {
            ASSERT_EQ(queue.top().value, reference.top());
            queue.pop();
            reference.pop();
        }
        EXPECT_TRUE(queue.empty());
        EXPECT_EQ(queue.top().value, 0u);
    }
}

TEST(BinPriorityQueue, RanksOnlyTheBinsItIsGiven)
{
    // Every third bin of a frame, as the propagation ranks only the bins still open: they pop in the order of
    // their entries all the same.
    std::vector<phase_heap_entry> entries;
    for (int bin = 0; bin < 300; bin += 3)
        entries.emplace_back(bin, static_cast<float>((bin * 37) % 11) / 11.0f);
    BinPriorityQueue ranking;
    ranking.reserve(300);
    ranking.rankEntries(entries.data(), static_cast<int>(entries.size()));
    auto queue = ranking.queue();
    std::priority_queue<std::uint32_t> reference;
    for (auto e : entries)
    {
        queue.push(e.getBin());
        reference.push(e.value);
    }
    while (!reference.empty())
    {
        ASSERT_EQ(queue.top().value, reference.top());
        queue.pop();
        reference.pop();
    }
    EXPECT_TRUE(queue.empty());
}

TEST(BinPriorityQueue, RanksEqualKeysByTheLargerBin)
{
    // Four bins of one key and one louder: the louder first, then the equal ones from the highest bin down, as
    // the packed values compare.
    std::vector<phase_heap_entry> entries;
    for (int bin = 0; bin < 5; ++bin)
        entries.emplace_back(bin, bin == 1 ? 0.9f : 0.25f);
    BinPriorityQueue ranking;
    ranking.reserve(5);
    ranking.rankEntries(entries.data(), 5);
    auto queue = ranking.queue();
    for (int bin : { 3, 0, 1, 4, 2 })
        queue.push(bin);
    std::vector<int> popped;
    while (!queue.empty())
    {
        popped.push_back(queue.top().getBin());
        queue.pop();
    }
    EXPECT_EQ(popped, (std::vector<int> { 1, 4, 3, 2, 0 }));
}

namespace
{

struct SortCase
{
    int size;
    int distinctKeys; ///< 0: any of the 65536 keys
};

std::string sortCaseName(const testing::TestParamInfo<SortCase>& info)
{
    return std::to_string(info.param.size) + "_entries_" +
           (info.param.distinctKeys == 0 ? std::string("any_key") : std::to_string(info.param.distinctKeys) + "_keys");
}

class MagnitudeSort : public testing::TestWithParam<SortCase>
{
};

} // namespace

TEST_P(MagnitudeSort, AgreesWithStdSort)
{
    const auto c = GetParam();
    std::mt19937 random(static_cast<unsigned>(c.size * 31 + c.distinctKeys));
    std::uniform_int_distribution<int> anyKey(0, 65535);
    // A handful of keys spread over the whole range, both bytes varying, so that the high-byte buckets hold
    // many equal keys and the low-byte pass runs inside them.
    std::vector<std::uint32_t> keys;
    for (int k = 0; k < c.distinctKeys; ++k)
        keys.push_back(static_cast<std::uint32_t>(anyKey(random)));
    std::uniform_int_distribution<int> pick(0, std::max(c.distinctKeys - 1, 0));

    std::vector<phase_heap_entry> entries(static_cast<size_t>(c.size));
    for (int i = 0; i < c.size; ++i)
    {
        const std::uint32_t key =
            c.distinctKeys == 0 ? static_cast<std::uint32_t>(anyKey(random)) : keys[static_cast<size_t>(pick(random))];
        entries[static_cast<size_t>(i)].value = (key << 16) | static_cast<std::uint32_t>(i);
    }

    auto expected = entries;
    std::sort(expected.begin(), expected.end(),
              [](phase_heap_entry a, phase_heap_entry b) { return a.getKey() > b.getKey(); });
    sortByDescendingMagnitude(entries.data(), entries.data() + entries.size());

    for (size_t i = 0; i < entries.size(); ++i)
        ASSERT_EQ(entries[i].getKey(), expected[i].getKey()) << "position " << i;
    // The same entries, each once: a permutation of the input.
    auto sortedValues = [](std::vector<phase_heap_entry> v)
    {
        std::vector<std::uint32_t> values;
        for (auto e : v)
            values.push_back(e.value);
        std::sort(values.begin(), values.end());
        return values;
    };
    EXPECT_EQ(sortedValues(entries), sortedValues(expected));
}

INSTANTIATE_TEST_SUITE_P(AroundItsThresholds, MagnitudeSort,
                         testing::Values(SortCase { 0, 0 }, SortCase { 1, 0 }, SortCase { 2, 1 }, SortCase { 2, 0 },
                                         SortCase { 127, 5 }, SortCase { 127, 0 }, SortCase { 128, 5 },
                                         SortCase { 128, 0 }, SortCase { 129, 3 }, SortCase { 300, 1 },
                                         SortCase { 1023, 17 }, SortCase { 1024, 17 }, SortCase { 1025, 0 },
                                         SortCase { 1027, 2 }, SortCase { 2049, 40 }, SortCase { 2049, 0 },
                                         SortCase { 5000, 300 }),
                         sortCaseName);

TEST(MagnitudeSortSpectrum, KeepsEveryEntryOfASpectrumFrame)
{
    // The shape the engine sorts: 2049 bins, most of them quiet, a few partials and their skirts.
    std::vector<phase_heap_entry> entries;
    for (int bin = 0; bin < 2049; ++bin)
    {
        const float partial = std::exp(-0.5f * std::pow(static_cast<float>(bin % 93 - 46) / 2.0f, 2.0f));
        entries.emplace_back(bin, partial * (bin < 1000 ? 1.0f : 0.3f));
    }
    sortByDescendingMagnitude(entries.data(), entries.data() + entries.size());
    for (size_t i = 1; i < entries.size(); ++i)
        ASSERT_GE(entries[i - 1].getKey(), entries[i].getKey()) << i;
    std::vector<bool> seen(2049, false);
    for (auto e : entries)
        seen[static_cast<size_t>(e.getBin())] = true;
    EXPECT_EQ(std::count(seen.begin(), seen.end(), true), 2049);
}
