/*
 * Tests two linear ramps. RampedValue moves towards its target by one step per call to next().
 * RampedGain multiplies channel buffers by a gain that ramps over a length given to its
 * constructor. Each test sets a target, advances through next() or apply() calls, and compares the
 * values with the expected linear steps, including where a ramp starts and how it settles.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "Source/Utils/DSP/RampedGain.h"
#include "Source/Utils/DSP/RampedValue.h"

using orvane::audio::RampedGain;
using orvane::audio::RampedValue;

namespace
{

TEST(RampedValue, ReachesTheTargetAfterItsLengthAndStaysExactly)
{
    // With no setLength call, the ramp takes 32 steps.
    RampedValue value;
    value.setTarget(1.0f);
    std::vector<float> seen;
    for (int i = 0; i < 40; ++i)
        seen.push_back(value.next());
    // The first step is 1/32. Sample 15 is 16/32 = 0.5, and sample 31 reaches 1 up to rounding.
    EXPECT_FLOAT_EQ(seen[0], 1.0f / 32.0f);
    EXPECT_NEAR(seen[15], 0.5f, 1e-6f);
    EXPECT_NEAR(seen[31], 1.0f, 1e-5f);
    // Once the ramp is done, the value is exactly the target, not merely close to it.
    for (int i = 32; i < 40; ++i)
        EXPECT_EQ(seen[static_cast<size_t>(i)], 1.0f);
}

TEST(RampedValue, NewTargetMidRampGlidesOnFromWhereItIs)
{
    RampedValue value;
    value.setLength(10.0f);
    value.setTarget(10.0f);
    for (int i = 0; i < 5; ++i)
        value.next();
    EXPECT_NEAR(value.getCurrent(), 5.0f, 1e-5f);
    // The new ramp starts from the current 5 and again takes 10 steps, each of -0.5. The first
    // step gives 4.5 and the tenth gives 0.
    value.setTarget(0.0f);
    EXPECT_NEAR(value.next(), 4.5f, 1e-5f);
    for (int i = 0; i < 9; ++i)
        value.next();
    EXPECT_NEAR(value.getCurrent(), 0.0f, 1e-5f);
    EXPECT_EQ(value.next(), 0.0f);
}

TEST(RampedValue, SameOrNaNTargetStartsNoRamp)
{
    RampedValue value;
    value.setTarget(2.0f);
    // reset jumps the current value straight to the target.
    value.reset();
    EXPECT_EQ(value.getCurrent(), 2.0f);
    value.setTarget(2.0f);
    // Neither a repeat of the current target nor NaN starts a ramp, so next() keeps returning 2.
    value.setTarget(std::numeric_limits<float>::quiet_NaN());
    EXPECT_FALSE(value.isRamping());
    EXPECT_EQ(value.next(), 2.0f);
}

TEST(RampedGain, RampsFromOneToZeroOverFourSamples)
{
    // A length of 4 from gain 1 gives steps of 0.25. Each sample is multiplied by the gain before
    // the gain steps, so the output is 1, 0.75, 0.5, 0.25 and then 0.
    RampedGain gain(4.0);
    gain.setTarget(0.0f);
    std::vector<float> ones(8, 1.0f);
    float* channel[1] = { ones.data() };
    gain.apply(channel, channel, 1, 8);
    const std::vector<float> expected { 1.0f, 0.75f, 0.5f, 0.25f, 0.0f, 0.0f, 0.0f, 0.0f };
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_NEAR(ones[i], expected[i], 1e-6f) << "sample " << i;
    // The settled gain of 0 carries over into the next apply call.
    std::vector<float> more(3, 1.0f);
    channel[0] = more.data();
    gain.apply(channel, channel, 1, 3);
    EXPECT_EQ(more, std::vector<float>(3, 0.0f));
}

TEST(RampedGain, SplitBlocksGiveTheSameRampOnEveryChannel)
{
    // Blocks of 37 samples on one channel must reproduce a single 300-sample call on two channels.
    // Both channels of that call get the same gain sequence, and after 100 samples the gain sits
    // at 0.25.
    RampedGain whole(100.0), split(100.0);
    whole.setTarget(0.25f);
    split.setTarget(0.25f);
    std::vector<float> a(300), b(300);
    for (size_t i = 0; i < 300; ++i)
        a[i] = b[i] = std::sin(0.01f * static_cast<float>(i));
    std::vector<float> wholeOut(300), wholeOut2(300), splitOut(300);
    const float* in[2] = { a.data(), b.data() };
    float* out[2] = { wholeOut.data(), wholeOut2.data() };
    whole.apply(in, out, 2, 300);
    for (int start = 0; start < 300; start += 37)
    {
        const int n = std::min(37, 300 - start);
        const float* in1[1] = { a.data() + start };
        float* out1[1] = { splitOut.data() + start };
        split.apply(in1, out1, 1, n);
    }
    EXPECT_EQ(wholeOut, wholeOut2);
    for (size_t i = 0; i < 300; ++i)
        ASSERT_NEAR(splitOut[i], wholeOut[i], 1e-6f) << "sample " << i;
    EXPECT_FLOAT_EQ(wholeOut[299], a[299] * 0.25f);
}

TEST(RampedGain, NextStepsTowardsTheTarget)
{
    // A length of 2 from 1 to 3 moves by 1 per call to next().
    RampedGain ramp(2.0);
    ramp.setTarget(3.0f);
    ramp.next();
    EXPECT_FLOAT_EQ(ramp.getCurrent(), 2.0f);
    ramp.next();
    EXPECT_FLOAT_EQ(ramp.getCurrent(), 3.0f);
    ramp.setTarget(0.0f);
    // reset jumps to the new target of 0 and ends the ramp.
    ramp.reset();
    EXPECT_EQ(ramp.getCurrent(), 0.0f);
    EXPECT_FALSE(ramp.isRamping());
}

} // namespace
