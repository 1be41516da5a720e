/*
 * Checks CircularSampleBuffer against plain arithmetic on index positions. A parameterised suite
 * runs each block operation at each placement on a 16-slot ring and compares the ring's slots and
 * the caller's output with a slot-by-slot modulo reference. Further tests cover growth to powers
 * of two, reset, reading back with a negative offset, and blocks longer than the ring, where a
 * report is expected on stderr. They also cover a ring that was never grown, zero and negative
 * counts, and delayInPlace set against writeThenRead one sample at a time.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "Source/Utils/DSP/CircularSampleBuffer.h"

using orvane::audio::CircularSampleBuffer;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace
{

// A power of two, which the ring rounds sizes up to, so ensureSize(ringSize) gives exactly this
// many slots.
constexpr int ringSize = 16;

enum class Op
{
    Clear,
    Write,
    WriteAdd,
    WriteAddWithGain,
    Read,
    ReadWithGain,
    ReadAddWithGain,
    ReadAndClear
};

// Builds the readable test names; "?" covers any value outside the enumerators.
const char* opName(Op op)
{
    switch (op)
    {
    case Op::Clear:
        return "Clear";
    case Op::Write:
        return "Write";
    case Op::WriteAdd:
        return "WriteAdd";
    case Op::WriteAddWithGain:
        return "WriteAddWithGain";
    case Op::Read:
        return "Read";
    case Op::ReadWithGain:
        return "ReadWithGain";
    case Op::ReadAddWithGain:
        return "ReadAddWithGain";
    case Op::ReadAndClear:
        return "ReadAndClear";
    }
    return "?";
}

// position is where the ring is advanced to before the operation; offset and n are then passed to
// the ring relative to that position.
struct Placement
{
    const char* name;
    int position;
    int offset;
    int n;
};

// Positions, offsets and lengths on a 16-slot ring: inside, ending exactly at the end, crossing the wrap point,
// reaching back across it with a negative offset, an offset beyond the ring, a full ring and nothing.
const Placement placements[] = {
    { "InsideFromZero", 0, 0, 5 },
    { "EndsAtLastSlot", 10, 0, 6 },
    { "CrossesWrapByOne", 10, 0, 7 },
    { "StartsOnLastSlot", 15, 0, 2 },
    { "WholeRingFromMiddle", 9, 0, 16 },
    { "WholeRingFromZero", 0, 0, 16 },
    { "NegativeOffsetJustBefore", 8, -3, 3 },
    { "NegativeOffsetAcrossWrap", 2, -5, 4 },
    { "PositiveOffsetAcrossWrap", 12, 3, 5 },
    { "OffsetBeyondRing", 5, 20, 4 },
    { "OffsetBackOneRing", 7, -16, 9 },
    { "Empty", 3, 0, 0 },
};

/** Applies an operation slot by slot on a plain array with a modulo: the reference the split must match. */
void naiveApply(Op op, std::vector<float>& slots, int position, int offset, int n, const float* src, float* dst,
                float gain)
{
    const int size = static_cast<int>(slots.size());
    for (int j = 0; j < n; ++j)
    {
        // C++ % keeps the sign of the dividend: position 2, offset -5, j 0 gives -3 % 16 = -3,
        // which the next line turns into slot 13.
        int index = (position + offset + j) % size;
        if (index < 0)
            index += size;
        float& slot = slots[static_cast<size_t>(index)];
        switch (op)
        {
        case Op::Clear:
            slot = 0.0f;
            break;
        case Op::Write:
            slot = src[j];
            break;
        case Op::WriteAdd:
            slot += src[j];
            break;
        case Op::WriteAddWithGain:
            slot += src[j] * gain;
            break;
        case Op::Read:
            dst[j] = slot;
            break;
        case Op::ReadWithGain:
            dst[j] = slot * gain;
            break;
        case Op::ReadAddWithGain:
            dst[j] += slot * gain;
            break;
        case Op::ReadAndClear:
            dst[j] = slot;
            slot = 0.0f;
            break;
        }
    }
}

// The ring takes no position argument because it applies offset from its own current position.
void ringApply(Op op, CircularSampleBuffer<float>& ring, int offset, int n, const float* src, float* dst, float gain)
{
    switch (op)
    {
    case Op::Clear:
        ring.clearBlock(offset, n);
        break;
    case Op::Write:
        ring.writeBlock(offset, n, src);
        break;
    case Op::WriteAdd:
        ring.writeAddBlock(offset, n, src);
        break;
    case Op::WriteAddWithGain:
        ring.writeAddBlockWithGain(offset, n, src, gain);
        break;
    case Op::Read:
        ring.readBlock(offset, n, dst);
        break;
    case Op::ReadWithGain:
        ring.readBlockWithGain(offset, n, dst, gain);
        break;
    case Op::ReadAddWithGain:
        ring.readAddBlockWithGain(offset, n, dst, gain);
        break;
    case Op::ReadAndClear:
        ring.readAndClearBlock(offset, n, dst);
        break;
    }
}

/** Every slot of the ring in index order, read without disturbing it. */
std::vector<float> slotsOf(const CircularSampleBuffer<float>& ring)
{
    // Reading from -position starts at slot 0, so with n equal to the allocated size the vector
    // holds slots 0 to size-1 in order; at position 9, offset -9 lands on slot 0.
    std::vector<float> slots(static_cast<size_t>(ring.getAllocatedSize()));
    ring.readBlock(-ring.getPosition(), ring.getAllocatedSize(), slots.data());
    return slots;
}

// Fixed seeds make each run identical; the tests use different seeds for initial slots, source and
// destination, so a value copied from the wrong buffer shows.
std::vector<float> randomValues(size_t n, unsigned seed)
{
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> distribution(-1.0f, 1.0f);
    std::vector<float> values(n);
    for (auto& v : values)
        v = distribution(generator);
    return values;
}

class RingBlockOperation : public testing::TestWithParam<std::tuple<Op, Placement>>
{
};

TEST_P(RingBlockOperation, MatchesSlotBySlotReference)
{
    const auto [op, placement] = GetParam();
    CircularSampleBuffer<float> ring;
    ring.ensureSize(ringSize);
    const auto initial = randomValues(ringSize, 1);
    // Written at position 0, so slot i holds initial[i] and expectedSlots can start as a copy of
    // initial.
    ring.writeBlock(0, ringSize, initial.data());
    ring.advance(placement.position);
    ASSERT_EQ(ring.getPosition(), placement.position);

    const auto src = randomValues(ringSize, 2);
    // dst starts with random values rather than zeros, so ReadAddWithGain has something to add to
    // and a write past n would be visible.
    auto dst = randomValues(ringSize, 3);
    auto expectedDst = dst;
    auto expectedSlots = initial;
    const float gain = 0.37f;

    // The reference gets the absolute position, while the ring uses the one set by advance above;
    // both must reach the same slots.
    naiveApply(op, expectedSlots, placement.position, placement.offset, placement.n, src.data(), expectedDst.data(),
               gain);
    ringApply(op, ring, placement.offset, placement.n, src.data(), dst.data(), gain);

    EXPECT_EQ(ring.getPosition(), placement.position) << "block operations never move the position";
    EXPECT_EQ(slotsOf(ring), expectedSlots);
    EXPECT_EQ(dst, expectedDst);
}

// 8 operations times 12 placements gives 96 tests, named like "Read_CrossesWrapByOne".
INSTANTIATE_TEST_SUITE_P(Placements, RingBlockOperation,
                         testing::Combine(testing::Values(Op::Clear, Op::Write, Op::WriteAdd, Op::WriteAddWithGain,
                                                          Op::Read, Op::ReadWithGain, Op::ReadAddWithGain,
                                                          Op::ReadAndClear),
                                          testing::ValuesIn(placements)),
                         [](const testing::TestParamInfo<RingBlockOperation::ParamType>& info)
                         { return std::string(opName(std::get<0>(info.param))) + "_" + std::get<1>(info.param).name; });

TEST(CircularSampleBuffer, GrowsToPowersOfTwoKeepingSamples)
{
    CircularSampleBuffer<float> ring;
    EXPECT_EQ(ring.getAllocatedSize(), 0);
    ring.ensureSize(1000);
    // 1000 rounds up to the next power of two.
    EXPECT_EQ(ring.getAllocatedSize(), 1024);
    std::vector<float> ramp(1024);
    for (size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = static_cast<float>(i);
    ring.writeBlock(0, 1024, ramp.data());
    ring.advance(1000);

    // Asking for no more than the current size leaves it at 1024; 1025 doubles it.
    ring.ensureSize(1024);
    EXPECT_EQ(ring.getAllocatedSize(), 1024);
    ring.ensureSize(1025);
    EXPECT_EQ(ring.getAllocatedSize(), 2048);
    EXPECT_EQ(ring.getPosition(), 1000);

    std::vector<float> firstSlots(1024);
    // Position 1000 minus 1000 reads slots 0 to 1023, which must still hold the ramp after the
    // growth.
    ring.readBlock(-1000, 1024, firstSlots.data());
    EXPECT_EQ(firstSlots, ramp);

    // The mask follows the new size: advancing past 1024 no longer wraps there.
    ring.advance(100);
    EXPECT_EQ(ring.getPosition(), 1100);
    ring.advance(948);
    // 1100 + 948 = 2048, which wraps to 0 under the 2048-slot ring.
    EXPECT_EQ(ring.getPosition(), 0);
}

TEST(CircularSampleBuffer, ResetZerosEverySlotAndRewinds)
{
    CircularSampleBuffer<float> ring;
    ring.ensureSize(8);
    const auto values = randomValues(8, 4);
    ring.writeBlock(0, 8, values.data());
    ring.advance(5);
    ring.reset();
    EXPECT_EQ(ring.getPosition(), 0);
    EXPECT_EQ(slotsOf(ring), std::vector<float>(8, 0.0f));
}

TEST(CircularSampleBuffer, NegativeOffsetReadsWhatWasWrittenJustBefore)
{
    CircularSampleBuffer<float> ring;
    ring.ensureSize(1024);
    ring.reset();
    // The 10 samples then fill slots 1020 to 1023 and 0 to 5; advancing by 10 gives 1030, which
    // wraps to 6.
    ring.advance(1020);
    const float block[10] = { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10 };
    ring.writeBlock(0, 10, block);
    ring.advance(10);
    EXPECT_EQ(ring.getPosition(), 6);

    float lastThree[3] = {};
    // From position 6, offset -3 reads slots 3 to 5, which hold the last three samples written.
    ring.readBlock(-3, 3, lastThree);
    EXPECT_EQ(std::vector<float>(lastThree, lastThree + 3), (std::vector<float> { 8, 9, 10 }));
}

TEST(CircularSampleBuffer, BlockLongerThanRingIsReportedAndStaysInsideIt)
{
    CircularSampleBuffer<float> ring;
    ring.ensureSize(8);
    ring.reset();
    ring.advance(5);
    // Guard values either side of the caller's data show that reads stop at n.
    std::vector<float> src = randomValues(20, 5);
    // dst has one guard slot before and one after the 20 read samples, both kept at -7.
    std::vector<float> dst(22, -7.0f);

    CaptureStderr();
    ring.writeBlock(0, 20, src.data());
    ring.readBlock(0, 20, dst.data() + 1);
    const std::string report = GetCapturedStderr();

    EXPECT_NE(report.find("n <= _allocatedSize"), std::string::npos);
    std::vector<float> expectedSlots(8, 0.0f);
    std::vector<float> expectedDst(22, -7.0f);
    // The reference writes all 20 samples at (5 + j) % 8, so later samples overwrite earlier ones
    // in the same slot. Write never touches dst, so nullptr is passed.
    naiveApply(Op::Write, expectedSlots, 5, 0, 20, src.data(), nullptr, 1.0f);
    // Read never touches src, so nullptr is passed; it starts one slot in, leaving the guards as
    // they were.
    naiveApply(Op::Read, expectedSlots, 5, 0, 20, nullptr, expectedDst.data() + 1, 1.0f);
    EXPECT_EQ(slotsOf(ring), expectedSlots);
    EXPECT_EQ(dst, expectedDst);
}

TEST(CircularSampleBuffer, RingNeverGrownReadsSilenceAndIgnoresWrites)
{
    CircularSampleBuffer<float> ring;
    const float src[4] = { 1, 2, 3, 4 };
    float dst[4] = { 9, 9, 9, 9 };

    CaptureStderr();
    // With no slots allocated, every block here is longer than the ring, so each call may report.
    ring.writeBlock(-2, 4, src);
    ring.writeAddBlockWithGain(3, 4, src, 2.0f);
    ring.clearBlock(0, 4);
    ring.readBlock(-1, 4, dst);
    const std::string report = GetCapturedStderr();

    EXPECT_NE(report.find("n <= _allocatedSize"), std::string::npos);
    // Reads from an empty ring give silence rather than leaving the old 9s.
    EXPECT_EQ(std::vector<float>(dst, dst + 4), std::vector<float>(4, 0.0f));
    EXPECT_EQ(ring.getAllocatedSize(), 0);

    float added[2] = { 0.5f, -0.5f };
    CaptureStderr();
    // Adding from an empty ring leaves the destination as it was, and advancing keeps the position
    // at 0.
    ring.readAddBlockWithGain(0, 2, added, 3.0f);
    ring.advance(7);
    GetCapturedStderr();
    EXPECT_EQ(added[0], 0.5f);
    EXPECT_EQ(added[1], -0.5f);
    EXPECT_EQ(ring.getPosition(), 0);
}

TEST(CircularSampleBuffer, ZeroAndNegativeCountsTouchNothing)
{
    CircularSampleBuffer<float> ring;
    ring.ensureSize(8);
    const auto values = randomValues(8, 6);
    ring.writeBlock(0, 8, values.data());
    // A count of zero must not touch the pointer, so nullptr is passed for the data.
    ring.writeBlock(0, 0, nullptr);
    ring.clearBlock(0, -5);
    ring.readAndClearBlock(2, 0, nullptr);
    EXPECT_EQ(slotsOf(ring), values);
}

} // namespace

// A block delayed in place equals the same samples through the one-step delay, for delays up to one short of the
// ring and blocks longer than what is left of it (the block then goes in pieces).
TEST(CircularSampleBuffer, DelayInPlaceMatchesTheOneStepDelay)
{
    std::mt19937 random(3);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    for (int delay : { 0, 1, 5, ringSize - 1 })
    {
        // Block lengths include one that reaches exactly the remaining slots (16 - delay), one a
        // whole ring long and one longer than the ring (40).
        for (int blockLength : { 1, 3, ringSize - delay, ringSize, 40 })
        {
            CircularSampleBuffer<float> blocks, steps;
            blocks.ensureSize(ringSize);
            steps.ensureSize(ringSize);
            blocks.reset();
            steps.reset();
            // Several rounds carry samples written in one round into the delayed output of the
            // next, and move the position across the wrap point.
            for (int round = 0; round < 5; ++round)
            {
                std::vector<float> samples(static_cast<size_t>(blockLength));
                for (auto& s : samples)
                    s = value(random);
                auto expected = samples;
                for (auto& s : expected)
                    s = steps.writeThenRead(s, delay);
                blocks.delayInPlace(samples.data(), blockLength, delay);
                EXPECT_EQ(samples, expected) << "delay " << delay << ", blocks of " << blockLength;
                // After each round the two rings must stand at the same position.
                EXPECT_EQ(blocks.getPosition(), steps.getPosition());
            }
        }
    }
}
