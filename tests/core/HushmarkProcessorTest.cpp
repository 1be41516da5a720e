/*
 * Drives the gate processor through parameter changes and blocks of steady or stepped levels, and
 * checks its gain sample by sample: settling at the range gain, opening within the attack time,
 * holding, releasing, hysteresis between the open and close thresholds, the gain-reduction
 * read-out, look-ahead latency and ring clearing, stereo linking, mono use, refused prepares, and
 * the absence of any allocation while processing. Most tests share a fixture that prepares a
 * stereo gate at 48 kHz with a -20 dB threshold and a 10 ms hold, and they read the gain by
 * dividing the output by a steady input. The last tests build the gate through the processor
 * registry and check that a null info pointer is reported.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "AllocationCounter.h"
#include "HeapCallCounter.h"
#include "Source/PlaybackEngine/DspProcessors/HushmarkProcessor.h"

using namespace orvane::dspprocessors;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace
{

// Every conversion from milliseconds in the expectations uses this rate: 10 ms is 480 samples, 3
// ms is 144 and 20 ms is 960.
constexpr double rate = 48000.0;

class Hushmark : public testing::Test
{
protected:
    void SetUp() override
    {
        // prepare takes the input and output channel counts, the rate and the largest block; a
        // later test shows that 3 and 3, or 1 and 2, are refused.
        ASSERT_TRUE(gate.prepare(2, 2, rate, 512));
        // Threshold -20 dB (0.1), close at -23 dB (0.0708), range -12 dB, attack 3 ms, hold 10 ms, release 10 ms.
        set(HushmarkProcessor::Threshold, -20.0f);
        set(HushmarkProcessor::Hold, 10.0f);
        // Reset comes after the parameter changes, so each test starts from the state reset builds
        // for these settings; GainReductionStaysFiniteWhenTheGainReachesZero skips it and starts
        // from the constructed state instead.
        gate.reset();
    }

    // Both helpers go through the generic property interface, using PropertyKind::Parameter and
    // the processor's own index constants.
    void set(int index, float value) { gate.setParameter(PropertyKind::Parameter, index, value); }
    float get(int index) { return gate.getParameter(PropertyKind::Parameter, index); }

    /** Runs both channels through the gate in blocks and answers the output; right empty means a copy of left. */
    void run(std::vector<float>& left, std::vector<float>& right, int blockSize = 512)
    {
        // The last block may be shorter: 5000 samples in blocks of 512 give nine full blocks and
        // one of 392. The right vector is offset by the same start, so it must be at least as long
        // as the left one.
        for (size_t start = 0; start < left.size(); start += static_cast<size_t>(blockSize))
        {
            const int n = static_cast<int>(std::min(left.size() - start, static_cast<size_t>(blockSize)));
            float* channels[2] = { left.data() + start, right.data() + start };
            gate.process(channels, n);
        }
    }

    /** The gain applied to a DC input of the given levels, sample by sample. */
    std::vector<float> gainsFor(const std::vector<float>& levels)
    {
        // Both channels carry the same levels and the gain is read from the left one only. Each
        // gain divides by its level, so no level may be zero.
        std::vector<float> left = levels, right = levels;
        run(left, right);
        std::vector<float> gains(levels.size());
        for (size_t i = 0; i < levels.size(); ++i)
            gains[i] = left[i] / levels[i];
        return gains;
    }

    HushmarkProcessor gate;
    // About 0.2512. The fixture never sets Range, so the tests rely on the processor's -12 dB
    // default.
    const float rangeGain = std::pow(10.0f, -12.0f * 0.05f);
    const float quiet = 0.01f; // -40 dB: below the close threshold
    // About -6 dB, well above the -20 dB open threshold.
    const float loud = 0.5f;
};

TEST_F(Hushmark, ClosedGateOpensWithinTheAttackTime)
{
    // Long quiet stretch: the gate settles at the range gain.
    std::vector<float> levels(4000, quiet);
    levels.resize(5000, loud);
    const auto gains = gainsFor(levels);
    // After 4000 quiet samples (83 ms) the gain has fully settled at the range gain.
    EXPECT_FLOAT_EQ(gains[3999], rangeGain);

    // 90 % of the way from the range gain to 1 within 3 ms = 144 samples (the first loud sample moves one step).
    const float ninetyPercent = 1.0f - 0.1f * (1.0f - rangeGain);
    size_t reached = 4000;
    while (reached < gains.size() && gains[reached] < ninetyPercent - 1e-5f)
        ++reached;
    EXPECT_NEAR(static_cast<double>(reached - 4000), 143.0, 1.0);
    EXPECT_EQ(gains.back(), 1.0f) << "the gain snaps to exactly 1";
}

struct HoldCase
{
    // Used below as the suffix of each instantiated test's name.
    const char* name;
    float holdMs;
    int expectedHoldSamples; // hold ms x 0.001 x 48000, truncated
};

// Inheriting the fixture gives the parameterised tests the same prepared gate and the same
// helpers.
class HushmarkHold : public Hushmark, public testing::WithParamInterface<HoldCase>
{
};

// After the last loud sample the gain stays at 1 while the counter (1 at the first quiet sample) is below the hold
// length: holdSamples - 1 quiet samples at unity, then the release starts.
TEST_P(HushmarkHold, StaysOpenForTheHoldLengthInSamples)
{
    set(HushmarkProcessor::Hold, GetParam().holdMs);
    // 3000 loud samples open the gate fully, and the 50000 quiet samples that follow outlast the
    // longest hold (24000 samples) plus its release.
    std::vector<float> levels(3000, loud);
    levels.resize(3000 + 50000, quiet);
    const auto gains = gainsFor(levels);
    ASSERT_EQ(gains[2999], 1.0f);
    size_t open = 0;
    // Counts the unity samples after the last loud one; the long quiet tail makes sure the gain
    // eventually leaves 1.
    while (gains[3000 + open] == 1.0f)
        ++open;
    EXPECT_EQ(static_cast<int>(open), GetParam().expectedHoldSamples - 1);
}

// OddLength: 7.3 ms × 48 samples per ms = 350.4, truncated to 350.
INSTANTIATE_TEST_SUITE_P(Holds, HushmarkHold,
                         testing::Values(HoldCase { "TenMs", 10.0f, 480 }, HoldCase { "FortyMs", 40.0f, 1920 },
                                         HoldCase { "OddLength", 7.3f, 350 }, HoldCase { "HalfSecond", 500.0f, 24000 }),
                         [](const testing::TestParamInfo<HoldCase>& info) { return info.param.name; });

TEST_F(Hushmark, ReleaseCoversNinetyPercentInItsTimeAndReachesTheRangeGain)
{
    set(HushmarkProcessor::Release, 20.0f); // 960 samples
    std::vector<float> levels(3000, loud);
    levels.resize(3000 + 20000, quiet);
    const auto gains = gainsFor(levels);
    size_t start = 3000;
    // Skips the hold's stretch at unity to find the first sample of the release.
    while (gains[start] == 1.0f)
        ++start;
    // The first released sample already covers one step; 960 steps cover 90 %.
    const float ninetyPercent = 1.0f - 0.9f * (1.0f - rangeGain);
    EXPECT_NEAR(gains[start + 959], ninetyPercent, 0.002f);
    EXPECT_EQ(gains.back(), rangeGain) << "the gain snaps to exactly the range gain";
}

TEST_F(Hushmark, LevelBetweenTheThresholdsKeepsTheGateOpen)
{
    // 0.08 lies between the close (0.0708) and open (0.1) thresholds: the hold runs out but the target stays 1.
    std::vector<float> levels(2000, loud);
    // The 10000 samples at 0.08 far outlast the 480-sample hold, so a gain of 1 at sample 11999
    // comes from the target and not from the hold.
    levels.resize(12000, 0.08f);
    levels.resize(20000, quiet);
    const auto gains = gainsFor(levels);
    EXPECT_EQ(gains[11999], 1.0f);
    // The final 8000 quiet samples are enough for the gate to close all the way to the range gain.
    EXPECT_FLOAT_EQ(gains.back(), rangeGain);
}

TEST_F(Hushmark, LevelExactlyAtTheOpenThresholdDoesNotOpen)
{
    const float openThreshold = std::pow(10.0f, -20.0f * 0.05f);
    std::vector<float> levels(3000, quiet);
    // 5000 samples at exactly 0.1 follow a closed start.
    levels.resize(8000, openThreshold);
    const auto gains = gainsFor(levels);
    // At the open threshold the level is also above the close threshold, so the closed target holds.
    EXPECT_FLOAT_EQ(gains.back(), rangeGain);
}

TEST_F(Hushmark, GainReductionReadsTheBlocksLargestReduction)
{
    std::vector<float> left(20000, quiet), right(20000, quiet);
    run(left, right);
    // After 20000 quiet samples the read-out is 12 dB, which is -20·log10 of the range gain.
    EXPECT_NEAR(get(HushmarkProcessor::GainReduction), 12.0f, 0.01f);

    std::vector<float> loudLeft(4000, loud), loudRight(4000, loud);
    run(loudLeft, loudRight);
    std::vector<float> open(512, loud), openRight(512, loud);
    // The 4000 loud samples open the gate. A further 512-sample block spent fully open then reads
    // 0, because the read-out takes the largest reduction within the last block only.
    run(open, openRight);
    EXPECT_EQ(get(HushmarkProcessor::GainReduction), 0.0f);

    float* none[2] = { open.data(), openRight.data() };
    // Writing 50 into the read-out and then processing no samples shows that process sets the
    // value even for an empty block.
    gate.setParameter(PropertyKind::Parameter, HushmarkProcessor::GainReduction, 50.0f);
    gate.process(none, 0);
    EXPECT_EQ(get(HushmarkProcessor::GainReduction), 0.0f) << "a block of no samples reads 0";
}

TEST(HushmarkRange, GainReductionStaysFiniteWhenTheGainReachesZero)
{
    // A hold of 0 never opens; from the constructed state (target 0) loud input pulls the gain to exactly 0.
    HushmarkProcessor gate;
    ASSERT_TRUE(gate.prepare(1, 1, rate, 512));
    gate.setParameter(PropertyKind::Parameter, HushmarkProcessor::Hold, 0.0f);
    std::vector<float> loud(512, 0.9f);
    float* channels[2] = { loud.data(), nullptr };
    gate.process(channels, 512);
    // Every output sample being exactly 0 means the gain was exactly zero across the whole block.
    for (float v : loud)
        ASSERT_EQ(v, 0.0f);
    const float reduction = gate.getParameter(PropertyKind::Parameter, HushmarkProcessor::GainReduction);
    EXPECT_TRUE(std::isfinite(reduction));
    // A gain of zero has no finite level in dB, so the read-out is capped at 100.
    EXPECT_EQ(reduction, 100.0f) << "the read-out tops out at its range";
}

TEST(HushmarkRange, ZeroHoldNeverOpens)
{
    HushmarkProcessor gate;
    ASSERT_TRUE(gate.prepare(1, 1, rate, 512));
    gate.setParameter(PropertyKind::Parameter, HushmarkProcessor::Hold, 0.0f);
    // Unlike the previous test, reset follows the zero hold, so this covers the reset state as
    // well.
    gate.reset();
    std::vector<float> samples(2000, 0.9f);
    samples.resize(4000, 0.001f);
    samples.resize(6000, 0.9f);
    const auto input = samples;
    float* channels[2] = { samples.data(), nullptr };
    // Twelve blocks of 500 cover the loud, quiet and loud stretches of 2000 samples each.
    for (int start = 0; start < 6000; start += 500)
    {
        channels[0] = samples.data() + start;
        gate.process(channels, 500);
    }
    const float rangeGain = std::pow(10.0f, -12.0f * 0.05f);
    // No output sample rises above its input times the range gain (with 1e-7 of slack for float
    // rounding), so neither loud stretch ever opened the gate.
    for (size_t i = 0; i < samples.size(); ++i)
        ASSERT_LE(samples[i], input[i] * rangeGain + 1e-7f) << "sample " << i;
}

struct LookaheadCase
{
    const char* name;
    float ms;
    double sampleRate;
    int expectedSamples; // ms x 0.001 x rate + 0.5, truncated
};

class HushmarkLookahead : public testing::TestWithParam<LookaheadCase>
{
};

TEST_P(HushmarkLookahead, DelaysBothChannelsAndReportsItAsLatency)
{
    const auto& c = GetParam();
    HushmarkProcessor gate;
    ASSERT_TRUE(gate.prepare(2, 2, c.sampleRate, 512));
    gate.setParameter(PropertyKind::Parameter, HushmarkProcessor::Threshold, -100.0f); // always open
    gate.setParameter(PropertyKind::Parameter, HushmarkProcessor::Attack, 0.0f);       // opens in a few samples
    gate.setParameter(PropertyKind::Parameter, HushmarkProcessor::Lookahead, c.ms);
    gate.reset();
    ProcessingInfoStruct info;
    // The reported latency equals the look-ahead in samples, and the gate reports no tempo sync.
    gate.getProcessingInfo(&info);
    EXPECT_EQ(info.latencySamples, c.expectedSamples);
    EXPECT_FALSE(info.tempoSynced);

    // Open the gate on steady input, then mark one sample on each channel.
    const size_t length = 2000 + static_cast<size_t>(c.expectedSamples);
    std::vector<float> left(length, 0.01f), right(length, 0.01f);
    left[1500] = 0.7f;
    // The marks sit at different positions on the two channels, so each channel's delay is checked
    // separately.
    right[1700] = -0.6f;
    float* channels[2] = { left.data(), right.data() };
    for (size_t start = 0; start < length; start += 300)
    {
        channels[0] = left.data() + start;
        channels[1] = right.data() + start;
        // Blocks of 300 samples, with a shorter final block whenever the length is not a multiple
        // of 300.
        gate.process(channels, static_cast<int>(std::min<size_t>(300, length - start)));
    }
    // The mark comes out exactly the latency later and at full value, because the gate is open.
    EXPECT_FLOAT_EQ(left[1500 + static_cast<size_t>(c.expectedSamples)], 0.7f);
    EXPECT_FLOAT_EQ(right[1700 + static_cast<size_t>(c.expectedSamples)], -0.6f);
    // The first latency-length stretch of output is zero: it is read from rings that start
    // cleared.
    for (size_t i = 0; i < static_cast<size_t>(c.expectedSamples); ++i)
        ASSERT_EQ(left[i], 0.0f) << "the delay starts from cleared rings";
}

// RoundsToNearest: 0.51 ms × 44.1 = 22.491, plus 0.5 is 22.991, truncated to 22. MaximumAt192k: 20
// × 192 = 3840.
INSTANTIATE_TEST_SUITE_P(Lengths, HushmarkLookahead,
                         testing::Values(LookaheadCase { "TwoMsAt48k", 2.0f, 48000.0, 96 },
                                         LookaheadCase { "MaximumAt44k1", 20.0f, 44100.0, 882 },
                                         LookaheadCase { "MaximumAt192k", 20.0f, 192000.0, 3840 },
                                         LookaheadCase { "RoundsToNearest", 0.51f, 44100.0, 22 }),
                         [](const testing::TestParamInfo<LookaheadCase>& info) { return info.param.name; });

TEST_F(Hushmark, RepeatedLookaheadKeepsTheRingsANewOneClearsThem)
{
    set(HushmarkProcessor::Threshold, -100.0f);
    set(HushmarkProcessor::Lookahead, 2.0f); // 96 samples
    gate.reset();
    std::vector<float> left(3000, 0.5f), right(3000, 0.5f);
    // 3000 samples of 0.5 with the gate open fill the 96-sample rings with 0.5.
    run(left, right);

    set(HushmarkProcessor::Lookahead, 2.0f);
    // Zeros go in; the first sample out is read from the rings filled earlier.
    std::vector<float> next(96, 0.0f), nextRight(96, 0.0f);
    run(next, nextRight);
    EXPECT_FLOAT_EQ(next.front(), 0.5f) << "the delayed audio survives an unchanged setting";

    set(HushmarkProcessor::Lookahead, 3.0f);
    // 3 ms is 144 samples. A delay of 144 from freshly cleared rings means all 144 output samples
    // come from the clearing.
    std::vector<float> after(144, 0.5f), afterRight(144, 0.5f);
    run(after, afterRight);
    for (float v : after)
        ASSERT_EQ(v, 0.0f) << "a new length starts from cleared rings";
}

TEST_F(Hushmark, LoudLeftChannelOpensBothChannels)
{
    std::vector<float> left(10000, quiet), right(10000, quiet);
    // Only the left channel turns loud, from sample 6000 on.
    for (size_t i = 6000; i < 10000; ++i)
        left[i] = loud;
    auto rightIn = right;
    run(left, right);
    // Until then both channels sit at the range gain.
    EXPECT_FLOAT_EQ(right[5999] / rightIn[5999], rangeGain);
    // Exact equality shows that the linked gain reached exactly 1 on the quiet right channel.
    EXPECT_EQ(right[9999], rightIn[9999]) << "the right channel shares the left's gain of 1";
    EXPECT_EQ(left[9999], loud);
}

TEST_F(Hushmark, MonoUsesOneChannel)
{
    HushmarkProcessor mono;
    ASSERT_TRUE(mono.prepare(1, 1, rate, 256));
    mono.setParameter(PropertyKind::Parameter, HushmarkProcessor::Threshold, -20.0f);
    mono.reset();
    std::vector<float> samples(8000, quiet);
    float* channels[2] = { samples.data(), nullptr };
    for (int start = 0; start < 8000; start += 250)
    {
        channels[0] = samples.data() + start;
        // Mono processing is driven in blocks of 250, below the 256 given to prepare.
        mono.process(channels, 250);
    }
    // With the -20 dB threshold and the default settings, 8000 quiet samples leave the output at
    // the quiet level times the range gain.
    EXPECT_FLOAT_EQ(samples.back(), quiet * rangeGain);
}

TEST_F(Hushmark, FailedPrepareKeepsTheFormerChannelCount)
{
    EXPECT_FALSE(gate.prepare(3, 3, rate, 512));
    EXPECT_FALSE(gate.prepare(1, 2, rate, 512));
    std::vector<float> left(20000, quiet), right(20000, quiet);
    // The right channel is still gated, so the earlier two-channel preparation survives both
    // refusals.
    run(left, right);
    EXPECT_FLOAT_EQ(right.back(), quiet * rangeGain) << "still processes two channels";
}

TEST_F(Hushmark, ProcessAllocatesNothing)
{
    std::vector<float> left(512, loud), right(512, quiet);
    float* channels[2] = { left.data(), right.data() };
    // Two counters: one for operator new and one for C heap calls.
    velmora_test::ScopedAllocationCounter counter;
    velmora_test::ScopedHeapCallCounter heapCalls;
    // Each block follows new look-ahead, attack and release settings, including 0 and the 20 ms
    // maximum, so resizing the rings between blocks must not allocate.
    for (float ms : { 0.0f, 5.0f, 20.0f, 11.0f })
    {
        set(HushmarkProcessor::Lookahead, ms);
        set(HushmarkProcessor::Attack, ms);
        set(HushmarkProcessor::Release, 10.0f * ms);
        gate.process(channels, 512);
    }
    EXPECT_EQ(counter.count(), 0u);
    EXPECT_EQ(heapCalls.count(), 0u) << "the look-ahead rings are grown to 20 ms when prepared";
}

TEST(HushmarkRegistry, IsCreatedByItsKeyWithItsParameters)
{
    // The processor is created from its registry key and reached through an opaque handle.
    void* handle = createProcessor("hushmark");
    ASSERT_NE(handle, nullptr);
    ProcessorBase* processor = processorFromHandle(handle);
    ASSERT_NE(processor, nullptr);
    // Eight parameters, checked by name in index order.
    EXPECT_EQ(processor->getNumParameters(), 8);
    const char* names[] = { "GainReduction", "Threshold", "Hysteresis", "Range",
                            "Attack",        "Hold",      "Release",    "Lookahead" };
    for (int i = 0; i < 8; ++i)
    {
        ParameterInfo info;
        processor->getParameterInfo(i, &info);
        EXPECT_STREQ(info.name, names[i]);
    }
    ParameterInfo gainReduction;
    processor->getParameterInfo(0, &gainReduction);
    EXPECT_EQ(gainReduction.flags, 132);
    // Index 1 is Threshold; its default of -50 dB differs from the fixture's -20 dB setting.
    EXPECT_EQ(processor->getParameter(PropertyKind::Parameter, 1), -50.0f);
    // The handle is released through the registry that created it.
    deleteProcessor(handle);
}

TEST(HushmarkRegistry, NullProcessingInfoIsReported)
{
    HushmarkProcessor gate;
    CaptureStderr();
    gate.getProcessingInfo(nullptr);
    const std::string report = GetCapturedStderr();
    // The report names the failed condition, and the call returns without touching the null
    // pointer.
    EXPECT_NE(report.find("processingInfoStruct != nullptr"), std::string::npos);
}

} // namespace
