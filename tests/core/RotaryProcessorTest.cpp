/*
 * Checks the rotary processor's behaviour in isolation: exact six-point interpolation, the volume,
 * delay and filter modulations and their depths and rates, the stereo phase, the wet cuts, the dry
 * and wet levels, the state at start-up and after a second prepare, independence from block size,
 * reported latency and tail, rejected layouts and allocation-free processing. Each test builds its
 * processor with makeRotary, which prepares it, applies the settings and resets it, then drives it
 * through run, which processes a copy of the input in place. Delay is measured by feeding a rising
 * ramp and reading each output back through measuredDelays. Swings and phases are measured by
 * fitting a sine with fitSine.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "AllocationCounter.h"
#include "FactoryPresetRuns.h"
#include "FilterMeasurement.h"
#include "HeapCallCounter.h"
#include "Source/PlaybackEngine/DspProcessors/ProcessorChain.h"
#include "Source/PlaybackEngine/DspProcessors/RotaryProcessor.h"
#include "SpectrumMeasurement.h"

using namespace orvane::dspprocessors;
using namespace velmora_test;

namespace
{

using Settings = std::vector<std::pair<int, float>>;

// No volume or filter modulation, no pitch, wet at 0 dB and no dry: the plain wet path.
const Settings plain = { { RotaryProcessor::VolumeAmount, 0.0f },
                         { RotaryProcessor::FilterAmount, 0.0f },
                         { RotaryProcessor::PitchAmount, 0.0f },
                         { RotaryProcessor::DryLevel, -60.0f },
                         { RotaryProcessor::WetLevel, 0.0f } };

// Prepares with equal input and output channel counts and a maximum block of 1024. EXPECT_TRUE
// only records a failed prepare, so the processor is still returned and the test carries on.
std::unique_ptr<RotaryProcessor> makeRotary(int numChannels, double sampleRate, const Settings& base,
                                            const Settings& more = {})
{
    auto r = std::make_unique<RotaryProcessor>();
    EXPECT_TRUE(r->prepare(numChannels, numChannels, sampleRate, 1024));
    // Applies base first and more second, so an index in both ends at more's value. For example,
    // plain sets VolumeAmount to 0 and a case adding VolumeAmount 25 leaves it at 25.
    for (const auto* list : { &base, &more })
        for (const auto& [index, value] : *list)
            r->setParameter(PropertyKind::Parameter, index, value);
    // Reset comes after every setting, so the tests that inspect the very first output samples see
    // state reset under the final parameters, not the defaults.
    r->reset();
    return r;
}

// Adapts process to the callable form the block helpers take. It captures r by reference, so the
// processor must outlive the returned lambda.
auto runner(RotaryProcessor& r)
{
    return [&r](float** channels, int n) { r.process(channels, n); };
}

struct Stereo
{
    std::vector<float> left, right;
};

// Output starts as a copy of the input because processing is in place. For mono, right stays empty
// and a null second channel pointer is passed. The default of 512 matches the plug-in's block
// size.
Stereo run(RotaryProcessor& r, int numChannels, const std::vector<float>& input, int blockSize = 512)
{
    Stereo out { input, numChannels == 2 ? input : std::vector<float>() };
    runInBlocks(runner(r), out.left.data(), numChannels == 2 ? out.right.data() : nullptr,
                static_cast<int>(input.size()), blockSize);
    return out;
}

/** Amplitude and phase (radians) of the component at freqHz of x[begin .. end), fitted with a constant. */
std::pair<double, double> fitSine(const std::vector<float>& x, size_t begin, size_t end, double freqHz,
                                  double sampleRate)
{
    // Least squares over {sin, cos, 1}: solve the 3 x 3 normal equations.
    double m[3][4] = {};
    // Angular step in radians per sample for the probed frequency.
    const double omega = 2.0 * kPi * freqHz / sampleRate;
    for (size_t i = begin; i < end; ++i)
    {
        // The basis is evaluated at the absolute index i rather than i - begin, so the fitted
        // phase is referred to sample 0 whatever range is fitted. This is what lets two channels
        // fitted over the same range be compared directly.
        const double basis[3] = { std::sin(omega * i), std::cos(omega * i), 1.0 };
        for (int r = 0; r < 3; ++r)
        {
            for (int c = 0; c < 3; ++c)
                m[r][c] += basis[r] * basis[c];
            m[r][3] += basis[r] * x[i];
        }
    }
    // Forward elimination without pivoting. The normal matrix is symmetric and positive definite
    // whenever the range is long enough for sin, cos and 1 to be independent, so no pivot is zero.
    for (int p = 0; p < 3; ++p)
        for (int r = p + 1; r < 3; ++r)
        {
            const double f = m[r][p] / m[p][p];
            for (int c = p; c < 4; ++c)
                m[r][c] -= f * m[p][c];
        }
    // Back substitution gives s[0] and s[1], the sin and cos weights, and s[2], the constant
    // offset.
    double s[3];
    for (int r = 2; r >= 0; --r)
    {
        double v = m[r][3];
        for (int c = r + 1; c < 3; ++c)
            v -= m[r][c] * s[c];
        s[r] = v / m[r][r];
    }
    // a sin(w i + phi) equals a cos(phi) sin(w i) + a sin(phi) cos(w i), so s[0] = a cos(phi) and
    // s[1] = a sin(phi). That gives the amplitude as hypot and the phase as atan2(s[1], s[0]).
    return { std::hypot(s[0], s[1]), std::atan2(s[1], s[0]) };
}

/** The modulated delay of each output sample for a rising ramp input x = slope (n + 1): Lagrange interpolation is
    exact on it, so y = slope (n + 1 - h). */
std::vector<double> measuredDelays(const std::vector<float>& output, double slope)
{
    std::vector<double> h(output.size());
    for (size_t n = 0; n < output.size(); ++n)
        h[n] = static_cast<double>(n + 1) - output[n] / slope;
    return h;
}

std::vector<float> ramp(size_t n, double slope)
{
    std::vector<float> v(n);
    // The ramp starts at slope, not 0, so index i holds slope (i + 1), the form measuredDelays
    // inverts.
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<float>(slope * static_cast<double>(i + 1));
    return v;
}

} // namespace

// Six samples at positions -2 .. 3 of a random quintic, with the fraction measured from y[2] =
// p(0) towards y[3] = p(1). A six-point interpolator is exact on degree five, so only float
// rounding is left within 2e-5.
TEST(Rotary, InterpolationIsExactOnPolynomialsOfDegreeFive)
{
    std::mt19937 random(3);
    std::uniform_real_distribution<double> coefficient(-1.0, 1.0);
    for (int trial = 0; trial < 20; ++trial)
    {
        double c[6];
        for (auto& v : c)
            v = coefficient(random);
        // Horner evaluation of c[0] + c[1] x + ... + c[5] x^5.
        const auto p = [&c](double x) { return c[0] + x * (c[1] + x * (c[2] + x * (c[3] + x * (c[4] + x * c[5])))); };
        float y[6];
        for (int m = -2; m <= 3; ++m)
            y[m + 2] = static_cast<float>(p(m));
        for (double x : { 0.0, 0.1, 0.25, 0.5, 0.77, 0.999 })
            EXPECT_NEAR(RotaryProcessor::interpolate(y, static_cast<float>(x)), p(x), 2e-5) << x;
    }
}

struct VolumeCase
{
    const char* name;
    double sampleRate;
    float frequencyHz;
    float depthPercent;
};

class RotaryVolume : public testing::TestWithParam<VolumeCase>
{
};

// On a constant input the output is the wet gain times 1 - v (1 + sin) / 2: it swings between 1 - v and 1 at the
// oscillator's rate.
TEST_P(RotaryVolume, SwingsBetweenOneMinusTheDepthAndOneAtTheRate)
{
    const auto& c = GetParam();
    auto r = makeRotary(
        1, c.sampleRate, plain,
        { { RotaryProcessor::VolumeAmount, c.depthPercent }, { RotaryProcessor::Frequency, c.frequencyHz } });
    const auto periods = 3.0;
    // Three oscillator periods, for example 3 x 8000 = 24000 samples for the 6 Hz default case at
    // 48 kHz.
    const size_t length = static_cast<size_t>(periods * c.sampleRate / c.frequencyHz);
    const auto out = run(*r, 1, std::vector<float>(length, 0.5f));
    float lowest = 1.0f, highest = 0.0f;
    for (float v : out.left)
    {
        // Divides by the 0.5 input level, so the extremes are gains.
        lowest = std::min(lowest, v / 0.5f);
        highest = std::max(highest, v / 0.5f);
    }
    const float depth = c.depthPercent * 0.01f;
    EXPECT_NEAR(lowest, 1.0f - depth, 1e-3f);
    EXPECT_NEAR(highest, 1.0f, 1e-3f);

    // The period: between the first and the last upward crossing of the middle.
    const float middle = 0.5f * (1.0f - depth * 0.5f);
    std::vector<size_t> crossings;
    for (size_t t = 1; t < out.left.size(); ++t)
        if (out.left[t - 1] < middle && out.left[t] >= middle)
            crossings.push_back(t);
    ASSERT_GE(crossings.size(), 2u);
    // Averages over all whole periods between the first and last crossing, which makes the
    // estimate less sensitive to the sample grid than a single period would be.
    const double period =
        static_cast<double>(crossings.back() - crossings.front()) / static_cast<double>(crossings.size() - 1);
    // Allows 0.2 % of the nominal period, for example 16 of 8000 samples at 6 Hz and 48 kHz.
    EXPECT_NEAR(period, c.sampleRate / c.frequencyHz, 0.002 * c.sampleRate / c.frequencyHz);
}

INSTANTIATE_TEST_SUITE_P(Cases, RotaryVolume,
                         testing::Values(VolumeCase { "Defaults", 48000.0, 6.0f, 25.0f },
                                         VolumeCase { "SlowFull44k", 44100.0, 0.5f, 100.0f },
                                         VolumeCase { "FastestHalf96k", 96000.0, 25.0f, 50.0f },
                                         VolumeCase { "LeslieMid", 48000.0, 2.9f, 45.0f }),
                         [](const testing::TestParamInfo<VolumeCase>& info) { return info.param.name; });

struct PitchCase
{
    const char* name;
    double sampleRate;
    float depthPercent;
};

class RotaryPitch : public testing::TestWithParam<PitchCase>
{
};

// The delay swings from 4 samples to 4 + depth x 10 ms. At 0.5 Hz the 50 ms glide towards each new target costs
// only about 1 % of the swing.
TEST_P(RotaryPitch, DelaySwingsBetweenItsLimits)
{
    const auto& c = GetParam();
    // A small slope keeps the ramp small: 4 s at 96 kHz peaks near 38.4, where float steps are
    // fine enough for measuring delays.
    constexpr double slope = 1.0e-4;
    auto r = makeRotary(1, c.sampleRate, plain,
                        { { RotaryProcessor::PitchAmount, c.depthPercent }, { RotaryProcessor::Frequency, 0.5f } });
    const auto out = run(*r, 1, ramp(static_cast<size_t>(c.sampleRate * 4.0), slope));
    const auto h = measuredDelays(out.left, slope);
    double lowest = 1e9, highest = -1e9;
    // Skips the first 1000 samples, where h is n + 1 while the line still holds only the silence
    // before the ramp. The longest delay here is at most 964 samples, at full depth and 96 kHz.
    for (size_t n = 1000; n < h.size(); ++n)
    {
        lowest = std::min(lowest, h[n]);
        highest = std::max(highest, h[n]);
    }
    // Depth fraction times 10 ms in samples. Full depth at 48 kHz gives 480, so the delay should
    // run from 4 to 484 samples.
    const double swing = c.depthPercent * 0.01 * 0.01 * c.sampleRate;
    const double tolerance = 0.1; // the float resolution of the ramp input, about 0.04 samples at its top
    EXPECT_GE(lowest, 4.0 - tolerance);
    EXPECT_LE(highest, 4.0 + swing + tolerance);
    // At least 98 % of the nominal swing must be reached, which leaves room for the small glide
    // loss at 0.5 Hz.
    EXPECT_GT(highest - lowest, 0.98 * swing);
}

INSTANTIATE_TEST_SUITE_P(Cases, RotaryPitch,
                         testing::Values(PitchCase { "Full48k", 48000.0, 100.0f }, // 4 to 484 samples
                                         PitchCase { "Full44k", 44100.0, 100.0f },
                                         PitchCase { "Full96k", 96000.0, 100.0f },
                                         PitchCase { "Leslie48k", 48000.0, 15.0f }),
                         [](const testing::TestParamInfo<PitchCase>& info) { return info.param.name; });

// Every 32 samples the delay retargets with a 50 ms glide, which follows the oscillator like a one-pole smoother
// with pole 1 - 32 / L at the control rate: at 6 Hz the swing is about half the nominal one.
TEST(Rotary, DelayGlideSmoothsFastSwings)
{
    constexpr double sampleRate = 48000.0, slope = 1.0e-4;
    auto r = makeRotary(1, sampleRate, plain,
                        { { RotaryProcessor::PitchAmount, 100.0f }, { RotaryProcessor::Frequency, 6.0f } });
    const auto out = run(*r, 1, ramp(96000, slope));
    const auto h = measuredDelays(out.left, slope);
    // Fits the 6 Hz component from 0.5 s onward, leaving out the start-up. The delays are narrowed
    // to float only because fitSine takes floats.
    const auto amplitude = fitSine(std::vector<float>(h.begin(), h.end()), 24000, h.size(), 6.0, sampleRate).first;
    // a is the one-pole step per 32-sample update: 2400 samples is 50 ms at 48 kHz.
    const double a = 32.0 / 2400.0;
    const double omega = 2.0 * kPi * 6.0 * 32.0 / sampleRate;
    // The nominal amplitude of 240 samples (half of 480) times the one-pole's gain at omega
    // radians per update. This works out to about 113 samples, roughly half the nominal swing.
    const double expected = 240.0 * a / std::abs(std::complex<double>(1.0, 0.0) - (1.0 - a) * std::polar(1.0, -omega));
    EXPECT_NEAR(amplitude, expected, 0.03 * expected) << "nominal 240";
}

struct StereoCase
{
    const char* name;
    float stereoPhaseDegrees;
};

class RotaryStereo : public testing::TestWithParam<StereoCase>
{
};

TEST_P(RotaryStereo, ChannelOneRunsAheadByTheStereoPhase)
{
    constexpr double sampleRate = 48000.0;
    constexpr float rateHz = 2.0f;
    auto r = makeRotary(2, sampleRate, plain,
                        { { RotaryProcessor::VolumeAmount, 100.0f },
                          { RotaryProcessor::Frequency, rateHz },
                          { RotaryProcessor::StereoPhase, GetParam().stereoPhaseDegrees } });
    // One second of constant 0.5 at 2 Hz is exactly two periods. At full volume depth the gain
    // swings between 0 and 1, so each channel should show a 0.25 sine around 0.25.
    const auto out = run(*r, 2, std::vector<float>(48000, 0.5f));
    const auto left = fitSine(out.left, 0, out.left.size(), rateHz, sampleRate);
    const auto right = fitSine(out.right, 0, out.right.size(), rateHz, sampleRate);
    EXPECT_NEAR(left.first, 0.25, 0.002);
    EXPECT_NEAR(right.first, 0.25, 0.002);
    double difference = (right.second - left.second) * 180.0 / kPi;
    // Wraps the measured phase difference of right minus left into [0, 360) degrees.
    difference = std::fmod(difference + 720.0, 360.0);
    double expected = std::fmod(GetParam().stereoPhaseDegrees, 360.0f);
    // Wraps the difference into [-180, 180), so 359.8 measured against 0 expected counts as -0.2,
    // not 359.8.
    double error = std::fmod(difference - expected + 540.0, 360.0) - 180.0;
    EXPECT_NEAR(error, 0.0, 0.5) << "measured " << difference << " degrees";
}

INSTANTIATE_TEST_SUITE_P(Cases, RotaryStereo,
                         testing::Values(StereoCase { "InPhase", 0.0f }, StereoCase { "Quarter", 90.0f },
                                         StereoCase { "Leslie", 100.0f }, StereoCase { "Opposite", 180.0f },
                                         StereoCase { "ThreeQuarters", 270.0f }),
                         [](const testing::TestParamInfo<StereoCase>& info) { return info.param.name; });

TEST(Rotary, StereoPhaseShiftsAllThreeModulations)
{
    // At 180 degrees channel 1's volume, filter and delay are each half a cycle from channel 0's: for the delay,
    // one channel is near its longest while the other is near its shortest.
    constexpr double sampleRate = 48000.0, slope = 1.0e-4;
    auto r = makeRotary(2, sampleRate, plain,
                        { { RotaryProcessor::PitchAmount, 100.0f },
                          { RotaryProcessor::Frequency, 0.5f },
                          { RotaryProcessor::StereoPhase, 180.0f } });
    const auto out = run(*r, 2, ramp(96000, slope));
    const auto h0 = measuredDelays(out.left, slope), h1 = measuredDelays(out.right, slope);
    // At 180 degrees the two delays are 4 + 240 (1 + s) and 4 + 240 (1 - s), which sum to 488
    // whatever the oscillator's value. The 12-sample slack covers the glide, and the prime step of
    // 997 spreads the checks over many phases.
    for (size_t n = 4800; n < h0.size(); n += 997)
        EXPECT_NEAR(h0[n] + h1[n], 8.0 + 480.0, 12.0) << n;
}

struct CutCase
{
    const char* name;
    float lowCutHz, highCutHz;
    double probeHz;
    // Defaults to 0.1 dB. HighCutAbove widens it to 0.2 dB, where the probe is far above the
    // corner.
    double toleranceDb = 0.1; // the matched one-pole leaves the analog one above a quarter of Nyquist
};

class RotaryWetCuts : public testing::TestWithParam<CutCase>
{
};

// The cuts are one-pole filters matched to the analog one-pole: at corners far below Nyquist they follow it.
TEST_P(RotaryWetCuts, FollowTheAnalogOnePole)
{
    const auto& c = GetParam();
    constexpr double sampleRate = 48000.0;
    auto r = makeRotary(2, sampleRate, plain,
                        { { RotaryProcessor::WetLowCut, c.lowCutHz }, { RotaryProcessor::WetHighCut, c.highCutHz } });
    MeasureSettings settings;
    settings.numChannels = 2;
    const auto gains = measureGains(runner(*r), c.probeHz, sampleRate, settings);
    double expected = 0.0;
    // 10 Hz low cut and 25000 Hz high cut are the off bounds. They add nothing to the expectation,
    // so with both off the response must be flat at 0 dB.
    if (c.lowCutHz > 10.0f)
        expected += analogHighpass1Db(c.probeHz / c.lowCutHz);
    if (c.highCutHz < 25000.0f)
        expected += analogLowpass1Db(c.probeHz / c.highCutHz);
    // Both channels must match, since the cuts apply to each channel's wet path.
    EXPECT_NEAR(toDb(gains[0]), expected, c.toleranceDb);
    EXPECT_NEAR(toDb(gains[1]), expected, c.toleranceDb);
}

INSTANTIATE_TEST_SUITE_P(Cases, RotaryWetCuts,
                         testing::Values(CutCase { "LowCutAtCorner", 200.0f, 25000.0f, 200.0 },
                                         CutCase { "LowCutOctaveBelow", 300.0f, 25000.0f, 150.0 },
                                         CutCase { "LowCutWellAbove", 60.0f, 25000.0f, 2000.0 },
                                         CutCase { "HighCutAtCorner", 10.0f, 1900.0f, 1900.0 },
                                         CutCase { "HighCutAbove", 10.0f, 1900.0f, 5000.0, 0.2 },
                                         CutCase { "HighCutBelow", 10.0f, 7000.0f, 1000.0 },
                                         CutCase { "BothOffAreFlatLow", 10.0f, 25000.0f, 20.0 },
                                         CutCase { "BothOffAreFlatHigh", 10.0f, 25000.0f, 20000.0 },
                                         CutCase { "LeslieBand", 200.0f, 6500.0f, 1000.0 }),
                         [](const testing::TestParamInfo<CutCase>& info) { return info.param.name; });

namespace
{

struct LevelCase
{
    const char* name;
    float dryDb, wetDb;
};

class RotaryLevels : public testing::TestWithParam<LevelCase>
{
};

} // namespace

// Without modulation the wet path is the input itself, so dry and wet add in phase; -60 is silence of a path.
TEST_P(RotaryLevels, DryAndWetAddAtTheirLevels)
{
    const auto& c = GetParam();
    auto r = makeRotary(2, 48000.0, plain,
                        { { RotaryProcessor::DryLevel, c.dryDb }, { RotaryProcessor::WetLevel, c.wetDb } });
    const auto input = randomSignal(4000, 11);
    const auto out = run(*r, 2, input, 300);
    // -60 dB means silence of that path. Just above it, -59.9 dB gives about 0.00101 per path.
    const auto gainOf = [](float db) { return db > -60.0f ? std::pow(10.0f, 0.05f * db) : 0.0f; };
    const float gain = gainOf(c.dryDb) + gainOf(c.wetDb);
    for (size_t t = 0; t < input.size(); ++t)
    {
        // The tolerance grows with the gain, so the Loudest case, where each 20 dB path
        // contributes a gain of 10, is judged relative to its level.
        ASSERT_NEAR(out.left[t], input[t] * gain, 1e-6f * std::max(gain, 1.0f)) << "sample " << t;
        ASSERT_NEAR(out.right[t], input[t] * gain, 1e-6f * std::max(gain, 1.0f)) << "sample " << t;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, RotaryLevels,
                         testing::Values(LevelCase { "WetOnly", -60.0f, 0.0f }, LevelCase { "DryOnly", 0.0f, -60.0f },
                                         LevelCase { "BothSilent", -60.0f, -60.0f },
                                         LevelCase { "LeslieTwo", -4.0f, 2.0f }, LevelCase { "Loudest", 20.0f, 20.0f },
                                         LevelCase { "JustAboveSilence", -59.9f, -59.9f }),
                         [](const testing::TestParamInfo<LevelCase>& info) { return info.param.name; });

TEST(Rotary, FullFilterDepthSweepsTheCutoffFromTenHertzToTheTop)
{
    // The one-pole's cutoff runs log-wise between 10 Hz and 24 kHz: a 2 kHz tone goes from nearly untouched to
    // the one-pole's attenuation at 200 times its corner.
    constexpr double sampleRate = 48000.0;
    auto r = makeRotary(1, sampleRate, plain,
                        { { RotaryProcessor::FilterAmount, 100.0f }, { RotaryProcessor::Frequency, 0.5f } });
    const auto out = run(*r, 1, sineWave(96000, 2000.0, sampleRate, 0.5));
    double loudest = 0.0, quietest = 1.0;
    for (size_t start = 4800; start + 480 <= out.left.size(); start += 480)
    {
        // RMS over 10 ms windows, which hold 20 cycles of the 2 kHz tone, converted to peak
        // amplitude relative to the 0.5 input. Checking starts at 0.1 s.
        const double a = rmsOf(out.left, start, start + 480) * std::sqrt(2.0) / 0.5;
        loudest = std::max(loudest, a);
        quietest = std::min(quietest, a);
    }
    EXPECT_GT(toDb(loudest), -0.5);
    EXPECT_LT(toDb(quietest), -40.0);
    // The quietest window must be within 3 dB of the analog one-pole's attenuation at 200 times
    // its corner. This shows the cutoff bottoms out near 10 Hz and goes no lower.
    EXPECT_GT(toDb(quietest), analogLowpass1Db(2000.0 / 10.0) - 3.0);
}

// A new chain (every preset change and every prepareToPlay builds one) starts on its modulation targets: the
// delay does not glide up from 0 samples, so the interpolated read never touches a slot newer than the sample
// just written, and the wet gain does not fade in from unity.
TEST(Rotary, FreshlyBuiltChainIsCleanFromItsFirstSample)
{
    for (double sampleRate : { 44100.0, 48000.0, 96000.0 })
        for (float pitchPhase : { 270.0f, 90.0f, 0.0f })
        {
            ProcessorChain::ChainData data;
            data.processors.push_back({ "Rotary",
                                        { { "PitchAmount", 100.0f, 100.0f },
                                          { "PitchPhase", pitchPhase, pitchPhase },
                                          { "Frequency", 0.5f, 0.5f },
                                          { "VolumeAmount", 0.0f, 0.0f },
                                          { "FilterAmount", 0.0f, 0.0f },
                                          { "DryLevel", -60.0f, -60.0f },
                                          { "WetLevel", 0.0f, 0.0f } } });
            // The first target: 4 + 0.01 x rate x (1 + sin(pitch phase)) / 2 samples.
            const double first = 4.0 + 0.01 * sampleRate * (1.0 + std::sin(pitchPhase * kPi / 180.0)) * 0.5;

            for (int build = 0; build < 2; ++build)
            {
                ProcessorChain chain;
                // The second build is first set up at 22050 Hz, so the check also covers a chain
                // rebuilt after running at another rate.
                chain.setup(data, 2, build == 0 ? sampleRate : 22050.0);
                if (build == 1)
                    chain.setup(data, 2, sampleRate); // as prepareToPlay does: built again at the new rate
                constexpr double slope = 1.0e-4;
                auto left = ramp(2048, slope), right = left;
                float* channels[2] = { left.data(), right.data() };
                chain.process(channels, 2048, {});
                // Before the delayed ramp arrives the line holds only the silence before the first sample.
                const int silent = static_cast<int>(std::floor(first)) - 3;
                for (int n = 0; n < silent; ++n)
                    ASSERT_EQ(left[static_cast<size_t>(n)], 0.0f) << sampleRate << " Hz, sample " << n;
                const auto h = measuredDelays(left, slope);
                // From just after the ramp arrives, the delay must already sit within half a
                // sample of the first target, with no glide up from zero.
                for (size_t n = static_cast<size_t>(first) + 3; n < static_cast<size_t>(first) + 64; ++n)
                    ASSERT_NEAR(h[n], first, 0.5) << sampleRate << " Hz, phase " << pitchPhase << ", sample " << n;
            }
        }
}

TEST(Rotary, PreparedAgainTheDelayStartsOnItsTarget)
{
    constexpr double slope = 1.0e-4;
    auto r = makeRotary(2, 48000.0, plain, { { RotaryProcessor::PitchAmount, 100.0f } });
    // Runs at 48 kHz first so the line and glide hold state from another rate before the second
    // prepare.
    run(*r, 2, ramp(10000, slope));
    ASSERT_TRUE(r->prepare(2, 2, 44100.0, 1024));
    r->reset();
    const auto out = run(*r, 2, ramp(4096, slope));
    // The first two outputs must be exactly zero, so nothing from the 48 kHz run reaches the
    // output after the new prepare and reset.
    EXPECT_EQ(out.left[0], 0.0f);
    EXPECT_EQ(out.left[1], 0.0f);
    const auto h = measuredDelays(out.left, slope);
    // After the start-up, the delay never drops below the 4-sample minimum, allowing 0.1 for the
    // ramp's float resolution.
    for (size_t n = 500; n < h.size(); ++n)
        ASSERT_GE(h[n], 4.0 - 0.1) << n;
}

TEST(Rotary, MutedWetPathIsSilentFromTheFirstSample)
{
    ProcessorChain::ChainData data;
    // With the wet path muted and dry at 0 dB, the output must equal the input bit for bit from
    // the first block.
    data.processors.push_back({ "Rotary", { { "DryLevel", 0.0f, 0.0f }, { "WetLevel", -60.0f, -60.0f } } });
    ProcessorChain chain;
    chain.setup(data, 2, 48000.0);
    const auto input = randomSignal(256, 12);
    auto left = input, right = input;
    float* channels[2] = { left.data(), right.data() };
    chain.process(channels, 256, {});
    EXPECT_EQ(left, input);
    EXPECT_EQ(right, input);
}

TEST(Rotary, FirstGainIsTheFirstTargetNotAGlideFromUnity)
{
    // Volume phase 90 degrees: the first target gain is 1 - v = 0.5 at full depth 50 %.
    auto r = makeRotary(1, 48000.0, plain,
                        { { RotaryProcessor::VolumeAmount, 50.0f }, { RotaryProcessor::VolumePhase, 90.0f } });
    // With volume phase 90 degrees the oscillator starts at its peak, so the target gain is 1 -
    // 0.5 = 0.5 on the very first sample, with no fade from unity.
    const auto out = run(*r, 1, std::vector<float>(64, 1.0f));
    EXPECT_FLOAT_EQ(out.left[0], 0.5f);
}

TEST(Rotary, AnyBlockSplitGivesTheSameOutput)
{
    const Settings leslie = { { RotaryProcessor::WetLowCut, 200.0f },   { RotaryProcessor::DryLevel, -4.0f },
                              { RotaryProcessor::WetLevel, 2.0f },      { RotaryProcessor::PitchAmount, 15.0f },
                              { RotaryProcessor::VolumeAmount, 45.0f }, { RotaryProcessor::FilterAmount, 60.0f },
                              { RotaryProcessor::Frequency, 6.0f },     { RotaryProcessor::StereoPhase, 100.0f },
                              { RotaryProcessor::WetHighCut, 7000.0f }, { RotaryProcessor::VolumePhase, 90.0f } };
    const auto input = randomSignal(20000, 13);
    for (double sampleRate : { 44100.0, 48000.0, 96000.0 })
        for (int channels : { 1, 2 })
        {
            // The reference runs in 1024-sample blocks. The others use sizes below, equal to, and
            // not multiples of the 32-sample update step, and must agree within 1e-6.
            auto reference = makeRotary(channels, sampleRate, leslie);
            const auto expected = run(*reference, channels, input, 1024);
            for (int block : { 1, 7, 32, 333, 1000 })
            {
                auto r = makeRotary(channels, sampleRate, leslie);
                const auto got = run(*r, channels, input, block);
                EXPECT_LT(maxDifference(got.left, expected.left, 0, input.size()), 1e-6) << "blocks of " << block;
                if (channels == 2)
                {
                    EXPECT_LT(maxDifference(got.right, expected.right, 0, input.size()), 1e-6) << "blocks of " << block;
                }
            }
        }
}

TEST(Rotary, OneChannelIgnoresTheStereoPhase)
{
    const auto input = randomSignal(8000, 14);
    // No plain base here, so the other parameters keep their defaults. With one channel the
    // outputs must be identical whatever the stereo phase.
    auto a = makeRotary(1, 48000.0, { { RotaryProcessor::PitchAmount, 30.0f } });
    auto b =
        makeRotary(1, 48000.0, { { RotaryProcessor::PitchAmount, 30.0f }, { RotaryProcessor::StereoPhase, 180.0f } });
    EXPECT_EQ(run(*a, 1, input).left, run(*b, 1, input).left);
}

TEST(Rotary, ReportsNoLatencyAndATailThatFollowsTheSettings)
{
    auto r = makeRotary(2, 48000.0, plain);
    ProcessingInfoStruct info;
    r->getProcessingInfo(&info);
    EXPECT_EQ(info.latencySamples, 0);
    EXPECT_EQ(info.tailSeconds, 0.0) << "a plain gain has no memory";

    r->setParameter(PropertyKind::Parameter, RotaryProcessor::PitchAmount, 100.0f);
    r->getProcessingInfo(&info);
    // Full pitch depth at 48 kHz reaches a delay of 484 samples, which becomes the tail.
    EXPECT_NEAR(info.tailSeconds, 484.0 / 48000.0, 1e-6);

    r->setParameter(PropertyKind::Parameter, RotaryProcessor::WetLowCut, 200.0f);
    r->getProcessingInfo(&info);
    EXPECT_GT(info.tailSeconds, 484.0 / 48000.0 + 0.005) << "a 200 Hz one-pole rings for about 7 ms";

    r->setParameter(PropertyKind::Parameter, RotaryProcessor::WetLevel, -60.0f);
    r->getProcessingInfo(&info);
    // A muted wet path drops the tail to zero even though the delay and cut settings remain.
    EXPECT_EQ(info.tailSeconds, 0.0) << "nothing comes out of a muted wet path";
}

TEST(Rotary, RefusesUnsupportedLayouts)
{
    RotaryProcessor r;
    // Rejected: unequal input and output channel counts, three channels, and a NaN sample rate.
    EXPECT_FALSE(r.prepare(1, 2, 48000.0, 512));
    EXPECT_FALSE(r.prepare(3, 3, 48000.0, 512));
    EXPECT_FALSE(r.prepare(2, 2, std::nan(""), 512));
}

TEST(Rotary, ProcessAllocatesNothing)
{
    auto r = makeRotary(2, 48000.0, { { RotaryProcessor::PitchAmount, 50.0f }, { RotaryProcessor::DryLevel, 0.0f } });
    auto left = randomSignal(1024, 15), right = randomSignal(1024, 16);
    float* channels[2] = { left.data(), right.data() };
    // One block is processed before counting starts, so only the steady state is measured. The
    // counted loop changes a cut and the delay depth between blocks, and includes a reset.
    r->process(channels, 1024);
    ScopedAllocationCounter news;
    ScopedHeapCallCounter heap;
    for (int i = 0; i < 20; ++i)
    {
        r->setParameter(PropertyKind::Parameter, RotaryProcessor::WetHighCut, 1000.0f + 500.0f * i);
        r->setParameter(PropertyKind::Parameter, RotaryProcessor::PitchAmount, 5.0f * i);
        r->process(channels, 1024);
    }
    r->reset();
    EXPECT_EQ(news.count(), 0u);
    EXPECT_EQ(heap.count(), 0u) << "rings and signals are sized when prepared";
}

// The factory presets on the rotary, as the tests and benchmarks that run them find them.
TEST(Rotary, FindsEveryRotaryBasedPreset)
{
    // Seven Rotary presets and the six Chorus presets on the rotary ("Vocals Thickener" runs the doubler).
    int rotary = 0, chorus = 0;
    // Every preset whose plugin is not "Rotary" counts as Chorus. The ternary yields a reference
    // to one of the two counters, which is then incremented.
    for (const auto& p : velmora_test::presetsOnProcessor({ "Rotary", "Chorus" }, "Rotary"))
        ++(p.plugin == "Rotary" ? rotary : chorus);
    EXPECT_EQ(rotary, 7);
    EXPECT_EQ(chorus, 6);
}
