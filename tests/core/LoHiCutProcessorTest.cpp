#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "AllocationCounter.h"
#include "FilterMeasurement.h"
#include "Source/PlaybackEngine/DspProcessors/LoHiCutProcessor.h"

using namespace orvane::dspprocessors;
using namespace velmora_test;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace
{
constexpr double kButterworthQ = 0.7071067811865476;

/** A processor with the given settings, prepared and reset as a chain would leave it. */
std::unique_ptr<LoHiCutProcessor> makeCut(bool steep, float lowCut, float highCut, double sampleRate,
                                          int numChannels = 1)
{
    auto p = std::make_unique<LoHiCutProcessor>();
    p->setParameter(Parameter, LoHiCutProcessor::SteepSlope, steep ? 1.0f : 0.0f);
    p->setParameter(Parameter, LoHiCutProcessor::LowCut, lowCut);
    p->setParameter(Parameter, LoHiCutProcessor::HighCut, highCut);
    EXPECT_TRUE(p->prepare(numChannels, numChannels, sampleRate, 512));
    p->reset();
    return p;
}

auto runner(ProcessorBase& p)
{
    return [&p](float** channels, int n) { p.process(channels, n); };
}

} // namespace

TEST(LoHiCut, IsCreatedByItsRegistryKeyBetweenNullAndTheEqBand)
{
    auto& registry = processorRegistry();
    size_t nullAt = registry.size(), cutAt = registry.size(), bandAt = registry.size();
    for (size_t i = 0; i < registry.size(); ++i)
    {
        if (std::strcmp(registry.keyAt(i), "Null") == 0)
            nullAt = i;
        if (std::strcmp(registry.keyAt(i), "LowHighCut") == 0)
            cutAt = i;
        if (std::strcmp(registry.keyAt(i), "ParametricEqBand") == 0)
            bandAt = i;
    }
    ASSERT_LT(cutAt, registry.size());
    EXPECT_LT(nullAt, cutAt);
    EXPECT_LT(cutAt, bandAt);

    void* handle = createProcessor("lowhighcut");
    ASSERT_NE(handle, nullptr);
    auto* processor = processorFromHandle(handle);
    ASSERT_NE(dynamic_cast<LoHiCutProcessor*>(processor), nullptr);
    ProcessingInfoStruct info { 99, true };
    processor->getProcessingInfo(&info);
    EXPECT_EQ(info.latencySamples, 0);
    EXPECT_FALSE(info.tempoSynced);
    deleteProcessor(handle);
}

//==============================================================================
// Responses measured with sines against the analog one- and two-pole prototypes.

namespace
{
struct CutCase
{
    std::string name;
    bool steep;
    float lowCut, highCut;
    double sampleRate;
    double measureHz;
    double expectedDb;
    double toleranceDb;
};

std::ostream& operator<<(std::ostream& os, const CutCase& c)
{
    return os << c.name;
}
} // namespace

class LoHiCutResponse : public testing::TestWithParam<CutCase>
{
};

TEST_P(LoHiCutResponse, MeasuredGainMatchesTheAnalogSections)
{
    const auto& tc = GetParam();
    auto p = makeCut(tc.steep, tc.lowCut, tc.highCut, tc.sampleRate);
    MeasureSettings settings;
    settings.settleSamples = static_cast<int>(tc.sampleRate); // a second: the slowest corner here is 10 Hz
    EXPECT_NEAR(measureGainDb(runner(*p), tc.measureHz, tc.sampleRate, settings), tc.expectedDb, tc.toleranceDb);
}

// Expected values are the analog sections' gains: one-pole high-pass w/√(1+w²), low-pass 1/√(1+w²); two-pole
// Butterworth high-pass w²/√(1+w⁴), low-pass 1/√(1+w⁴); w = f / corner, the two gains added in dB. The
// matched sections equal them at Nyquist and stay within a few thousandths of a dB well below it.
const double hp1At10 = analogHighpass1Db(0.1), hp2At10 = analogHighpass2Db(0.1, kButterworthQ);

INSTANTIATE_TEST_SUITE_P(
    Table, LoHiCutResponse,
    testing::Values(
        // The default corners: -3.01 dB at the 20 Hz low cut, either slope.
        CutCase { "Gentle20HzCorner", false, 20, 20000, 48000, 20, -3.0103, 0.001 },
        CutCase { "Steep20HzCorner", true, 20, 20000, 48000, 20, -3.0103, 0.001 },
        // A decade below a 1 kHz low cut: -20.04 dB one-pole (6 dB per octave), -40.00 dB two-pole (12).
        CutCase { "GentleDecadeBelowLowCut", false, 1000, 25000, 48000, 100, hp1At10 + analogLowpass1Db(0.004), 0.01 },
        CutCase { "SteepDecadeBelowLowCut", true, 1000, 25000, 48000, 100,
                  hp2At10 + analogLowpass2Db(0.004, kButterworthQ), 0.01 },
        CutCase { "GentleTwoOctavesBelowLowCut", false, 1000, 25000, 48000, 250, analogHighpass1Db(0.25), 0.01 },
        CutCase { "SteepTwoOctavesBelowLowCut", true, 1000, 25000, 48000, 250, analogHighpass2Db(0.25, kButterworthQ),
                  0.01 },
        // The high cut's corner and its passband.
        CutCase { "GentleHighCutCorner", false, 10, 1000, 48000, 1000, analogHighpass1Db(100.0) + analogLowpass1Db(1.0),
                  0.01 },
        CutCase { "SteepHighCutCorner", true, 10, 1000, 48000, 1000,
                  analogHighpass2Db(100.0, kButterworthQ) + analogLowpass2Db(1.0, kButterworthQ), 0.01 },
        CutCase { "GentleHighCutPassband", false, 10, 1000, 48000, 200, analogHighpass1Db(20.0) + analogLowpass1Db(0.2),
                  0.002 },
        CutCase { "SteepHighCutPassband", true, 10, 1000, 48000, 200,
                  analogHighpass2Db(20.0, kButterworthQ) + analogLowpass2Db(0.2, kButterworthQ), 0.002 },
        // Nyquist, where the sections are matched exactly.
        CutCase { "GentleNyquist48k", false, 20, 20000, 48000, 24000, -3.8739, 0.001 },
        CutCase { "SteepNyquist48k", true, 20, 20000, 48000, 24000, analogLowpass2Db(1.2, kButterworthQ), 0.001 },
        CutCase { "GentleNyquist96k", false, 10, 5000, 96000, 48000, analogLowpass1Db(9.6), 0.001 },
        CutCase { "SteepNyquist96k", true, 10, 5000, 96000, 48000, analogLowpass2Db(9.6, kButterworthQ), 0.001 },
        // A band between 200 Hz and 2 kHz at 44.1 kHz, at its geometric centre.
        CutCase { "GentleBandCentre", false, 200, 2000, 44100, 632.46,
                  analogHighpass1Db(3.1623) + analogLowpass1Db(0.31623), 0.005 },
        CutCase { "SteepBandCentre", true, 200, 2000, 44100, 632.46,
                  analogHighpass2Db(3.1623, kButterworthQ) + analogLowpass2Db(0.31623, kButterworthQ), 0.005 },
        // "HighCut" 25 kHz above Nyquist at 44.1 kHz: the one-pole design keeps f = 0.567 unclamped (gain of the
        // analog section at 22050 / 25000), the two-pole design clamps its corner to Nyquist (-3.01 dB there).
        CutCase { "GentleHighCutAboveNyquist", false, 10, 25000, 44100, 22050, analogLowpass1Db(22050.0 / 25000.0),
                  0.001 },
        CutCase { "SteepHighCutAboveNyquist", true, 10, 25000, 44100, 22050, -3.0103, 0.001 }),
    [](const testing::TestParamInfo<CutCase>& info) { return info.param.name; });

TEST(LoHiCut, FreshProcessorBlocksDcAndBarelyTouchesTheMidrange)
{
    void* handle = createProcessor("LowHighCut");
    auto& p = *processorFromHandle(handle);
    ASSERT_TRUE(p.prepare(2, 2, 48000.0, 512));
    p.reset();

    MeasureSettings settings;
    settings.numChannels = 2;
    settings.settleSamples = 48000;
    // DC is blocked completely; 1 kHz loses 0.016 dB (0.0125 dB of the two analog sections and 0.004 dB of the
    // matched low-pass's droop); Nyquist loses 3.87 dB, the analog one-pole's 10·log10(1 + 1.2²).
    const auto dc = measureGains(runner(p), 0.0, 48000.0, settings);
    EXPECT_LT(dc[0], 1e-6);
    EXPECT_LT(dc[1], 1e-6);
    const auto mid = measureGains(runner(p), 1000.0, 48000.0, settings);
    EXPECT_NEAR(toDb(mid[0]), -0.016, 0.001);
    EXPECT_NEAR(toDb(mid[1]), -0.016, 0.001);
    const auto top = measureGains(runner(p), 24000.0, 48000.0, settings);
    EXPECT_NEAR(toDb(top[0]), -3.8739, 0.001);
    EXPECT_NEAR(toDb(top[1]), -3.8739, 0.001);
    deleteProcessor(handle);
}

//==============================================================================
// Ramps: a change glides over int(0.05 × rate) samples once prepared.

namespace
{
struct RampCase
{
    std::string name;
    double sampleRate;
    int index;
    float value;
    int rampSamples;
};

std::ostream& operator<<(std::ostream& os, const RampCase& c)
{
    return os << c.name;
}
} // namespace

class LoHiCutRamp : public testing::TestWithParam<RampCase>
{
};

TEST_P(LoHiCutRamp, ChangeGlidesOverFiftyMilliseconds)
{
    const auto& tc = GetParam();
    // The low cut sits at 1 kHz so that a steep section settles within a few dozen samples of reaching its
    // coefficients; the changed processor is compared with one built on the new value from the start.
    auto changed = makeCut(false, 1000.0f, 20000.0f, tc.sampleRate);
    changed->setParameter(Parameter, tc.index, tc.value);
    auto reference = makeCut(false, 1000.0f, 20000.0f, tc.sampleRate);
    reference->setParameter(Parameter, tc.index, tc.value);
    reference->reset();

    const int n = tc.rampSamples + 4000;
    const auto input = randomSignal(static_cast<size_t>(n), 21);
    auto a = input, b = input;
    runInBlocks(runner(*changed), a.data(), nullptr, n, 512);
    runInBlocks(runner(*reference), b.data(), nullptr, n, 512);

    const auto ramp = static_cast<size_t>(tc.rampSamples);
    // Twenty to forty samples before the ramp's end the coefficients are still about 1 % short of the target...
    EXPECT_GT(maxDifference(a, b, ramp - 40, ramp - 20), 1e-4);
    // ...and once the last difference in the sections' memory has died away (time constants of 5 to 15
    // samples here), the output is the new filter's.
    EXPECT_LT(maxDifference(a, b, ramp + 150, ramp + 4000), 1e-6);
}

INSTANTIATE_TEST_SUITE_P(Table, LoHiCutRamp,
                         testing::Values(RampCase { "SteepOn48k", 48000, LoHiCutProcessor::SteepSlope, 1.0f, 2400 },
                                         RampCase { "SteepOn44k1", 44100, LoHiCutProcessor::SteepSlope, 1.0f, 2205 },
                                         RampCase { "LowCut96k", 96000, LoHiCutProcessor::LowCut, 3000.0f, 4800 },
                                         RampCase { "HighCut48k", 48000, LoHiCutProcessor::HighCut, 500.0f, 2400 }),
                         [](const testing::TestParamInfo<RampCase>& info) { return info.param.name; });

TEST(LoHiCut, TurningSteepSlopeOnAgainKeepsTheRunningGlide)
{
    // 0.5 is on as well as 1: the designs come out the same and the glide carries on undisturbed.
    auto once = makeCut(false, 1000.0f, 5000.0f, 48000.0);
    auto twice = makeCut(false, 1000.0f, 5000.0f, 48000.0);
    once->setParameter(Parameter, LoHiCutProcessor::SteepSlope, 1.0f);
    twice->setParameter(Parameter, LoHiCutProcessor::SteepSlope, 1.0f);

    const auto input = randomSignal(6000, 22);
    auto a = input, b = input;
    runInBlocks(runner(*once), a.data(), nullptr, 1000, 500);
    runInBlocks(runner(*twice), b.data(), nullptr, 1000, 500);
    twice->setParameter(Parameter, LoHiCutProcessor::SteepSlope, 0.5f);
    twice->setParameter(Parameter, LoHiCutProcessor::SteepSlope, 1.0f);
    runInBlocks(runner(*once), a.data() + 1000, nullptr, 5000, 500);
    runInBlocks(runner(*twice), b.data() + 1000, nullptr, 5000, 500);
    EXPECT_EQ(a, b);
}

TEST(LoHiCut, BeforePrepareItRunsAt44100WithThirtyTwoSampleRamps)
{
    LoHiCutProcessor changed;
    changed.reset();
    changed.setParameter(Parameter, LoHiCutProcessor::LowCut, 1000.0f);
    changed.setParameter(Parameter, LoHiCutProcessor::SteepSlope, 1.0f);
    LoHiCutProcessor reference;
    reference.setParameter(Parameter, LoHiCutProcessor::LowCut, 1000.0f);
    reference.setParameter(Parameter, LoHiCutProcessor::SteepSlope, 1.0f);
    reference.reset();

    const auto input = randomSignal(1000, 23);
    auto a = input, b = input, l = input, r = input;
    float* ca[2] = { a.data(), l.data() };
    float* cb[2] = { b.data(), r.data() };
    changed.process(ca, 1000);
    reference.process(cb, 1000);
    EXPECT_GT(maxDifference(a, b, 20, 30), 1e-3);
    EXPECT_LT(maxDifference(a, b, 300, 1000), 1e-6);
    EXPECT_EQ(l, a) << "the unprepared processor runs on two channels";
    EXPECT_EQ(r, b) << "the unprepared processor runs on two channels";

    // The corner is where 1 kHz falls at 44.1 kHz.
    MeasureSettings settings;
    settings.numChannels = 2;
    EXPECT_NEAR(toDb(measureGains(runner(reference), 1000.0, 44100.0, settings)[0]), -3.0103, 0.01);
}

//==============================================================================
namespace
{
struct LayoutCase
{
    int numIn, numOut;
    double sampleRate;
};
} // namespace

class LoHiCutRefusedLayout : public testing::TestWithParam<LayoutCase>
{
};

TEST_P(LoHiCutRefusedLayout, PrepareAnswersFalseAndChangesNothing)
{
    const auto& tc = GetParam();
    auto refused = makeCut(true, 300.0f, 3000.0f, 48000.0);
    auto untouched = makeCut(true, 300.0f, 3000.0f, 48000.0);
    EXPECT_FALSE(refused->prepare(tc.numIn, tc.numOut, tc.sampleRate, 256));

    // Still mono at 48 kHz with its old coefficients, ramps and history.
    const auto input = randomSignal(6000, 24);
    auto a = input, b = input;
    runInBlocks(runner(*refused), a.data(), nullptr, 6000, 512);
    runInBlocks(runner(*untouched), b.data(), nullptr, 6000, 512);
    EXPECT_EQ(a, b);
}

INSTANTIATE_TEST_SUITE_P(Table, LoHiCutRefusedLayout,
                         testing::Values(LayoutCase { 1, 2, 48000.0 }, LayoutCase { 2, 1, 48000.0 },
                                         LayoutCase { 0, 0, 48000.0 }, LayoutCase { 3, 3, 48000.0 },
                                         LayoutCase { -1, -1, 48000.0 }, LayoutCase { 2, 2, 0.0 },
                                         LayoutCase { 2, 2, -44100.0 },
                                         LayoutCase { 2, 2, std::numeric_limits<double>::quiet_NaN() },
                                         LayoutCase { 2, 2, std::numeric_limits<double>::infinity() }));

TEST(LoHiCut, StereoFiltersEachChannelOnItsOwn)
{
    auto stereo = makeCut(true, 150.0f, 6000.0f, 48000.0, 2);
    auto monoL = makeCut(true, 150.0f, 6000.0f, 48000.0, 1);
    auto monoR = makeCut(true, 150.0f, 6000.0f, 48000.0, 1);

    const auto left = randomSignal(3000, 25), right = randomSignal(3000, 26);
    auto l = left, r = right, ml = left, mr = right;
    runInBlocks(runner(*stereo), l.data(), r.data(), 3000, 256);
    runInBlocks(runner(*monoL), ml.data(), nullptr, 3000, 256);
    runInBlocks(runner(*monoR), mr.data(), nullptr, 3000, 256);
    EXPECT_EQ(l, ml);
    EXPECT_EQ(r, mr);
    EXPECT_NE(l, left);
}

TEST(LoHiCut, UnknownParameterIndexDoesNothing)
{
    auto p = makeCut(false, 500.0f, 5000.0f, 48000.0);
    auto q = makeCut(false, 500.0f, 5000.0f, 48000.0);
    CaptureStderr();
    p->parameterChanged(3, 12345.0f);
    p->parameterChanged(-1, 1.0f);
    EXPECT_EQ(GetCapturedStderr(), "");

    const auto input = randomSignal(1024, 27);
    auto a = input, b = input;
    runInBlocks(runner(*p), a.data(), nullptr, 1024, 512);
    runInBlocks(runner(*q), b.data(), nullptr, 1024, 512);
    EXPECT_EQ(a, b);
}

TEST(LoHiCut, ProcessingAndParameterChangesDoNotAllocate)
{
    auto p = makeCut(false, 20.0f, 20000.0f, 48000.0, 2);
    std::vector<float> l(512, 0.25f), r(512, -0.25f);
    float* channels[2] = { l.data(), r.data() };

    ScopedAllocationCounter counter;
    p->process(channels, 512);
    p->setParameter(Parameter, LoHiCutProcessor::SteepSlope, 1.0f);
    p->setParameter(Parameter, LoHiCutProcessor::LowCut, 120.0f);
    p->process(channels, 512);
    p->setParameter(Parameter, LoHiCutProcessor::HighCut, 9000.0f);
    p->process(channels, 100);
    p->reset();
    EXPECT_EQ(counter.count(), 0u);
}
