/*
 * Tests ParametricEqBandProcessor, a single peaking band set by its Freq, Gain and Q parameters.
 * Measured sine gains are checked against the analog bell, and zero gain must leave every
 * frequency unchanged. Parameter changes must glide like a bare DF1Processor<double> section fed
 * the same designs and ramp length. Most checks run the band and a reference side by side on the
 * same random input and compare the outputs within 1e-7 or exactly. Further checks cover the
 * unprepared band, re-preparing at a new rate, refused layouts, independent channels, unknown
 * parameter indices and allocation-free processing.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "AllocationCounter.h"
#include "FilterMeasurement.h"
#include "Source/PlaybackEngine/DspProcessors/ParametricEqBandProcessor.h"

using namespace orvane::dspprocessors;
using namespace orvane::audio::IirBiquadFilter;
using namespace velmora_test;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace
{
// √2, the Q the band starts with: tests that never set Q build their reference designs with it.
constexpr float kDefaultQ = 1.4142135f;

// Every parameter is set before prepare, then reset. A failed prepare is recorded by EXPECT_TRUE,
// but the band is still returned.
std::unique_ptr<ParametricEqBandProcessor> makeBand(float freq, float gainDb, float q, double sampleRate,
                                                    int numChannels = 1)
{
    auto p = std::make_unique<ParametricEqBandProcessor>();
    p->setParameter(Parameter, ParametricEqBandProcessor::Freq, freq);
    p->setParameter(Parameter, ParametricEqBandProcessor::Gain, gainDb);
    p->setParameter(Parameter, ParametricEqBandProcessor::Q, q);
    EXPECT_TRUE(p->prepare(numChannels, numChannels, sampleRate, 512));
    p->reset();
    return p;
}

// Captures the processor by reference, so the processor must outlive the returned callable.
auto runner(ProcessorBase& p)
{
    return [&p](float** channels, int n) { p.process(channels, n); };
}

/** The bell the band should run: the toolkit's design with the gain turned linear in single precision. */
Coeffs<double> bellFor(float freq, float gainDb, float q, double sampleRate)
{
    // gainDb·0.05 equals gainDb/20, computed in float as the band does, so that reference
    // coefficients match closely enough for 1e-7 comparisons. For example, 6 dB gives a linear
    // gain of about 1.995.
    return makePeak(freq, q, std::pow(10.0f, gainDb * 0.05f), sampleRate);
}

} // namespace

TEST(EqBand, IsCreatedByItsRegistryKeyWithoutLatency)
{
    // The upper-case spelling of the key is accepted, while the prefix "ParametricEq" gets no
    // processor.
    void* handle = createProcessor("PARAMETRICEQBAND");
    ASSERT_NE(handle, nullptr);
    auto* processor = processorFromHandle(handle);
    ASSERT_NE(dynamic_cast<ParametricEqBandProcessor*>(processor), nullptr);
    // Prefilled with 99 and true, so the test can see that getProcessingInfo overwrites both
    // fields.
    ProcessingInfoStruct info { 99, true };
    processor->getProcessingInfo(&info);
    EXPECT_EQ(info.latencySamples, 0);
    EXPECT_FALSE(info.tempoSynced);
    deleteProcessor(handle);
    EXPECT_EQ(createProcessor("ParametricEq"), nullptr);
}

//==============================================================================
// Responses measured with sines against the analog bell (s² + s·√G/Q + 1) / (s² + s/(Q·√G) + 1).

namespace
{
struct BandCase
{
    std::string name;
    float freq, gainDb, q;
    double sampleRate;
    double measureHz;
    double toleranceDb;
};

std::ostream& operator<<(std::ostream& os, const BandCase& c)
{
    return os << c.name;
}
} // namespace

class EqBandResponse : public testing::TestWithParam<BandCase>
{
};

TEST_P(EqBandResponse, MeasuredGainMatchesTheAnalogBell)
{
    const auto& tc = GetParam();
    auto p = makeBand(tc.freq, tc.gainDb, tc.q, tc.sampleRate);
    MeasureSettings settings;
    // The transient of the reference design is skipped before measuring. Narrow, low bells such as
    // Q 16 at 50 Hz need the longest wait.
    settings.settleSamples = settlingSamples(bellFor(tc.freq, tc.gainDb, tc.q, tc.sampleRate));
    const double centre = std::min<double>(tc.freq, tc.sampleRate / 2.0); // the design clamps at Nyquist
    // The analog bell depends only on the ratio of the measured frequency to the centre.
    // "Plus6OctaveAbove" gives a ratio of 2, and DC gives a ratio of 0, where the bell is flat.
    const double expected = analogBellDb(tc.measureHz / centre, tc.q, std::pow(10.0, tc.gainDb / 20.0));
    EXPECT_NEAR(measureGainDb(runner(*p), tc.measureHz, tc.sampleRate, settings), expected, tc.toleranceDb);
}

// At the centre the band gives exactly "Gain" (0.0005 dB is the measurement's float noise); away from it the
// matched design follows the analog bell within about 0.001 dB while the centre is well below Nyquist.
INSTANTIATE_TEST_SUITE_P(
    Table, EqBandResponse,
    testing::Values(BandCase { "Plus6AtCentre", 1000, 6, kDefaultQ, 48000, 1000, 0.0005 },
                    BandCase { "Plus6OctaveAbove", 1000, 6, kDefaultQ, 48000, 2000, 0.001 },
                    BandCase { "Plus6OctaveBelow", 1000, 6, kDefaultQ, 48000, 500, 0.001 },
                    BandCase { "Plus6AtDc", 1000, 6, kDefaultQ, 48000, 0, 0.0005 },
                    BandCase { "Minus12AtCentre", 250, -12, 0.7f, 48000, 250, 0.0005 },
                    BandCase { "Minus12OctaveBelow", 250, -12, 0.7f, 48000, 125, 0.002 },
                    BandCase { "Plus24NarrowAtCentre", 100, 24, 16, 48000, 100, 0.0005 },
                    BandCase { "Plus24NarrowBeside", 100, 24, 16, 48000, 95, 0.002 },
                    BandCase { "Minus24NarrowAtCentre", 50, -24, 16, 44100, 50, 0.002 },
                    BandCase { "Plus12WideAtCentre", 1000, 12, 0.05f, 48000, 1000, 0.0005 },
                    BandCase { "Plus12WideAtDc", 1000, 12, 0.05f, 48000, 0, 0.0005 },
                    BandCase { "Plus24HighAtCentre44k1", 10000, 24, 4, 44100, 10000, 0.0005 },
                    BandCase { "Minus6At96k", 3000, -6, 2, 96000, 3000, 0.0005 },
                    // "Freq" 25 kHz at 44.1 kHz: the centre is clamped to Nyquist, where the gain lands.
                    BandCase { "CentreAboveNyquist", 25000, 9, 1, 44100, 22050, 0.0005 }),
    [](const testing::TestParamInfo<BandCase>& info) { return info.param.name; });

namespace
{
// Gain is always 0 in these cases. The cases span Q from 0.05 to 16 and Freq from 10 Hz to 25 kHz,
// above Nyquist at 48 kHz.
struct FlatCase
{
    float freq, q;
};
} // namespace

class EqBandFlat : public testing::TestWithParam<FlatCase>
{
};

TEST_P(EqBandFlat, ZeroGainLeavesEveryFrequencyAlone)
{
    const auto& tc = GetParam();
    auto p = makeBand(tc.freq, 0.0f, tc.q, 48000.0);
    MeasureSettings settings;
    settings.settleSamples = 4096;
    // Covers DC and exactly Nyquist (24 kHz at 48 kHz), the two ends where a bell design most
    // easily drifts from unity.
    for (double f : { 0.0, 30.0, 1000.0, 9000.0, 24000.0 })
        EXPECT_NEAR(measureGainDb(runner(*p), f, 48000.0, settings), 0.0, 1e-4) << f << " Hz";
}

INSTANTIATE_TEST_SUITE_P(Table, EqBandFlat,
                         testing::Values(FlatCase { 10, 0.05f }, FlatCase { 10, 16 }, FlatCase { 1000, kDefaultQ },
                                         FlatCase { 1000, 16 }, FlatCase { 25000, 0.05f }, FlatCase { 25000, 16 }));

//==============================================================================
// Ramps, against a bare section with the same designs and ramp length.

namespace
{
// rampSamples is 50 ms at the case's rate: 2400 at 48 kHz, 2205 at 44.1 kHz, 4800 at 96 kHz.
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

class EqBandRamp : public testing::TestWithParam<RampCase>
{
};

TEST_P(EqBandRamp, ChangeGlidesOverFiftyMilliseconds)
{
    const auto& tc = GetParam();
    // Ordered Freq, Gain, Q, because end[tc.index] below treats the parameter indices as 0, 1 and
    // 2 in that order.
    const float start[3] = { 1000.0f, 3.0f, kDefaultQ };
    auto band = makeBand(start[0], start[1], start[2], tc.sampleRate);
    // Changed after prepare and reset, so the band glides from the start design.
    band->setParameter(Parameter, tc.index, tc.value);

    float end[3] = { start[0], start[1], start[2] };
    end[tc.index] = tc.value;
    DF1Processor<double> section;
    section.setTargetCoefficients(bellFor(start[0], start[1], start[2], tc.sampleRate));
    // The reset puts the section on the start design. Only the second target is then reached over
    // a ramp of rampSamples.
    section.reset();
    section.setRampLength(tc.rampSamples);
    section.setTargetCoefficients(bellFor(end[0], end[1], end[2], tc.sampleRate));

    // 2000 samples past the end of the ramp, so the settled filter after the glide is compared
    // too.
    const int n = tc.rampSamples + 2000;
    const auto input = randomSignal(static_cast<size_t>(n), 31);
    auto a = input, b = input;
    runInBlocks(runner(*band), a.data(), nullptr, n, 512);
    runInBlocks([&](float** ch, int m) { section.process(ch, 1, m); }, b.data(), nullptr, n, 512);
    // Agreement within 1e-7 means the band's ramp starts, shapes and ends where the section's
    // does.
    EXPECT_LT(maxDifference(a, b, 0, a.size()), 1e-7);
    // Guards against a pass with both outputs equal to the untouched input.
    EXPECT_GT(maxDifference(a, input, 0, a.size()), 0.01) << "the band must be doing something";
}

INSTANTIATE_TEST_SUITE_P(Table, EqBandRamp,
                         testing::Values(RampCase { "Gain48k", 48000, ParametricEqBandProcessor::Gain, 12.0f, 2400 },
                                         RampCase { "Freq44k1", 44100, ParametricEqBandProcessor::Freq, 3000.0f, 2205 },
                                         RampCase { "Q96k", 96000, ParametricEqBandProcessor::Q, 8.0f, 4800 }),
                         [](const testing::TestParamInfo<RampCase>& info) { return info.param.name; });

TEST(EqBand, BeforePrepareItRunsAt44100WithThirtyTwoSampleRamps)
{
    // A new band starts on its own (flat) coefficients, so the first change glides from there, not from a
    // pass-through section.
    ParametricEqBandProcessor band;
    band.setParameter(Parameter, ParametricEqBandProcessor::Gain, -9.0f);

    DF1Processor<double> section;
    section.setTargetCoefficients(bellFor(1000.0f, 0.0f, kDefaultQ, 44100.0));
    section.reset();
    // No ramp length is set on the section, so it uses its own default, which must match the
    // unprepared band's.
    section.setTargetCoefficients(bellFor(1000.0f, -9.0f, kDefaultQ, 44100.0));

    const auto input = randomSignal(600, 32);
    auto a = input, b = input, right = input;
    float* ca[2] = { a.data(), right.data() };
    // The section runs one channel, so its second pointer is never read.
    float* cb[2] = { b.data(), nullptr };
    band.process(ca, 600);
    section.process(cb, 1, 600);
    EXPECT_LT(maxDifference(a, b, 0, 600), 1e-7);
    // Both channels carried the same input, so identical outputs show that the right channel was
    // filtered as well.
    EXPECT_EQ(right, a) << "the unprepared band runs on two channels";
}

TEST(EqBand, PreparedBandStartsOnItsCoefficientsWithoutAGlide)
{
    // Set before prepare (as a chain does when it builds a preset), then prepared: no reset call needed.
    auto band = std::make_unique<ParametricEqBandProcessor>();
    band->setParameter(Parameter, ParametricEqBandProcessor::Freq, 4000.0f);
    band->setParameter(Parameter, ParametricEqBandProcessor::Gain, 12.0f);
    // Prepare alone, with no reset, must put the band straight on its designed coefficients.
    ASSERT_TRUE(band->prepare(1, 1, 48000.0, 512));

    DF1Processor<double> section;
    section.setTargetCoefficients(bellFor(4000.0f, 12.0f, kDefaultQ, 48000.0));
    section.reset();

    const auto input = randomSignal(1000, 33);
    auto a = input, b = input;
    runInBlocks(runner(*band), a.data(), nullptr, 1000, 512);
    runInBlocks([&](float** ch, int m) { section.process(ch, 1, m); }, b.data(), nullptr, 1000, 512);
    EXPECT_LT(maxDifference(a, b, 0, 1000), 1e-7);
}

TEST(EqBand, PrepareAtANewRateStartsAfresh)
{
    auto used = makeBand(2000.0f, 8.0f, 3.0f, 48000.0);
    auto noise = randomSignal(3000, 34);
    // Gives the filter non-zero history before the re-prepare.
    runInBlocks(runner(*used), noise.data(), nullptr, 3000, 512);
    used->setParameter(Parameter, ParametricEqBandProcessor::Gain, -8.0f); // a glide under way...
    ASSERT_TRUE(used->prepare(1, 1, 96000.0, 512));                        // ...is dropped with the history

    auto fresh = makeBand(2000.0f, -8.0f, 3.0f, 96000.0);
    const auto input = randomSignal(5000, 35);
    auto a = input, b = input;
    runInBlocks(runner(*used), a.data(), nullptr, 5000, 512);
    runInBlocks(runner(*fresh), b.data(), nullptr, 5000, 512);
    // Exact equality means that neither the old history nor the pending glide survived prepare.
    EXPECT_EQ(a, b);

    MeasureSettings settings;
    settings.settleSamples = 20000;
    // At the centre the band must give exactly the new gain of -8 dB at 96 kHz.
    EXPECT_NEAR(measureGainDb(runner(*used), 2000.0, 96000.0, settings), -8.0, 0.0005);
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

class EqBandRefusedLayout : public testing::TestWithParam<LayoutCase>
{
};

TEST_P(EqBandRefusedLayout, PrepareAnswersFalseAndChangesNothing)
{
    const auto& tc = GetParam();
    // Both bands are prepared as stereo at 48 kHz and receive the same change, so the untouched
    // band shows the state the refused one must keep.
    auto refused = makeBand(700.0f, 10.0f, 2.0f, 48000.0, 2);
    auto untouched = makeBand(700.0f, 10.0f, 2.0f, 48000.0, 2);
    refused->setParameter(Parameter, ParametricEqBandProcessor::Gain, -5.0f);
    untouched->setParameter(Parameter, ParametricEqBandProcessor::Gain, -5.0f);
    // The refused cases are mismatched input and output counts, zero or three channels, and a rate
    // of zero, negative or NaN.
    EXPECT_FALSE(refused->prepare(tc.numIn, tc.numOut, tc.sampleRate, 256));

    // Still stereo at 48 kHz with its glide under way.
    const auto left = randomSignal(4000, 36), right = randomSignal(4000, 37);
    auto la = left, ra = right, lb = left, rb = right;
    runInBlocks(runner(*refused), la.data(), ra.data(), 4000, 512);
    runInBlocks(runner(*untouched), lb.data(), rb.data(), 4000, 512);
    // Identical output means the refused prepare did not touch the rate, the channel count, the
    // history or the glide.
    EXPECT_EQ(la, lb);
    EXPECT_EQ(ra, rb);
}

INSTANTIATE_TEST_SUITE_P(Table, EqBandRefusedLayout,
                         testing::Values(LayoutCase { 1, 2, 48000.0 }, LayoutCase { 2, 1, 48000.0 },
                                         LayoutCase { 0, 0, 48000.0 }, LayoutCase { 3, 3, 48000.0 },
                                         LayoutCase { 2, 2, 0.0 }, LayoutCase { 1, 1, -1.0 },
                                         LayoutCase { 2, 2, std::numeric_limits<double>::quiet_NaN() }));

TEST(EqBand, StereoFiltersEachChannelOnItsOwn)
{
    auto stereo = makeBand(900.0f, 7.0f, 1.0f, 44100.0, 2);
    auto monoL = makeBand(900.0f, 7.0f, 1.0f, 44100.0, 1);
    auto monoR = makeBand(900.0f, 7.0f, 1.0f, 44100.0, 1);
    const auto left = randomSignal(2000, 38), right = randomSignal(2000, 39);
    auto l = left, r = right, ml = left, mr = right;
    // Blocks of 300, a size that does not divide 2000.
    runInBlocks(runner(*stereo), l.data(), r.data(), 2000, 300);
    runInBlocks(runner(*monoL), ml.data(), nullptr, 2000, 300);
    runInBlocks(runner(*monoR), mr.data(), nullptr, 2000, 300);
    EXPECT_EQ(l, ml);
    EXPECT_EQ(r, mr);
    // Checks that the band did filter, so the equalities above are not simply pass-through.
    EXPECT_NE(l, left);
}

TEST(EqBand, UnknownParameterIndexDoesNothing)
{
    auto p = makeBand(500.0f, 4.0f, 1.0f, 48000.0);
    auto q = makeBand(500.0f, 4.0f, 1.0f, 48000.0);
    CaptureStderr();
    // Indices outside Freq, Gain and Q must be ignored without any report on stderr, and must
    // leave the output unchanged.
    p->parameterChanged(3, 1.0f);
    p->parameterChanged(-2, 1.0f);
    EXPECT_EQ(GetCapturedStderr(), "");
    const auto input = randomSignal(1024, 40);
    auto a = input, b = input;
    runInBlocks(runner(*p), a.data(), nullptr, 1024, 512);
    runInBlocks(runner(*q), b.data(), nullptr, 1024, 512);
    EXPECT_EQ(a, b);
}

TEST(EqBand, ProcessingAndParameterChangesDoNotAllocate)
{
    auto p = makeBand(1000.0f, 0.0f, kDefaultQ, 48000.0, 2);
    std::vector<float> l(512, 0.25f), r(512, -0.25f);
    float* channels[2] = { l.data(), r.data() };

    // Counts allocations in this scope across full and short blocks, changes to all three
    // parameters and a reset.
    ScopedAllocationCounter counter;
    p->process(channels, 512);
    p->setParameter(Parameter, ParametricEqBandProcessor::Gain, 9.0f);
    p->process(channels, 512);
    p->setParameter(Parameter, ParametricEqBandProcessor::Freq, 150.0f);
    p->setParameter(Parameter, ParametricEqBandProcessor::Q, 5.0f);
    p->process(channels, 64);
    p->reset();
    EXPECT_EQ(counter.count(), 0u);
}
