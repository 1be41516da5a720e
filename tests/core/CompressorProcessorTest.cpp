#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "AllocationCounter.h"
#include "HeapCallCounter.h"
#include "Source/PlaybackEngine/DspProcessors/CompressorProcessor.h"

using namespace orvane::dspprocessors;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace
{

using Settings = std::vector<std::pair<int, float>>;

float dbToGain(float db)
{
    return std::pow(10.0f, 0.05f * db);
}

/** A prepared and reset compressor, with the slope and threshold ramps already run in on silence. */
struct Rig
{
    Rig(double rate, int numChannels, const Settings& settings, int maxBlock = 512) : sampleRate(rate)
    {
        prepared = compressor.prepare(numChannels, numChannels, rate, maxBlock);
        for (const auto& [index, value] : settings)
            compressor.setParameter(PropertyKind::Parameter, index, value);
        compressor.reset();
        channels = numChannels;
        // A compressor that has been running on silence: after the reset it hears the past it asks for (and a
        // block more) as silence, so that what follows meets a detector at rest, not one still warming up.
        ProcessingInfoStruct info;
        compressor.getProcessingInfo(&info);
        const size_t silentSamples = static_cast<size_t>(std::max(info.historySamples, 0) + maxBlock);
        std::vector<float> silence(silentSamples, 0.0f);
        run(silence, silence, maxBlock);
    }

    void run(std::vector<float>& left, std::vector<float>& right, int blockSize = 512)
    {
        for (size_t start = 0; start < left.size(); start += static_cast<size_t>(blockSize))
        {
            const int n = static_cast<int>(std::min(left.size() - start, static_cast<size_t>(blockSize)));
            float* ptrs[2] = { left.data() + start, channels == 2 ? right.data() + start : nullptr };
            compressor.process(ptrs, n);
        }
    }

    float gainReduction()
    {
        return compressor.getParameter(PropertyKind::Parameter, CompressorProcessor::GainReduction);
    }

    CompressorProcessor compressor;
    double sampleRate;
    int channels = 2;
    bool prepared = false;
};

std::vector<float> sine(size_t n, double freq, double rate, float amplitude)
{
    std::vector<float> x(n);
    for (size_t i = 0; i < n; ++i)
        x[i] = amplitude * static_cast<float>(std::sin(2.0 * M_PI * freq * static_cast<double>(i) / rate));
    return x;
}

double rmsOf(const std::vector<float>& x, size_t from, size_t to)
{
    double sum = 0.0;
    for (size_t i = from; i < to; ++i)
        sum += static_cast<double>(x[i]) * x[i];
    return std::sqrt(sum / static_cast<double>(to - from));
}

//==============================================================================
struct CurveCase
{
    const char* name;
    float ratio;
    float thresholdDb;
    float kneeDb;
    float levelDb;
    float expectedReductionDb;
    bool oversample;
};

class CompressorStaticCurve : public testing::TestWithParam<CurveCase>
{
};

// A DC input with attack and release 0 makes the envelope exactly the input level, so the gain applied to the
// audio is the gain computer's curve itself.
TEST_P(CompressorStaticCurve, ReductionOfASteadyLevelAndTheReadOutAgree)
{
    const auto& c = GetParam();
    Rig rig(48000.0, 2,
            { { CompressorProcessor::Ratio, c.ratio },
              { CompressorProcessor::Threshold, c.thresholdDb },
              { CompressorProcessor::Softknee, c.kneeDb },
              { CompressorProcessor::Attack, 0.0f },
              { CompressorProcessor::Release, 0.0f },
              { CompressorProcessor::Oversample, c.oversample ? 1.0f : 0.0f } });
    ASSERT_TRUE(rig.prepared);
    const float level = dbToGain(c.levelDb);
    std::vector<float> left(4096, level), right(4096, level);
    rig.run(left, right);

    const double appliedDb = 20.0 * std::log10(left.back() / level);
    EXPECT_NEAR(-appliedDb, c.expectedReductionDb, 0.01) << "gain applied to the audio";
    EXPECT_NEAR(20.0 * std::log10(right.back() / level), appliedDb, 1e-4) << "both channels share one gain";
    EXPECT_NEAR(rig.gainReduction(), c.expectedReductionDb, 0.01) << "the GainReduction read-out";
}

INSTANTIATE_TEST_SUITE_P(
    Curves, CompressorStaticCurve,
    testing::Values(
        // Above the knee: G = T + (C - T) / R; reduction (C - T)(1 - 1/R). (-20 + 40) x 0.75 = 15.
        CurveCase { "DefaultsMinus20dB", 4.0f, -40.0f, 6.0f, -20.0f, 15.0f, false },
        CurveCase { "DefaultsOversampled", 4.0f, -40.0f, 6.0f, -20.0f, 15.0f, true },
        // Below T - F = -43 nothing happens.
        CurveCase { "BelowTheKnee", 4.0f, -40.0f, 6.0f, -50.0f, 0.0f, false },
        // Inside the knee: (1 - S)(0.25 / F)(C - T + F)^2 with F = 3: 0.75 x (1/12) x 1^2 = 0.0625.
        CurveCase { "LowerKnee", 4.0f, -40.0f, 6.0f, -42.0f, 0.0625f, false },
        // At the threshold: 0.75 x (1/12) x 3^2 = 0.5625.
        CurveCase { "KneeAtThreshold", 4.0f, -40.0f, 6.0f, -40.0f, 0.5625f, false },
        // Upper knee edge C = T + F = -37: 3 x 0.75 = 2.25 from either branch.
        CurveCase { "UpperKneeEdge", 4.0f, -40.0f, 6.0f, -37.0f, 2.25f, false },
        // Hard knee: at the threshold 0, 10 dB above with ratio 2: 5.
        CurveCase { "HardKneeAtThreshold", 4.0f, -40.0f, 0.0f, -40.0f, 0.0f, false },
        CurveCase { "HardKneeRatio2", 2.0f, -40.0f, 0.0f, -30.0f, 5.0f, false },
        // Ratio at its maximum limits: everything above T + F is pulled to T.
        CurveCase { "Limiter", 100.0f, -20.0f, 0.0f, -10.0f, 10.0f, false },
        CurveCase { "LimiterWithKnee", 100.0f, -20.0f, 10.0f, -5.0f, 15.0f, false },
        CurveCase { "LimiterOversampled", 100.0f, -20.0f, 0.0f, -3.0f, 17.0f, true },
        // Ratio 50 (just below the maximum): slope 1/50, 30 dB over gives 30 x 0.98 = 29.4.
        CurveCase { "Ratio50", 50.0f, -30.0f, 0.0f, 0.0f, 29.4f, false },
        CurveCase { "RatioOne", 1.0f, -40.0f, 6.0f, -10.0f, 0.0f, false },
        CurveCase { "ThresholdAboveLevel", 4.0f, 20.0f, 6.0f, 0.0f, 0.0f, false }),
    [](const testing::TestParamInfo<CurveCase>& info) { return info.param.name; });

TEST(Compressor, InputGainDrivesTheDetectorAndOutputGainFollows)
{
    // +10 dB in: a -30 dB input is detected at -20 dB (15 dB reduction), then -5 dB out: -30 + 10 - 15 - 5 = -40.
    Rig rig(48000.0, 2,
            { { CompressorProcessor::InputGain, 10.0f },
              { CompressorProcessor::OutputGain, -5.0f },
              { CompressorProcessor::Attack, 0.0f },
              { CompressorProcessor::Release, 0.0f } });
    const float level = dbToGain(-30.0f);
    std::vector<float> left(4096, level), right(4096, level);
    rig.run(left, right);
    EXPECT_NEAR(20.0 * std::log10(left.back()), -40.0, 0.01);
    EXPECT_NEAR(rig.gainReduction(), 15.0f, 0.01f);
}

TEST(Compressor, GainChangesRampOverFiftyMilliseconds)
{
    Rig rig(48000.0, 1, { { CompressorProcessor::Threshold, 20.0f } });
    rig.compressor.setParameter(PropertyKind::Parameter, CompressorProcessor::OutputGain, -20.0f);
    std::vector<float> ones(3000, 1.0f), unused;
    rig.run(ones, unused);
    // A linear ramp from 1 to 0.1 over 2400 samples: halfway at sample 1200, at the target from 2400 on.
    EXPECT_NEAR(ones[0], 1.0f, 1e-6f);
    EXPECT_NEAR(ones[1200], 0.55f, 1e-3f);
    EXPECT_NEAR(ones[2400], 0.1f, 1e-4f) << "the last ramp step, up to float rounding of 2400 additions";
    EXPECT_EQ(ones[2401], 0.1f);
    EXPECT_EQ(ones[2999], 0.1f);
}

//==============================================================================
struct TimingCase
{
    const char* name;
    double sampleRate;
    float attackMs;
    float releaseMs;
    bool oversample;
};

class CompressorTimeConstants : public testing::TestWithParam<TimingCase>
{
};

// With a limiter at -60 dB (slope 0, no knee) the reduction is C - T, so the read-out of one-sample blocks traces
// the envelope: a step from silence to 1 reaches 1 - 1/e after the attack time, and a fall from 1 to 0.1
// reaches 0.1 + 0.9/e after the release time.
TEST_P(CompressorTimeConstants, EnvelopeReachesOneTimeConstantAfterTheSetTime)
{
    const auto& c = GetParam();
    Rig rig(c.sampleRate, 1,
            { { CompressorProcessor::Ratio, 100.0f },
              { CompressorProcessor::Threshold, -60.0f },
              { CompressorProcessor::Softknee, 0.0f },
              { CompressorProcessor::Attack, c.attackMs },
              { CompressorProcessor::Release, c.releaseMs },
              { CompressorProcessor::Oversample, c.oversample ? 1.0f : 0.0f } });

    const auto envelopeTrace = [&rig](float level, size_t n)
    {
        std::vector<float> trace(n);
        for (size_t i = 0; i < n; ++i)
        {
            float sample = level;
            float* ptrs[2] = { &sample, nullptr };
            rig.compressor.process(ptrs, 1);
            trace[i] = dbToGain(rig.gainReduction() - 60.0f);
        }
        return trace;
    };
    const auto crossing = [](const std::vector<float>& trace, float value, bool rising)
    {
        size_t i = 0;
        while (i < trace.size() && (rising ? trace[i] < value : trace[i] > value))
            ++i;
        return static_cast<double>(i + 1); // envelope updates done when the value is reached
    };
    // The half-band filters delay the detected step by a few samples at the plug-in rate.
    const double tolerance = c.oversample ? 4.0 : 1.0;

    const double attackSamples = c.attackMs * 0.001 * c.sampleRate;
    const auto attack = envelopeTrace(1.0f, static_cast<size_t>(attackSamples * 8) + 100);
    EXPECT_NEAR(crossing(attack, 1.0f - std::exp(-1.0f), true), attackSamples, tolerance);

    const double releaseSamples = c.releaseMs * 0.001 * c.sampleRate;
    const auto release = envelopeTrace(0.1f, static_cast<size_t>(releaseSamples * 2) + 100);
    EXPECT_NEAR(crossing(release, 0.1f + 0.9f * std::exp(-1.0f), false), releaseSamples, tolerance);
}

INSTANTIATE_TEST_SUITE_P(Times, CompressorTimeConstants,
                         testing::Values(TimingCase { "At48k", 48000.0, 10.0f, 100.0f, false },
                                         TimingCase { "At44k1", 44100.0, 5.0f, 50.0f, false },
                                         TimingCase { "OversampledAt48k", 48000.0, 10.0f, 100.0f, true },
                                         TimingCase { "OversampledAt96k", 96000.0, 2.0f, 20.0f, true }),
                         [](const testing::TestParamInfo<TimingCase>& info) { return info.param.name; });

//==============================================================================
struct LookAheadCase
{
    const char* name;
    double sampleRate;
    float ms;
    bool oversample;
    int expectedSamples; // ms x 0.001 x rate + 0.5, truncated
};

class CompressorLookAhead : public testing::TestWithParam<LookAheadCase>
{
};

/** Both output channels for one impulse at position 100 (negative on the right). */
std::pair<std::vector<float>, std::vector<float>> impulseResponse(double rate, float lookAheadMs, bool oversample,
                                                                  int* latency = nullptr)
{
    Rig rig(rate, 2,
            { { CompressorProcessor::Threshold, 20.0f }, // never compresses: the gain stays exactly 1
              { CompressorProcessor::LookAhead, lookAheadMs },
              { CompressorProcessor::Oversample, oversample ? 1.0f : 0.0f } });
    rig.compressor.reset();
    if (latency != nullptr)
    {
        ProcessingInfoStruct info;
        rig.compressor.getProcessingInfo(&info);
        *latency = info.latencySamples;
    }
    std::vector<float> left(static_cast<size_t>(rate * 0.05) + 400, 0.0f), right = left;
    left[100] = 1.0f;
    right[100] = -1.0f;
    std::vector<float> tail(left.size() * 2, 0.0f); // flushes the delayed impulse out
    left.insert(left.end(), tail.begin(), tail.end());
    right.insert(right.end(), tail.begin(), tail.end());
    rig.run(left, right, 256);
    return { left, right };
}

// A delay of 2L working samples between the up- and down-sampler is exactly L samples at the plug-in rate, so
// the output with look-ahead is the output without it, shifted by L, sample for sample.
TEST_P(CompressorLookAhead, DelaysTheAudioByTheLookAheadAndReportsIt)
{
    const auto& c = GetParam();
    int latency = -1;
    const auto [left, right] = impulseResponse(c.sampleRate, c.ms, c.oversample, &latency);
    const auto [plainLeft, plainRight] = impulseResponse(c.sampleRate, 0.0f, c.oversample);
    EXPECT_EQ(latency, c.expectedSamples);

    const size_t d = static_cast<size_t>(c.expectedSamples);
    for (size_t i = 0; i < d; ++i)
        ASSERT_EQ(left[i], 0.0f) << "sample " << i;
    for (size_t i = 0; i + d < left.size(); ++i)
    {
        ASSERT_NEAR(left[i + d], plainLeft[i], 1e-7f) << "sample " << i;
        ASSERT_NEAR(right[i + d], plainRight[i], 1e-7f) << "sample " << i;
    }
    if (!c.oversample)
    {
        EXPECT_EQ(plainLeft[100], 1.0f);
        EXPECT_EQ(left[100 + d], 1.0f);
    }
}

INSTANTIATE_TEST_SUITE_P(Lengths, CompressorLookAhead,
                         testing::Values(LookAheadCase { "TenMsAt48k", 48000.0, 10.0f, false, 480 },
                                         LookAheadCase { "TenMsOversampled", 48000.0, 10.0f, true, 480 },
                                         LookAheadCase { "MaximumAt44k1", 44100.0, 40.0f, false, 1764 },
                                         LookAheadCase { "MaximumOversampledAt192k", 192000.0, 40.0f, true, 7680 },
                                         // 2 x int(0.04 x 51200) = 4094 slots round up to 4096, exactly the oversampled
                                         // delay of 2 x 2048: the line must still be longer than that.
                                         LookAheadCase { "MaximumOversampledWhereTheDelayIsAPowerOfTwo", 51200.0, 40.0f,
                                                         true, 2048 },
                                         LookAheadCase { "OneMsOversampledAt96k", 96000.0, 1.0f, true, 96 }),
                         [](const testing::TestParamInfo<LookAheadCase>& info) { return info.param.name; });

TEST(Compressor, LookAheadLetsTheGainActBeforeALoudStep)
{
    // With 10 ms of look-ahead and a 1 ms attack the reduction is already in place when the step reaches the
    // output, so its first delayed sample is reduced by more than its share of the steady 15 dB.
    Rig rig(48000.0, 1,
            { { CompressorProcessor::LookAhead, 10.0f },
              { CompressorProcessor::Attack, 1.0f },
              { CompressorProcessor::Release, 100.0f } });
    const float level = dbToGain(-20.0f);
    std::vector<float> x(2000, 0.0f), unused;
    std::fill(x.begin() + 500, x.end(), level);
    rig.run(x, unused, 100);
    EXPECT_EQ(x[500 + 479], 0.0f);
    EXPECT_LT(20.0 * std::log10(x[500 + 480] / level), -14.0);
}

//==============================================================================
struct SideChainCase
{
    const char* name;
    double toneHz;
    float lowCutHz;
    float highCutHz;
};

class CompressorSideChain : public testing::TestWithParam<SideChainCase>
{
};

// The side chain's two sections are designed from the analog band-pass prototype at f0 = sqrt(low x high) with
// Q = f0 / |high - low|, whose gain at f is (x / Q) / sqrt((1 - x^2)^2 + (x / Q)^2) with x = f / f0; well below
// the Nyquist frequency the digital sections follow it within 0.05 dB each.
double sideChainGain(double f, double low, double high)
{
    if (low <= 10.0 && high >= 25000.0)
        return 1.0; // pass-through
    if (low == high)
        return 0.0; // silent
    const double f0 = std::sqrt(low * high), q = f0 / std::fabs(high - low), x = f / f0;
    const double section = (x / q) / std::sqrt((1.0 - x * x) * (1.0 - x * x) + (x / q) * (x / q));
    return section * section;
}

// The defaults' static curve: ratio 4, threshold -40 dB, a 6 dB knee (half width F = 3).
double defaultCurveReductionDb(double levelDb)
{
    const double t = -40.0, f = 3.0, slope = 0.25;
    if (levelDb < t - f)
        return 0.0;
    if (levelDb >= t + f)
        return (levelDb - t) * (1.0 - slope);
    return (1.0 - slope) * (0.25 / f) * (levelDb - t + f) * (levelDb - t + f);
}

// With attack 0 the envelope catches every peak of the side chain's output, and a 200 ms release holds it between
// peaks (0.2 dB of ripple at 105 Hz, the lowest tone that is not far outside its band) while the tone's first
// milliseconds, in which the band-pass rings above the steady level, fade long before the last quarter second of
// the 1.5 s tone that is measured. The detected level is then the tone's peak 0.5 times the side chain's gain at the
// tone (the tones' periods are no whole number of samples, so the samples reach the peak), and the reduction is
// the default curve at that level.
TEST_P(CompressorSideChain, DetectsTheToneAtTheBandPassGain)
{
    const auto& c = GetParam();
    const double rate = 48000.0;
    Rig rig(rate, 2,
            { { CompressorProcessor::SCLowCut, c.lowCutHz },
              { CompressorProcessor::SCHighCut, c.highCutHz },
              { CompressorProcessor::Attack, 0.0f },
              { CompressorProcessor::Release, 200.0f } });
    const auto input = sine(72000, c.toneHz, rate, 0.5f);
    auto left = input, right = input;
    rig.run(left, right);

    const double gain = sideChainGain(c.toneHz, c.lowCutHz, c.highCutHz);
    const double levelDb = gain > 0.0 ? 20.0 * std::log10(0.5 * gain) : -200.0;
    const double expected = defaultCurveReductionDb(levelDb);
    const double appliedDb = 20.0 * std::log10(rmsOf(left, 60000, 72000) / rmsOf(input, 60000, 72000));
    EXPECT_NEAR(rig.gainReduction(), expected, 0.15) << "detected at " << levelDb << " dB";
    EXPECT_NEAR(-appliedDb, expected, 0.15) << "the audio gets the reduction that is read out";
}

INSTANTIATE_TEST_SUITE_P(
    Bands, CompressorSideChain,
    // The side chain's loss at each tone and the reduction it leaves (tone peak -6 dB; threshold -40, ratio 4,
    // knee 6): 2010 Hz in 1800 to 2200 Hz loses 0.1 dB (25.4 dB of reduction); 3010 Hz and 1310 Hz lose 25.6 and
    // 25.7 dB (6.3 and 6.2); 55 Hz and 8010 Hz lose 90 and 51 dB (none); 2510 Hz in the swapped band loses 16.2 dB
    // (13.4); with a 10 to 200 Hz band, 105 Hz loses 1.6 dB (24.3), 410 Hz 14.9 dB (14.3) and 1210 Hz 32.4 dB, which
    // lands in the knee (1.3); 2010 Hz above 100 to 1000 Hz loses 15.2 dB (14.1).
    testing::Values(SideChainCase { "InsideNarrowBand", 2010.0, 1800.0f, 2200.0f },
                    SideChainCase { "AboveNarrowBand", 3010.0, 1800.0f, 2200.0f },
                    SideChainCase { "BelowNarrowBand", 1310.0, 1800.0f, 2200.0f },
                    SideChainCase { "FarBelowNarrowBand", 55.0, 1800.0f, 2200.0f },
                    SideChainCase { "FarAboveNarrowBand", 8010.0, 1800.0f, 2200.0f },
                    SideChainCase { "EdgesSwapped", 2510.0, 2200.0f, 1800.0f },
                    SideChainCase { "BassSideChainHearsBass", 105.0, 10.0f, 200.0f },
                    SideChainCase { "BassSideChainOctavesAbove", 410.0, 10.0f, 200.0f },
                    SideChainCase { "BassSideChainInTheKnee", 1210.0, 10.0f, 200.0f },
                    SideChainCase { "MidBandOctaveAbove", 2010.0, 100.0f, 1000.0f },
                    SideChainCase { "FullRangeIsPassThrough", 505.0, 10.0f, 25000.0f },
                    SideChainCase { "EqualEdgesSilenceTheDetector", 1010.0, 1000.0f, 1000.0f }),
    [](const testing::TestParamInfo<SideChainCase>& info) { return info.param.name; });

TEST(Compressor, EqualSideChainEdgesLeaveTheAudioUntouched)
{
    Rig rig(48000.0, 2, { { CompressorProcessor::SCLowCut, 500.0f }, { CompressorProcessor::SCHighCut, 500.0f } });
    const auto input = sine(4800, 500.0, 48000.0, 0.9f);
    auto left = input, right = input;
    rig.run(left, right);
    EXPECT_EQ(left, input);
    EXPECT_EQ(rig.gainReduction(), 0.0f);
}

//==============================================================================
TEST(Compressor, RmsWindowDetectsTheSineRms)
{
    // 10 ms at 48 kHz is 480 samples, ten periods of 1 kHz: the window holds the exact RMS 0.5 / sqrt 2,
    // -9.03 dB, reduced by (40 - 9.03) x 0.75 = 23.23 dB.
    for (bool oversample : { false, true })
    {
        Rig rig(48000.0, 2,
                { { CompressorProcessor::RmsWindowMs, 10.0f },
                  { CompressorProcessor::Attack, 0.0f },
                  { CompressorProcessor::Release, 0.0f },
                  { CompressorProcessor::Oversample, oversample ? 1.0f : 0.0f } });
        const auto input = sine(9600, 1000.0, 48000.0, 0.5f);
        auto left = input, right = input;
        rig.run(left, right);
        const double expected = (40.0 + 20.0 * std::log10(0.5 / std::sqrt(2.0))) * 0.75;
        EXPECT_NEAR(rig.gainReduction(), expected, oversample ? 0.1 : 0.02) << "oversample " << oversample;
        const double appliedDb = 20.0 * std::log10(rmsOf(left, 4800, 9600) / rmsOf(input, 4800, 9600));
        EXPECT_NEAR(-appliedDb, expected, oversample ? 0.1 : 0.02) << "oversample " << oversample;
    }
}

TEST(Compressor, PeakDetectionReadsTheSinePeak)
{
    // Attack and release 0: the envelope is |x|; 1 kHz at 48 kHz hits its peak 0.5 (-6.02 dB) exactly, so the
    // block's largest reduction is (40 - 6.02) x 0.75 = 25.48 dB.
    Rig rig(48000.0, 2, { { CompressorProcessor::Attack, 0.0f }, { CompressorProcessor::Release, 0.0f } });
    auto left = sine(4800, 1000.0, 48000.0, 0.5f), right = left;
    rig.run(left, right);
    EXPECT_NEAR(rig.gainReduction(), (40.0 + 20.0 * std::log10(0.5)) * 0.75, 0.01);
}

TEST(Compressor, DetectsTheMeanOfTheChannels)
{
    // Opposite channels cancel in the detector: no reduction at all, however loud.
    Rig rig(48000.0, 2, { { CompressorProcessor::Attack, 0.0f } });
    std::vector<float> left(2048, 0.5f), right(2048, -0.5f);
    rig.run(left, right);
    EXPECT_EQ(rig.gainReduction(), 0.0f);
    EXPECT_EQ(left.back(), 0.5f);
    EXPECT_EQ(right.back(), -0.5f);
}

TEST(Compressor, MonoDetectsItsOneChannel)
{
    CompressorProcessor probe;
    EXPECT_FALSE(probe.prepare(1, 2, 48000.0, 512));
    EXPECT_FALSE(probe.prepare(3, 3, 48000.0, 512));
    Rig rig(48000.0, 1, { { CompressorProcessor::Attack, 0.0f }, { CompressorProcessor::Release, 0.0f } });
    ASSERT_TRUE(rig.prepared);
    const float level = dbToGain(-20.0f);
    std::vector<float> x(2048, level), unused;
    rig.run(x, unused);
    EXPECT_NEAR(20.0 * std::log10(x.back() / level), -15.0, 0.01);
}

// A reset puts the compression curve where the parameters say at once: a compressor that glided there from "no
// compression" would let a signal through with its make-up gain and without its reduction for 50 ms.
TEST(Compressor, CompressionStartsOnItsCurveAfterAReset)
{
    CompressorProcessor compressor;
    ASSERT_TRUE(compressor.prepare(1, 1, 48000.0, 256));
    compressor.setParameter(PropertyKind::Parameter, CompressorProcessor::Attack, 0.0f);
    compressor.reset();
    const float level = dbToGain(-20.0f);
    std::vector<float> x(256, level);
    float* ptrs[2] = { x.data(), nullptr };
    compressor.process(ptrs, 256);
    // Defaults (Ratio 4, Threshold -40 dB, knee 6 dB): -20 dB in gives -35 dB out, 15 dB of reduction.
    EXPECT_NEAR(compressor.getParameter(PropertyKind::Parameter, CompressorProcessor::GainReduction), 15.0f, 0.01f);
    EXPECT_NEAR(20.0 * std::log10(x.front() / level), -15.0, 0.01);
}

struct RestartCase
{
    float attackMs;
    float releaseMs;
};

class CompressorRestart : public testing::TestWithParam<RestartCase>
{
};

// Reset in the middle of a steady tone (a new chain, a restarted stream), a compressor with make-up gain never
// plays louder than it does once settled: its detector warms up on the first block before any gain is applied, so
// it starts as compressed as it settles. Settled, its peaks are about what its curve gives: -20 dB in, at most
// 15 dB of reduction (the peak detector falls between the tone's peaks with its release), +10 dB of make-up: -5 dB
// or a little above.
TEST_P(CompressorRestart, NeverPlaysLouderThanSettled)
{
    const auto& c = GetParam();
    CompressorProcessor compressor;
    ASSERT_TRUE(compressor.prepare(1, 1, 48000.0, 512));
    compressor.setParameter(PropertyKind::Parameter, CompressorProcessor::Attack, c.attackMs);
    compressor.setParameter(PropertyKind::Parameter, CompressorProcessor::Release, c.releaseMs);
    compressor.setParameter(PropertyKind::Parameter, CompressorProcessor::OutputGain, 10.0f);
    compressor.reset();
    auto x = sine(48000 * 3, 1000.0, 48000.0, 0.1f);
    for (size_t start = 0; start < x.size(); start += 512)
    {
        float* ptrs[2] = { x.data() + start, nullptr };
        compressor.process(ptrs, static_cast<int>(std::min<size_t>(512, x.size() - start)));
    }
    const auto peak = [&x](size_t from, size_t to)
    {
        float p = 0.0f;
        for (size_t i = from; i < to; ++i)
            p = std::max(p, std::abs(x[i]));
        return p;
    };
    const float settled = peak(48000 * 2, 48000 * 3);
    const double settledDb = 20.0 * std::log10(settled / 0.1);
    EXPECT_GT(settledDb, -5.5) << "the settled level is the curve's";
    EXPECT_LT(settledDb, -3.0) << "the settled level is the curve's";
    EXPECT_LE(peak(0, 48000 * 2), settled * 1.01f) << "never louder than settled after the reset";
}

INSTANTIATE_TEST_SUITE_P(Compressor, CompressorRestart,
                         testing::Values(RestartCase { 0.0f, 100.0f }, RestartCase { 10.0f, 100.0f },
                                         RestartCase { 30.0f, 350.0f }, RestartCase { 60.0f, 350.0f },
                                         RestartCase { 200.0f, 1100.0f }));

//==============================================================================
struct WarmUpCase
{
    const char* name;
    Settings settings;
    int blockSize;
};

void PrintTo(const WarmUpCase& c, std::ostream* os)
{
    *os << c.name << ", blocks of " << c.blockSize;
}

class CompressorWarmUp : public testing::TestWithParam<WarmUpCase>
{
};

// Reset in the middle of a steady tone, a compressor plays from its first sample at the level of one that has been
// running on the tone for a second: every 5 ms window of the first 50 ms after its latency within 0.1 dB of the
// running one's (measured: 0.05 dB at most) (at 1 kHz a block of 64 samples holds more than a period, and the mirrored
// past of a period is the tone's own), whatever its detector: peak or RMS, band-passed, oversampled, looking ahead,
// with times from 0 to 5 s. Without the warm-up the envelope starts at 0 and the first windows play the make-up gain
// unreduced.
TEST_P(CompressorWarmUp, EntersASteadyToneAtItsRunningLevel)
{
    const auto& c = GetParam();
    const double rate = 48000.0;
    const auto make = [&](CompressorProcessor& compressor)
    {
        ASSERT_TRUE(compressor.prepare(2, 2, rate, 1024));
        compressor.setParameter(PropertyKind::Parameter, CompressorProcessor::OutputGain, 10.0f);
        for (const auto& [index, value] : c.settings)
            compressor.setParameter(PropertyKind::Parameter, index, value);
        compressor.reset();
    };
    CompressorProcessor running, entering;
    make(running);
    make(entering);
    ProcessingInfoStruct info;
    entering.getProcessingInfo(&info);

    const size_t t0 = 48000, end = t0 + 9600;
    auto left = sine(end, 1000.0, rate, 0.1f), right = sine(end, 1000.0, rate, 0.08f);
    auto enteringLeft = left, enteringRight = right;
    const auto run = [&](CompressorProcessor& compressor, std::vector<float>& l, std::vector<float>& r, size_t from)
    {
        for (size_t start = from; start < end; start += static_cast<size_t>(c.blockSize))
        {
            float* ptrs[2] = { l.data() + start, r.data() + start };
            compressor.process(ptrs, static_cast<int>(std::min<size_t>(static_cast<size_t>(c.blockSize), end - start)));
        }
    };
    run(running, left, right, 0);
    run(entering, enteringLeft, enteringRight, t0);

    const size_t judged = t0 + static_cast<size_t>(info.latencySamples);
    double worst = 0.0;
    for (size_t from = judged; from + 240 <= judged + 2400; from += 240)
    {
        const double differenceDb =
            20.0 * std::log10(rmsOf(enteringLeft, from, from + 240) / rmsOf(left, from, from + 240));
        worst = std::max(worst, std::abs(differenceDb));
    }
    EXPECT_LT(worst, 0.1) << "dB, the furthest 5 ms window";
}

INSTANTIATE_TEST_SUITE_P(Detectors, CompressorWarmUp,
                         testing::ValuesIn(
                             []
                             {
                                 using C = CompressorProcessor;
                                 const std::pair<const char*, Settings> detectors[] = {
                                     { "Peak", {} },
                                     { "SlowTimes", { { C::Attack, 200.0f }, { C::Release, 5000.0f } } },
                                     { "InstantTimes", { { C::Attack, 0.0f }, { C::Release, 0.0f } } },
                                     { "Rms10ms", { { C::RmsWindowMs, 10.0f } } },
                                     { "Rms80ms", { { C::RmsWindowMs, 80.0f } } },
                                     { "SideChainBand", { { C::SCLowCut, 300.0f }, { C::SCHighCut, 3000.0f } } },
                                     { "Oversampled", { { C::Oversample, 1.0f } } },
                                     { "OversampledRms", { { C::Oversample, 1.0f }, { C::RmsWindowMs, 20.0f } } },
                                     { "LookAhead10ms", { { C::LookAhead, 10.0f } } },
                                 };
                                 std::vector<WarmUpCase> cases;
                                 for (const auto& [name, settings] : detectors)
                                     for (int blockSize : { 64, 512, 1024 })
                                         cases.push_back({ name, settings, blockSize });
                                 return cases;
                             }()),
                         [](const testing::TestParamInfo<WarmUpCase>& info)
                         { return std::string(info.param.name) + "_" + std::to_string(info.param.blockSize); });

// Blocks shorter than a period of the tone give the first warm-up less than a period to go on; the blocks after
// them warm it again on all it has heard. Blocks of 1 to 32 samples: from 5 ms on (four periods) every 5 ms window
// within 0.1 dB of a compressor that has been running (measured: 0.011 dB at most). The first 5 ms play louder
// the less the first block holds: +8.7 dB after single samples (the first of them are the tone's rise from 0),
// +1.1 dB after blocks of 8, +0.04 dB after blocks of 32.
TEST(Compressor, ShortBlocksWarmItAgainOnAllItHasHeard)
{
    for (int blockSize : { 1, 8, 32 })
    {
        const auto make = [](CompressorProcessor& compressor)
        {
            ASSERT_TRUE(compressor.prepare(1, 1, 48000.0, 512));
            compressor.setParameter(PropertyKind::Parameter, CompressorProcessor::OutputGain, 10.0f);
            compressor.setParameter(PropertyKind::Parameter, CompressorProcessor::Attack, 30.0f);
            compressor.setParameter(PropertyKind::Parameter, CompressorProcessor::Release, 350.0f);
            compressor.reset();
        };
        CompressorProcessor running, entering;
        make(running);
        make(entering);
        const size_t t0 = 24000, end = t0 + 4800;
        auto x = sine(end, 800.0, 48000.0, 0.1f), y = x;
        const auto run = [&](CompressorProcessor& compressor, std::vector<float>& v, size_t from)
        {
            for (size_t start = from; start < end; start += static_cast<size_t>(blockSize))
            {
                float* ptrs[2] = { v.data() + start, nullptr };
                compressor.process(ptrs,
                                   static_cast<int>(std::min<size_t>(static_cast<size_t>(blockSize), end - start)));
            }
        };
        run(running, x, 0);
        run(entering, y, t0);
        for (size_t from = t0 + 240; from + 240 <= end; from += 240)
        {
            const double differenceDb = 20.0 * std::log10(rmsOf(y, from, from + 240) / rmsOf(x, from, from + 240));
            EXPECT_NEAR(differenceDb, 0.0, 0.1) << "blocks of " << blockSize << ", " << (from - t0) / 48 << " ms in";
        }
    }
}

TEST(Compressor, EmptyBlockReadsZeroReduction)
{
    Rig rig(48000.0, 2, { { CompressorProcessor::Attack, 0.0f } });
    std::vector<float> left(1024, 0.5f), right(1024, 0.5f);
    rig.run(left, right);
    ASSERT_GT(rig.gainReduction(), 10.0f);
    float* ptrs[2] = { left.data(), right.data() };
    rig.compressor.process(ptrs, 0);
    EXPECT_EQ(rig.gainReduction(), 0.0f);
}

TEST(Compressor, OversampledPathPassesAudioBelowTheThreshold)
{
    Rig rig(48000.0, 2, { { CompressorProcessor::Oversample, 1.0f }, { CompressorProcessor::Threshold, 20.0f } });
    for (double freq : { 100.0, 1000.0, 10000.0 })
    {
        const auto input = sine(9600, freq, 48000.0, 0.5f);
        auto left = input, right = input;
        rig.run(left, right);
        EXPECT_NEAR(20.0 * std::log10(rmsOf(left, 4800, 9600) / rmsOf(input, 4800, 9600)), 0.0, 0.05) << freq << " Hz";
    }
}

TEST(Compressor, OversamplingSwitchedOnWhileRunningKeepsTheCurve)
{
    Rig rig(48000.0, 2, { { CompressorProcessor::Attack, 0.0f }, { CompressorProcessor::Release, 0.0f } });
    const float level = dbToGain(-20.0f);
    std::vector<float> left(2048, level), right(2048, level);
    rig.run(left, right);
    EXPECT_NEAR(rig.gainReduction(), 15.0f, 0.01f);

    rig.compressor.setParameter(PropertyKind::Parameter, CompressorProcessor::Oversample, 1.0f);
    std::fill(left.begin(), left.end(), level);
    std::fill(right.begin(), right.end(), level);
    rig.run(left, right);
    for (float v : left)
        ASSERT_TRUE(std::isfinite(v));
    EXPECT_NEAR(rig.gainReduction(), 15.0f, 0.01f);
    EXPECT_NEAR(20.0 * std::log10(left.back() / level), -15.0, 0.01);

    rig.compressor.setParameter(PropertyKind::Parameter, CompressorProcessor::Oversample, 0.0f);
    std::fill(left.begin(), left.end(), level);
    std::fill(right.begin(), right.end(), level);
    rig.run(left, right);
    EXPECT_NEAR(20.0 * std::log10(left.back() / level), -15.0, 0.01);
}

TEST(Compressor, ProcessAllocatesNothingForAnySetting)
{
    CompressorProcessor compressor;
    ASSERT_TRUE(compressor.prepare(2, 2, 48000.0, 512));
    compressor.reset();
    auto left = sine(512, 440.0, 48000.0, 0.8f), right = left;
    float* ptrs[2] = { left.data(), right.data() };
    const Settings changes[] = {
        { { CompressorProcessor::RmsWindowMs, 80.0f }, { CompressorProcessor::Oversample, 1.0f } },
        { { CompressorProcessor::LookAhead, 40.0f }, { CompressorProcessor::RmsWindowMs, 5.0f } },
        { { CompressorProcessor::Oversample, 0.0f }, { CompressorProcessor::RmsWindowMs, 80.0f } },
        { { CompressorProcessor::SCLowCut, 300.0f }, { CompressorProcessor::SCHighCut, 3000.0f } },
        { { CompressorProcessor::Attack, 50.0f }, { CompressorProcessor::InputGain, 12.0f } },
        { { CompressorProcessor::Oversample, 1.0f }, { CompressorProcessor::LookAhead, 17.0f } },
    };
    velmora_test::ScopedAllocationCounter counter;
    velmora_test::ScopedHeapCallCounter heapCalls;
    for (const auto& change : changes)
    {
        for (const auto& [index, value] : change)
            compressor.setParameter(PropertyKind::Parameter, index, value);
        compressor.process(ptrs, 512);
        compressor.process(ptrs, 100);
    }
    EXPECT_EQ(counter.count(), 0u);
    EXPECT_EQ(heapCalls.count(), 0u) << "the RMS ring and the look-ahead lines are sized when prepared";
}

TEST(Compressor, IsCreatedByItsKeyWithItsParameters)
{
    void* handle = createProcessor("COMPRESSOR");
    ASSERT_NE(handle, nullptr);
    ProcessorBase* processor = processorFromHandle(handle);
    ASSERT_NE(processor, nullptr);
    ASSERT_EQ(processor->getNumParameters(), 13);
    const char* names[] = { "GainReduction", "InputGain", "OutputGain", "Attack",   "Release",
                            "Ratio",         "Threshold", "Softknee",   "SCLowCut", "SCHighCut",
                            "RmsWindowMs",   "LookAhead", "Oversample" };
    const int flags[] = { 132, 0, 0, 4, 16, 2, 0, 4, 2, 2, 0, 0, 32 };
    for (int i = 0; i < 13; ++i)
    {
        ParameterInfo info;
        processor->getParameterInfo(i, &info);
        EXPECT_STREQ(info.name, names[i]);
        EXPECT_EQ(info.flags, flags[i]) << names[i];
    }
    EXPECT_EQ(processor->getParameter(PropertyKind::Parameter, CompressorProcessor::Threshold), -40.0f);
    EXPECT_EQ(processor->getParameter(PropertyKind::Parameter, CompressorProcessor::SCHighCut), 25000.0f);
    deleteProcessor(handle);
}

struct HistoryCase
{
    const char* name;
    double sampleRate;
    Settings settings;
    int expected;
};

class CompressorHistory : public testing::TestWithParam<HistoryCase>
{
};

// The compressor asks to hear as much of the input before its start as its detector needs to forget where it
// started: 4.6 time constants of the slower of attack and release (a difference of starts shrinks to 1 %), the RMS
// window or the side chain's settling, whichever is longer, the resamplers' 256 working samples when oversampled,
// and the look-ahead; never more than 0.25 s.
TEST_P(CompressorHistory, AsksForWhatItsDetectorNeedsToForgetItsStart)
{
    const auto& c = GetParam();
    CompressorProcessor compressor;
    ASSERT_TRUE(compressor.prepare(2, 2, c.sampleRate, 512));
    for (const auto& [index, value] : c.settings)
        compressor.setParameter(PropertyKind::Parameter, index, value);
    ProcessingInfoStruct info;
    compressor.getProcessingInfo(&info);
    EXPECT_NEAR(info.historySamples, c.expected, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Compressor, CompressorHistory,
    testing::Values(
        // 4.6 x 10 ms at 48 kHz: 2208 samples.
        HistoryCase { "Release10ms",
                      48000.0,
                      { { CompressorProcessor::Attack, 0.0f }, { CompressorProcessor::Release, 10.0f } },
                      2208 },
        // The attack is the slower time: 4.6 x 20 ms = 4416.
        HistoryCase { "Attack20ms",
                      48000.0,
                      { { CompressorProcessor::Attack, 20.0f }, { CompressorProcessor::Release, 10.0f } },
                      4416 },
        // 2208 and a 5 ms look-ahead (240).
        HistoryCase { "LookAhead",
                      48000.0,
                      { { CompressorProcessor::Attack, 0.0f },
                        { CompressorProcessor::Release, 10.0f },
                        { CompressorProcessor::LookAhead, 5.0f } },
                      2448 },
        // 2208 and a 40 ms RMS window (1920).
        HistoryCase { "RmsWindow",
                      48000.0,
                      { { CompressorProcessor::Attack, 0.0f },
                        { CompressorProcessor::Release, 10.0f },
                        { CompressorProcessor::RmsWindowMs, 40.0f } },
                      4128 },
        // At 96 kHz working samples: (4416 + 256) / 2.
        HistoryCase { "Oversampled",
                      48000.0,
                      { { CompressorProcessor::Attack, 0.0f },
                        { CompressorProcessor::Release, 10.0f },
                        { CompressorProcessor::Oversample, 1.0f } },
                      2336 },
        // 4.6 x 100 ms is more than a quarter of a second: 12000 at 48 kHz, 24000 at 96 kHz.
        HistoryCase { "Capped", 48000.0, { { CompressorProcessor::Release, 100.0f } }, 12000 },
        HistoryCase { "CappedAt96kHz", 96000.0, { { CompressorProcessor::Release, 5000.0f } }, 24000 }),
    [](const testing::TestParamInfo<HistoryCase>& info) { return info.param.name; });

TEST(Compressor, NullProcessingInfoIsReported)
{
    CompressorProcessor compressor;
    CaptureStderr();
    compressor.getProcessingInfo(nullptr);
    const std::string report = GetCapturedStderr();
    EXPECT_NE(report.find("processingInfoStruct != nullptr"), std::string::npos);
}

} // namespace
