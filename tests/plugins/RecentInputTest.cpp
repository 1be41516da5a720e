/*
 * Tests a ring of the most recent input samples: writes stamp each position with a value that
 * identifies it, a copy hands back a span of positions along with an offset into the destination,
 * and the checks compare every copied sample with what was written there. The cases cover spans
 * clipped to what the ring holds, a mono input, restarts, an unprepared ring, allocation while
 * writing, and a copy racing a writer thread. The helpers write blocks from a known position and
 * copy into buffers prefilled with -1, so any sample a copy leaves untouched fails the comparison.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <ostream>
#include <thread>
#include <vector>

#include "core/AllocationCounter.h"
#include "framework/handover/RecentInput.h"

using Velmora::RecentInput;

namespace
{

/** The sample a test writes at a position, on a channel: every position tells itself apart. */
float sampleAt(std::uint64_t position, int channel)
{
    // Positions wrap every 100000 so each value stays exact in a float, and the two channels
    // differ in their fraction: position 7 is 7.25 on the left and 7.5 on the right.
    return static_cast<float>(position % 100000) + (channel == 0 ? 0.25f : 0.5f);
}

void writeBlock(RecentInput& input, std::uint64_t from, int numSamples, bool stereo = true)
{
    std::vector<float> left(static_cast<size_t>(numSamples)), right(static_cast<size_t>(numSamples));
    for (int i = 0; i < numSamples; ++i)
    {
        left[static_cast<size_t>(i)] = sampleAt(from + static_cast<std::uint64_t>(i), 0);
        right[static_cast<size_t>(i)] = sampleAt(from + static_cast<std::uint64_t>(i), 1);
    }
    // A mono write passes null for the right channel, which the mono test expects to read back as
    // silence.
    const float* channels[2] = { left.data(), stereo ? right.data() : nullptr };
    input.write(channels, numSamples);
}

struct Copied
{
    RecentInput::Span span;
    std::vector<float> left, right;
    float at(std::uint64_t position, int channel) const
    {
        const auto& samples = channel == 0 ? left : right;
        // The span's offset is where its first position landed in the destination, so position p
        // sits at offset + (p - from).
        return samples[static_cast<size_t>(span.offset) + static_cast<size_t>(position - span.from)];
    }
};

Copied copyOf(const RecentInput& input, std::uint64_t from, int maxSamples)
{
    Copied copied;
    // Every value from sampleAt is positive, so -1 never matches one.
    copied.left.assign(static_cast<size_t>(maxSamples), -1.0f);
    copied.right.assign(static_cast<size_t>(maxSamples), -1.0f);
    float* destination[2] = { copied.left.data(), copied.right.data() };
    copied.span = input.copy(from, maxSamples, destination);
    return copied;
}

} // namespace

struct CopyCase
{
    const char* what;
    int capacity;
    int written;
    std::uint64_t from;
    int maxSamples;
    std::uint64_t expectedFrom, expectedTo;
};

std::ostream& operator<<(std::ostream& out, const CopyCase& c)
{
    return out << c.what;
}

class RecentInputCopy : public testing::TestWithParam<CopyCase>
{
};

// What a copy hands out: from the position asked for, but never before what the ring still holds, and at most as
// many samples as asked; the samples are the ones written there.
TEST_P(RecentInputCopy, HandsOutWhatItHoldsFromThePositionAsked)
{
    const auto& c = GetParam();
    RecentInput input;
    input.prepare(c.capacity);
    // Writes from position 0 in blocks of 100, shortening the last; 2500 samples into a ring of
    // 1000 leaves positions 1500 to 2500 held.
    for (int at = 0; at < c.written; at += 100)
        writeBlock(input, static_cast<std::uint64_t>(at), std::min(100, c.written - at));
    ASSERT_EQ(input.getWritten(), static_cast<std::uint64_t>(c.written));

    const auto copied = copyOf(input, c.from, c.maxSamples);
    EXPECT_EQ(copied.span.from, c.expectedFrom) << c.what;
    EXPECT_EQ(copied.span.to, c.expectedTo) << c.what;
    for (auto p = copied.span.from; p < copied.span.to; ++p)
        for (int ch = 0; ch < 2; ++ch)
            ASSERT_EQ(copied.at(p, ch), sampleAt(p, ch)) << c.what << " at " << p;
}

// Asking from 0 for 5000 after 2500 writes into 1000 gives 1500 to 2500, clipped at both ends;
// asking from the newest position, or for no samples at all, gives an empty span placed at 2500.
INSTANTIATE_TEST_SUITE_P(
    Cases, RecentInputCopy,
    testing::Values(CopyCase { "all of a short stream", 1000, 300, 0, 1000, 0, 300 },
                    CopyCase { "the newest part", 1000, 300, 250, 1000, 250, 300 },
                    CopyCase { "at most as asked, from the start asked", 1000, 300, 100, 50, 100, 150 },
                    CopyCase { "no earlier than the ring holds", 1000, 2500, 0, 5000, 1500, 2500 },
                    CopyCase { "nothing from the newest position on", 1000, 2500, 2500, 100, 2500, 2500 },
                    CopyCase { "nothing asked", 1000, 2500, 2000, 0, 2500, 2500 }));

TEST(RecentInput, AMissingChannelIsSilenceAndABlockLongerThanTheRingKeepsItsEnd)
{
    RecentInput input;
    input.prepare(64);
    // One block of 200 into a ring of 64 keeps only its last 64 samples, positions 200 - 64 = 136
    // to 200, and the missing right channel reads as zeros.
    writeBlock(input, 0, 200, false);
    const auto copied = copyOf(input, 0, 200);
    EXPECT_EQ(copied.span.from, 136u);
    EXPECT_EQ(copied.span.to, 200u);
    for (auto p = copied.span.from; p < copied.span.to; ++p)
    {
        EXPECT_EQ(copied.at(p, 0), sampleAt(p, 0));
        EXPECT_EQ(copied.at(p, 1), 0.0f);
    }
}

// A restart or a host reset: nothing written before it is handed out, and positions keep counting.
TEST(RecentInput, NothingFromBeforeANewStartIsHandedOut)
{
    RecentInput input;
    input.prepare(1000);
    writeBlock(input, 0, 400);
    input.startAnew();
    EXPECT_EQ(copyOf(input, 0, 1000).span.length(), 0);
    // Positions keep counting across the new start: this block goes at 400, and getStart reports
    // 400 as the first position handed out.
    writeBlock(input, 400, 100);
    const auto copied = copyOf(input, 0, 1000);
    EXPECT_EQ(copied.span.from, 400u);
    EXPECT_EQ(copied.span.to, 500u);
    EXPECT_EQ(input.getStart(), 400u);

    // Prepared again (another rate), it starts anew too.
    input.prepare(2000);
    EXPECT_EQ(copyOf(input, 0, 1000).span.length(), 0);
}

TEST(RecentInput, UnpreparedItKeepsNothing)
{
    RecentInput input;
    // Writing to a ring that was never prepared is allowed and keeps nothing.
    writeBlock(input, 0, 100);
    EXPECT_EQ(copyOf(input, 0, 100).span.length(), 0);
}

TEST(RecentInput, WritingAllocatesNothing)
{
    RecentInput input;
    input.prepare(4800);
    std::vector<float> block(512, 0.5f);
    // Both channels share one buffer, and the counter is created after it, so only allocations
    // made while writing are counted.
    const float* channels[2] = { block.data(), block.data() };
    const velmora_test::ScopedAllocationCounter allocations;
    // 100 blocks of 512 make 51200 samples, more than ten times round a ring of 4800.
    for (int b = 0; b < 100; ++b)
        input.write(channels, 512);
    EXPECT_EQ(allocations.count(), 0u);
}

// A reader copies while the writer goes on, several times round the ring: whatever a copy calls sound holds exactly
// what was written at those positions, however far the writer ran meanwhile.
TEST(RecentInput, ACopyOutrunByTheWriterHandsOutOnlyWhatWasNotOverwritten)
{
    RecentInput input;
    input.prepare(4096);
    std::atomic<bool> stop { false };
    std::thread writer(
        [&]
        {
            // The writer stamps each position with its own value, so any sample the reader gets
            // can be checked against the position the span gives it.
            std::uint64_t at = 0;
            while (!stop.load())
            {
                writeBlock(input, at, 333);
                at += 333;
            }
        });
    int copies = 0, damaged = 0;
    std::uint64_t handedOut = 0;
    for (; copies < 20000; ++copies)
    {
        const auto newest = input.getWritten();
        // Asks for the 4000 positions before the newest it saw, close to the 4096 the ring holds,
        // so the writer can overwrite the oldest of them while the copy runs.
        const auto copied = copyOf(input, newest > 4000 ? newest - 4000 : 0, 4000);
        handedOut += static_cast<std::uint64_t>(copied.span.length());
        for (auto p = copied.span.from; p < copied.span.to; ++p)
            if (copied.at(p, 0) != sampleAt(p, 0) || copied.at(p, 1) != sampleAt(p, 1))
            {
                // One wrong sample marks the whole copy as damaged and moves on to the next copy.
                ++damaged;
                break;
            }
    }
    stop = true;
    writer.join();
    EXPECT_EQ(damaged, 0) << "of " << copies << " copies";
    // Keeps the test from passing with copies that handed out nothing.
    EXPECT_GT(handedOut, 0u);
}
