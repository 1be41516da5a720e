// The reverb's set-up: parameters turned into delay lengths, loop filters, modulation, early reflections,
// pre-delay and levels, and the sizes prepared so that nothing allocates later.

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <string>
#include <vector>

#include "AllocationCounter.h"
#include "HeapCallCounter.h"
#include "Source/Utils/DSP/IvnDecorrelation.h"
#include "VfdnReverbTestSupport.h"

using namespace velmora_test::reverb;
using orvane::dspprocessors::ProcessingInfoStruct;
namespace Biquad = orvane::audio::IirBiquadFilter;
using P = VfdnReverbProcessor;

namespace
{

constexpr double pi = 3.14159265358979323846;

/** |H| of a float section at w radians per sample. */
double sectionGain(const Biquad::Coeffs<float>& c, double w)
{
    const std::complex<double> z1 = std::polar(1.0, -w), z2 = z1 * z1;
    return std::abs((static_cast<double>(c.b0) + static_cast<double>(c.b1) * z1 + static_cast<double>(c.b2) * z2) /
                    (1.0 + static_cast<double>(c.a1) * z1 + static_cast<double>(c.a2) * z2));
}

double shelvesGain(const P::LineInfo& line, double w)
{
    return sectionGain(line.lowMidShelf, w) * sectionGain(line.midHighShelf, w);
}

/** |H| of the top damping section c (1 + 1/z) / (1 + (2c - 1)/z) at w radians per sample. */
double topGain(double b0, double b1, double a1, double w)
{
    const std::complex<double> z1 = std::polar(1.0, -w);
    return std::abs((b0 + b1 * z1) / (1.0 + a1 * z1));
}

double tailOf(P& reverb)
{
    ProcessingInfoStruct info;
    reverb.getProcessingInfo(&info);
    return info.tailSeconds;
}

} // namespace

//==============================================================================
TEST(VfdnReverb, DefaultsAt44100HzGiveTheDocumentedDecayAndModulation)
{
    P reverb;
    ASSERT_TRUE(reverb.prepare(2, 2, 44100.0, 512));
    EXPECT_EQ(reverb.getNumLines(), 16);
    // T = 2.5 s x 44100, k = ln(0.001) / T = -6.26554e-5; line 0 is 839 samples long.
    EXPECT_NEAR(reverb.getLateCompensation(), 1.053974f, 2e-6f);
    EXPECT_NEAR(reverb.getLateGainTarget(), 0.1053974f, 2e-7f);
    const auto line0 = reverb.getLineInfo(0);
    EXPECT_EQ(line0.lengthSamples, 839.0f);
    // The shelves give gLow at 0 Hz and gHigh at half the sample rate; the middle of the mid band reads gMid.
    // (Within the rounding of single-precision shelf coefficients, whose poles sit close to 1 at 200 Hz.)
    EXPECT_NEAR(shelvesGain(line0, 0.0), 0.948790, 1e-4);
    EXPECT_NEAR(shelvesGain(line0, pi), 0.900202, 1e-5);
    EXPECT_NEAR(shelvesGain(line0, 2.0 * pi * 1000.0 / 44100.0), 0.932309, 2e-3);
    EXPECT_NEAR(reverb.getModDepthSamples(), 3.087f, 1e-4f);
    EXPECT_NEAR(reverb.getModPhaseStep(), 0.0045592f, 1e-7f);
}

TEST(VfdnReverb, QualityChoosesTheLineCountAndTheLengthTable)
{
    struct Case
    {
        float quality;
        int lines;
        float lastLength;
    };
    for (const Case c : { Case { 1.0f, 8, 1979.0f }, Case { 2.7f, 12, 2063.0f }, Case { 3.0f, 16, 2099.0f },
                          Case { 4.0f, 24, 2143.0f } })
    {
        Rig rig(44100.0, 2, { { P::Quality, c.quality } });
        EXPECT_EQ(rig.reverb.getNumLines(), c.lines) << c.quality;
        EXPECT_EQ(rig.reverb.getLineInfo(c.lines - 1).lengthSamples, c.lastLength) << c.quality;
        EXPECT_EQ(rig.reverb.getLineInfo(0).lengthSamples, 839.0f);
    }
}

TEST(VfdnReverb, RoomScaleAndSampleRateScaleEveryLength)
{
    Rig rig(96000.0, 2, { { P::Quality, 1.0f }, { P::LateRoomScale, 2.0f } });
    // 1213 samples at 44100 Hz and scale 1.
    EXPECT_NEAR(rig.reverb.getLineInfo(3).lengthSamples, 1213.0 * 2.0 * 96000.0 / 44100.0, 1e-2);
}

TEST(VfdnReverb, EveryBandDecaysBy60DbOverItsTimeOnEachPass)
{
    // Loop gain per pass, read from the filters of every line: e^(-6.9078 L / (T Time / 100)) at 0 Hz and at
    // half the sample rate, so every line decays at the same rate.
    const double fs = 48000.0, rt = 1.3;
    Rig rig(fs, 2,
            { { P::Quality, 4.0f },
              { P::ReverbTimeMs, 1300.0f },
              { P::TimeLow, 170.0f },
              { P::TimeHigh, 60.0f },
              { P::LateRoomScale, 1.7f } });
    for (int j = 0; j < 24; ++j)
    {
        const auto line = rig.reverb.getLineInfo(j);
        const double passes = rt * fs / line.lengthSamples;
        // Within 0.3 %: the single-precision coefficients of a shelf whose poles sit close to 1.
        EXPECT_NEAR(20.0 * std::log10(std::pow(shelvesGain(line, 0.0), passes)), -60.0 * 100.0 / 170.0, 0.1) << j;
        EXPECT_NEAR(20.0 * std::log10(std::pow(shelvesGain(line, pi), passes)), -60.0 * 100.0 / 60.0, 0.1) << j;
    }
}

//==============================================================================
// Top damping: the section's coefficient is 0/0 on a line through the settings, where 1 - 2C^2 + cos(w) = 0.

TEST(VfdnReverbTopDamping, TheCoefficientStaysStableAndMeetsItsGainOnAndNearTheDegenerateLine)
{
    int checked = 0;
    for (double C = 0.001; C < 1.0; C += 0.0137)
        for (const double delta : { 0.0, 1e-12, -1e-12, 1e-9, -1e-9, 1e-7, -1e-7, 1e-5, -1e-5, 1e-3, -1e-3, 0.1, -0.1 })
        {
            const double D = 2.0 * C * C - 1.0 + delta;
            if (D <= -1.0 || D >= 1.0)
                continue;
            const double c = P::topDampingCoefficient(C, D);
            ASSERT_GT(c, 0.0) << C << " " << D;
            ASSERT_LT(c, 1.0) << C << " " << D;
            const double w = std::acos(D);
            EXPECT_NEAR(topGain(c, c, 2.0 * c - 1.0, w), C, 1e-9 * std::max(1.0, 1.0 / C)) << C << " " << D;
            EXPECT_NEAR(topGain(c, c, 2.0 * c - 1.0, 0.0), 1.0, 1e-12);
            ++checked;
        }
    EXPECT_GT(checked, 800);
    // Exactly on the line the section is the two-point average, c = 0.5.
    EXPECT_NEAR(P::topDampingCoefficient(0.8, 2.0 * 0.64 - 1.0), 0.5, 1e-15);
}

TEST(VfdnReverbTopDamping, TheTextbookFormInSinglePrecisionFailsNearTheLine)
{
    // The fault mended: (C sqrt((1 - D^2)(1 - C^2)) - (1 - D) C^2) / (1 - 2C^2 + D) evaluated in floats, as the
    // loop filters' other terms are, gives coefficients far outside (0, 1) close to the line.
    int unstable = 0;
    for (float C = 0.05f; C < 0.9999f; C += 0.001f)
    {
        const float D = 2.0f * C * C - 1.0f + 1e-7f;
        const float c =
            (C * std::sqrt((1.0f - D * D) * (1.0f - C * C)) - (1.0f - D) * C * C) / (1.0f - 2.0f * C * C + D);
        if (!(c > 0.0f && c < 1.0f))
            ++unstable;
        const double mended = P::topDampingCoefficient(C, D);
        EXPECT_GT(mended, 0.0);
        EXPECT_LT(mended, 1.0);
    }
    EXPECT_GT(unstable, 0);
}

TEST(VfdnReverbTopDamping, ASweepOfTheSettingsKeepsEveryLineStableWithItsGainAtFeedbackTop)
{
    for (const double fs : { 44100.0, 48000.0, 96000.0 })
        for (const float quality : { 1.0f, 4.0f })
            for (const float rt : { 100.0f, 700.0f, 2500.0f, 10000.0f })
                for (const float timeHigh : { 50.0f, 120.0f, 200.0f })
                {
                    Rig rig(fs, 2, { { P::Quality, quality }, { P::ReverbTimeMs, rt }, { P::TimeHigh, timeHigh } });
                    for (float top = 500.0f; top <= 20000.0f; top *= 1.09f)
                    {
                        rig.reverb.setParameter(PropertyKind::Parameter, P::FeedbackTop, top);
                        const double w = 2.0 * pi * top / fs;
                        for (int j = 0; j < rig.reverb.getNumLines(); ++j)
                        {
                            const auto line = rig.reverb.getLineInfo(j);
                            ASSERT_GT(line.topB0, 0.0f);
                            ASSERT_EQ(line.topB0, line.topB1);
                            ASSERT_GT(line.topA1, -1.0f) << fs << " " << top << " line " << j;
                            ASSERT_LT(line.topA1, 1.0f) << fs << " " << top << " line " << j;
                            // Gain C = sqrt(gHigh), capped at 0.9999, with gHigh read off the shelves at the top.
                            const double C = std::min(std::sqrt(shelvesGain(line, pi)), 0.9999);
                            EXPECT_NEAR(topGain(line.topB0, line.topB1, line.topA1, w), C, 2e-4)
                                << fs << " Hz, FeedbackTop " << top << ", line " << j;
                        }
                    }
                }
}

TEST(VfdnReverbTopDamping, SettingsOnTheDegenerateLineGiveAFiniteDecayingTail)
{
    // Choose FeedbackTop so that line 0 sits on the line: cos(w) = 2 gHigh - 1.
    for (const double fs : { 44100.0, 48000.0, 96000.0 })
    {
        const float rt = 2500.0f, timeHigh = 50.0f;
        const double k = -6.9077554 / (rt * 0.001 * fs);
        const double gHigh = std::exp(839.0 * fs / 44100.0 * (100.0 / timeHigh) * k);
        const float top = static_cast<float>(std::acos(2.0 * gHigh - 1.0) * fs / (2.0 * pi));
        ASSERT_GT(top, 500.0f);
        Rig rig(fs, 2,
                lateOnly() + Settings { { P::Quality, 4.0f },
                                        { P::ReverbTimeMs, rt },
                                        { P::TimeHigh, timeHigh },
                                        { P::FeedbackTop, top } });
        auto left = noise(static_cast<size_t>(fs), 1), right = noise(static_cast<size_t>(fs), 2);
        left.resize(static_cast<size_t>(3 * fs), 0.0f);
        right.resize(left.size(), 0.0f);
        rig.run(left, right);
        EXPECT_TRUE(allFinite(left) && allFinite(right)) << fs;
        const auto second = [&](double t)
        { return rms(left, static_cast<size_t>(t * fs), static_cast<size_t>((t + 0.25) * fs)); };
        // A 2.5 s reverb falls about 24 dB per second.
        EXPECT_LT(20.0 * std::log10(second(2.5) / second(1.0)), -25.0) << fs;
    }
}

//==============================================================================
TEST(VfdnReverb, EarlyReflectionTapsSitAtTheirOffsets)
{
    struct Case
    {
        double fs;
        int left[4];
        int right[4];
    };
    for (const Case c : { Case { 48000.0, { 964, 1833, 3038, 4612 }, { 1646, 2630, 3720, 5280 } },
                          Case { 44100.0, { 886, 1684, 2791, 4238 }, { 1512, 2416, 3417, 4851 } } })
    {
        P reverb;
        ASSERT_TRUE(reverb.prepare(2, 2, c.fs, 1024));
        EXPECT_EQ(reverb.getEarlyReflections(0).getMaxAllowedOffset(), static_cast<int>(c.fs * 0.15));
        for (int side = 0; side < 2; ++side)
        {
            const auto& taps = reverb.getEarlyReflections(side).getImpulses();
            ASSERT_EQ(taps.size(), 4u);
            for (int k = 0; k < 4; ++k)
                EXPECT_EQ(taps[static_cast<size_t>(k)].offset, side == 0 ? c.left[k] : c.right[k]);
        }
    }
}

TEST(VfdnReverb, EarlyReflectionsArriveAtTheirPositionsAndGainsAfterThePreDelay)
{
    const double fs = 48000.0;
    // 16 ms at 48 kHz is 768 samples; ERDirect +6 dB doubles every tap.
    Rig rig(fs, 2, earlyOnly() + Settings { { P::PreDelay, 16.0f }, { P::ERDirect, 6.0f } });
    EXPECT_EQ(rig.reverb.getPreDelaySamples(), 768);
    const auto [left, right] = rig.impulseResponse(8192, true, false);
    const float gain = std::pow(10.0f, 6.0f * 0.05f);
    std::vector<float> expected(8192, 0.0f);
    const int offsets[] = { 964, 1833, 3038, 4612 };
    const float gains[] = { 1.0f, 0.4f, 0.16f, 0.064f };
    for (int k = 0; k < 4; ++k)
        expected[static_cast<size_t>(768 + offsets[k])] = gains[k] * gain;
    for (size_t i = 0; i < expected.size(); ++i)
        ASSERT_NEAR(left[i], expected[i], 1e-6) << i;
    // The right input is silent, so the right taps give nothing.
    EXPECT_EQ(rms(right, 0, right.size()), 0.0);
}

TEST(VfdnReverb, WithVelvetInTheEarlyReflectionsReachTheOutputThroughTheirDecorrelators)
{
    // Left through sequence 31, right through sequence 63: the first reflection (964 samples, gain 1) comes out
    // as that sequence's taps, up to where the second reflection (1833 samples) begins to overlap.
    const double fs = 48000.0;
    Rig rig(fs, 2, earlyOnly() + Settings { { P::VelvetIn, 1.0f } });
    const auto [left, right] = rig.impulseResponse(4096, true, true);
    using orvane::audio::ImprovedVelvetNoiseDecorrelation;
    struct Side
    {
        const std::vector<float>& out;
        int sequence;
        int first, second;
    };
    for (const Side side : { Side { left, 31, 964, 1833 }, Side { right, 63, 1646, 2630 } })
    {
        std::vector<float> expected(static_cast<size_t>(side.second), 0.0f);
        for (int k = 0; k < ImprovedVelvetNoiseDecorrelation::numTaps; ++k)
        {
            const float seconds = ImprovedVelvetNoiseDecorrelation::tapDelayMs(side.sequence, k) * 0.001f;
            const int at = side.first + static_cast<int>(static_cast<double>(seconds) * fs + 0.5);
            if (at < side.second)
                expected[static_cast<size_t>(at)] = ImprovedVelvetNoiseDecorrelation::tapGain(side.sequence, k);
        }
        for (int i = 0; i < side.second; ++i)
            ASSERT_NEAR(side.out[static_cast<size_t>(i)], expected[static_cast<size_t>(i)], 1e-6)
                << side.sequence << " " << i;
    }
}

TEST(VfdnReverb, PrepareReservesTheLongestPreDelayAndChangingItAllocatesNothing)
{
    Rig rig(48000.0, 2, earlyOnly());
    velmora_test::ScopedHeapCallCounter heapCalls;
    for (const float ms : { 500.0f, 16.0f, 250.0f })
        rig.reverb.setParameter(PropertyKind::Parameter, P::PreDelay, ms);
    EXPECT_EQ(rig.reverb.getPreDelaySamples(), 12000);
    EXPECT_EQ(heapCalls.count(), 0u) << "24000 samples were reserved when prepared";
}

//==============================================================================
namespace
{

struct LevelCase
{
    const char* name;
    Settings settings;
};

class VfdnReverbLevels : public testing::TestWithParam<LevelCase>
{
};

} // namespace

// A level at its minimum is silence (gain 0), not -60 dB: with the dry, late and early levels there, nothing comes
// out, whichever branch of the block the other settings take.
TEST_P(VfdnReverbLevels, AtTheirMinimumSilenceTheirPathExactly)
{
    const Settings closed = { { P::DryLevel, -60.0f }, { P::LateLevel, -60.0f }, { P::ERDirect, -60.0f } };
    Rig rig(48000.0, 2, GetParam().settings + closed);
    auto left = noise(48000, 3), right = noise(48000, 4);
    rig.run(left, right, { 511 });
    for (size_t i = 0; i < left.size(); ++i)
    {
        ASSERT_EQ(left[i], 0.0f) << i;
        ASSERT_EQ(right[i], 0.0f) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Paths, VfdnReverbLevels,
    testing::Values(LevelCase { "EarlyNotComputed", { { P::ERtoLate, -60.0f } } },
                    LevelCase { "EarlyFeedingASilencedNetwork", { { P::ERtoLate, 20.0f }, { P::VelvetIn, 1.0f } } },
                    LevelCase { "WideAndFiltered",
                                { { P::Stereo, 150.0f }, { P::PeakGain, 24.0f }, { P::LowCut, 200.0f } } }),
    [](const testing::TestParamInfo<LevelCase>& info) { return std::string(info.param.name); });

TEST(VfdnReverb, JustAboveTheMinimumALevelIsMinus60Db)
{
    Rig rig(48000.0, 2, earlyOnly() + Settings { { P::ERDirect, -60.0f }, { P::DryLevel, -59.99f } });
    std::vector<float> left(1024, 1.0f), right(1024, 1.0f);
    rig.run(left, right);
    EXPECT_NEAR(left[1000], std::pow(10.0f, -59.99f * 0.05f), 1e-9);
}

TEST(VfdnReverb, LevelChangesGlideOver20Milliseconds)
{
    // r = 0.02 x 48000 = 960 samples: from 1 to 0 the dry gain steps down by 1/960 per sample.
    Rig rig(48000.0, 1, earlyOnly() + Settings { { P::DryLevel, 0.0f }, { P::ERDirect, -60.0f } });
    rig.reverb.setParameter(PropertyKind::Parameter, P::DryLevel, -60.0f);
    std::vector<float> ones(2048, 1.0f), unused;
    rig.run(ones, unused);
    EXPECT_FLOAT_EQ(ones[0], 1.0f);
    EXPECT_NEAR(ones[480], 0.5f, 1e-4f);
    EXPECT_NEAR(ones[959], 1.0f / 960.0f, 1e-4f);
    EXPECT_EQ(ones[961], 0.0f);
}

//==============================================================================
TEST(VfdnReverb, PrepareAcceptsOnlyEqualCountsOfOneOrTwoChannels)
{
    for (const auto& [in, out] : { std::pair { 1, 2 }, std::pair { 2, 1 }, std::pair { 0, 0 }, std::pair { 3, 3 } })
    {
        P reverb;
        EXPECT_FALSE(reverb.prepare(in, out, 48000.0, 512)) << in << " " << out;
    }
    P reverb;
    EXPECT_FALSE(reverb.prepare(2, 2, 0.0, 512));
    EXPECT_FALSE(reverb.prepare(2, 2, std::numeric_limits<double>::quiet_NaN(), 512));
    EXPECT_FALSE(reverb.prepare(2, 2, 48000.0, 0));
    EXPECT_TRUE(reverb.prepare(1, 1, 48000.0, 512));
}

TEST(VfdnReverb, ProcessBeforePrepareLeavesTheAudioUntouched)
{
    P reverb;
    std::vector<float> left(64, 0.5f), right(64, -0.5f);
    float* ptrs[2] = { left.data(), right.data() };
    reverb.process(ptrs, 64);
    EXPECT_EQ(left, std::vector<float>(64, 0.5f));
    EXPECT_EQ(right, std::vector<float>(64, -0.5f));
}

TEST(VfdnReverb, ChangesOfQualityRoomAndModulationWhileRunningAllocateNothing)
{
    for (const double fs : { 44100.0, 96000.0 })
    {
        Rig rig(fs, 2, { { P::Quality, 1.0f }, { P::LateRoomScale, 0.5f }, { P::ModAmp, 0.0f } });
        auto left = noise(512, 1), right = noise(512, 2);
        const std::vector<int> whole = { 512 }, odd = { 100, 1 };
        const Settings changes[] = {
            { { P::Quality, 4.0f }, { P::LateRoomScale, 4.0f }, { P::ModAmp, 1.0f } },
            { { P::Quality, 2.0f }, { P::ModFreq, 10.0f }, { P::ModType, 1.0f } },
            { { P::Quality, 3.0f }, { P::LateRoomScale, 0.5f }, { P::PreDelay, 500.0f } },
            { { P::VelvetIn, 0.0f }, { P::VelvetOut, 1.0f }, { P::ReverbTimeMs, 10000.0f } },
            { { P::LowCut, 300.0f }, { P::HighCut, 3000.0f }, { P::PeakGain, 6.0f }, { P::Stereo, 150.0f } },
            { { P::Quality, 4.0f }, { P::LateRoomScale, 3.3f }, { P::ModAmp, 0.9f }, { P::FeedbackTop, 900.0f } },
        };
        velmora_test::ScopedAllocationCounter counter;
        velmora_test::ScopedHeapCallCounter heapCalls;
        for (const auto& change : changes)
        {
            rig.apply(change);
            rig.run(left, right, whole);
            rig.run(left, right, odd);
        }
        rig.reverb.reset();
        EXPECT_EQ(counter.count(), 0u) << fs;
        EXPECT_EQ(heapCalls.count(), 0u) << fs << ": every ring, history and buffer is sized when prepared";
    }
}

TEST(VfdnReverb, ABlockLongerThanPreparedForRunsInParts)
{
    Rig whole(48000.0, 2, lateOnly(), 256);
    Rig parts(48000.0, 2, lateOnly(), 1024);
    auto l1 = noise(4096, 5), r1 = noise(4096, 6);
    auto l2 = l1, r2 = r1;
    whole.run(l1, r1, { 1000 });
    parts.run(l2, r2, { 256 });
    for (size_t i = 0; i < l1.size(); ++i)
        ASSERT_NEAR(l1[i], l2[i], 1e-6) << i;
}

//==============================================================================
TEST(VfdnReverb, ATailThatFollowsTheReverbTimeAndTheLevels)
{
    Rig rig(48000.0, 2, {});
    // The slowest band is TimeLow (100 %) of 2.5 s; plus the early reflections, decorrelator and longest line.
    const double base = tailOf(rig.reverb);
    EXPECT_GT(base, 2.5);
    EXPECT_LT(base, 2.5 + 0.5);
    rig.reverb.setParameter(PropertyKind::Parameter, P::TimeMid, 200.0f);
    EXPECT_NEAR(tailOf(rig.reverb) - base, 2.5, 1e-6) << "TimeMid 200 % makes the mids the slowest band";
    rig.reverb.setParameter(PropertyKind::Parameter, P::PreDelay, 100.0f);
    EXPECT_NEAR(tailOf(rig.reverb) - base, 2.6, 1e-6);
    rig.reverb.setParameter(PropertyKind::Parameter, P::LateLevel, -60.0f);
    EXPECT_LT(tailOf(rig.reverb), 0.5) << "the early reflections only";
    rig.reverb.setParameter(PropertyKind::Parameter, P::ERDirect, -60.0f);
    EXPECT_EQ(tailOf(rig.reverb), 0.0) << "no wet path: the dry signal has no memory";
}

TEST(VfdnReverb, TheOutputFallsBy60DbWithinTheReportedTail)
{
    for (const Settings& s : { Settings {}, Settings { { P::Quality, 1.0f }, { P::ReverbTimeMs, 800.0f } },
                               Settings { { P::TimeLow, 200.0f },
                                          { P::ReverbTimeMs, 600.0f },
                                          { P::PreDelay, 200.0f },
                                          { P::PeakGain, 12.0f },
                                          { P::PeakFreq, 60.0f },
                                          { P::PeakQ, 4.0f } } })
    {
        Rig rig(48000.0, 2, s + Settings { { P::DryLevel, -60.0f } });
        const double tail = tailOf(rig.reverb);
        const size_t stop = 48000;
        auto left = noise(stop, 7), right = noise(stop, 8);
        left.resize(stop + static_cast<size_t>((tail + 0.5) * 48000.0), 0.0f);
        right.resize(left.size(), 0.0f);
        rig.run(left, right);
        const size_t window = 2400;
        const double atStop = rms(left, stop - window, stop) + rms(right, stop - window, stop);
        const size_t end = stop + static_cast<size_t>(tail * 48000.0);
        const double afterTail = rms(left, end - window, end) + rms(right, end - window, end);
        EXPECT_LT(20.0 * std::log10(afterTail / atStop), -60.0) << "tail " << tail << " s";
    }
}

//==============================================================================
// Rates below twice a setting's frequency: the top damping and the peak keep their frequency just below half the
// rate instead of folding back onto a lower one, so every band below the top decays as it does at 44.1 kHz.

namespace
{

struct LowRateCase
{
    const char* name;
    Settings settings;
    double sampleRate;
    std::vector<double> bandsHz;
};

void PrintTo(const LowRateCase& c, std::ostream* os)
{
    *os << c.name;
}

/** T30 of the late response to an impulse in both inputs, in each octave band; the dry path removed. */
std::vector<double> bandDecayTimes(const Settings& settings, double sampleRate, const std::vector<double>& bandsHz)
{
    Rig rig(sampleRate, 2, settings + Settings { { P::DryLevel, -60.0f } });
    const auto [left, right] = rig.impulseResponse(static_cast<size_t>(3.0 * sampleRate));
    std::vector<double> times;
    for (const double band : bandsHz)
        times.push_back(
            decayTimeSeconds({ octaveBand(left, band, sampleRate), octaveBand(right, band, sampleRate) }, sampleRate));
    return times;
}

class VfdnReverbLowRates : public testing::TestWithParam<LowRateCase>
{
};

} // namespace

TEST_P(VfdnReverbLowRates, BandDecayTimesMatchThoseAt44100Hz)
{
    const auto& c = GetParam();
    const auto atRate = bandDecayTimes(c.settings, c.sampleRate, c.bandsHz);
    const auto reference = bandDecayTimes(c.settings, 44100.0, c.bandsHz);
    for (size_t b = 0; b < c.bandsHz.size(); ++b)
        EXPECT_NEAR(atRate[b] / reference[b], 1.0, 0.15) << c.bandsHz[b] << " Hz: " << atRate[b] << " s at "
                                                         << c.sampleRate << " Hz, " << reference[b] << " s at 44100 Hz";
}

// The defaults' FeedbackTop (15 kHz) would fold onto 1 kHz at both 8 and 16 kHz; Bright Hall's (16 kHz) onto 0 Hz
// at 16 kHz and onto 6 kHz at 22.05 kHz. Bands reach at most 0.45 of the rate.
INSTANTIATE_TEST_SUITE_P(
    Rates, VfdnReverbLowRates,
    testing::Values(
        LowRateCase { "Defaults8kHz", lateOnly(), 8000.0, { 500.0, 1000.0, 2000.0 } },
        LowRateCase { "Defaults16kHz", lateOnly(), 16000.0, { 1000.0, 3000.0 } },
        LowRateCase { "BrightHall16kHz", presetSettings("Bright Hall", 66.0f), 16000.0, { 1000.0, 4000.0 } },
        LowRateCase { "BrightHall22kHz", presetSettings("Bright Hall", 66.0f), 22050.0, { 4000.0, 8000.0 } }),
    [](const testing::TestParamInfo<LowRateCase>& info) { return std::string(info.param.name); });

//==============================================================================
// A short, small network behind a high cut of 10 Hz: the one-pole low-pass at f rings ln(1000) / (2 pi f) seconds,
// 110 ms, about as long as the network itself. The ring is measured as the impulse response's last sample above
// -60 dB of its largest; the report must cover it. Network and filter are reported on their own decays, and their
// sum overshoots the ring of the two in series, here by 1.8, within the factor 2 by which the processor sweep waits.
TEST(VfdnReverb, TheTailCoversTheHighCutsRing)
{
    const double fs = 48000.0;
    Rig rig(fs, 2,
            lateOnly() + Settings { { P::DryLevel, -60.0f },
                                    { P::Quality, 1.0f },
                                    { P::VelvetIn, 0.0f },
                                    { P::ReverbTimeMs, 100.0f },
                                    { P::LateRoomScale, 0.5f },
                                    { P::HighCut, 10.0f } });
    const double tail = tailOf(rig.reverb);
    const auto [left, right] = rig.impulseResponse(static_cast<size_t>(fs));
    float peak = 0.0f;
    for (size_t i = 0; i < left.size(); ++i)
        peak = std::max({ peak, std::abs(left[i]), std::abs(right[i]) });
    size_t last = 0;
    for (size_t i = 0; i < left.size(); ++i)
        if (std::max(std::abs(left[i]), std::abs(right[i])) > 1.0e-3f * peak)
            last = i;
    const double measured = static_cast<double>(last) / fs;
    EXPECT_GE(tail, measured);
    EXPECT_LE(tail, 2.0 * measured);
}
