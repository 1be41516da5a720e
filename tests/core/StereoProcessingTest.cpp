// The stereo width control: its worked pairs, mid and side scaling, the ramp.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "Source/Utils/DSP/StereoProcessing.h"

using orvane::audio::StereoWidthSmooth;

namespace
{

std::pair<float, float> widen(StereoWidthSmooth& width, float left, float right)
{
    float* outs[2] = { &left, &right };
    width.processBlock(outs, 1);
    return { left, right };
}

struct WidthCase
{
    const char* name;
    float width, left, right, expectedLeft, expectedRight;
};

void PrintTo(const WidthCase& c, std::ostream* os)
{
    *os << c.name;
}

class StereoWidth : public testing::TestWithParam<WidthCase>
{
};

} // namespace

// Left = L - w R, right = R - w L, both from the inputs.
TEST_P(StereoWidth, GivesTheWorkedPair)
{
    const auto& c = GetParam();
    StereoWidthSmooth width;
    width.setWidth(c.width, false);
    const auto [left, right] = widen(width, c.left, c.right);
    EXPECT_FLOAT_EQ(left, c.expectedLeft);
    EXPECT_FLOAT_EQ(right, c.expectedRight);
}

INSTANTIATE_TEST_SUITE_P(Examples, StereoWidth,
                         testing::Values(WidthCase { "HalfWiderLeftOnly", 0.5f, 1.0f, 0.0f, 1.0f, -0.5f },
                                         WidthCase { "ZeroLeavesIt", 0.0f, 0.3f, -0.7f, 0.3f, -0.7f },
                                         // Mono in (L = R): the mid is scaled by 1 - w.
                                         WidthCase { "MonoLosesMid", 0.4f, 0.5f, 0.5f, 0.3f, 0.3f },
                                         // Side only (L = -R): the side is scaled by 1 + w.
                                         WidthCase { "SideGains", 0.4f, 0.5f, -0.5f, 0.7f, -0.7f },
                                         // -1 folds to mono: both channels carry L + R.
                                         WidthCase { "MinusOneIsMono", -1.0f, 0.25f, 0.5f, 0.75f, 0.75f }),
                         [](const testing::TestParamInfo<WidthCase>& info) { return std::string(info.param.name); });

TEST(StereoWidthSmooth, GlidingWidthReachesItsTargetAtThe32ndSample)
{
    StereoWidthSmooth width;
    width.setWidth(1.0f);
    std::vector<float> left(40, 1.0f), right(40, 0.0f);
    float* outs[2] = { left.data(), right.data() };
    width.processBlock(outs, 40);
    // The right channel shows -w at each sample.
    EXPECT_NEAR(right[0], -1.0f / 32.0f, 1e-6f);
    EXPECT_NEAR(right[31], -1.0f, 1e-6f);
    for (size_t i = 32; i < right.size(); ++i)
        EXPECT_EQ(right[i], -1.0f);
    EXPECT_EQ(width.getWidth(), 1.0f);

    width.setWidth(0.0f);
    width.reset();
    EXPECT_EQ(widen(width, 1.0f, 0.0f), (std::pair<float, float> { 1.0f, 0.0f }));
}
