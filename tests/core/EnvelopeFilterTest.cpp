/*
 * Tests for EnvelopeFilter, which follows the magnitude of the mean of its linked input channels
 * with separate attack and release times and writes one envelope channel. makeFilter and run set
 * up a filter and push one or two channels through processBlock in a single call. The tests cover
 * a step reaching 99 % in the given time at several rates, how channels mix, in-place output,
 * clamping, and infinite or NaN input. They also check that broken settings are reported on stderr
 * while the envelope stays finite and within the input levels.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "Source/Utils/DSP/EnvelopeFilter.h"

using orvane::audio::EnvelopeFilter;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace
{

// Builds a linked filter whose attack and release each cover 99 % of a step in their time (ratio
// 0.99), as the timing cases check.
EnvelopeFilter makeFilter(float sampleRate, int numChannels, float attackMs, float releaseMs)
{
    EnvelopeFilter filter;
    filter.numChannels = numChannels;
    filter.linked = true;
    filter.sampleRate = sampleRate;
    filter.setAttackMs(attackMs, 0.99f);
    filter.setReleaseMs(releaseMs, 0.99f);
    return filter;
}

// An empty right passes nullptr as the second input, so a one-channel filter reads only left. The
// single output buffer is as long as left.
std::vector<float> run(EnvelopeFilter& filter, std::vector<float> left, std::vector<float> right = {})
{
    std::vector<float> out(left.size());
    const float* ins[2] = { left.data(), right.empty() ? nullptr : right.data() };
    float* outs[1] = { out.data() };
    filter.processBlock(ins, outs, static_cast<unsigned>(left.size()));
    return out;
}

// With zero attack the first sample jumps straight to 0.5. At 0.2 the 1000 ms release only just
// starts falling, so the output stays just under 0.5. At -0.8 it jumps to the magnitude 0.8.
TEST(EnvelopeFilter, ZeroAttackJumpsToEveryRise)
{
    auto filter = makeFilter(48000.0f, 1, 0.0f, 1000.0f);
    const auto out = run(filter, { 0.5f, 0.2f, -0.8f, 0.1f });
    EXPECT_FLOAT_EQ(out[0], 0.5f);
    EXPECT_LT(out[1], 0.5f);
    EXPECT_GT(out[1], 0.49f);
    EXPECT_FLOAT_EQ(out[2], 0.8f) << "the follower takes magnitudes";
    EXPECT_GT(out[3], 0.79f);
}

// One step and the filter times it is timed with; name becomes the test's name.
struct TimingCase
{
    const char* name;
    float sampleRate;
    float attackMs;
    float releaseMs;
    bool rising; // a step from 0 to 1 (attack) or from 1 to 0 (release)
};

class EnvelopeTiming : public testing::TestWithParam<TimingCase>
{
};

// After the given time a step has covered 99 % of its way: the remaining distance is 0.01 of the step.
TEST_P(EnvelopeTiming, CoversNinetyNinePercentOfAStepInTheGivenTime)
{
    const auto& c = GetParam();
    auto filter = makeFilter(c.sampleRate, 1, c.attackMs, c.releaseMs);
    // Starts the envelope at the step's origin, so out.back() measures how far the step has gone.
    filter.state = c.rising ? 0.0f : 1.0f;
    const float ms = c.rising ? c.attackMs : c.releaseMs;
    // For example, 10 ms at 48 kHz gives 480 samples, and 50 ms at 44.1 kHz gives 2205.
    const auto samples = static_cast<size_t>(std::lround(ms * 0.001f * c.sampleRate));
    const auto out = run(filter, std::vector<float>(samples, c.rising ? 1.0f : 0.0f));
    const float remaining = c.rising ? 1.0f - out.back() : out.back();
    EXPECT_NEAR(remaining, 0.01f, 0.0005f);
    // Halfway through the time the remaining distance is 0.01^0.5 = 0.1.
    const float halfway = c.rising ? 1.0f - out[samples / 2 - 1] : out[samples / 2 - 1];
    EXPECT_NEAR(halfway, 0.1f, 0.002f);
}

INSTANTIATE_TEST_SUITE_P(Times, EnvelopeTiming,
                         testing::Values(TimingCase { "Release1000msAt48k", 48000.0f, 0.0f, 1000.0f, false },
                                         TimingCase { "Release50msAt44k1", 44100.0f, 0.0f, 50.0f, false },
                                         TimingCase { "Attack10msAt48k", 48000.0f, 10.0f, 100.0f, true },
                                         TimingCase { "Attack2msAt96k", 96000.0f, 2.0f, 100.0f, true }),
                         [](const testing::TestParamInfo<TimingCase>& info) { return info.param.name; });

TEST(EnvelopeFilter, OppositeChannelsMixToSilence)
{
    // 1 and -1 average to 0, so with zero attack every output sample is 0.
    auto filter = makeFilter(48000.0f, 2, 0.0f, 10.0f);
    const auto out = run(filter, std::vector<float>(64, 1.0f), std::vector<float>(64, -1.0f));
    for (float v : out)
        EXPECT_EQ(v, 0.0f);
}

TEST(EnvelopeFilter, DetectsTheMeanOfTheChannels)
{
    // Zero times follow the input at once: |(0.6 + 0.2) / 2| = 0.4 and |(-0.6 + 0.0) / 2| = 0.3.
    auto filter = makeFilter(48000.0f, 2, 0.0f, 0.0f);
    const auto out = run(filter, { 0.6f, -0.6f }, { 0.2f, 0.0f });
    EXPECT_FLOAT_EQ(out[0], 0.4f);
    EXPECT_FLOAT_EQ(out[1], 0.3f);
}

TEST(EnvelopeFilter, WritesInPlaceOverTheFirstInput)
{
    auto filter = makeFilter(48000.0f, 2, 0.0f, 0.0f);
    std::vector<float> left { 0.6f, -1.0f }, right { 0.2f, 0.0f };
    const float* ins[2] = { left.data(), right.data() };
    // The output aliases left. The expected 0.5 = |(-1 + 0) / 2| shows each sample is read before
    // it is overwritten.
    float* outs[1] = { left.data() };
    filter.processBlock(ins, outs, 2);
    EXPECT_FLOAT_EQ(left[0], 0.4f);
    EXPECT_FLOAT_EQ(left[1], 0.5f);
}

TEST(EnvelopeFilter, ClampsTheDetectedLevel)
{
    auto filter = makeFilter(48000.0f, 1, 0.0f, 0.0f);
    // Levels below 0.1 become 0.1 and levels above 2 become 2. So 0.001 gives 0.1, 5 gives 2, -3
    // (magnitude 3) gives 2, and 0 gives 0.1.
    filter.setClamping(0.1f, 2.0f);
    const auto out = run(filter, { 0.001f, 5.0f, 1.5f, -3.0f, 0.0f });
    EXPECT_EQ(out, (std::vector<float> { 0.1f, 2.0f, 1.5f, 2.0f, 0.1f }));
}

TEST(EnvelopeFilter, InfiniteInputLeavesAFiniteStateThatReleases)
{
    auto filter = makeFilter(48000.0f, 2, 0.0f, 1.0f); // 48 samples to cover 99 %
    std::vector<float> left(20000, 0.5f), right(20000, 0.5f);
    // With zero attack, the infinity at sample 100 would enter the envelope at once. The 19,899
    // samples after it are far more than the 48-sample release needs to settle back to 0.5.
    left[100] = std::numeric_limits<float>::infinity();
    right[100] = std::numeric_limits<float>::infinity();
    const auto out = run(filter, left, right);
    for (float v : out)
        ASSERT_TRUE(std::isfinite(v));
    EXPECT_NEAR(out.back(), 0.5f, 1e-6f) << "the release brings the envelope back to the input level";
}

TEST(EnvelopeFilter, NaNInputCountsAsTheLowClamp)
{
    auto filter = makeFilter(48000.0f, 1, 0.0f, 0.0f);
    filter.setClamping(0.05f, 1.0f);
    // The NaN gives the low clamp 0.05, and zero attack lets the next sample, 0.3, take over at
    // once.
    const auto out = run(filter, { 0.5f, std::numeric_limits<float>::quiet_NaN(), 0.3f });
    EXPECT_EQ(out, (std::vector<float> { 0.5f, 0.05f, 0.3f }));
}

TEST(EnvelopeFilter, BrokenSettingsAreReported)
{
    // A default filter has no channels set, so processing reports "numChannels > 0" and leaves out
    // untouched. The second call, with no inputs, reports "ins && outs".
    EnvelopeFilter filter;
    CaptureStderr();
    filter.setAttackMs(-1.0f, 0.99f);
    filter.setReleaseMs(-2.0f, 0.99f);
    filter.setClamping(1.0f, 0.5f);
    const std::string settings = GetCapturedStderr();
    EXPECT_NE(settings.find("ms >= 0.f"), std::string::npos);
    EXPECT_NE(settings.find("(low >= 0.f) && (high >= low)"), std::string::npos);

    float in[1] = { 1.0f }, out[1] = { -3.0f };
    const float* ins[1] = { in };
    float* outs[1] = { out };
    CaptureStderr();
    filter.processBlock(ins, outs, 1);
    filter.processBlock(nullptr, outs, 1);
    const std::string processing = GetCapturedStderr();
    EXPECT_NE(processing.find("numChannels > 0"), std::string::npos);
    EXPECT_NE(processing.find("ins && outs"), std::string::npos);
    EXPECT_EQ(out[0], -3.0f) << "nothing is written without channels";
}

} // namespace

namespace
{

// Times and ratios handed to setAttackMs and setReleaseMs, outside what those calls accept.
struct BrokenSetting
{
    const char* name;
    float attackMs, attackRatio, releaseMs, releaseRatio;
};

// Lets googletest print a case by its name alone.
void PrintTo(const BrokenSetting& c, std::ostream* os)
{
    *os << c.name;
}

class EnvelopeBrokenSettings : public testing::TestWithParam<BrokenSetting>
{
};

// Settings outside the contract are reported, and processing goes on: the envelope stays finite and between
// the lowest and the highest level it has seen, through rises and falls.
TEST_P(EnvelopeBrokenSettings, KeepTheEnvelopeFiniteAndWithinTheInputLevels)
{
    const auto& c = GetParam();
    EnvelopeFilter filter;
    filter.numChannels = 1;
    filter.linked = true;
    filter.sampleRate = 48000.0f;
    CaptureStderr();
    filter.setAttackMs(c.attackMs, c.attackRatio);
    filter.setReleaseMs(c.releaseMs, c.releaseRatio);
    // The reports are captured and discarded; this test checks only the envelope.
    GetCapturedStderr();
    // Starts between the two input levels, so the bounds 0.05 and 0.8 hold from the first sample.
    filter.state = 0.25f;

    // Eight runs of 600 samples, alternating 0.8 and 0.05 and starting high, so both attack and
    // release are exercised four times.
    std::vector<float> input(4800);
    for (size_t i = 0; i < input.size(); ++i)
        input[i] = (i / 600) % 2 == 0 ? 0.8f : 0.05f; // steps up and down every 600 samples
    const auto out = run(filter, input);
    for (size_t i = 0; i < out.size(); ++i)
    {
        ASSERT_TRUE(std::isfinite(out[i])) << "sample " << i;
        ASSERT_GE(out[i], 0.05f) << "sample " << i;
        ASSERT_LE(out[i], 0.8f) << "sample " << i;
    }
}

// Cases with negative or NaN times, and with ratios of one, above one, negative or NaN. Some cases
// combine more than one of these.
INSTANTIATE_TEST_SUITE_P(
    Settings, EnvelopeBrokenSettings,
    testing::Values(BrokenSetting { "NegativeAttack", -1.0f, 0.99f, 10.0f, 0.99f },
                    BrokenSetting { "NegativeRelease", 1.0f, 0.99f, -5.0f, 0.99f },
                    BrokenSetting { "NaNTimes", std::nanf(""), 0.99f, std::nanf(""), 0.99f },
                    BrokenSetting { "RatioOne", 1.0f, 1.0f, 10.0f, 1.0f },
                    BrokenSetting { "RatioAboveOne", 1.0f, 1.5f, 10.0f, 1.5f },
                    // 1000 / (48000 x 1/96) = 2: an integer power of a negative base would be positive.
                    BrokenSetting { "RatioTwoAtAnIntegerPower", 1.0f / 96.0f, 2.0f, 1.0f / 96.0f, 2.0f },
                    BrokenSetting { "NegativeTimeAndRatioOne", -1.0f, 1.0f, -1.0f, 1.0f },
                    BrokenSetting { "NegativeRatio", 1.0f, -0.5f, 10.0f, -0.5f },
                    BrokenSetting { "NaNRatio", 1.0f, std::nanf(""), 10.0f, std::nanf("") }),
    [](const testing::TestParamInfo<BrokenSetting>& info) { return info.param.name; });

// Negative times are reported and then act like zero: the output equals the input sample for
// sample.
TEST(EnvelopeFilter, NegativeTimeFollowsAtOnceLikeZero)
{
    EnvelopeFilter filter = makeFilter(48000.0f, 1, 0.0f, 0.0f);
    CaptureStderr();
    filter.setAttackMs(-3.0f, 0.99f);
    filter.setReleaseMs(-3.0f, 0.99f);
    EXPECT_NE(GetCapturedStderr().find("ms >= 0.f"), std::string::npos);
    EXPECT_EQ(run(filter, { 0.5f, 0.1f, 0.9f }), (std::vector<float> { 0.5f, 0.1f, 0.9f }));
}

} // namespace
