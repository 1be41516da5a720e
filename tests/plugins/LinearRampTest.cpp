#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "framework/handover/LinearRamp.h"

// The ramp carries the wet/bypass gain and the gains of chains fading out: it must hold exactly as long as the
// new chain needs to fill its latency, arrive exactly on its sample whatever blocks the host sends, and move one
// way only, so that the gains heard never pass one or zero.

namespace
{

using Velmora::LinearRamp;

/** Renders total samples in blocks that repeat the pattern. */
std::vector<float> render(LinearRamp& ramp, int total, const std::vector<int>& blocks)
{
    std::vector<float> out(static_cast<size_t>(total));
    int done = 0;
    for (size_t b = 0; done < total; ++b)
    {
        const int n = std::min(blocks[b % blocks.size()], total - done);
        ramp.fill(out.data() + done, n);
        done += n;
    }
    return out;
}

/** Index of the first value that steps against the direction from `from` to `to`, or passes `to`; -1 if none. */
int firstStepAgainstOrPast(const std::vector<float>& values, float from, float to)
{
    const float sign = to >= from ? 1.0f : -1.0f;
    float previous = from;
    for (size_t i = 0; i < values.size(); ++i)
    {
        if (sign * (values[i] - previous) < 0.0f || sign * (values[i] - to) > 0.0f)
            return static_cast<int>(i);
        previous = values[i];
    }
    return -1;
}

struct RampCase
{
    const char* name;
    float initial;
    float target;
    int hold;
    int ramp;
};

// The ramps the plug-ins make: the host's bypass switched at rest (0 <-> 1 in 10 ms at 44.1 to 192 kHz), a chain
// fading out after the new one's latency (from a share left by other fades), and a few shapes at the limits.
const RampCase rampCases[] = {
    { "BypassOff44k", 0.0f, 1.0f, 0, 441 },
    { "BypassOn48k", 1.0f, 0.0f, 0, 480 },
    { "BypassOff96k", 0.0f, 1.0f, 0, 960 },
    { "BypassOn192k", 1.0f, 0.0f, 0, 1920 },
    { "BypassOff192k", 0.0f, 1.0f, 0, 1920 },
    { "FadeAfterLatency64", 1.0f, 0.0f, 64, 480 },
    { "FadeOfAShareAfterLatency2048", 0.37f, 0.0f, 2048, 1920 },
    { "OneStepAfterAHold", 0.8f, 0.2f, 5, 1 },
    { "OneStep", 0.0f, 1.0f, 0, 1 },
    { "ShortUpward", 0.25f, 0.75f, 100, 37 },
    { "ToTheSameValue", 0.5f, 0.5f, 10, 20 },
};

struct Split
{
    const char* name;
    /** The block lengths for a ramp, repeated. */
    std::vector<int> (*blocks)(const RampCase&);
};

const Split splits[] = {
    { "Samples", [](const RampCase&) { return std::vector<int> { 1 }; } },
    { "Blocks7", [](const RampCase&) { return std::vector<int> { 7 }; } },
    { "Blocks64", [](const RampCase&) { return std::vector<int> { 64 }; } },
    // One block ends one sample before the ramp starts, the next one runs two samples into it.
    { "AcrossTheHoldsEnd",
      [](const RampCase& c) {
          return std::vector<int> { std::max(1, c.hold - 1), 2, 4096 };
      } },
    // One block ends exactly where the hold ends, the next one exactly where the ramp does.
    { "OnTheHoldsEnd",
      [](const RampCase& c) {
          return std::vector<int> { std::max(1, c.hold), c.ramp, 4096 };
      } },
    { "OneBlock", [](const RampCase&) { return std::vector<int> { 8192 }; } },
};

void PrintTo(const RampCase& c, std::ostream* os)
{
    *os << c.name;
}

void PrintTo(const Split& split, std::ostream* os)
{
    *os << split.name;
}

class LinearRampShape : public testing::TestWithParam<std::tuple<RampCase, Split>>
{
};

} // namespace

// Holds exactly holdSamples at the value it had, reaches the target on sample hold + ramp exactly and stays there,
// moving one way in between along the straight line; the block split changes nothing, not even a bit.
TEST_P(LinearRampShape, HoldsThenReachesTheTargetOnItsSampleWhateverTheBlocks)
{
    const auto& [c, split] = GetParam();
    const int total = c.hold + c.ramp + 100;

    LinearRamp reference(c.initial);
    reference.rampTo(c.target, c.hold, c.ramp);
    const auto expected = render(reference, total, { 1 });

    LinearRamp ramp(c.initial);
    ramp.rampTo(c.target, c.hold, c.ramp);
    const auto out = render(ramp, total, split.blocks(c));

    for (int i = 0; i < total; ++i)
        ASSERT_EQ(out[static_cast<size_t>(i)], expected[static_cast<size_t>(i)]) << "sample " << i;
    for (int i = 0; i < c.hold; ++i)
        ASSERT_EQ(out[static_cast<size_t>(i)], c.initial) << "sample " << i << " of the hold";
    if (c.initial != c.target)
    {
        EXPECT_NE(out[static_cast<size_t>(c.hold)], c.initial) << "the ramp starts right after the hold";
    }
    for (int i = c.hold + c.ramp - 1; i < total; ++i)
        ASSERT_EQ(out[static_cast<size_t>(i)], c.target) << "sample " << i << " after the ramp";
    if (c.ramp > 1 && c.initial != c.target)
    {
        EXPECT_NE(out[static_cast<size_t>(c.hold + c.ramp - 2)], c.target) << "the target is reached no earlier";
    }
    EXPECT_EQ(firstStepAgainstOrPast(out, c.initial, c.target), -1);

    // On the line from the held value to the target: sample hold + k - 1 is k / ramp of the way.
    const float range = std::fabs(c.target - c.initial);
    for (int k = 1; k <= c.ramp; ++k)
    {
        const float line = c.initial + (c.target - c.initial) * static_cast<float>(k) / static_cast<float>(c.ramp);
        ASSERT_NEAR(out[static_cast<size_t>(c.hold + k - 1)], line, 1.0e-4f * std::max(range, 1.0f))
            << "ramp sample " << k;
    }
    EXPECT_EQ(ramp.getCurrent(), c.target);
    EXPECT_EQ(ramp.getTarget(), c.target);
    EXPECT_TRUE(ramp.isSteady());
}

INSTANTIATE_TEST_SUITE_P(LinearRamp, LinearRampShape,
                         testing::Combine(testing::ValuesIn(rampCases), testing::ValuesIn(splits)),
                         [](const testing::TestParamInfo<LinearRampShape::ParamType>& info)
                         { return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name; });

// Steady only once the target is reached, not while it holds or ramps; getCurrent is the last value written.
TEST(LinearRamp, IsSteadyExactlyFromTheSampleItArrives)
{
    for (const auto& c : rampCases)
    {
        LinearRamp ramp(c.initial);
        ramp.rampTo(c.target, c.hold, c.ramp);
        for (int i = 0; i < c.hold + c.ramp + 3; ++i)
        {
            const bool arrived = i >= c.hold + c.ramp;
            ASSERT_EQ(ramp.isSteady(), arrived) << c.name << ", after " << i << " samples";
            float value = 0.0f;
            ramp.fill(&value, 1);
            ASSERT_EQ(ramp.getCurrent(), value) << c.name << ", sample " << i;
        }
    }
}

// A ramp of no length, or less, is a jump: the target is the value from the first sample on, and the ramp is
// steady at once. A hold of less than nothing holds nothing.
TEST(LinearRamp, NoRampJumpsAndANegativeHoldHoldsNothing)
{
    struct Jump
    {
        int hold;
        int ramp;
    };
    for (const Jump j : { Jump { 0, 0 }, Jump { 0, -1 }, Jump { 0, -480 }, Jump { -3, 0 } })
    {
        LinearRamp ramp(0.2f);
        ramp.rampTo(0.9f, j.hold, j.ramp);
        EXPECT_TRUE(ramp.isSteady()) << "hold " << j.hold << ", ramp " << j.ramp;
        EXPECT_EQ(ramp.getCurrent(), 0.9f);
        for (float v : render(ramp, 16, { 5 }))
            ASSERT_EQ(v, 0.9f) << "hold " << j.hold << ", ramp " << j.ramp;
    }

    LinearRamp negativeHold(1.0f);
    negativeHold.rampTo(0.0f, -10, 4);
    const auto out = render(negativeHold, 6, { 1 });
    EXPECT_EQ(out, (std::vector<float> { 0.75f, 0.5f, 0.25f, 0.0f, 0.0f, 0.0f }));
}

// setNow jumps, whether the ramp holds, ramps or rests, and leaves nothing of the ramp it cut short.
TEST(LinearRamp, SetNowJumpsAndEndsAnyRamp)
{
    for (const int before : { 0, 50, 150 })
    {
        LinearRamp ramp(1.0f);
        ramp.rampTo(0.0f, 100, 100);
        render(ramp, before, { 64 });
        ramp.setNow(0.3f);
        EXPECT_TRUE(ramp.isSteady()) << before;
        EXPECT_EQ(ramp.getCurrent(), 0.3f);
        EXPECT_EQ(ramp.getTarget(), 0.3f);
        for (float v : render(ramp, 300, { 64 }))
            ASSERT_EQ(v, 0.3f) << "after " << before << " samples of the ramp";
    }

    const LinearRamp fresh(0.7f);
    EXPECT_TRUE(fresh.isSteady());
    EXPECT_EQ(fresh.getCurrent(), 0.7f);
    EXPECT_EQ(fresh.getTarget(), 0.7f);
}

//==============================================================================
// A new target while the ramp moves (the host switches its bypass back before the fade has ended, another chain
// change comes): the new ramp starts from where the old one is, no jump, and arrives on its own sample.

namespace
{

struct Retarget
{
    const char* name;
    float initial;
    float firstTarget;
    int firstHold;
    int firstRamp;
    int after; ///< samples of the first ramp before the new target
    float secondTarget;
    int secondHold;
    int secondRamp;
};

const Retarget retargets[] = {
    { "BackAfterOneSample48k", 1.0f, 0.0f, 0, 480, 1, 1.0f, 0, 480 },
    { "BackAfterTwoSamples48k", 1.0f, 0.0f, 0, 480, 2, 1.0f, 0, 480 },
    { "BackHalfway48k", 1.0f, 0.0f, 0, 480, 240, 1.0f, 0, 480 },
    { "BackOneSampleBeforeTheEnd48k", 0.0f, 1.0f, 0, 480, 479, 0.0f, 0, 480 },
    { "BackAfterABlockOf32At192k", 1.0f, 0.0f, 0, 1920, 32, 1.0f, 0, 1920 },
    { "BackAfterABlockOf8At88k", 1.0f, 0.0f, 0, 882, 8, 1.0f, 0, 882 },
    { "FurtherDownWithAHold", 1.0f, 0.5f, 0, 480, 100, 0.0f, 64, 480 },
    { "NewTargetDuringTheHold", 1.0f, 0.0f, 64, 480, 20, 0.5f, 10, 100 },
    { "AnotherFadeAfterAHold", 0.6f, 0.0f, 64, 480, 200, 0.0f, 128, 480 },
};

void PrintTo(const Retarget& r, std::ostream* os)
{
    *os << r.name;
}

class LinearRampRetarget : public testing::TestWithParam<Retarget>
{
protected:
    /** The values from the new target on, and the value written just before it. */
    std::vector<float> afterRetarget(float& before)
    {
        const auto& r = GetParam();
        LinearRamp ramp(r.initial);
        ramp.rampTo(r.firstTarget, r.firstHold, r.firstRamp);
        const auto first = render(ramp, r.after, { 1 });
        before = first.back();
        EXPECT_EQ(ramp.getCurrent(), before);
        ramp.rampTo(r.secondTarget, r.secondHold, r.secondRamp);
        return render(ramp, r.secondHold + r.secondRamp + 50, { 64 });
    }
};

} // namespace

TEST_P(LinearRampRetarget, StartsFromWhereItIsAndArrivesOnItsSample)
{
    const auto& r = GetParam();
    float before = 0.0f;
    const auto out = afterRetarget(before);

    for (int i = 0; i < r.secondHold; ++i)
        ASSERT_EQ(out[static_cast<size_t>(i)], before) << "hold sample " << i;
    // The first step of the new ramp is one step of it from where the old one was.
    const float step = (r.secondTarget - before) / static_cast<float>(r.secondRamp);
    EXPECT_NEAR(out[static_cast<size_t>(r.secondHold)], before + step, 1.0e-6f);
    for (size_t i = static_cast<size_t>(r.secondHold + r.secondRamp - 1); i < out.size(); ++i)
        ASSERT_EQ(out[i], r.secondTarget) << "sample " << i;
    for (int k = 1; k <= r.secondRamp; ++k)
    {
        const float line = before + (r.secondTarget - before) * static_cast<float>(k) / r.secondRamp;
        ASSERT_NEAR(out[static_cast<size_t>(r.secondHold + k - 1)], line, 1.0e-4f) << "ramp sample " << k;
    }
}

// Stepping by a single-precision step sample after sample, a ramp on its way up drifts ahead of the line: it must
// never pass its target (the wet gain above one) and then step back to it. Falling ramps to zero are checked too.
TEST_P(LinearRampRetarget, NeverPassesItsNewTargetNorStepsBack)
{
    const auto& r = GetParam();
    float before = 0.0f;
    const auto out = afterRetarget(before);
    const int bad = firstStepAgainstOrPast(out, before, r.secondTarget);
    float largestExcess = 0.0f;
    const float sign = r.secondTarget >= before ? 1.0f : -1.0f;
    for (float v : out)
        largestExcess = std::max(largestExcess, sign * (v - r.secondTarget));
    EXPECT_EQ(bad, -1) << "from sample " << bad << " on, up to " << largestExcess << " past the target "
                       << r.secondTarget;
}

INSTANTIATE_TEST_SUITE_P(LinearRamp, LinearRampRetarget, testing::ValuesIn(retargets),
                         [](const testing::TestParamInfo<Retarget>& info) { return std::string(info.param.name); });
