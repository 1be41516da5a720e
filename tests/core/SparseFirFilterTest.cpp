/*
 * Tests for SparseFirFilter, which sums delayed, scaled copies of its input, one per tap added
 * with appendImpulse, after setup fixes the block size and the longest allowed offset. reference
 * computes the same sum straight from the definition, with silence before the input. runBlocks
 * feeds the filter in varying block lengths so the history carried between calls is exercised.
 * Other tests check bit-exact agreement across block splits, in-place use, history sizing and
 * reset. They also check that bad offsets, oversized blocks and a filter without taps are reported
 * on stderr yet still give the defined output.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "Source/Utils/DSP/SparseFirFilter.h"

using orvane::audio::SparseFirFilter;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace
{

std::vector<float> noise(size_t n, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    std::vector<float> x(n);
    for (auto& v : x)
        v = uniform(random);
    return x;
}

/** out[j] = sum of gain_k x in[j - offset_k], straight from the definition. */
std::vector<float> reference(const std::vector<float>& in, const std::vector<SparseFirFilter::Impulse>& taps)
{
    std::vector<float> out(in.size(), 0.0f);
    for (size_t j = 0; j < in.size(); ++j)
        for (const auto& tap : taps)
            if (static_cast<int>(j) >= tap.offset)
                out[j] += tap.gain * in[j - static_cast<size_t>(tap.offset)];
    return out;
}

/** Runs the filter over the input in blocks taken in turn from sizes. */
std::vector<float> runBlocks(SparseFirFilter& filter, const std::vector<float>& in, const std::vector<int>& sizes)
{
    std::vector<float> out(in.size());
    size_t position = 0;
    for (size_t b = 0; position < in.size(); ++b)
    {
        // Cycles through sizes and cuts the last block to what is left. With sizes {1, 7, 512,
        // 333, 2}, those lengths repeat in order until all 20000 samples are used.
        const int n = std::min(sizes[b % sizes.size()], static_cast<int>(in.size() - position));
        filter.processBlock(in.data() + position, out.data() + position, n);
        position += static_cast<size_t>(n);
    }
    return out;
}

double maxError(const std::vector<float>& a, const std::vector<float>& b)
{
    double worst = 0.0;
    for (size_t i = 0; i < a.size(); ++i)
        worst = std::max(worst, std::abs(static_cast<double>(a[i]) - b[i]));
    return worst;
}

struct BlockCase
{
    const char* name;
    int blockSize;
    int maxOffset;
    std::vector<SparseFirFilter::Impulse> taps;
    std::vector<int> blocks;
};

class SparseFirBlocks : public testing::TestWithParam<BlockCase>
{
};

} // namespace

TEST_P(SparseFirBlocks, MatchesTheDirectSumAcrossBlockBoundaries)
{
    const auto& c = GetParam();
    SparseFirFilter filter;
    filter.setup(c.blockSize, c.maxOffset);
    for (const auto& tap : c.taps)
        filter.appendImpulse(tap.offset, tap.gain);
    const auto in = noise(20000, 5);
    EXPECT_LT(maxError(runBlocks(filter, in, c.blocks), reference(in, c.taps)), 1e-5);
}

// In two_taps_same_offset, taps at one offset must add up to a gain of 0.75 at delay 100. In
// long_delay, 64-sample blocks meet a 3000-sample delay, so each output reads input from about 47
// blocks back.
INSTANTIATE_TEST_SUITE_P(
    Cases, SparseFirBlocks,
    testing::Values(
        // Taps out of order and at the very limit of the allowed offset.
        BlockCase { "full_blocks", 512, 1440, { { 0, 0.5f }, { 1440, -0.25f }, { 48, 0.7f }, { 700, 0.1f } }, { 512 } },
        BlockCase { "odd_blocks", 512, 1440, { { 3, 1.0f }, { 1440, 0.5f }, { 511, -0.3f } }, { 1, 7, 512, 333, 2 } },
        // A delay longer than the block and than half the history.
        BlockCase { "long_delay", 64, 3000, { { 3000, 1.0f }, { 1, 0.5f } }, { 64, 13, 64 } },
        BlockCase { "two_taps_same_offset", 128, 200, { { 100, 0.5f }, { 100, 0.25f } }, { 128, 5 } }),
    [](const testing::TestParamInfo<BlockCase>& info) { return std::string(info.param.name); });

TEST(SparseFirFilter, TwoBlocksOf256GiveTheSameOutputAsOneOf512)
{
    const auto in = noise(512, 9);
    std::vector<float> whole(512), halves(512);
    SparseFirFilter a, b;
    for (auto* f : { &a, &b })
    {
        f->setup(512, 1440);
        for (const auto& tap : { SparseFirFilter::Impulse { 0, 0.4f }, { 200, -0.6f }, { 300, 0.2f } })
            f->appendImpulse(tap.offset, tap.gain);
    }
    a.processBlock(in.data(), whole.data(), 512);
    b.processBlock(in.data(), halves.data(), 256);
    b.processBlock(in.data() + 256, halves.data() + 256, 256);
    // ASSERT_EQ, not a tolerance: the split into two calls must give bit-identical output.
    for (size_t i = 0; i < 512; ++i)
        ASSERT_EQ(whole[i], halves[i]) << i;
}

TEST(SparseFirFilter, OneTapAtZeroWithGainOnePassesTheSignal)
{
    SparseFirFilter filter;
    filter.setup(256, 100);
    filter.appendImpulse(0, 1.0f);
    auto x = noise(1000, 3);
    const auto original = x;
    // In place, as the reverb runs its decorrelators.
    for (size_t start = 0; start < x.size(); start += 256)
        filter.processBlock(x.data() + start, x.data() + start,
                            static_cast<int>(std::min<size_t>(256, x.size() - start)));
    // Exact equality with in and out on the same buffer shows that writing the output destroys no
    // input still to be read.
    EXPECT_EQ(x, original);
}

TEST(SparseFirFilter, SetupSizesTheHistoryForABlockAndTheLongestDelay)
{
    SparseFirFilter filter;
    filter.setup(512, 1440);
    // 512 + 1440 + 1 = 1953 slots, rounded up to a power of two.
    EXPECT_EQ(filter.getHistorySize(), 2048);
    // A tap exactly at the maximum offset given to setup must not grow the history.
    filter.appendImpulse(1440, 1.0f);
    EXPECT_EQ(filter.getHistorySize(), 2048);
}

TEST(SparseFirFilter, ATapBeyondTheAllowedOffsetIsReportedAndStillDelaysCorrectly)
{
    // Growing the history to offset + 1 only (1001 slots, 1024 after rounding) would let each 512-sample block
    // overwrite the samples this tap still has to read.
    SparseFirFilter filter;
    filter.setup(512, 100);
    CaptureStderr();
    filter.appendImpulse(1000, 1.0f);
    EXPECT_NE(GetCapturedStderr().find("offset >= 0 && offset <= _maxAllowedOffset"), std::string::npos);
    // Only a lower bound is checked: block plus offset plus one slot, 512 + 1000 + 1 = 1513.
    EXPECT_GE(filter.getHistorySize(), 512 + 1000 + 1);

    const auto in = noise(8192, 4);
    EXPECT_LT(maxError(runBlocks(filter, in, { 512 }), reference(in, { { 1000, 1.0f } })), 1e-7);
}

TEST(SparseFirFilter, ANegativeOffsetIsReportedAndTakenAsZero)
{
    SparseFirFilter filter;
    filter.setup(64, 10);
    CaptureStderr();
    filter.appendImpulse(-5, 0.5f);
    EXPECT_NE(GetCapturedStderr().find("offset >= 0"), std::string::npos);
    // getImpulses shows the clamped offset, and filtering then matches a plain gain of 0.5.
    ASSERT_EQ(filter.getImpulses().size(), 1u);
    EXPECT_EQ(filter.getImpulses()[0].offset, 0);
    const auto in = noise(300, 8);
    EXPECT_LT(maxError(runBlocks(filter, in, { 64 }), reference(in, { { 0, 0.5f } })), 1e-7);
}

TEST(SparseFirFilter, ABlockLongerThanSetUpForIsReportedAndFilteredInParts)
{
    SparseFirFilter filter;
    filter.setup(100, 500);
    const std::vector<SparseFirFilter::Impulse> taps = { { 0, 0.5f }, { 450, 0.5f }, { 90, -0.25f } };
    for (const auto& tap : taps)
        filter.appendImpulse(tap.offset, tap.gain);
    const auto in = noise(2000, 6);
    CaptureStderr();
    // Blocks of 1000 meet a setup for 100, yet the result must still match the reference within
    // 1e-6.
    const auto out = runBlocks(filter, in, { 1000 });
    EXPECT_NE(GetCapturedStderr().find("n <= _blockSize"), std::string::npos);
    EXPECT_LT(maxError(out, reference(in, taps)), 1e-6);
}

TEST(SparseFirFilter, AFilterWithoutTapsIsReportedAndOutputsSilence)
{
    SparseFirFilter filter;
    filter.setup(64, 10);
    // out starts at 7, so the check proves the filter writes zeros instead of leaving the buffer
    // untouched.
    std::vector<float> in(64, 1.0f), out(64, 7.0f);
    CaptureStderr();
    filter.processBlock(in.data(), out.data(), 64);
    EXPECT_NE(GetCapturedStderr().find("_impulses.size() > 0"), std::string::npos);
    EXPECT_EQ(out, std::vector<float>(64, 0.0f));
}

TEST(SparseFirFilter, ResetForgetsThePast)
{
    SparseFirFilter filter;
    filter.setup(16, 8);
    filter.appendImpulse(8, 1.0f);
    std::vector<float> ones(16, 1.0f), out(16);
    // With a tap at 8 after a block of ones, the next block's first eight outputs would read ones
    // from samples 8 to 15. After reset they must all be zero.
    filter.processBlock(ones.data(), out.data(), 16);
    filter.reset();
    std::vector<float> zeros(16, 0.0f);
    filter.processBlock(zeros.data(), out.data(), 16);
    EXPECT_EQ(out, zeros);
}
