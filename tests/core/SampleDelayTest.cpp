/*
 * Tests for SampleDelay, a per-channel whole-sample delay that works in place on float buffers.
 * Each test sets a delay, runs buffers through processBlock or processSample, and compares the
 * result with literal vectors or with the shifted() reference. The tests cover how repeated or
 * changed setDelay calls treat the audio already held, zero and negative delays, a delay equal to
 * the ring size, any split into blocks, more channels than the template allows, and clear().
 * Reports for bad input are read back from captured stderr.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "Source/Utils/DSP/SampleDelay.h"

using orvane::audio::SampleDelay;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace
{

// A fixed seed makes each call reproducible, and different seeds give independent channels.
std::vector<float> noise(size_t n, unsigned seed)
{
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> distribution(-1.0f, 1.0f);
    std::vector<float> values(n);
    for (auto& v : values)
        v = distribution(generator);
    return values;
}

/** Input shifted right by d samples with zeros in front: what any whole-sample delay must produce. */
std::vector<float> shifted(const std::vector<float>& input, int d)
{
    std::vector<float> out(input.size(), 0.0f);
    // When d is at least input.size() the loop never runs, so the result is all zeros.
    for (size_t i = static_cast<size_t>(d); i < input.size(); ++i)
        out[i] = input[i - static_cast<size_t>(d)];
    return out;
}

TEST(SampleDelay, DelaysByThreeAfterAClear)
{
    SampleDelay<float, 2> delay;
    delay.setDelay(3);
    std::vector<float> samples { 1, 2, 3, 4, 5 };
    // Only one channel is passed to processBlock, so the second slot is left null.
    float* channels[2] = { samples.data(), nullptr };
    delay.processBlock(channels, 1, 5);
    // A delay of 3 gives three zeros, then 1 and 2; the samples 3, 4 and 5 stay held in the delay.
    EXPECT_EQ(samples, (std::vector<float> { 0, 0, 0, 1, 2 }));
}

TEST(SampleDelay, SameDelayAgainKeepsTheDelayedAudioANewOneClearsIt)
{
    SampleDelay<float, 2> delay;
    delay.setDelay(3);
    std::vector<float> first { 1, 2, 3, 4, 5 };
    float* channels[2] = { first.data(), nullptr };
    delay.processBlock(channels, 1, 5);

    // Setting the delay it already has keeps the held samples.
    delay.setDelay(3);
    std::vector<float> second { 0, 0, 0 };
    channels[0] = second.data();
    delay.processBlock(channels, 1, 3);
    // The block of zeros brings out the 3, 4 and 5 held over from the first block.
    EXPECT_EQ(second, (std::vector<float> { 3, 4, 5 }));

    // A different delay drops the held audio, so the block starts with two zeros instead of 4 and
    // 5.
    delay.setDelay(2);
    std::vector<float> third { 7, 8, 9 };
    channels[0] = third.data();
    delay.processBlock(channels, 1, 3);
    EXPECT_EQ(third, (std::vector<float> { 0, 0, 7 }));
}

TEST(SampleDelay, ZeroDelayLeavesTheInputUntouched)
{
    SampleDelay<float, 2> delay;
    auto left = noise(64, 1);
    auto right = noise(64, 2);
    const auto leftIn = left, rightIn = right;
    float* channels[2] = { left.data(), right.data() };
    // setDelay is never called, so the delay a new object starts with must act as zero.
    delay.processBlock(channels, 2, 64);
    EXPECT_EQ(left, leftIn);
    EXPECT_EQ(right, rightIn);
}

TEST(SampleDelay, DelayEqualToTheRingSizeDelaysByExactlyThatMuch)
{
    SampleDelay<float, 2> delay;
    delay.setDelay(8); // rings of exactly 8 slots
    const auto input = noise(40, 3);
    auto samples = input;
    float* channels[2] = { samples.data(), nullptr };
    delay.processBlock(channels, 1, 40);
    EXPECT_EQ(samples, shifted(input, 8));
}

// One parameter set for the block-split test; name becomes the test name suffix.
struct DelayCase
{
    const char* name;
    int delay;
    int reserved; // ring size asked for beforehand (0: only what setDelay grows)
    int blockSize;
};

class SampleDelayBlocks : public testing::TestWithParam<DelayCase>
{
};

// Any split of the input into blocks gives the input shifted by the delay, on both channels independently, and
// the per-sample path gives the same as the block path.
TEST_P(SampleDelayBlocks, EqualsShiftedInputOverAnyBlockSplit)
{
    const auto& c = GetParam();
    SampleDelay<float, 2> blockDelay, sampleDelay;
    // Reserving before setDelay checks that a ring larger than the delay gives the same shift.
    blockDelay.reserve(c.reserved);
    sampleDelay.reserve(c.reserved);
    blockDelay.setDelay(c.delay);
    sampleDelay.setDelay(c.delay);

    const size_t length = 700;
    const auto leftIn = noise(length, 10), rightIn = noise(length, 11);
    auto left = leftIn, right = rightIn;
    std::vector<float> leftPerSample(length), rightPerSample(length);
    for (size_t start = 0; start < length; start += static_cast<size_t>(c.blockSize))
    {
        // The last block may be short; for example, 700 samples in blocks of 33 give 21 full
        // blocks (693 samples) and then 7.
        const int n = static_cast<int>(std::min(length - start, static_cast<size_t>(c.blockSize)));
        float* channels[2] = { left.data() + start, right.data() + start };
        blockDelay.processBlock(channels, 2, n);
        for (int i = 0; i < n; ++i)
        {
            // The per-sample instance reads the untouched input, because left and right are
            // overwritten in place by the block path.
            leftPerSample[start + i] = sampleDelay.processSample(0, leftIn[start + i]);
            rightPerSample[start + i] = sampleDelay.processSample(1, rightIn[start + i]);
        }
    }
    EXPECT_EQ(left, shifted(leftIn, c.delay));
    EXPECT_EQ(right, shifted(rightIn, c.delay));
    EXPECT_EQ(leftPerSample, left);
    EXPECT_EQ(rightPerSample, right);
}

// With a delay of 300 over blocks of 7, each output sample comes from about 43 blocks earlier.
INSTANTIATE_TEST_SUITE_P(Delays, SampleDelayBlocks,
                         testing::Values(DelayCase { "One", 1, 0, 64 }, DelayCase { "OddInLargeRing", 37, 512, 100 },
                                         DelayCase { "NotPowerOfTwo", 100, 0, 33 },
                                         DelayCase { "PowerOfTwo", 128, 0, 128 },
                                         DelayCase { "LongerThanBlocks", 300, 0, 7 },
                                         DelayCase { "SingleSampleBlocks", 5, 0, 1 }),
                         [](const testing::TestParamInfo<DelayCase>& info) { return info.param.name; });

TEST(SampleDelay, NegativeDelayIsReportedAndTakenAsZero)
{
    SampleDelay<float, 2> delay;
    // Stderr is captured around setDelay because a negative delay prints the failed condition.
    CaptureStderr();
    delay.setDelay(-5);
    const std::string report = GetCapturedStderr();
    EXPECT_NE(report.find("newDelayInSamples >= 0"), std::string::npos);
    EXPECT_EQ(delay.getDelay(), 0);

    auto samples = noise(32, 4);
    const auto input = samples;
    float* channels[2] = { samples.data(), nullptr };
    delay.processBlock(channels, 1, 32);
    EXPECT_EQ(samples, input);
    // With the delay taken as zero, processSample returns its input unchanged.
    EXPECT_EQ(delay.processSample(0, 0.25f), 0.25f);
}

TEST(SampleDelay, NegativeDelayAfterAPositiveOneStopsDelaying)
{
    SampleDelay<float, 2> delay;
    delay.setDelay(4);
    CaptureStderr();
    delay.setDelay(-4);
    // The report is captured only to keep it out of the test output; its text is not checked.
    GetCapturedStderr();
    auto samples = noise(16, 5);
    const auto input = samples;
    float* channels[2] = { samples.data(), nullptr };
    delay.processBlock(channels, 1, 16);
    EXPECT_EQ(samples, input);
}

TEST(SampleDelay, MoreThanTwoChannelsIsReportedAndOnlyTwoAreDelayed)
{
    SampleDelay<float, 2> delay;
    delay.setDelay(2);
    std::vector<float> a { 1, 2, 3 }, b { 4, 5, 6 }, c { 7, 8, 9 };
    float* channels[3] = { a.data(), b.data(), c.data() };
    CaptureStderr();
    // Three channels are passed to a delay built for two, which must produce a report.
    delay.processBlock(channels, 3, 3);
    const std::string report = GetCapturedStderr();
    EXPECT_NE(report.find("numCh <= maxNumChannels"), std::string::npos);
    EXPECT_EQ(a, (std::vector<float> { 0, 0, 1 }));
    EXPECT_EQ(b, (std::vector<float> { 0, 0, 4 }));
    // The third buffer comes back exactly as it went in.
    EXPECT_EQ(c, (std::vector<float> { 7, 8, 9 }));
}

TEST(SampleDelay, ClearSilencesTheDelayedAudio)
{
    SampleDelay<float, 2> delay;
    delay.setDelay(4);
    auto samples = noise(16, 6);
    float* channels[2] = { samples.data(), nullptr };
    delay.processBlock(channels, 1, 16);
    // clear drops the held audio but keeps the delay of 4, so the next block gives four zeros and
    // then the first 1.
    delay.clear();
    std::vector<float> next { 1, 1, 1, 1, 1 };
    channels[0] = next.data();
    delay.processBlock(channels, 1, 5);
    EXPECT_EQ(next, (std::vector<float> { 0, 0, 0, 0, 1 }));
}

} // namespace
