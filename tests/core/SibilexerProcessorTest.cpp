/*
 * Tests SibilexerProcessor: its erf-shaped reduction curve, the high shelf it pulls down, the
 * detection band, the look-ahead delay and its latency report, listen mode, independence from
 * block size, the tail and layout checks, and that processing allocates nothing. makeSibilexer
 * prepares a processor, applies parameter settings and resets it so its filters start on target.
 * runner wraps process as the callable that the measurement helpers drive, and get reads a
 * parameter such as the Reduction read-out. expectedReduction recomputes the curve on its own, so
 * both the read-out and the static reductionForLevel can be checked against it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "AllocationCounter.h"
#include "FactoryPresetRuns.h"
#include "FilterMeasurement.h"
#include "HeapCallCounter.h"
#include "Source/PlaybackEngine/DspProcessors/SibilexerProcessor.h"
#include "SpectrumMeasurement.h"

using namespace orvane::dspprocessors;
using namespace velmora_test;

namespace
{

// Prepares with the same channel count in and out and a largest block of 1024 samples. The prepare
// result goes through EXPECT, so a refused layout fails the calling test without stopping it.
// Settings are (parameter index, value) pairs, applied in the given order before the reset.
std::unique_ptr<SibilexerProcessor> makeSibilexer(int numChannels, double sampleRate,
                                                  std::initializer_list<std::pair<int, float>> settings = {})
{
    auto s = std::make_unique<SibilexerProcessor>();
    EXPECT_TRUE(s->prepare(numChannels, numChannels, sampleRate, 1024));
    for (const auto& [index, value] : settings)
        s->setParameter(PropertyKind::Parameter, index, value);
    // As a chain does after building: every filter starts on its target.
    s->reset();
    return s;
}

float get(SibilexerProcessor& s, int index)
{
    return s.getParameter(PropertyKind::Parameter, index);
}

// The callable captures the processor by reference, so the processor must outlive every use of it;
// the measurement helpers call it with channel pointers and a sample count.
auto runner(SibilexerProcessor& s)
{
    return [&s](float** channels, int n) { s.process(channels, n); };
}

// The curve as the reducer's documentation gives it: rising from 0 to the largest reduction, half of it at the
// midpoint threshold + half / strength, with slope `strength` there (erf'(0) = 2 / sqrt(pi)).
double expectedReduction(double levelDb, double thresholdDb, double strength, double maxDb)
{
    // With a zero maximum, half would be zero and the argument below would divide by it, so the
    // curve is taken as flat zero.
    if (maxDb == 0.0)
        return 0.0;
    const double half = maxDb / 2.0;
    // Worked numbers with the defaults (threshold -40, strength 1, max 12): half is 6, and at -34
    // dB the erf argument is 0, giving 6 dB. At -40 dB the argument is -6 x sqrt(pi) / 12 =
    // -0.886. The derivative at the midpoint is half x (2 / sqrt(pi)) x strength x sqrt(pi) / 2 /
    // half = strength.
    return half * (1.0 + std::erf((levelDb - thresholdDb - half / strength) * strength * std::sqrt(kPi) / 2.0 / half));
}

} // namespace

// One point on the curve: three curve settings and a constant input level, all in dB except the
// strength; name becomes the test's suffix.
struct CurveCase
{
    const char* name;
    float thresholdDb, strength, maxReductionDb;
    float levelDb;
};

class SibilexerCurve : public testing::TestWithParam<CurveCase>
{
};

// With the band open (100 Hz to 25 kHz, both filters flat) and an attack of 1 (the envelope follows every rise at
// once), a constant input of a level is detected at exactly that level: the read-out is the curve there.
TEST_P(SibilexerCurve, ReductionReadOutFollowsTheCurve)
{
    const auto& c = GetParam();
    auto s = makeSibilexer(2, 48000.0,
                           { { SibilexerProcessor::FreqLow, 100.0f },
                             { SibilexerProcessor::FreqHigh, 25000.0f },
                             { SibilexerProcessor::Attack, 1.0f },
                             { SibilexerProcessor::Threshold, c.thresholdDb },
                             { SibilexerProcessor::Strength, c.strength },
                             { SibilexerProcessor::MaxReduction, c.maxReductionDb } });
    // dB to linear amplitude, e.g. -34 dB gives about 0.02; both channels carry the same constant,
    // so the detector sees exactly this level.
    const float level = std::pow(10.0f, c.levelDb / 20.0f);
    std::vector<float> left(256, level), right(256, level);
    float* channels[2] = { left.data(), right.data() };
    // 256 samples span several 32-sample evaluation intervals, so the read-out reflects the steady
    // level and not a partly risen envelope.
    s->process(channels, 256);
    // The read-out must match the independent formula within 2e-3 dB.
    EXPECT_NEAR(get(*s, SibilexerProcessor::Reduction),
                expectedReduction(c.levelDb, c.thresholdDb, c.strength, c.maxReductionDb), 2e-3);
}

// The cases cover the defaults at the midpoint, at the threshold, on both flanks and far out,
// settings like those of presets, a steep and a gentle curve, a deep setting far down the level
// range, and a zero maximum that must read 0 even at a loud level.
INSTANTIATE_TEST_SUITE_P(
    Levels, SibilexerCurve,
    testing::Values(
        // Defaults: threshold -40, strength 1, 12 dB: the midpoint is -34 dB, where the reduction is 6 dB.
        CurveCase { "DefaultsAtMidpoint", -40.0f, 1.0f, 12.0f, -34.0f },
        CurveCase { "DefaultsAtThreshold", -40.0f, 1.0f, 12.0f, -40.0f }, // 6 (1 + erf(-0.886)) = 1.26 dB
        CurveCase { "DefaultsFarBelow", -40.0f, 1.0f, 12.0f, -70.0f },    // about 0
        CurveCase { "DefaultsFarAbove", -40.0f, 1.0f, 12.0f, -10.0f },    // about 12
        CurveCase { "DefaultsAboveMidpoint", -40.0f, 1.0f, 12.0f, -30.0f },
        CurveCase { "FemaleVoiceAtAmount100", -50.0f, 1.0f, 13.0f, -42.0f },
        CurveCase { "SibilanceStrength", -32.0f, 1.26f, 10.5f, -30.0f },
        CurveCase { "SteepCurve", -20.0f, 8.0f, 24.0f, -18.5f }, // midpoint -18.5: 12 dB
        CurveCase { "GentleCurve", -20.0f, 0.5f, 6.0f, -5.0f },
        CurveCase { "DeepAndLow", -120.0f, 2.0f, 60.0f, -100.0f },
        CurveCase { "NoReductionAllowed", -40.0f, 1.0f, 0.0f, -10.0f }),
    [](const testing::TestParamInfo<CurveCase>& info) { return info.param.name; });

TEST(Sibilexer, CurveHasItsSlopeAtTheMidpointAndSpansZeroToTheMaximum)
{
    for (float strength : { 0.5f, 1.0f, 1.26f, 3.0f, 8.0f })
    {
        const float half = 6.0f, threshold = -40.0f;
        // The midpoint moves closer to the threshold as the strength grows: strength 0.5 gives -28
        // dB, strength 8 gives -39.25 dB.
        const float mid = threshold + half / strength;
        EXPECT_NEAR(SibilexerProcessor::reductionForLevel(mid, threshold, strength, 12.0f), 6.0f, 1e-4f);
        // A central difference over +-0.01 dB approximates the slope at the midpoint; it must
        // equal the strength within 2 percent.
        const float slope = (SibilexerProcessor::reductionForLevel(mid + 0.01f, threshold, strength, 12.0f) -
                             SibilexerProcessor::reductionForLevel(mid - 0.01f, threshold, strength, 12.0f)) /
                            0.02f;
        EXPECT_NEAR(slope, strength, 0.02f * strength);
        // Four half-widths (half / strength) from the midpoint the curve is within 1e-5 of its ends.
        const float far = 4.0f * half / strength;
        EXPECT_LT(SibilexerProcessor::reductionForLevel(mid - far, threshold, strength, 12.0f), 1e-4f);
        EXPECT_NEAR(SibilexerProcessor::reductionForLevel(mid + far, threshold, strength, 12.0f), 12.0f, 1e-4f);
    }
    // A zero maximum must give exactly 0 dB, not merely a value close to it.
    EXPECT_EQ(SibilexerProcessor::reductionForLevel(-10.0f, -40.0f, 1.0f, 0.0f), 0.0f);
}

// The defaults detect 3.5 to 9 kHz; a loud tone there pulls the high shelf (corner 1750 Hz) down by nearly the
// whole reduction, a tone below the band is not detected and passes.
TEST(Sibilexer, ToneAboveTheSplitIsReducedOneBelowIsNot)
{
    // Every combination of three rates and mono or stereo; an amplitude of 0.5 is about -6 dBFS.
    for (double sampleRate : { 44100.0, 48000.0, 96000.0 })
        for (int channels : { 1, 2 })
        {
            MeasureSettings settings;
            settings.numChannels = channels;
            settings.amplitude = 0.5;
            auto high = makeSibilexer(channels, sampleRate);
            // measureGains returns one linear gain per channel at the test frequency, and the
            // processor's read-out is taken right after.
            const auto highGains = measureGains(runner(*high), 7000.0, sampleRate, settings);
            const float reduction = get(*high, SibilexerProcessor::Reduction);
            EXPECT_NEAR(reduction, 12.0f, 0.01f) << "-6 dBFS is far above the -34 dB midpoint";
            for (int ch = 0; ch < channels; ++ch)
            {
                // The shelf at four times its corner is within half a decibel of its full depth.
                EXPECT_LT(toDb(highGains[static_cast<size_t>(ch)]), -11.5) << sampleRate;
                // The lower bound keeps the shelf from going past the 12 dB maximum by more than
                // 0.01 dB.
                EXPECT_GT(toDb(highGains[static_cast<size_t>(ch)]), -12.01) << sampleRate;
            }

            // A fresh processor, so the envelope left by the loud 7 kHz run does not carry over
            // into this measurement.
            auto low = makeSibilexer(channels, sampleRate);
            const auto lowGains = measureGains(runner(*low), 500.0, sampleRate, settings);
            EXPECT_LT(get(*low, SibilexerProcessor::Reduction), 1e-3f);
            for (int ch = 0; ch < channels; ++ch)
                EXPECT_NEAR(toDb(lowGains[static_cast<size_t>(ch)]), 0.0, 0.01) << sampleRate;
        }
}

// A split above the rate's reach ("Female Voice" at 8.8 kHz in a host running at 8 or 11.025 kHz) puts the
// shelf's corner above half the rate; kept below it, the reduction still works and nothing runs away.
TEST(Sibilexer, SplitAboveHalfTheRateStaysStable)
{
    for (double sampleRate : { 8000.0, 11025.0 })
    {
        auto s = makeSibilexer(2, sampleRate,
                               { { SibilexerProcessor::FreqLow, 8800.0f },
                                 { SibilexerProcessor::Threshold, -50.0f },
                                 { SibilexerProcessor::MaxReduction, 13.0f } });
        MeasureSettings settings;
        settings.numChannels = 2;
        settings.amplitude = 0.5;
        // The test tone sits at a fifth of the rate (1600 Hz at 8 kHz, 2205 Hz at 11.025 kHz),
        // below half the rate.
        const auto gains = measureGains(runner(*s), 0.2 * sampleRate, sampleRate, settings);
        for (double gain : gains)
        {
            EXPECT_TRUE(std::isfinite(gain)) << sampleRate;
            // Allows 0.01 dB of numerical slack above unity gain.
            EXPECT_LT(toDb(gain), 0.01) << "a reduction never lifts, at " << sampleRate;
        }
    }
}

TEST(Sibilexer, QuietSibilanceBelowTheThresholdPasses)
{
    auto s = makeSibilexer(2, 48000.0);
    MeasureSettings settings;
    settings.numChannels = 2;
    settings.amplitude = 0.001; // -60 dBFS, far below the -34 dB midpoint
    const auto gains = measureGains(runner(*s), 7000.0, 48000.0, settings);
    // A tone this quiet must pass within 0.05 dB.
    EXPECT_NEAR(toDb(gains[0]), 0.0, 0.05);
    EXPECT_LT(get(*s, SibilexerProcessor::Reduction), 0.01f);
}

// One look-ahead setting, with the delay it must produce in whole samples.
struct LookAheadCase
{
    const char* name;
    double sampleRate;
    float ms;
    int expectedSamples; // ms x 0.001 x rate, rounded
};

class SibilexerLookAhead : public testing::TestWithParam<LookAheadCase>
{
};

TEST_P(SibilexerLookAhead, DelaysTheAudioByItsSamplesAndReportsThemAsLatency)
{
    const auto& c = GetParam();
    // MaxReduction 0 holds the gain at unity, so the output is shaped only by the delay.
    auto s = makeSibilexer(2, c.sampleRate,
                           { { SibilexerProcessor::LookAhead, c.ms }, { SibilexerProcessor::MaxReduction, 0.0f } });
    ProcessingInfoStruct info;
    s->getProcessingInfo(&info);
    EXPECT_EQ(info.latencySamples, c.expectedSamples);

    // An impulse at sample 0 followed by zeros, long enough to show 512 samples past the expected
    // peak.
    std::vector<float> left(static_cast<size_t>(c.expectedSamples + 512), 0.0f);
    left[0] = 1.0f;
    std::vector<float> right = left;
    // Blocks of 100 make the delay cross block boundaries; 3840 samples, for example, span 38 of
    // them.
    runInBlocks(runner(*s), left.data(), right.data(), static_cast<int>(left.size()), 100);
    // The strict comparison keeps the first sample of largest magnitude.
    size_t peak = 0;
    for (size_t t = 0; t < left.size(); ++t)
        if (std::abs(left[t]) > std::abs(left[peak]))
            peak = t;
    EXPECT_EQ(static_cast<int>(peak), c.expectedSamples);
    // The impulse comes out at full height within 1e-5, so the audio path is a pure delay here.
    EXPECT_NEAR(left[peak], 1.0f, 1e-5f);
    EXPECT_NEAR(right[peak], 1.0f, 1e-5f);
}

// Rounding to nearest: 10.5 ms at 44.1 kHz is 463.05 samples, which gives 463; 0.01 ms at 48 kHz
// is 0.48, which gives no delay.
INSTANTIATE_TEST_SUITE_P(Cases, SibilexerLookAhead,
                         testing::Values(LookAheadCase { "Default48k", 48000.0, 2.0f, 96 },
                                         LookAheadCase { "Default44k", 44100.0, 2.0f, 88 },
                                         LookAheadCase { "Longest96k", 96000.0, 40.0f, 3840 },
                                         LookAheadCase { "Odd44k", 44100.0, 10.5f, 463 },
                                         LookAheadCase { "None", 48000.0, 0.0f, 0 },
                                         LookAheadCase { "BelowHalfASample", 48000.0, 0.01f, 0 }),
                         [](const testing::TestParamInfo<LookAheadCase>& info) { return info.param.name; });

// The look-ahead is what lets the reduction arrive before the sibilant: with it the shelf is already down when a
// burst's first samples come out.
TEST(Sibilexer, LookAheadLetsTheReductionLeadTheBurst)
{
    const double sampleRate = 48000.0;
    // Mono, with 1024 samples of a 7 kHz tone starting at sample 1000 in silence. Returns the
    // largest output magnitude over the burst's first 48 output samples (1 ms at 48 kHz), counted
    // from where the delay puts them.
    const auto burstPeak = [sampleRate](float lookAheadMs)
    {
        auto s = makeSibilexer(1, sampleRate, { { SibilexerProcessor::LookAhead, lookAheadMs } });
        std::vector<float> x(4096, 0.0f);
        const auto tone = sineWave(1024, 7000.0, sampleRate, 0.5);
        std::copy(tone.begin(), tone.end(), x.begin() + 1000);
        // A null second channel runs the processor as mono.
        runInBlocks(runner(*s), x.data(), nullptr, 4096, 256);
        // The same rounding as the look-ahead: 4 ms gives 192 samples, 0 ms gives 0.
        const int d = static_cast<int>(lookAheadMs * 0.001 * sampleRate + 0.5);
        float peak = 0.0f;
        for (int t = 1000 + d; t < 1000 + d + 48; ++t) // the burst's first millisecond at the output
            peak = std::max(peak, std::abs(x[static_cast<size_t>(t)]));
        return peak;
    };
    // With 4 ms of look-ahead the burst's onset must come out at less than half the level it has
    // with no look-ahead.
    EXPECT_LT(burstPeak(4.0f), 0.5f * burstPeak(0.0f));
}

TEST(Sibilexer, ListenModeOutputsTheDetectionBand)
{
    const double sampleRate = 48000.0;
    MeasureSettings settings;
    settings.numChannels = 2;
    float inBandReduction = 0.0f;
    // Builds a fresh listening processor with a 2 to 8 kHz band for each frequency; as a side
    // effect it stores that run's read-out in inBandReduction.
    const auto gainDb = [&](double hz)
    {
        auto s = makeSibilexer(2, sampleRate,
                               { { SibilexerProcessor::ListenDetection, 1.0f },
                                 { SibilexerProcessor::FreqLow, 2000.0f },
                                 { SibilexerProcessor::FreqHigh, 8000.0f } });
        const auto gains = measureGains(runner(*s), hz, sampleRate, settings);
        EXPECT_NEAR(gains[0], gains[1], 1e-6) << "every channel carries the band";
        inBandReduction = get(*s, SibilexerProcessor::Reduction);
        return toDb(gains[0]);
    };
    // This 4 kHz call must come first, since inBandReduction is read right after it and later
    // calls overwrite it.
    EXPECT_NEAR(gainDb(4000.0), 0.0, 0.1);
    EXPECT_NEAR(inBandReduction, 12.0f, 0.01f) << "the read-out still updates while listening";
    // Eighth-order Butterworth edges: -3 dB at each corner, -48 dB per octave outside.
    EXPECT_NEAR(gainDb(2000.0), -3.01, 0.3);
    EXPECT_NEAR(gainDb(8000.0), -3.01, 0.3);
    // 1 kHz is one octave below the 2 kHz edge, about -48 dB; 16 kHz is one octave above 8 kHz;
    // 200 Hz is more than three octaves below.
    EXPECT_LT(gainDb(1000.0), -45.0);
    EXPECT_LT(gainDb(16000.0), -40.0);
    EXPECT_LT(gainDb(200.0), -120.0);
}

TEST(Sibilexer, ListenModeHearsTheMeanOfTheChannelsLate)
{
    // The open band keeps the detection filters flat, so the listened signal is only the delayed
    // channel mean.
    auto s = makeSibilexer(2, 48000.0,
                           { { SibilexerProcessor::ListenDetection, 1.0f },
                             { SibilexerProcessor::FreqLow, 100.0f },
                             { SibilexerProcessor::FreqHigh, 25000.0f } });
    auto left = randomSignal(2000, 1), right = randomSignal(2000, 2);
    const auto inLeft = left, inRight = right;
    // Blocks of 300 carry the delay across block edges.
    runInBlocks(runner(*s), left.data(), right.data(), 2000, 300);
    // The comparison starts at 96, the default look-ahead at 48 kHz (the Default48k case), the
    // first output with a delayed input to match.
    for (size_t t = 96; t < 2000; ++t)
    {
        const float mean = (inLeft[t - 96] + inRight[t - 96]) * 0.5f;
        ASSERT_FLOAT_EQ(left[t], mean) << t;
        ASSERT_FLOAT_EQ(right[t], mean) << t;
    }
}

TEST(Sibilexer, OneChannelDetectsItself)
{
    auto s = makeSibilexer(1, 48000.0);
    MeasureSettings settings;
    settings.amplitude = 0.5;
    // A mono 7 kHz tone at amplitude 0.5 must be pulled down by nearly the whole 12 dB, detected
    // from its own channel.
    EXPECT_LT(measureGainDb(runner(*s), 7000.0, 48000.0, settings), -11.5);
    EXPECT_NEAR(get(*s, SibilexerProcessor::Reduction), 12.0f, 0.01f);
}

TEST(Sibilexer, AnyBlockSplitGivesTheSameOutput)
{
    // Evaluations fall on every 32nd sample of the stream whatever the blocks.
    auto inLeft = randomSignal(20000, 3), inRight = randomSignal(20000, 4);
    for (size_t t = 0; t < inLeft.size(); ++t)
    {
        // Stretches of 3000 samples alternate: samples 0 to 2999 at full level, 3000 to 5999
        // scaled by 0.02, and so on.
        const double burst = (t / 3000) % 2 == 0 ? 1.0 : 0.02; // loud and quiet stretches
        inLeft[t] = static_cast<float>(inLeft[t] * burst);
        inRight[t] = static_cast<float>(inRight[t] * burst);
    }
    for (double sampleRate : { 44100.0, 48000.0, 96000.0 })
        for (int channels : { 1, 2 })
        {
            auto reference = makeSibilexer(channels, sampleRate, { { SibilexerProcessor::Threshold, -30.0f } });
            auto expectedLeft = inLeft, expectedRight = inRight;
            // The reference runs in blocks of 1024; mono runs pass a null right channel.
            runInBlocks(runner(*reference), expectedLeft.data(), channels == 2 ? expectedRight.data() : nullptr, 20000,
                        1024);
            // Block sizes below, at and around the 32-sample interval, and sizes that do not
            // divide it, so evaluations fall both inside blocks and on their edges.
            for (int block : { 1, 7, 31, 32, 100, 1000 })
            {
                auto s = makeSibilexer(channels, sampleRate, { { SibilexerProcessor::Threshold, -30.0f } });
                auto left = inLeft, right = inRight;
                runInBlocks(runner(*s), left.data(), channels == 2 ? right.data() : nullptr, 20000, block);
                // Bit-exact equality: the output must not depend on the block split at all.
                ASSERT_EQ(left, expectedLeft) << "blocks of " << block;
                if (channels == 2)
                {
                    ASSERT_EQ(right, expectedRight) << "blocks of " << block;
                }
            }
        }
}

TEST(Sibilexer, BlockWithoutAnEvaluationKeepsTheReadOut)
{
    // Threshold -6: the midpoint is at 0 dB, so a level of -6 dB sits on the rising part of the curve.
    auto s = makeSibilexer(1, 48000.0,
                           { { SibilexerProcessor::FreqLow, 100.0f },
                             { SibilexerProcessor::FreqHigh, 25000.0f },
                             { SibilexerProcessor::Attack, 1.0f },
                             { SibilexerProcessor::Threshold, -6.0f } });
    // 42 samples of 0.5, about -6.02 dB, land on the rising part of the curve.
    std::vector<float> loud(42, 0.5f);
    float* channels[2] = { loud.data(), nullptr };
    s->process(channels, 42); // evaluations at 0 and 32; the counter stands at 10
    const float reduction = get(*s, SibilexerProcessor::Reduction);
    // About 1.25 dB: the erf argument is (-6.02 + 6 - 6) x sqrt(pi) / 12, about -0.889.
    EXPECT_NEAR(reduction, expectedReduction(20.0 * std::log10(0.5), -6.0, 1.0, 12.0), 2e-3);
    std::vector<float> silent(20, 0.0f);
    channels[0] = silent.data();
    // Silence for 20 samples brings the interval from 10 to 30 without reaching its next
    // evaluation.
    s->process(channels, 20); // samples 10 .. 29 of the interval: no evaluation
    EXPECT_EQ(get(*s, SibilexerProcessor::Reduction), reduction);
    s->process(channels, 3); // sample 32 of the interval
    // The three samples reach position 32, where the silence lowers the detected level and with it
    // the read-out.
    EXPECT_LT(get(*s, SibilexerProcessor::Reduction), reduction);
}

TEST(Sibilexer, ChangingTheLookAheadClearsItsLines)
{
    // Zero maximum reduction keeps unity gain, so only the delay line shapes the output.
    auto s = makeSibilexer(1, 48000.0, { { SibilexerProcessor::MaxReduction, 0.0f } });
    std::vector<float> x(2000, 0.5f);
    float* channels[2] = { x.data(), nullptr };
    // The first 1000 samples fill the delay line at the default look-ahead with 0.5.
    s->process(channels, 1000);
    s->setParameter(PropertyKind::Parameter, SibilexerProcessor::LookAhead, 4.0f); // 192 samples
    channels[0] = x.data() + 1000;
    s->process(channels, 1000);
    // After the change, none of the 0.5 samples buffered before it come out: the first 192 outputs
    // are exactly zero.
    for (int t = 1000; t < 1192; ++t)
        ASSERT_EQ(x[static_cast<size_t>(t)], 0.0f) << t;
    // Samples processed after the change arrive after the new 192-sample delay.
    EXPECT_NEAR(x[1192], 0.5f, 1e-4f);
}

TEST(Sibilexer, ReportsATailThatFollowsTheSettings)
{
    auto s = makeSibilexer(2, 48000.0);
    ProcessingInfoStruct info;
    s->getProcessingInfo(&info);
    // Default settings must report a tail that is above zero but under 10 ms.
    EXPECT_GT(info.tailSeconds, 0.0);
    EXPECT_LT(info.tailSeconds, 0.01) << "the shelf rings for well under 10 ms";
    // Listen mode with a 150 Hz band edge makes the reported tail follow the detection filter
    // rather than the shelf.
    s->setParameter(PropertyKind::Parameter, SibilexerProcessor::ListenDetection, 1.0f);
    s->setParameter(PropertyKind::Parameter, SibilexerProcessor::FreqLow, 150.0f);
    s->getProcessingInfo(&info);
    EXPECT_GT(info.tailSeconds, 0.02) << "a low band edge rings longer";
    EXPECT_LT(info.tailSeconds, 1.0);
}

TEST(Sibilexer, RefusesUnsupportedLayouts)
{
    SibilexerProcessor s;
    // Refused in turn: input and output counts that differ, three channels, and a negative rate.
    EXPECT_FALSE(s.prepare(2, 1, 48000.0, 512));
    EXPECT_FALSE(s.prepare(3, 3, 48000.0, 512));
    EXPECT_FALSE(s.prepare(1, 1, -1.0, 512));
}

TEST(Sibilexer, ProcessAllocatesNothing)
{
    auto s = makeSibilexer(2, 48000.0);
    auto left = randomSignal(1024, 5), right = randomSignal(1024, 6);
    float* channels[2] = { left.data(), right.data() };
    // One call before the counters start, so any one-time work is outside the counted section.
    s->process(channels, 1024);
    ScopedAllocationCounter news;
    ScopedHeapCallCounter heap;
    for (int i = 0; i < 20; ++i)
    {
        // Each pass moves the band, the look-ahead and listen mode, so the parameter changes are
        // counted as well as process.
        s->setParameter(PropertyKind::Parameter, SibilexerProcessor::FreqLow, 2000.0f + 100.0f * i);
        s->setParameter(PropertyKind::Parameter, SibilexerProcessor::LookAhead, 0.5f * i);
        s->setParameter(PropertyKind::Parameter, SibilexerProcessor::ListenDetection, static_cast<float>(i % 2));
        s->process(channels, 1024);
    }
    // reset runs inside the counted section too.
    s->reset();
    EXPECT_EQ(news.count(), 0u);
    EXPECT_EQ(heap.count(), 0u) << "rings and signals are sized when prepared";
}

// The Sibilex factory presets, as the tests and benchmarks that run them find them.
TEST(Sibilexer, EveryFactoryPresetIsFound)
{
    // Exactly six factory presets named for Sibilex must resolve to this processor.
    EXPECT_EQ(velmora_test::presetsOnProcessor({ "Sibilex" }, "Sibilexer").size(), 6u);
}
