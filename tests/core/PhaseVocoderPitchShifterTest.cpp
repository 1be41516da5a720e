#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "AllocationCounter.h"
#include "FilterMeasurement.h"
#include "HeapCallCounter.h"
#include "Source/Utils/DSP/PhaseVocoderPitchShifter.h"
#include "SpectrumMeasurement.h"

using orvane::audio::PhaseVocoderPitchShifter;
using namespace velmora_test;

namespace
{

constexpr double rate = 48000.0;
constexpr int frame = 1024;

std::unique_ptr<PhaseVocoderPitchShifter> makeShifter(double sampleRate = rate)
{
    auto shifter = std::make_unique<PhaseVocoderPitchShifter>();
    shifter->prepare(sampleRate);
    shifter->reset();
    return shifter;
}

/** The shifter's output for the input, in calls of the given sizes (cycled). */
std::vector<float> shift(PhaseVocoderPitchShifter& shifter, float factor, const std::vector<float>& input,
                         const std::vector<int>& callSizes = { 512 })
{
    std::vector<float> output(input.size());
    size_t done = 0, call = 0;
    while (done < input.size())
    {
        const int n = static_cast<int>(
            std::min<size_t>(static_cast<size_t>(callSizes[call++ % callSizes.size()]), input.size() - done));
        shifter.process(factor, input.data() + done, output.data() + done, n);
        done += static_cast<size_t>(n);
    }
    return output;
}

/** Three partials well inside the band. */
std::vector<float> chord(size_t n, double sampleRate = rate)
{
    std::vector<float> v(n);
    for (size_t i = 0; i < n; ++i)
    {
        const double t = i / sampleRate;
        v[i] = static_cast<float>(0.3 * std::sin(2 * kPi * 440.0 * t) + 0.2 * std::sin(2 * kPi * 1234.5 * t + 1.0) +
                                  0.1 * std::sin(2 * kPi * 3000.0 * t + 2.0));
    }
    return v;
}

} // namespace

TEST(PhaseVocoderPitchShifter, PreparesOneFrameOfLatencyAtEveryRate)
{
    for (double sampleRate : { 44100.0, 48000.0, 96000.0 })
    {
        auto shifter = makeShifter(sampleRate);
        EXPECT_EQ(shifter->getLatencySamples(), 1024);
        EXPECT_EQ(shifter->getHopSize(), 256);
        EXPECT_EQ(shifter->getNumBins(), 513);
    }
}

// At factor 1 every bin keeps its place and its phase runs on exactly, so the vocoder is an overlap-add of
// twice-windowed frames: the input one frame late, times the sum of the squared Hann windows at hop N/4, 1.5.
TEST(PhaseVocoderPitchShifter, UnityFactorGivesTheInputOneFrameLateTimesOneAndAHalf)
{
    for (double sampleRate : { 44100.0, 48000.0, 96000.0 })
    {
        auto shifter = makeShifter(sampleRate);
        const auto input = chord(24000, sampleRate);
        const auto output = shift(*shifter, 1.0f, input);

        double worst = 0.0;
        for (size_t t = frame; t < output.size(); ++t)
            worst = std::max(worst, std::abs(output[t] - 1.5 * input[t - frame]));
        // Rounding of the running phases (wrapped only a few bins per hop) leaves an error 65 dB or more below the
        // signal; the worst sample stays under 1.5e-3 on a peak of 0.9.
        EXPECT_LT(worst, 1.5e-3) << sampleRate;

        // The delay is exactly one frame: the cross-correlation peaks there and nowhere near.
        double best = -1.0;
        int bestLag = -1;
        for (int lag = frame - 8; lag <= frame + 8; ++lag)
        {
            double sum = 0.0;
            for (size_t t = 4096; t < output.size(); ++t)
                sum += output[t] * input[t - static_cast<size_t>(lag)];
            if (sum > best)
            {
                best = sum;
                bestLag = lag;
            }
        }
        EXPECT_EQ(bestLag, frame);
        EXPECT_NEAR(rmsOf(output, 4096, output.size()) / rmsOf(input, 4096 - frame, input.size() - frame), 1.5, 1e-3);
    }
}

struct FactorCase
{
    const char* name;
    double inputHz;
    float factor;
};

class PitchShifterFactor : public testing::TestWithParam<FactorCase>
{
};

// The synthesis phases advance by the factor times each bin's measured true frequency, so a steady sine comes out
// at the input frequency times the factor, far closer than the required bin (46.9 Hz at 48 kHz).
TEST_P(PitchShifterFactor, SineComesOutAtTheShiftedFrequency)
{
    const auto& c = GetParam();
    auto shifter = makeShifter();
    const auto input = sineWave(48000 + 32768, c.inputHz, rate);
    const auto output = shift(*shifter, c.factor, input);
    const double measured = peakFrequencyHz(output.data() + 48000, 32768, rate);
    const double expected = c.inputHz * c.factor;
    EXPECT_NEAR(measured, expected, 0.5) << "within half a hertz; one bin is " << rate / frame << " Hz";
    // And the output is a tone, not silence: its energy sits at the shifted frequency.
    EXPECT_GT(toneAmplitude(output.data() + 48000, 32768, measured, rate), 0.3);
}

INSTANTIATE_TEST_SUITE_P(Factors, PitchShifterFactor,
                         testing::Values(FactorCase { "HundredCentsDown", 1000.0, 0.94387431f },
                                         FactorCase { "FiveCentsDown", 2000.0, 0.99711598f },
                                         FactorCase { "Unity", 1500.0, 1.0f },
                                         FactorCase { "OneCentUp", 3000.0, 1.00057779f },
                                         FactorCase { "HundredCentsUp", 1000.0, 1.05946309f },
                                         FactorCase { "Fifth", 800.0, 1.5f }, FactorCase { "OctaveUp", 700.0, 2.0f },
                                         FactorCase { "OctaveDown", 4000.0, 0.5f }),
                         [](const testing::TestParamInfo<FactorCase>& info) { return info.param.name; });

// Calls end anywhere; the shifter's hops end on multiples of 256 input samples all the same.
TEST(PhaseVocoderPitchShifter, AnySplitIntoCallsGivesTheSameOutput)
{
    const auto input = randomSignal(20000, 5);
    auto reference = makeShifter();
    const auto expected = shift(*reference, 1.0594631f, input, { 20000 });
    for (const auto& sizes : std::vector<std::vector<int>> { { 1 }, { 256 }, { 1000 }, { 3, 511, 1, 1024, 77 } })
    {
        auto shifter = makeShifter();
        const auto got = shift(*shifter, 1.0594631f, input, sizes);
        ASSERT_EQ(got, expected) << "calls of " << sizes.front() << " ...";
    }
}

TEST(PhaseVocoderPitchShifter, CountsBelowOneChangeNothing)
{
    const auto input = randomSignal(4096, 6);
    auto reference = makeShifter();
    const auto expected = shift(*reference, 0.944f, input, { 300 });

    auto shifter = makeShifter();
    std::vector<float> output(input.size());
    float untouched = 123.0f;
    for (size_t start = 0; start < input.size(); start += 300)
    {
        shifter->process(0.944f, input.data(), &untouched, 0);
        shifter->process(0.944f, input.data(), &untouched, -5);
        const int n = static_cast<int>(std::min<size_t>(300, input.size() - start));
        shifter->process(0.944f, input.data() + start, output.data() + start, n);
    }
    EXPECT_EQ(untouched, 123.0f);
    EXPECT_EQ(output, expected);
}

TEST(PhaseVocoderPitchShifter, AfterResetTheFirstHopIsSilentAndTheFirstFrameNearlySo)
{
    const auto input = randomSignal(8192, 7);
    for (float factor : { 1.0f, 0.944f, 1.3f })
    {
        auto shifter = makeShifter();
        shift(*shifter, factor, input); // fill every ring and phase with history
        shifter->reset();
        const auto output = shift(*shifter, factor, input, { 100 });
        for (int t = 0; t < 256; ++t)
            ASSERT_EQ(output[static_cast<size_t>(t)], 0.0f) << "factor " << factor << ", sample " << t;
        if (factor == 1.0f)
        {
            for (int t = 256; t < frame; ++t)
                ASSERT_LT(std::abs(output[static_cast<size_t>(t)]), 5e-5f) << "sample " << t;
        }
    }
}

TEST(PhaseVocoderPitchShifter, PhaseWrapVisitsFourBinsPerHopAndBinFiveHundredTwelveAlone)
{
    auto shifter = makeShifter();
    std::vector<float> hop(256, 0.1f), out(256);
    std::vector<int> starts;
    for (int i = 0; i < 131; ++i)
    {
        shifter->process(1.0f, hop.data(), out.data(), 256);
        starts.push_back(shifter->getWrapStart());
    }
    for (int i = 0; i < 128; ++i)
        ASSERT_EQ(starts[static_cast<size_t>(i)], 4 * (i + 1)) << "hop " << i;
    EXPECT_EQ(starts[127], 512);
    EXPECT_EQ(starts[128], 0) << "bin 512 is wrapped alone, then the cycle starts again";
    EXPECT_EQ(starts[129], 4);
}

// Upward, sources whose target would reach bin 513 are dropped: a tone whose shifted frequency lies above
// Nyquist disappears. Downward, the top target bins are never reached.
TEST(PhaseVocoderPitchShifter, BinsMovedPastTheTopAreDroppedAndTopTargetsStayEmptyBelowOne)
{
    {
        auto shifter = makeShifter();
        const auto input = sineWave(16384, 23000.0, rate, 0.5);
        const auto output = shift(*shifter, 1.0594631f, input);
        EXPECT_LT(rmsOf(output, 4096, output.size()), 1e-4) << "23 kHz up a semitone is above 24 kHz";
    }
    {
        auto shifter = makeShifter();
        const auto input = randomSignal(8192 + 16384, 8);
        const auto output = shift(*shifter, 0.944f, input);
        const auto spectrum = magnitudeSpectrum(output.data() + 8192, 16384);
        // Target bins above round(512 x 0.944) = 483 get nothing: above 22.7 kHz only window leakage remains.
        double top = 0.0, all = 0.0;
        for (size_t k = 0; k < spectrum.size(); ++k)
        {
            all += spectrum[k] * spectrum[k];
            if (k * rate / 16384 > 22800.0)
                top += spectrum[k] * spectrum[k];
        }
        EXPECT_LT(10.0 * std::log10(top / all), -60.0);
    }
}

struct BadFactorCase
{
    const char* name;
    float factor;
    bool silent; // a factor that moves no bin
};

class PitchShifterBadFactor : public testing::TestWithParam<BadFactorCase>
{
};

// Only a positive, finite factor moves bins; anything else must never index outside the bin arrays (a negative
// target, a NaN or an overflowing conversion) nor leave the running phases non-finite. Run under AddressSanitizer
// and UBSan (float-cast-overflow) to see the indexing.
TEST_P(PitchShifterBadFactor, NeverWritesOutsideTheBinsAndRecovers)
{
    const auto& c = GetParam();
    auto shifter = makeShifter();
    const auto input = chord(8192);
    const auto output = shift(*shifter, c.factor, input, { 333 });
    for (size_t t = 0; t < output.size(); ++t)
        ASSERT_TRUE(std::isfinite(output[t])) << t;
    if (c.silent)
    {
        for (size_t t = 0; t < output.size(); ++t)
            ASSERT_EQ(output[t], 0.0f) << "sample " << t;
    }

    // Back at factor 1 the phases are finite and running: a sine comes out at its frequency and about its level
    // (the synthesis phases of the bins now differ from the analysis by fixed offsets, so not sample-exact).
    const auto more = sineWave(8192 + 16384, 1000.0, rate, 0.5);
    const auto after = shift(*shifter, 1.0f, more);
    for (float v : after)
        ASSERT_TRUE(std::isfinite(v));
    EXPECT_NEAR(peakFrequencyHz(after.data() + 8192, 16384, rate), 1000.0, 0.5);
    EXPECT_NEAR(toneAmplitude(after.data() + 8192, 16384, 1000.0, rate), 0.75, 0.15);
}

INSTANTIATE_TEST_SUITE_P(
    Factors, PitchShifterBadFactor,
    testing::Values(BadFactorCase { "Zero", 0.0f, true }, BadFactorCase { "MinusOne", -1.0f, true },
                    BadFactorCase { "MinusHuge", -1e30f, true },
                    BadFactorCase { "NaN", std::numeric_limits<float>::quiet_NaN(), true },
                    BadFactorCase { "PlusInfinity", std::numeric_limits<float>::infinity(), true },
                    BadFactorCase { "MinusInfinity", -std::numeric_limits<float>::infinity(), true },
                    BadFactorCase { "Huge", 1e30f, false }, BadFactorCase { "Largest", 3.4e38f, false },
                    BadFactorCase { "Thousand", 1000.0f, false }, BadFactorCase { "Tiny", 1e-30f, false }),
    [](const testing::TestParamInfo<BadFactorCase>& info) { return info.param.name; });

struct BadSampleCase
{
    const char* name;
    float value;
    float factor;
};

void PrintTo(const BadSampleCase& c, std::ostream* os)
{
    *os << c.name;
}

class PitchShifterBadSample : public testing::TestWithParam<BadSampleCase>
{
};

// One input sample that is not finite, or finite but 600 dB above the signal, as a broken host can send: its
// square in the frame's magnitudes would overflow. The output stays finite throughout, and once the sample has
// left the frames (a frame of latency and the frame itself) the shifter plays on as it would have without it.
TEST_P(PitchShifterBadSample, OutputStaysFiniteAndComesBackAfterTwoFrames)
{
    const auto& c = GetParam();
    auto clean = makeShifter();
    auto hit = makeShifter();
    const auto input = chord(24000);
    auto spoiled = input;
    spoiled[6000] = c.value;
    const auto expected = shift(*clean, c.factor, input, { 333 });
    const auto output = shift(*hit, c.factor, spoiled, { 333 });
    int nonFinite = 0;
    for (float v : output)
        nonFinite += !std::isfinite(v);
    EXPECT_EQ(nonFinite, 0);
    // At factor 1 each bin's running phase is its analysis phase plus what it started with, whatever the frames
    // in between held, so the output is the clean one to within the rounding of the running phases (-90 dB of
    // the peak of 0.9); at another factor the level is what the clean stream has.
    const size_t from = 6000 + 2 * frame;
    if (c.factor == 1.0f)
    {
        double worst = 0.0;
        for (size_t t = from; t < output.size(); ++t)
            worst = std::max(worst, static_cast<double>(std::fabs(output[t] - expected[t])));
        EXPECT_LT(worst, 3e-5);
    }
    EXPECT_NEAR(20.0 * std::log10(rmsOf(output, from, output.size()) / rmsOf(expected, from, expected.size())), 0.0,
                0.5);
}

INSTANTIATE_TEST_SUITE_P(
    Samples, PitchShifterBadSample,
    testing::Values(BadSampleCase { "NaN", std::numeric_limits<float>::quiet_NaN(), 1.0f },
                    BadSampleCase { "PlusInfinity", std::numeric_limits<float>::infinity(), 1.0f },
                    BadSampleCase { "Huge", 1e30f, 1.0f },
                    BadSampleCase { "NaN_shifted", std::numeric_limits<float>::quiet_NaN(), 1.06f },
                    BadSampleCase { "MinusInfinity_shifted", -std::numeric_limits<float>::infinity(), 0.94f },
                    BadSampleCase { "Huge_shifted", 1e30f, 1.06f },
                    BadSampleCase { "MinusHuge_shifted", -1e30f, 0.94f }),
    [](const testing::TestParamInfo<BadSampleCase>& info) { return info.param.name; });

TEST(PhaseVocoderPitchShifter, ProcessAllocatesNothing)
{
    auto shifter = makeShifter();
    const auto input = randomSignal(4096, 9);
    std::vector<float> output(input.size());
    ScopedAllocationCounter news;
    ScopedHeapCallCounter heap;
    for (size_t start = 0; start < input.size(); start += 512)
        shifter->process(1.02f, input.data() + start, output.data() + start, 512);
    shifter->reset();
    EXPECT_EQ(news.count(), 0u);
    EXPECT_EQ(heap.count(), 0u) << "rings and signals are sized when prepared";
}

TEST(PhaseVocoderPitchShifter, UnpreparedShifterOutputsSilence)
{
    PhaseVocoderPitchShifter shifter;
    std::vector<float> samples(300, 0.5f);
    shifter.process(1.0f, samples.data(), samples.data(), 300);
    for (float v : samples)
        ASSERT_EQ(v, 0.0f);
}
