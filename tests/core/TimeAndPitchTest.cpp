// The time-and-pitch engine, measured: frequencies in cents, levels in dB, delays and ring positions in samples.

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "AllocationCounter.h"
#include "HeapCallCounter.h"
#include "PitchMeasurement.h"
#include "Source/Utils/DSP/TimeAndPitch.h"

using orvane::audio::TimeAndPitch;
using namespace velmora_test;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace
{

constexpr double rate = 48000.0;
// 1 / 1.0625: the normalisation's steady-state gain.
const double steadyGainDb = -20.0 * std::log10(1.0625);

/** The settings the pitch corrector installs, but for passUnpitched: noise and silence are shifted, as the tests
    of the vocoder on them need. The tests of passUnpitched set it. */
TimeAndPitch::Settings correctorSettings(int phaseMode = 1)
{
    TimeAndPitch::Settings s;
    s.overlap = 8;
    s.phaseMode = phaseMode;
    s.tolerance = 0.0001f;
    s.lowBinFraction = 0.0004f;
    return s;
}

/** The settings the pitch corrector installs. */
TimeAndPitch::Settings correctorSettingsPassingUnpitched()
{
    auto s = correctorSettings();
    s.passUnpitched = true;
    return s;
}

/** A prepared mono or stereo engine with the corrector's settings. */
struct Engine
{
    explicit Engine(int numChannels = 1, int maxBlock = 1024, TimeAndPitch::Settings settings = correctorSettings())
        : tp(numChannels)
    {
        tp.setup(maxBlock);
        tp.setSettings(settings);
        tp.reset();
    }

    /** Runs the signal through in place, blocks of blockSize, the factor of each block from factorAt(block). */
    void run(std::vector<float>& x, int blockSize, const std::function<double(int)>& factorAt)
    {
        int block = 0;
        for (size_t start = 0; start < x.size(); start += static_cast<size_t>(blockSize), ++block)
        {
            const int n = static_cast<int>(std::min(x.size() - start, static_cast<size_t>(blockSize)));
            float* p = x.data() + start;
            tp.setPitchFactor(factorAt(block));
            tp.feedAudio(&p, n);
            tp.retrieveAudio(&p, n);
        }
    }

    void run(std::vector<float>& x, int blockSize, double factor)
    {
        run(x, blockSize, [factor](int) { return factor; });
    }

    TimeAndPitch tp;
};

} // namespace

TEST(TimeAndPitch, UnitFactorPassesTheInputDelayedAndScaled)
{
    // Frame 4096 less one hop of 512 for the overlap-add, and the interpolator's 4 samples.
    for (int blockSize : { 512, 64, 333, 1024, 1 })
    {
        Engine engine;
        EXPECT_EQ(engine.tp.getLatencySamples(), 3588);
        const auto input = noiseWave(40000, 0.2f, 3);
        auto output = input;
        engine.run(output, blockSize, 1.0);
        // Past the first frames (where the normalisation softens the start), the input 3588 samples late at
        // -0.53 dB.
        double worst = 0.0;
        for (size_t i = 12000; i < output.size(); ++i)
            worst = std::max(worst, std::fabs(output[i] - input[i - 3588] / 1.0625));
        // Blocks that end between hops leave the newest frame's first samples out (window weight below 0.5 %),
        // which the normalisation all but makes up.
        EXPECT_LT(worst, blockSize == 512 ? 1e-6 : 1e-3) << "blocks of " << blockSize;
        EXPECT_EQ(delayByCorrelation(input, output, 5000, 12000, 40000), 3588);
    }
}

TEST(TimeAndPitch, ReturnsSilenceUntilTheFirstHop)
{
    Engine engine;
    std::vector<float> x(256, 0.5f);
    float* p = x.data();
    engine.tp.setPitchFactor(1.0);
    engine.tp.feedAudio(&p, 256);
    engine.tp.retrieveAudio(&p, 256);
    for (float v : x)
        ASSERT_EQ(v, 0.0f);
    EXPECT_EQ(engine.tp.getAvailableOutputSamples(), -256);
}

namespace
{

struct FactorCase
{
    double inputHz;
    double factor;
    int phaseMode;
};

std::string factorCaseName(const testing::TestParamInfo<FactorCase>& info)
{
    auto text = [](double v)
    {
        std::string s = std::to_string(v);
        s.erase(s.find_last_not_of('0') + 1);
        for (auto& c : s)
            if (c == '.')
                c = '_';
        return s;
    };
    return text(info.param.inputHz) + "Hz_by_" + text(info.param.factor) + "_mode" +
           std::to_string(info.param.phaseMode);
}

class TimeAndPitchFactor : public testing::TestWithParam<FactorCase>
{
};

} // namespace

TEST_P(TimeAndPitchFactor, ShiftsASineByTheFactorAtItsLevel)
{
    const auto c = GetParam();
    Engine engine(1, 1024, correctorSettings(c.phaseMode));
    auto x = sineWave(c.inputHz, rate, 96256);
    engine.run(x, 512, c.factor);

    // The second half second, a whole number of output periods for the zero-crossing count to be exact.
    const double measured = zeroCrossingFrequency(x, 48000, 48000, rate);
    EXPECT_NEAR(centsBetween(measured, c.inputHz * c.factor), 0.0, 0.5)
        << "output " << measured << " Hz, expected " << c.inputHz * c.factor << " Hz";
    // The input is a -9.03 dB RMS sine; the output carries the steady-state gain, within what the polynomial
    // sine and arctangent cost (about 0.15 dB near 3 kHz).
    const double inputDb = 20.0 * std::log10(0.5 / std::sqrt(2.0));
    EXPECT_NEAR(rmsDb(x, 48000, 48000) - inputDb, steadyGainDb, 0.25);
}

// Semitone and octave factors around the corrector's range, at low, middle and high input frequencies; the
// plain vocoder's phasiness costs level, so it is only checked at small factors.
INSTANTIATE_TEST_SUITE_P(
    Table, TimeAndPitchFactor,
    testing::Values(FactorCase { 440.0, 1.0, 1 }, FactorCase { 440.0, 0.5, 1 }, FactorCase { 440.0, 0.75, 1 },
                    FactorCase { 440.0, 0.9438743, 1 }, FactorCase { 440.0, 0.97, 1 }, FactorCase { 440.0, 1.03, 1 },
                    FactorCase { 440.0, 1.0594631, 1 }, FactorCase { 440.0, 1.5, 1 }, FactorCase { 440.0, 2.0, 1 },
                    FactorCase { 110.0, 0.5, 1 }, FactorCase { 110.0, 1.0594631, 1 }, FactorCase { 110.0, 2.0, 1 },
                    FactorCase { 1000.0, 0.9438743, 1 }, FactorCase { 3000.0, 0.75, 1 },
                    FactorCase { 3000.0, 1.0594631, 1 }, FactorCase { 3000.0, 1.5, 1 }, FactorCase { 440.0, 0.97, 2 },
                    FactorCase { 440.0, 1.5, 2 }, FactorCase { 1000.0, 0.97, 0 }, FactorCase { 1000.0, 1.03, 0 }),
    factorCaseName);

TEST(TimeAndPitch, IdenticalStereoChannelsGiveIdenticalOutputs)
{
    Engine stereo(2);
    Engine mono(1);
    auto left = sineWave(330.0, rate, 30000);
    for (size_t i = 0; i < left.size(); ++i)
        left[i] += 0.1f * static_cast<float>(std::sin(0.37 * static_cast<double>(i)));
    auto right = left;
    auto alone = left;
    for (size_t start = 0; start < left.size(); start += 500)
    {
        const int n = static_cast<int>(std::min<size_t>(500, left.size() - start));
        float* channels[2] = { left.data() + start, right.data() + start };
        const double factor = 1.0 + 0.05 * std::sin(static_cast<double>(start) * 1e-4);
        stereo.tp.setPitchFactor(factor);
        stereo.tp.feedAudio(channels, n);
        stereo.tp.retrieveAudio(channels, n);
        float* one = alone.data() + start;
        mono.tp.setPitchFactor(factor);
        mono.tp.feedAudio(&one, n);
        mono.tp.retrieveAudio(&one, n);
    }
    // The side channel is exactly 0, so both outputs are the mid signal, which is the mono engine's output.
    EXPECT_EQ(left, right);
    EXPECT_EQ(left, alone);
    EXPECT_GT(rmsDb(left, 20000, 10000), -12.0);
}

TEST(TimeAndPitch, StereoKeepsEachChannel)
{
    // Different tones left and right come out shifted, each on its own side.
    Engine engine(2);
    auto left = sineWave(440.0, rate, 96256, 0.4f);
    auto right = sineWave(660.0, rate, 96256, 0.2f);
    for (size_t start = 0; start < left.size(); start += 512)
    {
        float* channels[2] = { left.data() + start, right.data() + start };
        engine.tp.setPitchFactor(1.25);
        engine.tp.feedAudio(channels, 512);
        engine.tp.retrieveAudio(channels, 512);
    }
    EXPECT_NEAR(centsBetween(zeroCrossingFrequency(left, 48000, 48000, rate), 550.0), 0.0, 0.5);
    EXPECT_NEAR(centsBetween(zeroCrossingFrequency(right, 48000, 48000, rate), 825.0), 0.0, 0.5);
    // Mid and side share the mid signal's order of bins, so the levels of two unrelated channels move a little
    // (about 0.5 dB here).
    EXPECT_NEAR(rmsDb(left, 48000, 48000) - 20.0 * std::log10(0.4 / std::sqrt(2.0)), steadyGainDb, 1.0);
    EXPECT_NEAR(rmsDb(right, 48000, 48000) - 20.0 * std::log10(0.2 / std::sqrt(2.0)), steadyGainDb, 1.0);
}

//==============================================================================
TEST(TimeAndPitch, InvalidFactorsAreReportedAndIgnored)
{
    for (double bad :
         { 0.0, -1.0, -0.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity() })
    {
        Engine engine;
        engine.tp.setPitchFactor(1.5);
        CaptureStderr();
        engine.tp.setPitchFactor(bad);
        EXPECT_NE(GetCapturedStderr().find("std::isfinite(factor) && factor > 0.0"), std::string::npos) << bad;
        EXPECT_EQ(engine.tp.getPitchFactor(), 1.5) << bad;

        // The engine runs on at the last valid factor: a zero factor would never finish a block, and NaN would
        // have silenced it until a reset.
        auto x = sineWave(400.0, rate, 48128);
        CaptureStderr();
        for (size_t start = 0; start < x.size(); start += 512)
        {
            float* p = x.data() + start;
            engine.tp.setPitchFactor(bad);
            engine.tp.feedAudio(&p, 512);
            engine.tp.retrieveAudio(&p, 512);
            ASSERT_GE(engine.tp.getResamplePosition(), 0.0);
        }
        GetCapturedStderr();
        EXPECT_NEAR(centsBetween(zeroCrossingFrequency(x, 24000, 24000, rate), 600.0), 0.0, 0.5) << bad;
    }
}

TEST(TimeAndPitch, FactorsBeyondTwoOctavesAreLimited)
{
    struct Case
    {
        double asked, used;
    };
    for (const Case c : { Case { 1e-9, 0.25 }, Case { 0.1, 0.25 }, Case { 0.25, 0.25 }, Case { 4.0, 4.0 },
                          Case { 100.0, 4.0 }, Case { 1e300, 4.0 } })
    {
        Engine engine;
        engine.tp.setPitchFactor(c.asked);
        EXPECT_EQ(engine.tp.getPitchFactor(), c.used) << c.asked;
    }
}

TEST(TimeAndPitch, ResamplerPositionStaysWithinOneStep)
{
    Engine engine;
    std::mt19937 random(9);
    std::uniform_real_distribution<double> factor(0.5, 2.0);
    std::uniform_int_distribution<int> length(0, 1024);
    std::vector<float> x(1024, 0.1f);
    for (int call = 0; call < 2000; ++call)
    {
        const double f = factor(random);
        const int n = length(random);
        float* p = x.data();
        engine.tp.setPitchFactor(f);
        engine.tp.feedAudio(&p, n);
        ASSERT_GE(engine.tp.getResamplePosition(), 0.0);
        ASSERT_LT(engine.tp.getResamplePosition(), f);
        engine.tp.retrieveAudio(&p, n);
    }
}

TEST(TimeAndPitch, EmptyBlocksAdvanceNothing)
{
    Engine engine;
    std::vector<float> x(512, 0.25f);
    float* p = x.data();
    engine.tp.setPitchFactor(0.9);
    engine.tp.feedAudio(&p, 300);
    engine.tp.retrieveAudio(&p, 300);
    const int offset = engine.tp.getOutputWriteOffset();
    const int available = engine.tp.getAvailableOutputSamples();
    const double position = engine.tp.getResamplePosition();
    for (int i = 0; i < 10; ++i)
    {
        engine.tp.feedAudio(&p, 0);
        engine.tp.retrieveAudio(&p, 0);
    }
    EXPECT_EQ(engine.tp.getOutputWriteOffset(), offset);
    EXPECT_EQ(engine.tp.getAvailableOutputSamples(), available);
    EXPECT_EQ(engine.tp.getResamplePosition(), position);
}

TEST(TimeAndPitch, LongerBlocksThanSetUpAreReportedAndCut)
{
    Engine engine(1, 256);
    std::vector<float> x(1000, 0.25f);
    float* p = x.data();
    engine.tp.setPitchFactor(1.0);
    CaptureStderr();
    engine.tp.feedAudio(&p, 1000);
    engine.tp.retrieveAudio(&p, 1000);
    const std::string report = GetCapturedStderr();
    EXPECT_NE(report.find("numSamples <= _maxBlockSize"), std::string::npos);
    EXPECT_EQ(engine.tp.getAvailableOutputSamples(), -256);
    for (size_t i = 256; i < x.size(); ++i)
        ASSERT_EQ(x[i], 0.0f) << "beyond the set-up block size the output is zeros";
}

TEST(TimeAndPitch, ResetReturnsToSilence)
{
    Engine engine;
    auto x = noiseWave(20000, 0.3f, 5);
    engine.run(x, 512, 0.8);
    engine.tp.reset();
    std::vector<float> silence(20000, 0.0f);
    engine.run(silence, 512, 0.8);
    for (float v : silence)
        ASSERT_EQ(v, 0.0f);
}

namespace
{

struct BadSampleCase
{
    const char* name;
    float value;
    double factor;
};

void PrintTo(const BadSampleCase& c, std::ostream* os)
{
    *os << c.name;
}

class TimeAndPitchBadSample : public testing::TestWithParam<BadSampleCase>
{
};

} // namespace

TEST_P(TimeAndPitchBadSample, OutputStaysFiniteAndComesBackOnceTheSampleLeftTheFrames)
{
    // One input sample that is not finite, or finite but 600 dB above the signal (a broken host or plug-in
    // upstream): squared in a frame's magnitudes it would overflow, and every frame holding it would come out NaN.
    // The output stays finite throughout; from the latency and one frame after the sample on, the sample is in
    // no frame any more, and the engine plays as it would have without it: at unit factor sample for sample
    // (frames of the input, nothing carried over), shifting at the level of the clean stream.
    const auto& c = GetParam();
    Engine clean, hit;
    auto expected = harmonicTone([](int) { return 446.0; }, rate, 48000);
    auto output = expected;
    output[12000] = c.value;
    clean.run(expected, 512, c.factor);
    hit.run(output, 512, c.factor);
    int nonFinite = 0;
    for (float v : output)
        nonFinite += !std::isfinite(v);
    EXPECT_EQ(nonFinite, 0);
    const int from = 12000 + hit.tp.getLatencySamples() + hit.tp.getFftSize();
    if (c.factor == 1.0)
    {
        for (size_t i = static_cast<size_t>(from); i < output.size(); ++i)
            ASSERT_EQ(output[i], expected[i]) << "sample " << i;
    }
    const int count = static_cast<int>(output.size()) - from;
    EXPECT_NEAR(rmsDb(output, from, count), rmsDb(expected, from, count), 0.5);
}

INSTANTIATE_TEST_SUITE_P(
    Samples, TimeAndPitchBadSample,
    testing::Values(BadSampleCase { "NaN", std::numeric_limits<float>::quiet_NaN(), 1.0 },
                    BadSampleCase { "PlusInfinity", std::numeric_limits<float>::infinity(), 1.0 },
                    BadSampleCase { "Huge", 1e30f, 1.0 },
                    BadSampleCase { "NaN_shifted", std::numeric_limits<float>::quiet_NaN(), 0.97 },
                    BadSampleCase { "MinusInfinity_shifted", -std::numeric_limits<float>::infinity(), 1.03 },
                    BadSampleCase { "Huge_shifted", 1e30f, 0.97 }, BadSampleCase { "MinusHuge_shifted", -1e30f, 1.03 }),
    [](const testing::TestParamInfo<BadSampleCase>& info) { return info.param.name; });

//==============================================================================
// The output bookkeeping: where each frame is added against what has been read already.

namespace
{

struct GhostCase
{
    double factor;
    int blockSize;
    int impulseAt;
};

class TimeAndPitchEcho : public testing::TestWithParam<GhostCase>
{
};

std::string ghostCaseName(const testing::TestParamInfo<GhostCase>& info)
{
    return "factor_" + std::to_string(static_cast<int>(std::lround(info.param.factor * 1000))) + "_blocks_" +
           std::to_string(info.param.blockSize) + "_at_" + std::to_string(info.param.impulseAt);
}

} // namespace

TEST_P(TimeAndPitchEcho, AnImpulseLeavesNothingARingLater)
{
    // A hop that falls due in the middle of a call would add the head of its frame to slots already read; they
    // come round again one ring later.
    const auto c = GetParam();
    Engine engine;
    std::vector<float> x(60000, 0.0f);
    x[static_cast<size_t>(c.impulseAt)] = 1.0f;
    engine.run(x, c.blockSize, c.factor);

    size_t peak = 0;
    for (size_t i = 0; i < x.size(); ++i)
        if (std::fabs(x[i]) > std::fabs(x[peak]))
            peak = i;
    const int ring = engine.tp.getOutputRingSize();
    ASSERT_EQ(ring, 8192);
    double main = 0.0, echo = 0.0;
    for (size_t i = peak - 2048; i < peak + 2048; ++i)
        main += static_cast<double>(x[i]) * x[i];
    for (size_t i = peak + ring - 1024; i < peak + ring + 1024; ++i)
        echo += static_cast<double>(x[i]) * x[i];
    EXPECT_LT(10.0 * std::log10(echo / main + 1e-300), -140.0)
        << "energy one ring after the impulse, against the impulse's own";
}

// Unit factor with blocks that do not end on a hop, and factors below and just above 1, where hops fall in the
// middle of blocks; impulse positions near the start of a frame, where the head's window is largest.
INSTANTIATE_TEST_SUITE_P(Table, TimeAndPitchEcho,
                         testing::Values(GhostCase { 1.0, 64, 20000 + 400 }, GhostCase { 1.0, 333, 20000 + 300 },
                                         GhostCase { 1.0, 100, 20000 + 380 }, GhostCase { 0.97, 512, 20000 },
                                         GhostCase { 0.97, 512, 20250 }, GhostCase { 0.9, 512, 20100 },
                                         GhostCase { 0.8, 64, 20000 }, GhostCase { 0.71, 1024, 20000 },
                                         GhostCase { 0.5, 64, 20000 }, GhostCase { 1.03, 64, 20000 },
                                         GhostCase { 1.03, 333, 20200 }),
                         ghostCaseName);

namespace
{

struct DriftCase
{
    const char* name;
    int blockSize;
    std::function<double(int block, int blockSize)> factorAt;
};

std::vector<DriftCase> driftCases()
{
    // Random factors per block (a sound no one would want, but a host can automate anything), a note change
    // every tenth of a second as a corrector with no smoothing makes, a vibrato, and a steady factor whose hop
    // fractions alias with the block length.
    auto randomBetween = [](double lo, double hi)
    {
        auto random = std::make_shared<std::mt19937>(17);
        return [random, lo, hi](int, int)
        { return lo * std::pow(hi / lo, std::uniform_real_distribution<double>(0.0, 1.0)(*random)); };
    };
    auto steps = [](int block, int blockSize)
    { return std::pow(2.0, (((block * blockSize / 4800) * 7919) % 13 - 6) / 12.0); };
    auto vibrato = [](int block, int blockSize)
    { return std::pow(2.0, (-0.6 + 0.5 * std::sin(2.0 * M_PI * 5.0 * block * blockSize / rate)) / 12.0); };
    return {
        { "random_below_unity", 512, randomBetween(0.7, 1.0) },
        { "random_above_unity", 64, randomBetween(1.0, 1.5) },
        { "random_octave_each_way", 333, randomBetween(0.5, 2.0) },
        { "note_steps", 512, steps },
        { "note_steps_small_blocks", 17, steps },
        { "vibrato", 1000, vibrato },
        { "steady_1_26_blocks_333", 333, [](int, int) { return 1.26; } },
        { "steady_1_5_blocks_17", 17, [](int, int) { return 1.5; } },
    };
}

class TimeAndPitchDrift : public testing::TestWithParam<DriftCase>
{
};

} // namespace

TEST_P(TimeAndPitchDrift, OutputStaysOnTheInputsTimeOverMinutes)
{
    // Three minutes; the write offset and the lead of the synthesis over the input stay within about a hop. Where
    // the hops fall depends on the factors and the block lengths only, not on the audio, so silence will do (and
    // keeps the test quick).
    const auto& c = GetParam();
    Engine engine;
    std::vector<float> x(static_cast<size_t>(c.blockSize), 0.0f);
    const int blocks = static_cast<int>(3 * 60 * rate) / c.blockSize;
    int lowest = 0, highest = 0;
    double worstLead = 0.0;
    for (int b = 0; b < blocks; ++b)
    {
        float* p = x.data();
        engine.tp.setPitchFactor(c.factorAt(b, c.blockSize));
        engine.tp.feedAudio(&p, c.blockSize);
        engine.tp.retrieveAudio(&p, c.blockSize);
        lowest = std::min(lowest, engine.tp.getOutputWriteOffset());
        highest = std::max(highest, engine.tp.getOutputWriteOffset());
        worstLead = std::max(worstLead, std::fabs(engine.tp.getSynthesisTimingError()));
        ASSERT_LE(engine.tp.getAvailableOutputSamples(), engine.tp.getOutputRingSize()) << "block " << b;
    }
    EXPECT_LE(worstLead, TimeAndPitch::synthesisTimingTolerance);
    // After a call the next frame lands at most a hop and the tolerance behind the read position, and at most
    // the tolerance ahead of it.
    EXPECT_GE(lowest, -700);
    EXPECT_LE(highest, 16);
}

INSTANTIATE_TEST_SUITE_P(Minutes, TimeAndPitchDrift, testing::ValuesIn(driftCases()),
                         [](const testing::TestParamInfo<DriftCase>& info) { return std::string(info.param.name); });

TEST(TimeAndPitch, KeepsDelayAfterMinutesOfChangingFactors)
{
    // Back at unit factor after three minutes of note changes, the output is the input at the stated latency.
    Engine engine;
    std::vector<float> warmUp(static_cast<size_t>(3 * 60 * rate), 0.0f);
    engine.run(warmUp, 512, [](int block) { return std::pow(2.0, (((block * 512 / 4800) * 7919) % 13 - 6) / 12.0); });
    const auto input = noiseWave(48000, 0.2f, 4);
    auto output = input;
    engine.run(output, 512, 1.0);
    EXPECT_NEAR(delayByCorrelation(input, output, 5000, 12000, 48000), 3588, 8);
}

TEST(TimeAndPitch, HopShrinkingBelowTheCounterKeepsTheOutputGoing)
{
    // The analysis hop shrinks from 512 to 256 when the factor goes from 1 to 2. A counter already past the new
    // hop must still trigger one; waiting for it to equal the hop would stop every frame for good.
    Engine engine;
    auto x = sineWave(300.0, rate, 96000);
    engine.run(x, 500, [](int block) { return block < 20 ? 1.0 : 2.0; });
    EXPECT_GT(rmsDb(x, 60000, 36000), -12.0);
    EXPECT_NEAR(centsBetween(zeroCrossingFrequency(x, 60000, 36000, rate), 600.0), 0.0, 0.5);
}

//==============================================================================
namespace
{

struct UnityCase
{
    const char* name;
    std::function<double(int, double)> factorAt; ///< the factor of each 512-sample block, given the unit factor
};

void PrintTo(const UnityCase& c, std::ostream* os)
{
    *os << c.name;
}

// A third of a semitone down or up, the pitch corrector's usual range.
const double below = 0.98282;
const double above = 1.0 / 0.98282;

std::vector<UnityCase> unityCases()
{
    auto oneUnitBlockAt = [](int unitBlock, double factor)
    { return [unitBlock, factor](int block, double unit) { return block == unitBlock ? unit : factor; }; };
    return {
        // One block at 1 in a shifted stream, at different places against the hops.
        { "one_unit_block_below_at_100", oneUnitBlockAt(100, below) },
        { "one_unit_block_below_at_101", oneUnitBlockAt(101, below) },
        { "one_unit_block_below_at_102", oneUnitBlockAt(102, below) },
        { "one_unit_block_below_at_103", oneUnitBlockAt(103, below) },
        { "one_unit_block_below_at_105", oneUnitBlockAt(105, below) },
        { "one_unit_block_above_at_100", oneUnitBlockAt(100, above) },
        { "one_unit_block_above_at_103", oneUnitBlockAt(103, above) },
        // Short runs at 1 between shifted stretches, as failed detections leave them.
        { "unit_runs_of_three_blocks", [](int block, double unit) { return block % 20 < 3 ? unit : below; } },
        // Back at 1 for good after a shifted stretch, and away from 1 after a long stretch at 1.
        { "back_to_unity", [](int block, double unit) { return block < 100 ? below : unit; } },
        { "away_from_unity_down", [](int block, double unit) { return block < 100 ? unit : below; } },
        { "away_from_unity_up", [](int block, double unit) { return block < 100 ? unit : above; } },
    };
}

class TimeAndPitchUnity : public testing::TestWithParam<UnityCase>
{
};

} // namespace

TEST_P(TimeAndPitchUnity, ExactlyOneChangesTheLevelNoMoreThanAFactorBesideIt)
{
    // A steady 446 Hz tone with harmonics. Frames made at exactly 1 must not cancel the phase vocoder's frames
    // still sounding from a shift, nor the other way round: the level in every 10 ms window past the first frames
    // stays within 0.5 dB of the same stream with 1 - 1e-4 in place of 1, where the vocoder runs throughout. (A
    // step of the factor for one block costs the vocoder up to about 1 dB by itself, to 1 or beside it.)
    const auto& c = GetParam();
    auto levelsAt = [&c](double unit)
    {
        Engine engine;
        auto x = harmonicTone([](int) { return 446.0; }, rate, 2 * 48000);
        engine.run(x, 512, [&c, unit](int block) { return c.factorAt(block, unit); });
        return windowLevelsDb(x, 24000, static_cast<int>(x.size()), 480);
    };
    const auto levels = levelsAt(1.0);
    const auto beside = levelsAt(1.0 - 1e-4);
    ASSERT_EQ(levels.size(), beside.size());
    for (size_t w = 0; w < levels.size(); ++w)
        EXPECT_GT(levels[w], beside[w] - 0.5) << "window at " << (24000.0 + 480.0 * w) / rate << " s";
}

INSTANTIATE_TEST_SUITE_P(Table, TimeAndPitchUnity, testing::ValuesIn(unityCases()),
                         [](const testing::TestParamInfo<UnityCase>& info) { return std::string(info.param.name); });

TEST(TimeAndPitch, BackAtUnityThePassThroughTakesOverAgain)
{
    // The vocoder's frames have to leave the overlap before the input may pass through again; from then on a unit
    // factor costs what it did before the shift (the level table above measures the hand-over itself).
    Engine engine;
    EXPECT_TRUE(engine.tp.isPassingInputThrough());
    auto x = harmonicTone([](int) { return 446.0; }, rate, 512 * 300);
    auto blockAt = [&x](int block) { return x.data() + 512 * block; };
    auto runBlock = [&engine, &blockAt](int block, double factor)
    {
        float* p = blockAt(block);
        engine.tp.setPitchFactor(factor);
        engine.tp.feedAudio(&p, 512);
        engine.tp.retrieveAudio(&p, 512);
    };
    int block = 0;
    for (; block < 100; ++block)
        runBlock(block, below);
    EXPECT_FALSE(engine.tp.isPassingInputThrough());

    // A steady tone's offsets are at most half a turn: gone after 49 hops of 512.
    const int returned = block;
    for (; block < 250 && !engine.tp.isPassingInputThrough(); ++block)
        runBlock(block, 1.0);
    EXPECT_LE(block - returned, 50) << "about half a second at 48 kHz";

    // Below unity the synthesis hop follows the factor one block late: the vocoder takes over in the second.
    runBlock(block++, below);
    runBlock(block++, below);
    EXPECT_FALSE(engine.tp.isPassingInputThrough());
}

//==============================================================================
// passUnpitched: frames of noise are not shifted, and the vocoder hands back to the pass-through once its frames
// hold no partial.

namespace
{

struct UnpitchedCase
{
    const char* name;
    std::function<double(int)> factorAt; ///< the factor of each 512-sample block
};

void PrintTo(const UnpitchedCase& c, std::ostream* os)
{
    *os << c.name;
}

std::vector<UnpitchedCase> unpitchedCases()
{
    // From the ninth block on, once the sound fills a frame (silence is not held: a note that starts from it is
    // shifted from its first frame on).
    auto after = [](std::function<double(int)> f) { return [f](int block) { return block < 8 ? 1.0 : f(block); }; };
    return {
        // A pitch corrector's chance finds in noise: the ratio leaves 1 for a detection step or three.
        { "one_block_below_every_20", after([](int block) { return block % 20 == 7 ? 0.97 : 1.0; }) },
        { "three_blocks_above_every_30", after([](int block) { return block % 30 < 3 ? 1.03 : 1.0; }) },
        // And any factor for good.
        { "steady_fifth_down", after([](int) { return 2.0 / 3.0; }) },
        { "steady_octave_up", after([](int) { return 2.0; }) },
    };
}

class TimeAndPitchUnpitched : public testing::TestWithParam<UnpitchedCase>
{
};

} // namespace

TEST_P(TimeAndPitchUnpitched, NoiseIsNotShiftedWhateverTheFactor)
{
    // Pink and white noise, whatever the factors asked for: the output is the unit-factor output to the last bit,
    // the vocoder never takes over.
    const auto& c = GetParam();
    for (const auto& noise : { pinkNoise(48000, 0.1f, 7), noiseWave(48000, 0.1f, 7) })
    {
        Engine unit(1, 1024, correctorSettingsPassingUnpitched());
        auto expected = noise;
        unit.run(expected, 512, 1.0);

        Engine engine(1, 1024, correctorSettingsPassingUnpitched());
        auto output = noise;
        int vocoderBlocks = 0;
        engine.run(output, 512,
                   [&](int block)
                   {
                       vocoderBlocks += !engine.tp.isPassingInputThrough();
                       return c.factorAt(block);
                   });
        EXPECT_EQ(vocoderBlocks, 0);
        EXPECT_EQ(output, expected);
    }
}

TEST_P(TimeAndPitchUnpitched, ATonesPartialsAreShiftedAsWithoutIt)
{
    // A steady tone, one with vibrato, and one that starts after silence: every frame holds a partial (or nothing),
    // so the factors apply as they would without passUnpitched, to the last bit.
    const auto& c = GetParam();
    auto withSilence = harmonicTone([](int) { return 446.0; }, rate, 48000);
    std::fill(withSilence.begin(), withSilence.begin() + 14400, 0.0f);
    const std::vector<std::vector<float>> tones = {
        harmonicTone([](int) { return 446.0; }, rate, 48000),
        harmonicTone([](int i) { return 300.0 * std::exp2(0.3 * std::sin(2.0 * M_PI * 5.5 * i / rate) / 12.0); }, rate,
                     48000),
        withSilence,
    };
    for (size_t t = 0; t < tones.size(); ++t)
    {
        Engine plain, passing(1, 1024, correctorSettingsPassingUnpitched());
        auto expected = tones[t];
        auto output = tones[t];
        plain.run(expected, 512, c.factorAt);
        passing.run(output, 512, c.factorAt);
        EXPECT_EQ(output, expected) << "tone " << t;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, TimeAndPitchUnpitched, testing::ValuesIn(unpitchedCases()),
                         [](const testing::TestParamInfo<UnpitchedCase>& info)
                         { return std::string(info.param.name); });

TEST(TimeAndPitch, AfterANoteNoiseIsHandedBackToThePassThroughAtItsLevel)
{
    // A note shifted by a third of a semitone for a second, then breath noise at its level with the factor back
    // at 1, as a pitch corrector leaves it. Once the note has left the frames (a frame) and the vocoder's frames
    // in the overlap hold none of it (another), the pass-through takes over, within a quarter of a second of
    // the note's end; the pull alone takes more than 0.4 s. From a frame after the note's end the output's level
    // in 10 ms windows follows the input's within 1 dB, across the hand-over.
    const int noteEnd = 48128;
    auto input = pinkNoise(3 * 48000, 0.0874f, 3);
    const auto note = harmonicTone([](int) { return 446.0; }, rate, noteEnd);
    std::copy(note.begin(), note.end(), input.begin());
    for (const bool passUnpitched : { false, true })
    {
        Engine engine(1, 1024, passUnpitched ? correctorSettingsPassingUnpitched() : correctorSettings());
        auto output = input;
        int handedBack = -1;
        {
            ScopedAllocationCounter allocations;
            ScopedHeapCallCounter heapCalls;
            engine.run(output, 512,
                       [&](int block)
                       {
                           if (handedBack < 0 && block * 512 > noteEnd && engine.tp.isPassingInputThrough())
                               handedBack = block * 512 - noteEnd;
                           return block * 512 < noteEnd ? below : 1.0;
                       });
            EXPECT_EQ(allocations.count(), 0u);
            if (ScopedHeapCallCounter::isAvailable())
            {
                EXPECT_EQ(heapCalls.count(), 0u);
            }
        }
        if (!passUnpitched)
        {
            EXPECT_GT(handedBack, 19200) << "the pull alone";
            continue;
        }
        ASSERT_GT(handedBack, 0);
        EXPECT_LT(handedBack, 12000) << "samples after the note's end";
        const int latency = engine.tp.getLatencySamples();
        const int from = noteEnd + 4096;
        const auto out = windowLevelsDb(output, from + latency, static_cast<int>(output.size()), 480);
        const auto in = windowLevelsDb(input, from, static_cast<int>(input.size()) - latency, 480);
        for (size_t w = 0; w < out.size(); ++w)
            EXPECT_NEAR(out[w] - in[w], steadyGainDb, 1.0) << "window at " << (from + 480.0 * w) / rate << " s";
    }
}

//==============================================================================
TEST(TimeAndPitch, HeapHoldsEveryBinWithoutGrowing)
{
    // With no bin forced to the plain update and a loud frame followed by a much quieter one, every bin goes
    // through the heap: the bins and the floor entry, one more than there are bins.
    auto settings = correctorSettings();
    settings.lowBinFraction = 0.0f;
    settings.tolerance = 0.0f;
    Engine engine(1, 1024, settings);
    auto x = noiseWave(20480, 0.5f, 12);
    for (size_t i = 4608; i < x.size(); ++i)
        x[i] *= 1e-5f;
    CaptureStderr();
    {
        ScopedAllocationCounter allocations;
        ScopedHeapCallCounter heapCalls;
        engine.run(x, 512, 0.9);
        EXPECT_EQ(allocations.count(), 0u);
        if (ScopedHeapCallCounter::isAvailable())
        {
            EXPECT_EQ(heapCalls.count(), 0u);
        }
    }
    EXPECT_EQ(GetCapturedStderr(), "") << "no heap push was refused, nothing else was reported";
}

TEST(TimeAndPitch, ProcessingAllocatesNothing)
{
    for (int channels : { 1, 2 })
    {
        Engine engine(channels);
        auto left = noiseWave(48000, 0.2f, 1);
        auto right = noiseWave(48000, 0.2f, 2);
        ScopedAllocationCounter allocations;
        ScopedHeapCallCounter heapCalls;
        for (size_t start = 0; start + 700 <= left.size(); start += 700)
        {
            float* ch[2] = { left.data() + start, right.data() + start };
            engine.tp.setPitchFactor(0.5 + static_cast<double>(start % 7000) / 4000.0);
            engine.tp.feedAudio(ch, 700);
            engine.tp.retrieveAudio(ch, 700);
        }
        EXPECT_EQ(allocations.count(), 0u);
        if (ScopedHeapCallCounter::isAvailable())
        {
            EXPECT_EQ(heapCalls.count(), 0u);
        }
    }
}

//==============================================================================
TEST(TimeAndPitchKernels, FastMagnitudeAndPhaseFollowTheExactOnes)
{
    using namespace orvane::audio::time_and_pitch;
    std::mt19937 random(4);
    std::uniform_real_distribution<float> uniform(-2.0f, 2.0f);
    constexpr int n = 1027; // a scalar tail after the four-wide part
    std::vector<std::complex<float>> bins(n);
    for (auto& b : bins)
        b = { uniform(random), uniform(random) };
    bins[0] = { 0.0f, 1.0f };
    bins[1] = { -1.0f, 0.0f };
    bins[2] = { 1.0f, -0.0f };
    bins[3] = { -1.0f, -1e-3f };
    std::vector<float> mag(n), phase(n);
    _spectrum_to_magnitude_phase(bins.data(), mag.data(), phase.data(), n);
    double worstPhase = 0.0;
    for (int i = 0; i < n; ++i)
    {
        EXPECT_NEAR(mag[static_cast<size_t>(i)], std::abs(bins[static_cast<size_t>(i)]), 1e-5f);
        double d = std::fabs(phase[static_cast<size_t>(i)] - std::arg(bins[static_cast<size_t>(i)]));
        d = std::min(d, 2.0 * M_PI - d); // -pi and pi are one phase
        worstPhase = std::max(worstPhase, d);
    }
    EXPECT_LT(worstPhase, 2.5e-4); // the polynomial arctangent is within 2.03e-4 rad on [0, 1]

    // And back: the parabolic sine is within 0.001 of the exact one.
    std::vector<std::complex<float>> rebuilt(n);
    _magnitude_phase_to_spectrum(mag.data(), phase.data(), rebuilt.data(), n);
    for (int i = 0; i < n; ++i)
        EXPECT_LT(std::abs(rebuilt[static_cast<size_t>(i)] - bins[static_cast<size_t>(i)]),
                  2e-3f * mag[static_cast<size_t>(i)] + 1e-6f)
            << i;
}

TEST(TimeAndPitchKernels, ShiftSwapsHalvesAndMidSideRoundTrips)
{
    using namespace orvane::audio::time_and_pitch;
    std::vector<float> a(22), b(22);
    for (int i = 0; i < 22; ++i)
    {
        a[static_cast<size_t>(i)] = static_cast<float>(i);
        b[static_cast<size_t>(i)] = static_cast<float>(100 - 3 * i);
    }
    auto shifted = a;
    _fft_shift(shifted.data(), 22);
    for (int i = 0; i < 22; ++i)
        EXPECT_EQ(shifted[static_cast<size_t>(i)], a[static_cast<size_t>((i + 11) % 22)]);

    auto l = a, r = b;
    _lr_to_ms(l.data(), r.data(), 22);
    for (int i = 0; i < 22; ++i)
    {
        EXPECT_EQ(l[static_cast<size_t>(i)], 0.5f * (a[static_cast<size_t>(i)] + b[static_cast<size_t>(i)]));
        EXPECT_EQ(r[static_cast<size_t>(i)], 0.5f * (a[static_cast<size_t>(i)] - b[static_cast<size_t>(i)]));
    }
    _ms_to_lr(l.data(), r.data(), 22);
    EXPECT_EQ(l, a);
    EXPECT_EQ(r, b);

    CaptureStderr();
    auto odd = a;
    _fft_shift(odd.data(), 21);
    EXPECT_NE(GetCapturedStderr().find("(n & 1) == 0"), std::string::npos);
    EXPECT_EQ(odd, a);
}

TEST(TimeAndPitchKernels, PhasesWrapIntoPlusMinusPi)
{
    std::vector<float> phases;
    for (float v = -40.0f; v <= 40.0f; v += 0.173f)
        phases.push_back(v);
    auto wrapped = phases;
    orvane::audio::time_and_pitch::_wrap_phases(wrapped.data(), static_cast<int>(wrapped.size()));
    for (size_t i = 0; i < phases.size(); ++i)
    {
        EXPECT_LE(std::fabs(wrapped[i]), 3.1415930f);
        EXPECT_NEAR(std::remainder(wrapped[i] - phases[i], 2.0 * M_PI), 0.0, 1e-4);
    }
}
