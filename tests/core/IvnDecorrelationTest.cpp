/*
 * Checks the improved velvet-noise decorrelator in two layers. First come its static per-sequence
 * tables, `tapDelayMs` and `tapGain`, which are checked for tap placement, energy and sign. Then
 * come instances that are set up with `configure(sequence, rate, maxBlock)` and run through
 * `processBlock`. Those tests confirm that an impulse lands each gain at its rounded sample
 * offset, that white-noise power is kept, and that reconfiguring swaps taps but keeps the written
 * history. An out-of-range sequence must be reported on stderr and leave no taps.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <set>
#include <vector>

#include "Source/Utils/DSP/IvnDecorrelation.h"

using orvane::audio::ImprovedVelvetNoiseDecorrelation;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace
{

using Ivn = ImprovedVelvetNoiseDecorrelation;

class VelvetSequence : public testing::TestWithParam<int>
{
};

} // namespace

// Every sequence follows the rules the decorrelators rely on: one tap per 2 ms segment (so the delays rise and
// stay inside the 30 ms the filter is set up for), unit energy, mixed signs, most energy early.
TEST_P(VelvetSequence, FollowsTheVelvetNoiseRules)
{
    const int s = GetParam();
    // Tap 0 is the undelayed direct tap, exactly zero milliseconds for every sequence.
    EXPECT_EQ(Ivn::tapDelayMs(s, 0), 0.0f);
    for (int k = 1; k < Ivn::numTaps; ++k)
    {
        const float delay = Ivn::tapDelayMs(s, k);
        // Tap k must fall inside its own 2 ms segment, starting at 2(k-1): for k = 3 the window is
        // 4.2 to 5.15 ms, and sequence 0's 5.04659 ms fits.
        EXPECT_GE(delay, 2.0f * (k - 1) + 0.2f) << "tap " << k;
        EXPECT_LE(delay, 2.0f * (k - 1) + 1.15f) << "tap " << k;
        EXPECT_GT(delay, Ivn::tapDelayMs(s, k - 1)) << "tap " << k;
    }
    // Tighter than the last segment's own upper bound of 27.15 ms.
    EXPECT_LE(Ivn::tapDelayMs(s, Ivn::numTaps - 1), 27.12f);

    double energy = 0.0, firstThree = 0.0;
    int positive = 0, negative = 0;
    for (int k = 0; k < Ivn::numTaps; ++k)
    {
        const double g = Ivn::tapGain(s, k);
        // A zero gain would drop a tap and also leave its sign undefined for the sign-pattern
        // test.
        EXPECT_NE(g, 0.0) << "tap " << k;
        energy += g * g;
        if (k < 3)
            firstThree += g * g;
        (g > 0 ? positive : negative)++;
    }
    EXPECT_NEAR(energy, 1.0, 1e-6);
    EXPECT_GE(std::abs(Ivn::tapGain(s, 0)), 0.46f);
    EXPECT_LE(std::abs(Ivn::tapGain(s, 0)), 0.86f);
    EXPECT_GE(firstThree, 0.9) << "the first three taps carry most of the energy";
    for (int k = 12; k < Ivn::numTaps; ++k)
        EXPECT_LT(std::abs(Ivn::tapGain(s, k)), 0.01f) << "the last taps are a few thousandths, tap " << k;
    EXPECT_GT(positive, 0);
    EXPECT_GT(negative, 0);
}

// One instance per sequence index from 0 up to, but not including, `numSequences`.
INSTANTIATE_TEST_SUITE_P(All, VelvetSequence, testing::Range(0, Ivn::numSequences));

TEST(VelvetSequences, NoTwoShareASignPattern)
{
    std::set<std::vector<bool>> patterns;
    for (int s = 0; s < Ivn::numSequences; ++s)
    {
        std::vector<bool> signs;
        for (int k = 0; k < Ivn::numTaps; ++k)
            signs.push_back(Ivn::tapGain(s, k) > 0);
        patterns.insert(signs);
    }
    // The set merges equal patterns, so its size equals the sequence count only if every pattern
    // is distinct.
    EXPECT_EQ(patterns.size(), static_cast<size_t>(Ivn::numSequences));
}

TEST(VelvetSequences, TheFirstTwoAreTheFixedOnes)
{
    const float gains0[] = { 0.488228f,  -0.759648f,  -0.392101f,   -0.157755f,   0.0582463f,
                             0.0330062f, -0.0199799f, -0.0141977f,  -0.00851141f, 0.0228155f,
                             0.0137003f, 0.00774968f, -0.00140646f, 0.0030142f,   0.00186481f };
    const float delays0[] = { 0,        1.00002f, 2.98952f, 5.04659f, 6.20219f, 9.14794f, 10.2062f, 12.5143f,
                              14.8911f, 16.2289f, 18.7191f, 20.5436f, 22.4762f, 24.7153f, 26.6872f };
    const float gains1[] = { 0.500896f,   -0.714572f,   -0.464396f,   0.0822084f,    -0.115292f,
                             -0.0371877f, -0.0214421f,  -0.014771f,   -0.00847825f,  0.0205999f,
                             0.0145646f,  -0.00205345f, -0.00140451f, -0.000802845f, -0.000590508f };
    const float delays1[] = { 0,        0.810028f, 2.41639f, 5.14998f, 6.20002f, 8.20014f, 10.5505f, 13.1491f,
                              14.9046f, 16.6035f,  18.5015f, 20.5228f, 22.7625f, 24.6428f, 26.5613f };
    for (int k = 0; k < Ivn::numTaps; ++k)
    {
        // Exact float equality ties the first two sequences to their stored values, not to values
        // close to them.
        EXPECT_EQ(Ivn::tapGain(0, k), gains0[k]);
        EXPECT_EQ(Ivn::tapDelayMs(0, k), delays0[k]);
        EXPECT_EQ(Ivn::tapGain(1, k), gains1[k]);
        EXPECT_EQ(Ivn::tapDelayMs(1, k), delays1[k]);
    }
}

TEST(IvnDecorrelation, SequenceZeroAt48kHzPutsItsGainsAtTheirOffsets)
{
    Ivn decorrelator;
    decorrelator.configure(0, 48000.0, 512);
    // 512 + 1440 + 1 slots, rounded up to a power of two.
    EXPECT_EQ(decorrelator.getHistorySize(), 2048);
    // Each offset is the delay times 48 samples per millisecond, rounded to the nearest sample.
    // For example, 6.20219 × 48 = 297.7, which gives 298.
    const int offsets[] = { 0, 48, 143, 242, 298, 439, 490, 601, 715, 779, 899, 986, 1079, 1186, 1281 };
    std::vector<float> x(2048, 0.0f), y(2048);
    x[0] = 1.0f;
    // The whole response, up to offset 1281, arrives within the four 512-sample blocks, so the
    // impulse's taps appear across block boundaries.
    for (int start = 0; start < 2048; start += 512)
        decorrelator.processBlock(x.data() + start, y.data() + start, 512);
    std::vector<float> expected(2048, 0.0f);
    for (int k = 0; k < Ivn::numTaps; ++k)
        expected[static_cast<size_t>(offsets[k])] = Ivn::tapGain(0, k);
    // Exact equality means each tap is a single sample with no interpolation and no other output.
    EXPECT_EQ(y, expected);
}

TEST(IvnDecorrelation, KeepsThePowerOfWhiteNoiseForEverySequence)
{
    std::mt19937 random(17);
    std::normal_distribution<float> gauss(0.0f, 1.0f);
    const int n = 1 << 16;
    std::vector<float> x(n);
    for (auto& v : x)
        v = gauss(random);
    double inputPower = 0.0;
    // The first 2048 samples are skipped in both sums, so only samples where every tap reads real
    // input are compared.
    for (int i = 2048; i < n; ++i)
        inputPower += static_cast<double>(x[i]) * x[i];
    for (int s = 0; s < Ivn::numSequences; ++s)
    {
        Ivn decorrelator;
        decorrelator.configure(s, 48000.0, 1024);
        std::vector<float> y(n);
        for (int start = 0; start < n; start += 1024)
            decorrelator.processBlock(x.data() + start, y.data() + start, 1024);
        double outputPower = 0.0;
        for (int i = 2048; i < n; ++i)
            outputPower += static_cast<double>(y[i]) * y[i];
        // The estimate of a power over 63 488 samples scatters by about 1 %.
        EXPECT_NEAR(10.0 * std::log10(outputPower / inputPower), 0.0, 0.15) << "sequence " << s;
    }
}

TEST(IvnDecorrelation, ReconfiguringReplacesTheTapsAndKeepsTheHistory)
{
    Ivn decorrelator;
    decorrelator.configure(3, 44100.0, 256);
    std::vector<float> ones(256, 1.0f), out(256);
    decorrelator.processBlock(ones.data(), out.data(), 256);
    // Same rate and block size, so the history buffer written by the previous block can still
    // serve the new taps.
    decorrelator.configure(4, 44100.0, 256);
    ASSERT_EQ(decorrelator.getImpulses().size(), static_cast<size_t>(Ivn::numTaps));
    // Gain of tap 1 is compared to show that the table of sequence 4 replaced that of sequence 3.
    EXPECT_EQ(decorrelator.getImpulses()[1].gain, Ivn::tapGain(4, 1));
    // Silence in: the ones written before still come out through the new taps that reach back to them.
    std::vector<float> zeros(256, 0.0f);
    decorrelator.processBlock(zeros.data(), out.data(), 256);
    double energy = 0.0;
    for (float v : out)
        energy += static_cast<double>(v) * v;
    EXPECT_GT(energy, 0.0);
}

TEST(IvnDecorrelation, ASequenceOutsideTheTableIsReportedAndReadsNothing)
{
    // The cases are negative, just past the table, and far past it.
    for (int s : { -1, 64, 1000 })
    {
        Ivn decorrelator;
        CaptureStderr();
        decorrelator.configure(s, 48000.0, 64);
        EXPECT_NE(GetCapturedStderr().find("sequence_number >= 0 && sequence_number < 64"), std::string::npos);
        EXPECT_TRUE(decorrelator.getImpulses().empty());
        // Out of range, the static table answers zero rather than reading outside its data.
        EXPECT_EQ(Ivn::tapGain(s, 0), 0.0f);
    }
}
