// The sine exciter and the variable clipper: their transfer curves at the worked examples, the clipper's knee,
// the ramps, and set-up in any order.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "AllocationCounter.h"
#include "Source/Utils/DSP/WaveShapers.h"

using orvane::audio::SinExciter;
using orvane::audio::VariableClipper;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace
{

/** Runs one channel of samples through a two-channel shaper (the right channel a copy) and answers the left. */
template <typename Shaper> std::vector<float> shape(Shaper& shaper, std::vector<float> left)
{
    std::vector<float> right = left;
    const float* ins[2] = { left.data(), right.data() };
    std::vector<float> outLeft(left.size()), outRight(left.size());
    float* outs[2] = { outLeft.data(), outRight.data() };
    shaper.processBlock(ins, outs, static_cast<unsigned>(left.size()));
    EXPECT_EQ(outLeft, outRight);
    return outLeft;
}

SinExciter exciter(float shapeValue, float asymmetry, float drive, float mix)
{
    SinExciter e;
    e.numChannels = 2;
    e.setShape(shapeValue, false);
    e.setAsymmetry(asymmetry, false);
    e.setDrive(drive, false);
    e.setMix(mix, false);
    return e;
}

struct ExciterCase
{
    const char* name;
    float shape, asymmetry, drive, mix;
    float input, expected;
};

void PrintTo(const ExciterCase& c, std::ostream* os)
{
    *os << c.name;
}

class ExciterCurve : public testing::TestWithParam<ExciterCase>
{
};

} // namespace

// Worked by hand: m = x·10^(drive - 0.5); a negative m bends to m (1 - a s |m|) / (|m| + 1); wet = sin(m pi/2) s +
// (1 - s) m, times max(1 / gain, 1); out = wet·mix + x (1 - mix).
TEST_P(ExciterCurve, GivesTheWorkedValue)
{
    const auto& c = GetParam();
    SinExciter e = exciter(c.shape, c.asymmetry, c.drive, c.mix);
    EXPECT_NEAR(shape(e, { c.input })[0], c.expected, 2e-6f);
}

INSTANTIATE_TEST_SUITE_P(
    Examples, ExciterCurve,
    testing::Values(
        // Drive 0.5 is a gain of 1: the pure sine shaper, sin(x pi / 2).
        ExciterCase { "Half", 1.0f, 0.3f, 0.5f, 1.0f, 0.5f, 0.707107f },        // sin(pi/4)
        ExciterCase { "One", 1.0f, 0.3f, 0.5f, 1.0f, 1.0f, 1.0f },              // sin(pi/2)
        ExciterCase { "Quarter", 1.0f, 0.3f, 0.5f, 1.0f, 0.25f, 0.382683f },    // sin(pi/8)
        ExciterCase { "MinusHalf", 1.0f, 0.3f, 0.5f, 1.0f, -0.5f, -0.430511f }, // m = -0.5·0.85/1.5
        ExciterCase { "MinusOne", 1.0f, 0.3f, 0.5f, 1.0f, -1.0f, -0.522499f },  // m = -1·0.7/2
        // Drive 1 is a gain of 3.1623: 0.25 drives to sin(1.2418); 1 folds over to sin(4.9673).
        ExciterCase { "DrivenQuarter", 1.0f, 0.3f, 1.0f, 1.0f, 0.25f, 0.946375f },
        ExciterCase { "FoldsOver", 1.0f, 0.3f, 1.0f, 1.0f, 1.0f, -0.967687f },
        // Mix 0.5 of the first case: half of 0.707107 plus half of 0.5.
        ExciterCase { "HalfMix", 1.0f, 0.3f, 0.5f, 0.5f, 0.5f, 0.603553f },
        // Shape 0 bypasses the shaper; without asymmetry the drive of 0.316 is made up exactly: x again.
        ExciterCase { "ShapeZeroMakesUp", 0.0f, 0.0f, 0.0f, 1.0f, -0.8f, -0.8f },
        // Drive 0 (gain 0.316) into the sine, made up by 3.162: sin(0.5·0.3162·pi/2)·3.1623.
        ExciterCase { "LowDriveMakesUp", 1.0f, 0.0f, 0.0f, 1.0f, 0.5f, 0.777348f }),
    [](const testing::TestParamInfo<ExciterCase>& info) { return std::string(info.param.name); });

TEST(SinExciter, MixZeroCopiesTheInputExactly)
{
    SinExciter e = exciter(1.0f, 0.3f, 1.0f, 0.0f);
    const std::vector<float> x = { 0.1f, -0.7f, 1.5f, 0.0f, std::numeric_limits<float>::denorm_min() };
    EXPECT_EQ(shape(e, x), x);
}

// Nothing set but the mix: the drive starts on its constructed gain of 1, so the exciter shapes and never divides
// by a drive of zero (which would give NaN from the make-up 1/0). Nothing set at all: the input passes.
TEST(SinExciter, AnyOrderOfSetUpGivesSoundNeverNaN)
{
    SinExciter untouched;
    untouched.numChannels = 2;
    EXPECT_EQ(shape(untouched, { 0.5f, -0.25f }), (std::vector<float> { 0.5f, -0.25f }));

    SinExciter mixOnly;
    mixOnly.numChannels = 2;
    mixOnly.setMix(1.0f, false);
    const auto y = shape(mixOnly, { 0.5f, 0.0f, -1.0f });
    EXPECT_NEAR(y[0], 0.707107f, 2e-6f); // shape 1 and asymmetry 0.3 from construction, gain 1
    EXPECT_EQ(y[1], 0.0f);
    EXPECT_NEAR(y[2], -0.522499f, 2e-6f);

    SinExciter gliding;
    gliding.numChannels = 2;
    gliding.setMix(1.0f);
    for (float v : shape(gliding, std::vector<float>(64, 0.3f)))
        EXPECT_TRUE(std::isfinite(v));
}

// A gliding change reaches its target at the 32nd sample (up to rounding) and holds it exactly from the 33rd; a
// change at once holds it from the first.
TEST(SinExciter, GlidingMixReachesItsTargetAtThe32ndSample)
{
    // At x = 0.5 and gain 1 the output is 0.5 + 0.207107·f: it shows the mix f in use at every sample.
    SinExciter g = exciter(1.0f, 0.0f, 0.5f, 0.0f);
    g.setMix(1.0f);
    const auto z = shape(g, std::vector<float>(40, 0.5f));
    EXPECT_NEAR(z[0], 0.5f + 0.207107f / 32.0f, 1e-6f);
    EXPECT_NEAR(z[30], 0.5f + 0.207107f * 31.0f / 32.0f, 1e-6f);
    EXPECT_NEAR(z[31], 0.707107f, 1e-6f);
    for (size_t i = 32; i < z.size(); ++i)
        EXPECT_EQ(z[i], z[32]);
    EXPECT_NEAR(z[32], 0.707107f, 1e-6f);

    SinExciter now = exciter(1.0f, 0.0f, 0.5f, 0.0f);
    now.setMix(1.0f, false);
    EXPECT_EQ(shape(now, { 0.5f })[0], z[32]);
}

TEST(SinExciter, ResetJumpsEveryRampToItsTarget)
{
    SinExciter e = exciter(1.0f, 0.0f, 0.5f, 0.0f);
    e.setMix(1.0f);
    e.setDrive(1.0f);
    e.reset();
    EXPECT_NEAR(shape(e, { 0.25f })[0], 0.946375f, 2e-6f);
}

TEST(SinExciter, OutOfRangeDriveAndMixAreReportedAndUsed)
{
    SinExciter e = exciter(1.0f, 0.0f, 0.5f, 1.0f);
    CaptureStderr();
    e.setDrive(1.5f, false);
    e.setMix(-0.5f, false);
    const std::string report = GetCapturedStderr();
    EXPECT_NE(report.find("(v >= 0.f) && (v <= 1.f)"), std::string::npos);
    EXPECT_FLOAT_EQ(e.getDriveGain(), 10.0f);
    EXPECT_EQ(e.getMix(), -0.5f);
}

TEST(SinExciter, AsymmetryStaysBelowOne)
{
    SinExciter e;
    e.setAsymmetry(3.0f, false);
    EXPECT_LT(e.getAsymmetry(), 1.0f);
    EXPECT_EQ(e.getAsymmetry(), std::nextafter(1.0f, 0.0f));
}

//==============================================================================
namespace
{

VariableClipper clipper(float threshold, float width)
{
    VariableClipper c;
    c.numChannels = 2;
    c.setThreshold(threshold, false);
    c.setTransitionWidth(width, false);
    return c;
}

struct ClipperCase
{
    const char* name;
    float threshold, width, input, expected;
};

void PrintTo(const ClipperCase& c, std::ostream* os)
{
    *os << c.name;
}

class ClipperCurve : public testing::TestWithParam<ClipperCase>
{
};

} // namespace

TEST_P(ClipperCurve, GivesTheWorkedValue)
{
    const auto& c = GetParam();
    VariableClipper clip = clipper(c.threshold, c.width);
    EXPECT_NEAR(shape(clip, { c.input })[0], c.expected, 1e-6f);
}

// Threshold 0.5, width 0.2: the knee's half-width k = 0.1, from 0.4 to 0.6; inside, x - (|x| - t + k)^2 / (4k).
INSTANTIATE_TEST_SUITE_P(
    Examples, ClipperCurve,
    testing::Values(ClipperCase { "BelowTheKnee", 0.5f, 0.2f, 0.3f, 0.3f },
                    ClipperCase { "KneeStart", 0.5f, 0.2f, 0.4f, 0.4f },
                    ClipperCase { "InTheKnee", 0.5f, 0.2f, 0.45f, 0.44375f },   // 0.45 - 0.05^2 / 0.4
                    ClipperCase { "AtTheThreshold", 0.5f, 0.2f, 0.5f, 0.475f }, // 0.5 - 0.1^2 / 0.4
                    ClipperCase { "NegativeInTheKnee", 0.5f, 0.2f, -0.45f, -0.44375f },
                    ClipperCase { "KneeEnd", 0.5f, 0.2f, 0.6f, 0.5f }, ClipperCase { "Above", 0.5f, 0.2f, 0.7f, 0.5f },
                    ClipperCase { "NegativeAbove", 0.5f, 0.2f, -0.7f, -0.5f },
                    ClipperCase { "HardClipPasses", 0.5f, 0.0f, 0.49f, 0.49f },
                    ClipperCase { "HardClipHolds", 0.5f, 0.0f, -0.51f, -0.5f },
                    // -0.1 dB (0.988553), 12 % (a preset's setting): k = 0.118626, the knee from 0.869927 to
                    // 1.107179; 0.95 becomes 0.95 - 0.080073^2 / 0.474505.
                    ClipperCase { "PresetKnee", 0.98855309f, 0.12f, 0.95f, 0.936488f }),
    [](const testing::TestParamInfo<ClipperCase>& info) { return std::string(info.param.name); });

// The knee joins the straight line and the clip level with matching value and slope: the curve has no step and
// no kink anywhere, for every width. Measured on a fine grid: the slope between neighbours changes by no more
// than the parabola's curvature 1 / (2k) allows over one step, and it is 1 below the knee and 0 above.
TEST(VariableClipper, KneeIsContinuousInValueAndSlope)
{
    for (float width : { 0.05f, 0.2f, 0.5f, 0.99f })
    {
        const float t = 0.8f;
        VariableClipper clip = clipper(t, width);
        const int n = 20001;
        const double dx = 1.6 / (n - 1);
        std::vector<float> x(n);
        for (int i = 0; i < n; ++i)
            x[static_cast<size_t>(i)] = static_cast<float>(i * dx);
        const auto y = shape(clip, x);
        const double k = width * t;
        double worstSlopeChange = 0.0;
        for (int i = 2; i < n; ++i)
        {
            const double s1 = (y[static_cast<size_t>(i - 1)] - y[static_cast<size_t>(i - 2)]) / dx;
            const double s2 = (y[static_cast<size_t>(i)] - y[static_cast<size_t>(i - 1)]) / dx;
            EXPECT_LE(s2, 1.0 + 1e-3);
            EXPECT_GE(s2, -1e-3);
            worstSlopeChange = std::max(worstSlopeChange, std::abs(s2 - s1));
            const double xi = x[static_cast<size_t>(i)];
            if (xi < t - k - dx)
            {
                EXPECT_NEAR(y[static_cast<size_t>(i)], xi, 1e-6);
            }
            if (xi > t + k + dx)
            {
                EXPECT_EQ(y[static_cast<size_t>(i)], t);
            }
        }
        // Float rounding of samples about 1e-7 apart in value limits the slope resolution to 2e-7 / dx.
        EXPECT_LT(worstSlopeChange, dx / (2.0 * k) * 1.5 + 4e-7 / dx) << "width " << width;
    }
}

// Hot when any sample exceeds t + w (the width added as it stands, 0.5 + 0.2 = 0.7), from the last block only.
TEST(VariableClipper, HotFollowsTheLastBlock)
{
    VariableClipper clip = clipper(0.5f, 0.2f);
    shape(clip, { 0.1f, -0.71f, 0.2f });
    EXPECT_TRUE(clip.isHot());
    shape(clip, { 0.69f, -0.69f });
    EXPECT_FALSE(clip.isHot());
    shape(clip, { 0.71f });
    clip.reset();
    EXPECT_FALSE(clip.isHot());
}

// Nothing set: the threshold starts on its constructed 1.0, so the clipper passes the signal below full scale
// (started at 0 it would clip everything to silence).
TEST(VariableClipper, UnsetClipperPassesTheSignal)
{
    VariableClipper clip;
    clip.numChannels = 2;
    EXPECT_EQ(shape(clip, { 0.5f, -0.9f, 1.5f }), (std::vector<float> { 0.5f, -0.9f, 1.0f }));

    VariableClipper widthOnly;
    widthOnly.numChannels = 2;
    widthOnly.setTransitionWidth(0.1f);
    for (float v : shape(widthOnly, std::vector<float>(40, 0.3f)))
        EXPECT_EQ(v, 0.3f);
}

TEST(VariableClipper, GlidingThresholdReachesItsTargetAtThe32ndSample)
{
    VariableClipper clip = clipper(1.0f, 0.0f);
    clip.setThreshold(0.5f);
    const auto y = shape(clip, std::vector<float>(40, 1.5f)); // a hard clip shows the threshold itself
    EXPECT_NEAR(y[0], 1.0f - 0.5f / 32.0f, 1e-6f);
    EXPECT_NEAR(y[31], 0.5f, 1e-6f);
    for (size_t i = 32; i < y.size(); ++i)
        EXPECT_EQ(y[i], 0.5f);

    VariableClipper now = clipper(1.0f, 0.0f);
    now.setThreshold(0.5f, false);
    EXPECT_EQ(shape(now, { 0.9f })[0], 0.5f);
}

TEST(VariableClipper, WidthIsReportedAndKeptBelowOne)
{
    VariableClipper clip;
    CaptureStderr();
    clip.setTransitionWidth(1.5f);
    EXPECT_NE(GetCapturedStderr().find("(v >= 0.f) && (v <= 1.f)"), std::string::npos);
    EXPECT_EQ(clip.getTransitionWidth(), std::nextafter(1.0f, 0.0f));
    CaptureStderr();
    clip.setTransitionWidth(std::numeric_limits<float>::quiet_NaN());
    GetCapturedStderr();
    EXPECT_EQ(clip.getTransitionWidth(), std::nextafter(1.0f, 0.0f));
    CaptureStderr();
    clip.setTransitionWidth(-0.2f);
    GetCapturedStderr();
    EXPECT_EQ(clip.getTransitionWidth(), 0.0f);
}

TEST(WaveShapers, ProcessingAllocatesNothing)
{
    SinExciter e = exciter(1.0f, 0.3f, 0.7f, 0.4f);
    VariableClipper c = clipper(0.9f, 0.3f);
    std::vector<float> left(512, 0.6f), right(512, -0.6f);
    const float* ins[2] = { left.data(), right.data() };
    float* outs[2] = { left.data(), right.data() };
    velmora_test::ScopedAllocationCounter allocations;
    for (int block = 0; block < 4; ++block)
    {
        e.setMix(0.1f * static_cast<float>(block));
        c.setThreshold(0.5f + 0.1f * static_cast<float>(block));
        e.processBlock(ins, outs, 512);
        c.processBlock(ins, outs, 512);
    }
    EXPECT_EQ(allocations.count(), 0u);
}

// A null channel is reported and nothing is written.
TEST(WaveShapers, NullChannelsAreReportedAndNotUsed)
{
    SinExciter e = exciter(1.0f, 0.3f, 0.7f, 0.4f);
    VariableClipper c = clipper(0.5f, 0.1f);
    std::vector<float> in(16, 0.9f), out(16, 7.0f);
    const float* ins[2] = { in.data(), in.data() };
    float* outs[2] = { out.data(), nullptr };

    CaptureStderr();
    e.processBlock(ins, outs, 16);
    EXPECT_NE(GetCapturedStderr().find("ins[c] && outs[c]"), std::string::npos);
    CaptureStderr();
    c.processBlock(ins, outs, 16);
    EXPECT_NE(GetCapturedStderr().find("ins[c] && outs[c]"), std::string::npos);
    EXPECT_EQ(out, std::vector<float>(16, 7.0f));

    CaptureStderr();
    c.processBlock(nullptr, outs, 16);
    EXPECT_NE(GetCapturedStderr().find("ins && outs"), std::string::npos);
}
