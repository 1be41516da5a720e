/*
 * Tests for SlidingRms, whose process call overwrites each sample with the RMS of the last n input
 * samples, counting silence before the first one. The outputs are compared with naiveRms, a direct
 * double-precision sum, across several cases: odd block splits, window changes made with
 * setDurationSamples, and reserved or grown ring storage. Further cases feed in huge, infinite and
 * NaN samples. A heap call counter checks which window changes may allocate, and captured stderr
 * checks the report for a non-positive window.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "HeapCallCounter.h"
#include "Source/Utils/DSP/SlidingRms.h"

using orvane::audio::SlidingRms;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace
{

// Seeded with seed, so every run and every call with the same seed sees the same values in
// [-amplitude, amplitude).
std::vector<float> noise(size_t n, unsigned seed, float amplitude = 1.0f)
{
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> distribution(-amplitude, amplitude);
    std::vector<float> values(n);
    for (auto& v : values)
        v = distribution(generator);
    return values;
}

/** RMS over the last n samples, with silence before the first one. */
std::vector<double> naiveRms(const std::vector<float>& x, int n)
{
    // Divides by n even while fewer than n samples exist, which is how earlier samples count as
    // silence: with n = 4 and a first sample of 1 the result is sqrt(1/4) = 0.5.
    std::vector<double> out(x.size());
    for (size_t i = 0; i < x.size(); ++i)
    {
        double sum = 0.0;
        for (int k = 0; k < n && static_cast<int>(i) - k >= 0; ++k)
        {
            const double v = x[i - static_cast<size_t>(k)];
            sum += v * v;
        }
        out[i] = std::sqrt(sum / n);
    }
    return out;
}

TEST(SlidingRms, FourSampleWindowFallsToZeroExactlyAtTheEighthSample)
{
    SlidingRms rms(4);
    std::vector<float> x { 1, 1, 1, 1, 0, 0, 0, 0 };
    rms.process(x.data(), 8);
    // Sample 3 has four ones in the window, giving sqrt(4/4) = 1. Sample 5 keeps the ones at 2 and
    // 3, giving sqrt(2/4). Sample 7 covers samples 4 to 7, all zero.
    const float expected[8] = { 0.5f, std::sqrt(0.5f), std::sqrt(0.75f), 1.0f, std::sqrt(0.75f), std::sqrt(0.5f), 0.5f,
                                0.0f };
    for (int i = 0; i < 8; ++i)
        EXPECT_NEAR(x[static_cast<size_t>(i)], expected[i], 1e-6f) << "sample " << i;
    // Exact equality: once the last one has left the window the output must be zero, not a small
    // remainder.
    EXPECT_EQ(x[7], 0.0f);
}

class SlidingRmsWindow : public testing::TestWithParam<int>
{
};

TEST_P(SlidingRmsWindow, MatchesNaiveWindowedRms)
{
    const int n = GetParam();
    SlidingRms rms(n);
    const auto input = noise(3000, static_cast<unsigned>(n), 0.8f);
    auto output = input;
    // Odd block lengths: the state carries over between calls.
    for (size_t start = 0; start < output.size(); start += 333)
        rms.process(output.data() + start, static_cast<int>(std::min<size_t>(333, output.size() - start)));
    const auto expected = naiveRms(input, n);
    for (size_t i = 0; i < input.size(); ++i)
        ASSERT_NEAR(output[i], expected[i], 2e-6 + 1e-6 * expected[i]) << "sample " << i;
}

// Windows of 480, 512 and 1000 exceed the 333-sample blocks, so one window spans several process
// calls.
INSTANTIATE_TEST_SUITE_P(Windows, SlidingRmsWindow, testing::Values(1, 7, 480, 512, 1000));

TEST(SlidingRms, NeverDriftsOverALongRun)
{
    SlidingRms rms(480);
    auto x = noise(2000000, 7);
    rms.process(x.data(), static_cast<int>(x.size()));
    std::vector<float> silence(480, 0.0f);
    rms.process(silence.data(), 480);
    // After two million noise samples and then one window of zeros, any rounding left in the
    // running sum would make this output nonzero.
    EXPECT_EQ(silence.back(), 0.0f) << "the fixed-point sum is exact, so silence reads exactly 0";
}

TEST(SlidingRms, ShorterWindowContinuesAtTheOldLevel)
{
    SlidingRms rms(512);
    // A constant 0.5 has RMS 0.5 over any window, so any deviation after the switch to 256 comes
    // from how the change treated the filled window.
    std::vector<float> x(2000, 0.5f);
    rms.process(x.data(), 1000);
    EXPECT_NEAR(x[999], 0.5f, 1e-6f);
    rms.setDurationSamples(256);
    EXPECT_EQ(rms.getDurationSamples(), 256);
    rms.process(x.data() + 1000, 1000);
    for (size_t i = 1000; i < 2000; ++i)
        ASSERT_NEAR(x[i], 0.5f, 1e-6f) << "sample " << i;
}

TEST(SlidingRms, LongerWindowMovesToTheNewWindowWithoutStaleEntries)
{
    SlidingRms rms(256);
    auto first = noise(1000, 8, 0.3f);
    rms.process(first.data(), 1000);
    rms.setDurationSamples(2000); // grows the ring past its old size
    const auto second = noise(4000, 9, 0.6f);
    auto out = second;
    rms.process(out.data(), 4000);
    // naiveRms assumes silence before second, while the filter still holds samples of first. From
    // index 2000 on, both agree. Earlier outputs are checked only for being finite.
    const auto expected = naiveRms(second, 2000);
    // Once a whole new window has passed only the new samples count.
    for (size_t i = 2000; i < 4000; ++i)
        ASSERT_NEAR(out[i], expected[i], 2e-6) << "sample " << i;
    for (float v : out)
        ASSERT_TRUE(std::isfinite(v));
}

TEST(SlidingRms, UnchangedOrNonPositiveWindowKeepsTheState)
{
    SlidingRms rms(64);
    std::vector<float> x(100, 0.25f);
    rms.process(x.data(), 100);
    // Setting the same length again must keep the filled window. The values 0 and -3 must each be
    // reported and ignored, as the duration staying 64 and a later 0.25 sample still reading 0.25
    // show.
    rms.setDurationSamples(64);
    CaptureStderr();
    rms.setDurationSamples(0);
    rms.setDurationSamples(-3);
    const std::string report = GetCapturedStderr();
    EXPECT_NE(report.find("n > 0"), std::string::npos);
    EXPECT_EQ(rms.getDurationSamples(), 64);
    std::vector<float> y(1, 0.25f);
    rms.process(y.data(), 1);
    EXPECT_NEAR(y[0], 0.25f, 1e-6f);
}

TEST(SlidingRms, ReservedRingMakesLongerWindowsAllocationFree)
{
    SlidingRms rms(512);
    rms.reserve(8192);
    std::vector<float> x(1024, 0.1f);
    velmora_test::ScopedHeapCallCounter counter;
    // 7680 fits in the 8192 reserved, so neither this growth nor the shrink back to 100 may call
    // the heap.
    rms.setDurationSamples(7680);
    rms.process(x.data(), 1024);
    rms.setDurationSamples(100);
    rms.process(x.data(), 1024);
    EXPECT_EQ(counter.count(), 0u);
}

TEST(SlidingRms, WindowBeyondTheRingGrowsIt)
{
    if (!velmora_test::ScopedHeapCallCounter::isAvailable())
        GTEST_SKIP() << "a sanitizer owns the heap entry points";
    SlidingRms rms(512);
    velmora_test::ScopedHeapCallCounter counter;
    // 4096 exceeds the ring built for 512 with nothing reserved, so exactly one heap call is
    // expected.
    rms.setDurationSamples(4096);
    EXPECT_EQ(counter.count(), 1u) << "one realloc of the ring";
}

struct HostileCase
{
    const char* name;
    float value;
    int count;
};

class SlidingRmsHostileInput : public testing::TestWithParam<HostileCase>
{
};

// Loud (+60 dBFS), infinite and NaN samples must neither overflow the fixed-point sum nor outlast the window.
TEST_P(SlidingRmsHostileInput, StaysFiniteAndRecoversAfterOneWindow)
{
    const auto& c = GetParam();
    const int n = 480;
    SlidingRms rms(n);
    auto x = noise(3000, 12, 0.5f);
    for (int i = 0; i < c.count; ++i)
        x[static_cast<size_t>(1000 + i)] = c.value;
    auto out = x;
    rms.process(out.data(), static_cast<int>(out.size()));

    for (float v : out)
    {
        ASSERT_TRUE(std::isfinite(v));
        ASSERT_GE(v, 0.0f);
        // Squares saturate at 2^16, a level of 256 (+48 dBFS).
        ASSERT_LE(v, 256.01f);
    }
    const auto expected = naiveRms(x, n);
    // This is the first index whose window no longer reaches a hostile sample. For OneNaN it is
    // 1000 + 1 + 480 = 1481, so samples 1481 to 2999 must match naiveRms.
    const size_t clean = static_cast<size_t>(1000 + c.count + n);
    for (size_t i = clean; i < x.size(); ++i)
        ASSERT_NEAR(out[i], expected[i], 2e-6) << "sample " << i;
}

INSTANTIATE_TEST_SUITE_P(Inputs, SlidingRmsHostileInput,
                         testing::Values(HostileCase { "LoudBurst", 1000.0f, 2000 },
                                         HostileCase { "MaximalFloats", 3.0e38f, 600 },
                                         HostileCase { "OneInfinity", std::numeric_limits<float>::infinity(), 1 },
                                         HostileCase { "OneMinusInfinity", -std::numeric_limits<float>::infinity(), 1 },
                                         HostileCase { "OneNaN", std::numeric_limits<float>::quiet_NaN(), 1 },
                                         HostileCase { "ManyNaNs", std::numeric_limits<float>::quiet_NaN(), 700 }),
                         [](const testing::TestParamInfo<HostileCase>& info) { return info.param.name; });

TEST(SlidingRms, LoudInputSaturatesAtTheTopLevel)
{
    SlidingRms rms(64);
    // 1000 squared is 1e6, above the 2^16 ceiling, so the expected level of 256 × sqrt(64/65) ≈
    // 254.0 comes from saturation alone.
    std::vector<float> x(200, 1000.0f);
    rms.process(x.data(), 200);
    // Each square may add at most (2^63 - 1) / (n + 1) in fixed point: a mean square of 2^16 x 64/65.
    EXPECT_NEAR(x.back(), 256.0 * std::sqrt(64.0 / 65.0), 0.01);
}

TEST(SlidingRms, ShrinkingTheWindowAfterLoudInputStaysFinite)
{
    SlidingRms rms(4096);
    // A window of one sample makes each output the magnitude of its own sample. quiet[1] reading
    // 0.5 therefore shows that none of the loud sum outlives the shrink.
    std::vector<float> loud(5000, 1.0e6f);
    rms.process(loud.data(), 5000);
    rms.setDurationSamples(1);
    std::vector<float> x(10, 1.0e6f);
    rms.process(x.data(), 10);
    for (float v : x)
    {
        ASSERT_TRUE(std::isfinite(v));
        ASSERT_GE(v, 0.0f);
    }
    std::vector<float> quiet { 0.5f, 0.5f };
    rms.process(quiet.data(), 2);
    EXPECT_NEAR(quiet[1], 0.5f, 1e-6f);
}

} // namespace
