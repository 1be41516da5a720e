// The mastering processor measured as a whole: its parameter table, flat pass at the defaults, the clipper's
// ceiling, the AGC, solos, look-ahead and latency, the tail, and stereo-only preparation.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <pugixml.hpp>

#include "AllocationCounter.h"
#include "HeapCallCounter.h"
#include "Source/PlaybackEngine/DspProcessors/MasteringProcessor.h"
#include "Source/PlaybackEngine/DspProcessors/ProcessorChain.h"
#include "Source/PlaybackViewModel/pbvm_EffectInfo.h"
#include "Source/Utils/DSP/RealFft.h"

using namespace orvane::dspprocessors;
using M = MasteringProcessor;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace
{

constexpr double kPi = 3.14159265358979323846;
using Settings = std::vector<std::pair<int, float>>;

int band(int b, int item)
{
    return M::bandParameter(b, item);
}

float dbToGain(float db)
{
    return std::pow(10.0f, 0.05f * db);
}

double toDb(double gain)
{
    return 20.0 * std::log10(gain);
}

/** A prepared and reset processor with the given settings. */
struct Rig
{
    explicit Rig(const Settings& settings = {}, double rate = 48000.0, int maxBlock = 512) : sampleRate(rate)
    {
        prepared = processor.prepare(2, 2, rate, maxBlock);
        for (const auto& [index, value] : settings)
            set(index, value);
        processor.reset();
    }

    void set(int index, float value) { processor.setParameter(PropertyKind::Parameter, index, value); }
    float get(int index) { return processor.getParameter(PropertyKind::Parameter, index); }

    /** 100 ms of silence: the processor has warmed up after its reset (on nothing), and what follows meets it
        running, however its blocks fall. */
    void runSilence()
    {
        std::vector<float> left(static_cast<size_t>(0.1 * sampleRate), 0.0f), right = left;
        run(left, right);
    }

    void run(std::vector<float>& left, std::vector<float>& right, int blockSize = 512)
    {
        for (size_t start = 0; start < left.size(); start += static_cast<size_t>(blockSize))
        {
            const int n = static_cast<int>(std::min(left.size() - start, static_cast<size_t>(blockSize)));
            float* channels[2] = { left.data() + start, right.data() + start };
            processor.process(channels, n);
        }
    }

    M processor;
    double sampleRate;
    bool prepared = false;
};

std::vector<float> sine(size_t n, double freq, double rate, float amplitude)
{
    std::vector<float> x(n);
    for (size_t i = 0; i < n; ++i)
        x[i] = amplitude * static_cast<float>(std::sin(2.0 * kPi * freq * static_cast<double>(i) / rate));
    return x;
}

std::vector<float> noise(size_t n, float sigma, unsigned seed)
{
    std::mt19937 random(seed);
    std::normal_distribution<float> dist(0.0f, sigma);
    std::vector<float> x(n);
    for (auto& v : x)
        v = dist(random);
    return x;
}

double rmsOf(const std::vector<float>& x, size_t from, size_t to)
{
    double sum = 0.0;
    for (size_t i = from; i < to; ++i)
        sum += static_cast<double>(x[i]) * x[i];
    return std::sqrt(sum / static_cast<double>(to - from));
}

float peakOf(const std::vector<float>& x, size_t from = 0)
{
    float peak = 0.0f;
    for (size_t i = from; i < x.size(); ++i)
        peak = std::max(peak, std::fabs(x[i]));
    return peak;
}

/** Runs a steady sine on both channels for a second and answers the gain in dB over its last half. */
double sineGainDb(Rig& rig, double freq, float amplitude)
{
    const auto n = static_cast<size_t>(rig.sampleRate);
    auto left = sine(n, freq, rig.sampleRate, amplitude);
    auto right = left;
    rig.run(left, right);
    return toDb(rmsOf(left, n / 2, n) / (amplitude / std::sqrt(2.0)));
}

} // namespace

//==============================================================================
// The whole table: saved states and presets address these by name and index.
TEST(MasteringProcessor, DefinesItsSeventyNineParameters)
{
    struct Expected
    {
        int index;
        std::string name;
        float min, max, value;
        int flags;
    };
    std::vector<Expected> expected = {
        { 0, "AGC On", 0, 1, 0, Toggle },
        { 1, "AGC Target (dB)", -35, -8, -18, 0 },
        { 2, "AGC Lift Speed (s)", 1, 60, 30, 0 },
        { 3, "AGC Fall Speed (s)", 1, 60, 20, 0 },
        { 4, "AGC Detected (dB)", -35, 0, -35, ReadOut },
        { 5, "AGC Gain (dB)", 0, 35, 0, ReadOut },
        { 6, "Input gain (dB)", -15, 15, 0, 0 },
        { 7, "Crossover A (Hz)", 20, 20000, 120, Logarithmic },
        { 8, "Crossover B (Hz)", 20, 20000, 1500, Logarithmic },
        { 9, "Crossover C (Hz)", 20, 20000, 5000, Logarithmic },
        { 10, "Crossover D (Hz)", 20, 20000, 10000, Logarithmic },
        { 61, "Limiter Low/High split", 1, 5, 3, Stepped },
        { 62, "Limiters Look Ahead (ms)", 0, 5, 0, Square },
        { 63, "Low | SOLO", 0, 1, 0, Toggle },
        { 64, "Low | Gain (dB)", -15, 15, 0, 0 },
        { 65, "Low | GR (dB)", 0, 10, 0, ReadOut },
        { 66, "Low | Attack (ms)", 0, 10, 0, Square },
        { 67, "Low | Release (ms)", 1, 1000, 30, Cubic },
        { 68, "Low | Thres (dB)", -6, 0, -0.5f, 0 },
        { 69, "High | SOLO", 0, 1, 0, Toggle },
        { 70, "High | Gain (dB)", -15, 15, 0, 0 },
        { 71, "High | GR (dB)", 0, 10, 0, ReadOut },
        { 72, "High | Attack (ms)", 0, 10, 0, Square },
        { 73, "High | Release (ms)", 1, 1000, 30, Cubic },
        { 74, "High | Thres (dB)", -6, 0, -0.5f, 0 },
        { 75, "Clipper Active", 0, 1, 1, Toggle },
        { 76, "Clipper Hot", 0, 1, 0, ReadOut },
        { 77, "Clipper Threshold (dB)", -3, 0, -0.1f, 0 },
        { 78, "Clipper Soft (%)", 0, 100, 0, 0 },
    };
    const Expected items[10] = {
        { 0, "SOLO", 0, 1, 0, Toggle },
        { 1, "Stereo Width (%)", -100, 100, 0, 0 },
        { 2, "Comp GR (dB)", 0, 10, 0, ReadOut },
        { 3, "Comp Ratio", 1, 16, 1, Cubic },
        { 4, "Comp Thres (dB)", -40, 0, 0, 0 },
        { 5, "Comp Attack (ms)", 1, 100, 10, Square },
        { 6, "Comp Release (ms)", 50, 5000, 300, Square },
        { 7, "Gain (dB)", -15, 15, 0, 0 },
        { 8, "Exciter Drive (%)", 0, 100, 0, 0 },
        { 9, "Exciter Mix (%)", 0, 100, 0, 0 },
    };
    for (int b = 0; b < 5; ++b)
        for (const auto& item : items)
            expected.push_back({ 11 + 10 * b + item.index, std::to_string(b) + " | " + item.name, item.min, item.max,
                                 item.value, item.flags });

    M processor;
    ASSERT_EQ(processor.getNumParameters(), 79);
    ASSERT_EQ(expected.size(), 79u);
    for (const auto& e : expected)
    {
        ParameterInfo info;
        processor.getParameterInfo(e.index, &info);
        EXPECT_EQ(info.name, e.name) << e.index;
        EXPECT_EQ(info.min, e.min) << e.name;
        EXPECT_EQ(info.max, e.max) << e.name;
        EXPECT_EQ(info.flags, e.flags) << e.name;
        EXPECT_EQ(processor.getParameter(PropertyKind::Parameter, e.index), e.value) << e.name;
    }
}

TEST(MasteringProcessor, IsCreatedByItsKeyInAnyCase)
{
    for (const char* key : { "Mastering", "MASTERING", "mastering" })
    {
        void* handle = createProcessor(key);
        ASSERT_NE(handle, nullptr) << key;
        EXPECT_EQ(processorFromHandle(handle)->getNumParameters(), 79);
        deleteProcessor(handle);
    }
    EXPECT_EQ(createProcessor("Master"), nullptr);
    EXPECT_EQ(createProcessor(""), nullptr);
}

//==============================================================================
// At the defaults every compressor has ratio 1, the limiters sit at -0.5 dB, the exciters are dry and the widths
// 0: what is left is the splitter's all-pass. The magnitude response is read exactly from an impulse response (the
// DFT of a response long enough to have died away), and must be as flat as the splitter's bands sum (0.005 dB at
// 48 kHz with the default crossovers, measured there at 0.002 dB).
TEST(MasteringProcessor, DefaultsHaveAFlatMagnitudeResponse)
{
    Rig rig;
    ASSERT_TRUE(rig.prepared);
    const size_t n = 24000;
    std::vector<float> left(n, 0.0f), right(n, 0.0f);
    left[0] = right[0] = 0.5f;
    rig.run(left, right, 333);
    double worst = 0.0;
    for (double f = 10.0; f < 23000.0; f *= 1.1)
    {
        const std::complex<double> rotation = std::polar(1.0, -2.0 * kPi * f / rig.sampleRate);
        std::complex<double> phasor = 1.0, h = 0.0;
        for (float x : left)
        {
            h += static_cast<double>(x) * phasor;
            phasor *= rotation;
        }
        worst = std::max(worst, std::abs(toDb(std::abs(h) / 0.5)));
    }
    EXPECT_LT(worst, 0.005);
    EXPECT_EQ(left, right);
}

// Noise through the defaults, padded with silence on both sides so that the whole response fits one transform:
// then the output spectrum is the input's times the response, and every third of an octave carries the same power
// in and out. No compressor, limiter or clipper acts: every reduction read-out is 0.
TEST(MasteringProcessor, DefaultsPassNoiseWithAFlatSpectrumAndReduceNothing)
{
    Rig rig;
    const int size = 65536;
    const auto source = noise(32768, 0.1f, 7u);
    std::vector<float> left(size, 0.0f), right(size, 0.0f);
    const auto other = noise(32768, 0.1f, 8u);
    for (size_t i = 0; i < source.size(); ++i)
    {
        left[4096 + i] = source[i];
        right[4096 + i] = other[i];
    }
    const auto input = left;
    rig.run(left, right, 512);

    orvane::audio::Signal<float> time(2, size, 0.0f);
    std::copy(input.begin(), input.end(), time.getWritableChannel(0));
    std::copy(left.begin(), left.end(), time.getWritableChannel(1));
    orvane::audio::ComplexSignal32 spectrum;
    spectrum.ensureDimensions(2, size / 2 + 1);
    orvane::audio::RealFft fft;
    fft.forward(time, spectrum);

    double worst = 0.0;
    for (double low = 20.0; low < 20000.0; low *= std::pow(2.0, 1.0 / 3.0))
    {
        const double high = low * std::pow(2.0, 1.0 / 3.0);
        const int first = static_cast<int>(low / rig.sampleRate * size);
        const int last = std::min(static_cast<int>(high / rig.sampleRate * size), size / 2);
        double in = 0.0, out = 0.0;
        for (int k = first; k < last; ++k)
        {
            in += std::norm(spectrum[0][k]);
            out += std::norm(spectrum[1][k]);
        }
        worst = std::max(worst, std::abs(10.0 * std::log10(out / in)));
    }
    EXPECT_LT(worst, 0.005) << "dB, third-octave power out against in";

    for (int b = 0; b < 5; ++b)
        EXPECT_EQ(rig.get(band(b, M::BandCompGainReduction)), 0.0f) << "band " << b;
    EXPECT_EQ(rig.get(M::LowGainReduction), 0.0f);
    EXPECT_EQ(rig.get(M::HighGainReduction), 0.0f);
    EXPECT_EQ(rig.get(M::ClipperHot), 0.0f);
    EXPECT_EQ(rig.get(M::AgcGain), 0.0f);
    EXPECT_NEAR(rig.get(M::AgcDetected), -35.0f, 1e-4f);
}

//==============================================================================
struct CeilingCase
{
    const char* name;
    float thresholdDb, softPercent;
};

void PrintTo(const CeilingCase& c, std::ostream* os)
{
    *os << c.name;
}

class MasteringCeiling : public testing::TestWithParam<CeilingCase>
{
};

// Everything turned up (+15 dB in, +15 dB per band, +15 dB into each limiter) on full-scale noise, with a side
// signal the mean-detecting limiters cannot see: the clipper still holds every sample at its threshold, and reads
// hot. The noise follows 100 ms of silence and meets the processor running (entering a signal after a reset has
// tests of its own).
TEST_P(MasteringCeiling, ClipperHoldsTheThreshold)
{
    const auto& c = GetParam();
    Settings settings = { { M::InputGain, 15.0f },
                          { M::LowGain, 15.0f },
                          { M::HighGain, 15.0f },
                          { M::ClipperThreshold, c.thresholdDb },
                          { M::ClipperSoft, c.softPercent } };
    for (int b = 0; b < 5; ++b)
        settings.push_back({ band(b, M::BandGain), 15.0f });
    Rig rig(settings);
    rig.runSilence();
    auto left = noise(48000, 0.5f, 3u);
    auto right = left;
    for (size_t i = 24000; i < right.size(); ++i)
        right[i] = -left[i];
    rig.run(left, right, 256);

    const float ceiling = dbToGain(c.thresholdDb);
    EXPECT_LE(peakOf(left), ceiling);
    EXPECT_LE(peakOf(right), ceiling);
    EXPECT_GT(peakOf(left), 0.9f * ceiling) << "driven into the clipper";
    EXPECT_EQ(rig.get(M::ClipperHot), 1.0f);
}

INSTANTIATE_TEST_SUITE_P(Settings, MasteringCeiling,
                         testing::Values(CeilingCase { "Default", -0.1f, 0.0f }, CeilingCase { "Soft", -0.1f, 40.0f },
                                         CeilingCase { "LowAndSoft", -3.0f, 100.0f },
                                         CeilingCase { "ZeroDb", 0.0f, 12.0f }),
                         [](const testing::TestParamInfo<CeilingCase>& info) { return std::string(info.param.name); });

// The limiters detect the mean of the channels: a side signal (left = -right) passes them untouched, however
// loud, and only the clipper holds it.
TEST(MasteringProcessor, LimitersDetectTheMeanOfTheChannels)
{
    Rig rig({ { M::InputGain, 12.0f } });
    auto left = sine(24000, 1000.0, 48000.0, 0.5f);
    std::vector<float> right(left.size());
    std::transform(left.begin(), left.end(), right.begin(), [](float x) { return -x; });
    rig.run(left, right);
    EXPECT_EQ(rig.get(M::LowGainReduction), 0.0f);
    EXPECT_EQ(rig.get(M::HighGainReduction), 0.0f);
    EXPECT_EQ(rig.get(M::ClipperHot), 1.0f);
    EXPECT_LE(peakOf(left), dbToGain(-0.1f));
}

// Each limiter holds its own group at its threshold; the two limited groups are then summed, so with the clipper
// off the sum of a limited low tone and a limited high tone peaks above either threshold.
TEST(MasteringProcessor, TwoLimitedGroupsAreSummedBeforeTheClipper)
{
    // Each tone reaches its limiter at about +2 dB (a -12 dB sine, +15 dB, less its crossover share).
    Rig rig({ { M::LowGain, 15.0f }, { M::HighGain, 15.0f }, { M::ClipperActive, 0.0f } });
    auto left = sine(24000, 50.0, 48000.0, 0.25f);
    const auto high = sine(24000, 8000.0, 48000.0, 0.25f);
    for (size_t i = 0; i < left.size(); ++i)
        left[i] += high[i];
    auto right = left;
    rig.run(left, right);
    EXPECT_GT(rig.get(M::LowGainReduction), 1.0f);
    EXPECT_GT(rig.get(M::HighGainReduction), 1.0f);
    const float threshold = dbToGain(-0.5f);
    EXPECT_GT(peakOf(left, 12000), 1.5f * threshold);
    EXPECT_LT(peakOf(left, 12000), 2.0f * threshold * 1.05f);
}

// Read-outs are written as measured, not kept inside their declared ranges: a band compressor at ratio 16 and
// -40 dB reads a reduction well above the range's 10 dB.
TEST(MasteringProcessor, ReadOutsMayLeaveTheirDeclaredRanges)
{
    Rig rig({ { band(0, M::BandCompRatio), 16.0f },
              { band(0, M::BandCompThreshold), -40.0f },
              { band(0, M::BandCompAttack), 1.0f } });
    auto left = sine(48000, 50.0, 48000.0, 0.5f);
    auto right = left;
    rig.run(left, right);
    // A 50 Hz sine of -6 dB peak in band 0 (-0.26 dB there): about (-6.3 + 40)·(15/16) = 31.6 dB of reduction.
    EXPECT_GT(rig.get(band(0, M::BandCompGainReduction)), 25.0f);
}

//==============================================================================
struct AgcCase
{
    const char* name;
    float targetDb, inputDb, expectedDetectedDb, expectedGainDb;
};

void PrintTo(const AgcCase& c, std::ostream* os)
{
    *os << c.name;
}

class MasteringAgc : public testing::TestWithParam<AgcCase>
{
};

// A steady DC level (so the mean of the channels is the level itself) for three seconds with one-second speeds:
// the envelope has covered 99.9999 % of its way. The AGC gain is target / envelope, the envelope held between
// the floor (-35 dB) and the target; the output carries the input lifted by that gain (the splitter passes DC).
TEST_P(MasteringAgc, LiftsASteadyLevelTowardsTheTarget)
{
    const auto& c = GetParam();
    Rig rig({ { M::AgcTarget, c.targetDb }, { M::AgcLiftSpeed, 1.0f }, { M::AgcFallSpeed, 1.0f }, { M::AgcOn, 1.0f } });
    const float level = dbToGain(c.inputDb);
    std::vector<float> left(144000, level), right(144000, level);
    rig.run(left, right);
    EXPECT_NEAR(rig.get(M::AgcDetected), c.expectedDetectedDb, 0.01f);
    EXPECT_NEAR(rig.get(M::AgcGain), c.expectedGainDb, 0.01f);
    EXPECT_NEAR(toDb(left.back() / level), c.expectedGainDb, 0.02);
    EXPECT_EQ(left.back(), right.back());
}

INSTANTIATE_TEST_SUITE_P(Levels, MasteringAgc,
                         testing::Values(
                             // Settled at -30 dB below a -18 dB target: +12 dB.
                             AgcCase { "Quiet", -18.0f, -30.0f, -30.0f, 12.0f },
                             // Above the target the envelope is held at the target: no gain, the AGC never cuts.
                             AgcCase { "AboveTarget", -18.0f, -10.0f, -18.0f, 0.0f },
                             // Below the floor the envelope is held at -35 dB: +17 dB, the most this target allows.
                             AgcCase { "BelowFloor", -18.0f, -45.0f, -35.0f, 17.0f },
                             AgcCase { "HighTarget", -8.0f, -20.0f, -20.0f, 12.0f }),
                         [](const testing::TestParamInfo<AgcCase>& info) { return std::string(info.param.name); });

// The AGC only lifts, also when its target is lowered while it runs (as Amount does in the "Leveller" preset): the
// envelope, held at the old target by a loud input, is brought down to the new one at once instead of cutting the
// audio until the lift speed lets it fall.
TEST(MasteringProcessor, LoweredAgcTargetNeverCuts)
{
    Rig rig({ { M::AgcTarget, -14.0f }, { M::AgcOn, 1.0f } });
    const float level = dbToGain(-6.0f);
    std::vector<float> left(24000, level), right(24000, level);
    rig.run(left, right);
    EXPECT_NEAR(rig.get(M::AgcGain), 0.0f, 1e-4f);

    rig.set(M::AgcTarget, -26.0f);
    std::vector<float> more(24000, level), moreRight(24000, level);
    rig.run(more, moreRight);
    EXPECT_NEAR(rig.get(M::AgcGain), 0.0f, 1e-4f);
    EXPECT_NEAR(rig.get(M::AgcDetected), -26.0f, 1e-3f);
    EXPECT_NEAR(toDb(more[100] / level), 0.0, 0.01) << "no cut right after the change";
}

// A quiet steady sine: the peak follower settles between the sine's mean and peak magnitude, and the AGC lifts
// the sine until that detected level meets the target: the output's detected level reads the target.
TEST(MasteringProcessor, AgcLiftsAQuietSineAndReadsBackItsValues)
{
    Rig rig({ { M::AgcTarget, -20.0f }, { M::AgcLiftSpeed, 1.0f }, { M::AgcFallSpeed, 1.0f }, { M::AgcOn, 1.0f } });
    const size_t n = 192000;
    auto left = sine(n, 440.0, 48000.0, dbToGain(-30.0f));
    auto right = left;
    const auto input = left;
    rig.run(left, right);
    const float detected = rig.get(M::AgcDetected);
    const float gain = rig.get(M::AgcGain);
    EXPECT_GT(detected, -34.5f); // the mean magnitude is -33.9 dB
    EXPECT_LT(detected, -30.0f); // the peak
    EXPECT_NEAR(gain, -20.0f - detected, 0.01f) << "gain = target - detected";
    EXPECT_NEAR(toDb(rmsOf(left, n - 48000, n) / rmsOf(input, n - 48000, n)), gain, 0.1);

    rig.set(M::AgcOn, 0.0f);
    std::vector<float> more(512, 0.01f), moreRight(512, 0.01f);
    rig.run(more, moreRight);
    EXPECT_NEAR(rig.get(M::AgcDetected), -35.0f, 1e-4f);
    EXPECT_EQ(rig.get(M::AgcGain), 0.0f);
}

//==============================================================================
// Solo: a 2.7 kHz sine lies in band 2 (1.5 to 5 kHz), a 50 Hz sine in band 0.
TEST(MasteringProcessor, BandAndGroupSoloChooseWhatIsHeard)
{
    const auto gains = [](const Settings& settings)
    {
        Rig low(settings), mid(settings);
        return std::pair<double, double> { sineGainDb(low, 50.0, 0.25f), sineGainDb(mid, 2700.0, 0.25f) };
    };
    const auto open = gains({});
    EXPECT_NEAR(open.first, 0.0, 0.01);
    EXPECT_NEAR(open.second, 0.0, 0.01);

    // Solo on band 2 only: band 0 is silent; band 2 carries its own share of 2.7 kHz (-1.3 dB: its neighbours'
    // skirts are missing).
    const auto soloBand2 = gains({ { band(2, M::BandSolo), 1.0f } });
    EXPECT_LT(soloBand2.first, -100.0);
    EXPECT_NEAR(soloBand2.second, -1.3, 0.2);

    // Adding the high limiter's solo silences band 2 as well: at split 3 it belongs to the low group.
    Rig silent({ { band(2, M::BandSolo), 1.0f }, { M::HighSolo, 1.0f } });
    auto left = sine(4800, 2700.0, 48000.0, 0.25f);
    auto right = left;
    silent.run(left, right);
    EXPECT_EQ(peakOf(left), 0.0f);
    EXPECT_EQ(peakOf(right), 0.0f);

    // Split 5: every band is in the low group, so the high solo silences everything and the low solo nothing.
    const auto highSoloSplit5 = gains({ { M::LimiterSplit, 5.0f }, { M::HighSolo, 1.0f } });
    EXPECT_LT(highSoloSplit5.first, -200.0);
    const auto lowSoloSplit5 = gains({ { M::LimiterSplit, 5.0f }, { M::LowSolo, 1.0f } });
    EXPECT_NEAR(lowSoloSplit5.first, 0.0, 0.01);
    EXPECT_NEAR(lowSoloSplit5.second, 0.0, 0.01);

    // The high group alone at split 1: bands 1 to 4, so 50 Hz is gone and 2.7 kHz stays.
    const auto highGroup = gains({ { M::LimiterSplit, 1.0f }, { M::HighSolo, 1.0f } });
    EXPECT_LT(highGroup.first, -25.0);
    EXPECT_NEAR(highGroup.second, 0.0, 0.01);
}

// A silenced band reads no reduction; turned back on it returns at once, with its compressor as it was.
TEST(MasteringProcessor, SilencedBandReadsNoReductionAndReturnsAtOnce)
{
    Rig rig({ { band(0, M::BandCompRatio), 4.0f }, { band(0, M::BandCompThreshold), -30.0f } });
    auto left = sine(24000, 50.0, 48000.0, 0.5f);
    auto right = left;
    rig.run(left, right);
    EXPECT_GT(rig.get(band(0, M::BandCompGainReduction)), 10.0f);
    const float compressedPeak = peakOf(left, 12000);

    rig.set(band(3, M::BandSolo), 1.0f);
    auto quiet = sine(4800, 50.0, 48000.0, 0.5f);
    auto quietRight = quiet;
    rig.run(quiet, quietRight);
    EXPECT_EQ(rig.get(band(0, M::BandCompGainReduction)), 0.0f);
    EXPECT_LT(peakOf(quiet, 2400), 0.01f);

    rig.set(band(3, M::BandSolo), 0.0f);
    auto back = sine(512, 50.0, 48000.0, 0.5f);
    auto backRight = back;
    rig.run(back, backRight);
    EXPECT_NEAR(peakOf(back, 256), compressedPeak, 0.1f * compressedPeak) << "audible from the first block";
}

// Split 5: the high limiter never runs and its read-out keeps its value; clipper off: "Clipper Hot" keeps its.
TEST(MasteringProcessor, ReadOutsOfUnusedStagesKeepTheirValues)
{
    Rig rig({ { M::InputGain, 12.0f } });
    auto loud = sine(24000, 8000.0, 48000.0, 0.5f);
    auto loudRight = loud;
    rig.run(loud, loudRight);
    const float highReduction = rig.get(M::HighGainReduction);
    EXPECT_GT(highReduction, 1.0f);
    EXPECT_EQ(rig.get(M::ClipperHot), 1.0f);

    rig.set(M::LimiterSplit, 5.0f);
    rig.set(M::ClipperActive, 0.0f);
    std::vector<float> silence(2048, 0.0f), silenceRight(2048, 0.0f);
    rig.run(silence, silenceRight);
    EXPECT_EQ(rig.get(M::HighGainReduction), highReduction);
    EXPECT_EQ(rig.get(M::ClipperHot), 1.0f);
}

//==============================================================================
// The crossover settings may come in any order; the splitter takes them sorted (the same sound as set in order),
// and nothing is reported on the way.
TEST(MasteringProcessor, CrossoversInAnyOrderAreSorted)
{
    Rig sorted({ { M::CrossoverA, 120.0f },
                 { M::CrossoverB, 1500.0f },
                 { M::CrossoverC, 5000.0f },
                 { M::CrossoverD, 10000.0f },
                 { band(1, M::BandGain), -12.0f },
                 { band(3, M::BandGain), 6.0f } });
    CaptureStderr();
    Rig shuffled({ { M::CrossoverA, 5000.0f },
                   { M::CrossoverB, 120.0f },
                   { M::CrossoverC, 10000.0f },
                   { M::CrossoverD, 1500.0f },
                   { band(1, M::BandGain), -12.0f },
                   { band(3, M::BandGain), 6.0f } });
    // Then all moved up past each other, and back down.
    shuffled.set(M::CrossoverA, 9000.0f);
    shuffled.set(M::CrossoverB, 9500.0f);
    shuffled.set(M::CrossoverC, 19000.0f);
    shuffled.set(M::CrossoverD, 18000.0f);
    shuffled.set(M::CrossoverA, 5000.0f);
    shuffled.set(M::CrossoverB, 120.0f);
    shuffled.set(M::CrossoverC, 10000.0f);
    shuffled.set(M::CrossoverD, 1500.0f);
    shuffled.processor.reset();
    EXPECT_EQ(GetCapturedStderr(), "");

    auto a = noise(9600, 0.1f, 5u), b = a;
    auto aRight = a, bRight = b;
    sorted.run(a, aRight);
    shuffled.run(b, bRight);
    EXPECT_EQ(a, b);
}

//==============================================================================
struct LatencyCase
{
    double rate;
    float lookAheadMs;
    int expectedSamples;
};

void PrintTo(const LatencyCase& c, std::ostream* os)
{
    *os << c.rate << " Hz, " << c.lookAheadMs << " ms";
}

class MasteringLatency : public testing::TestWithParam<LatencyCase>
{
};

// The limiters delay the audio by their look-ahead, and the processor reports it: the output with look-ahead is
// the output without, later by exactly that many samples. Both meet the noise running, after 100 ms of silence:
// warming up on a signal after a reset depends on where the first blocks end.
TEST_P(MasteringLatency, LookAheadDelaysTheAudioByTheReportedLatency)
{
    const auto& c = GetParam();
    Rig without({}, c.rate), with({ { M::LimitersLookAhead, c.lookAheadMs } }, c.rate);
    ProcessingInfoStruct info;
    with.processor.getProcessingInfo(&info);
    EXPECT_EQ(info.latencySamples, c.expectedSamples);
    EXPECT_FALSE(info.tempoSynced);

    without.runSilence();
    with.runSilence();
    auto x = noise(8192, 0.1f, 11u), y = x;
    auto xRight = x, yRight = y;
    without.run(x, xRight);
    with.run(y, yRight, 300);
    const auto d = static_cast<size_t>(c.expectedSamples);
    for (size_t i = 0; i < d; ++i)
        ASSERT_EQ(y[i], 0.0f);
    for (size_t i = d; i < y.size(); ++i)
        ASSERT_NEAR(y[i], x[i - d], 1e-6f) << i;
}

// 5 ms at 48 kHz: 240 samples; 5 ms at 44.1 kHz is 220.5, taken away from zero to 221; 2.5 ms at 96 kHz: 240.
INSTANTIATE_TEST_SUITE_P(Rates, MasteringLatency,
                         testing::Values(LatencyCase { 48000.0, 5.0f, 240 }, LatencyCase { 44100.0, 5.0f, 221 },
                                         LatencyCase { 96000.0, 2.5f, 240 }, LatencyCase { 48000.0, 0.0f, 0 },
                                         LatencyCase { 192000.0, 1.0f, 192 }));

// The tail is the crossovers' ringing at the lowest one; the output of an impulse falls 100 dB below its peak
// within it, and the reported tail follows the crossover settings.
TEST(MasteringProcessor, TailFollowsTheLowestCrossoverAndCoversTheRinging)
{
    for (float lowest : { 120.0f, 20.0f, 500.0f })
    {
        Rig rig({ { M::CrossoverA, lowest }, { M::CrossoverB, 2000.0f } });
        ProcessingInfoStruct info;
        rig.processor.getProcessingInfo(&info);
        EXPECT_NEAR(info.tailSeconds, 14.4 * std::sqrt(2.0) / (2.0 * kPi * lowest), 1e-6);

        std::vector<float> left(48000, 0.0f), right(48000, 0.0f);
        left[0] = right[0] = 1.0f;
        rig.run(left, right);
        const auto tailStart = static_cast<size_t>(info.tailSeconds * 48000.0);
        EXPECT_LT(peakOf(left, tailStart), 1e-5f * peakOf(left)) << lowest << " Hz";
    }
}

//==============================================================================
struct EntryToneCase
{
    double hz;
    int blockSize;
};

void PrintTo(const EntryToneCase& c, std::ostream* os)
{
    *os << c.hz << " Hz, blocks of " << c.blockSize;
}

class MasteringEntry : public testing::TestWithParam<EntryToneCase>
{
};

// Reset in the middle of a tone, the crossovers meet the first block as after the tone had gone on: their past is
// the tone extrapolated backwards from the block (which holds at least a period: a block of 64 samples, a third of
// a period of 110 Hz, only gets the error down to -7 dB). From the first sample the output (defaults: the bands
// summed, nothing compressed, clipper on at -0.1 dB) differs from a processor's that has been running by 30 dB
// below the tone or more over the first 10 ms (measured: -36 dB at 55 Hz, -90 dB at 1 kHz).
TEST_P(MasteringEntry, CrossoversMeetAToneAsAfterAContinuousOne)
{
    const auto& c = GetParam();
    Rig running, entering;
    const size_t t0 = 24000, end = t0 + 4800;
    auto left = sine(end, c.hz, 48000.0, 0.3f), right = sine(end, c.hz * 1.5, 48000.0, 0.2f);
    std::vector<float> l(left.begin() + t0, left.end()), r(right.begin() + t0, right.end());
    running.run(left, right, c.blockSize);
    entering.run(l, r, c.blockSize);

    double error = 0.0, signal = 0.0;
    for (size_t i = 0; i < 480; ++i)
    {
        const double a = l[i] - left[t0 + i], b = r[i] - right[t0 + i];
        error += a * a + b * b;
        signal += static_cast<double>(left[t0 + i]) * left[t0 + i] + static_cast<double>(right[t0 + i]) * right[t0 + i];
    }
    EXPECT_LT(10.0 * std::log10(error / signal + 1e-30), -30.0) << "dB, the first 10 ms";
}

INSTANTIATE_TEST_SUITE_P(Tones, MasteringEntry,
                         testing::Values(EntryToneCase { 55.0, 512 }, EntryToneCase { 110.0, 512 },
                                         EntryToneCase { 220.0, 512 }, EntryToneCase { 1000.0, 512 },
                                         EntryToneCase { 6000.0, 512 }, EntryToneCase { 220.0, 1024 },
                                         EntryToneCase { 1000.0, 64 }));

// A first block that dies away (a note's last 10 ms, falling by e every 2 ms) extrapolates backwards to a past
// that grows the further back it goes, thousands of times louder than the block; warmed on it, the crossovers
// would put out what their group delay holds of that past (a 60 Hz block peaking at 0.05 came out at 0.19). Past
// twice the block's peak they start from silence instead: with the clipper off, the output of the block and of the
// silence after it stays finite and within 25 % of the block's peak (measured: 9 % above at 3 kHz, where the
// bands' phases add).
TEST(MasteringProcessor, ADyingFirstBlockWarmsTheCrossoversOnABoundedPast)
{
    for (double hz : { 60.0, 300.0, 3000.0 })
    {
        Rig rig({ { M::ClipperActive, 0.0f } });
        std::vector<float> left(4800, 0.0f), right(4800, 0.0f);
        for (size_t i = 0; i < 512; ++i)
        {
            const double t = static_cast<double>(i) / 48000.0;
            left[i] = right[i] = static_cast<float>(0.2 * std::exp(-t / 0.002) * std::sin(2.0 * kPi * hz * t));
        }
        const float inputPeak = peakOf(left);
        rig.run(left, right);
        for (float v : left)
            ASSERT_TRUE(std::isfinite(v)) << hz << " Hz";
        EXPECT_LE(peakOf(left), 1.25f * inputPeak) << hz << " Hz";
    }
}

//==============================================================================
// Only stereo: any other layout answers false, and every block then passes unchanged with the read-outs as
// they were.
TEST(MasteringProcessor, OneChannelPrepareAnswersFalseAndPassesAudioUnchanged)
{
    for (const auto& [in, out] : { std::pair<int, int> { 1, 1 }, { 1, 2 }, { 2, 1 }, { 0, 0 }, { 3, 3 } })
    {
        M processor;
        EXPECT_FALSE(processor.prepare(in, out, 48000.0, 512)) << in << " in, " << out << " out";
        auto x = noise(1000, 0.5f, 2u);
        const auto original = x;
        float* channels[2] = { x.data(), nullptr };
        processor.process(channels, 1000);
        EXPECT_EQ(x, original);
        EXPECT_EQ(processor.getParameter(PropertyKind::Parameter, M::AgcDetected), -35.0f);
        EXPECT_EQ(processor.getParameter(PropertyKind::Parameter, M::ClipperHot), 0.0f);
    }

    // A processor once prepared for stereo, then handed one channel, leaves it alone too.
    M processor;
    ASSERT_TRUE(processor.prepare(2, 2, 48000.0, 512));
    auto x = noise(512, 0.5f, 2u);
    const auto original = x;
    float* channels[2] = { x.data(), nullptr };
    processor.process(channels, 512);
    EXPECT_EQ(x, original);
}

TEST(MasteringProcessor, RefusesRatesAndBlockSizesItCannotRunAt)
{
    M processor;
    EXPECT_FALSE(processor.prepare(2, 2, 0.0, 512));
    EXPECT_FALSE(processor.prepare(2, 2, -48000.0, 512));
    EXPECT_FALSE(processor.prepare(2, 2, std::nan(""), 512));
    EXPECT_FALSE(processor.prepare(2, 2, 48000.0, 0));
    EXPECT_TRUE(processor.prepare(2, 2, 48000.0, 1));
}

// A block longer than the prepared size is taken in pieces: the same output as the same audio in small blocks, once
// the processor runs (after 100 ms of silence; warming up on a signal after a reset depends on where the first
// blocks end).
TEST(MasteringProcessor, LongerBlocksThanPreparedAreProcessedInPieces)
{
    const Settings settings = { { band(1, M::BandCompRatio), 4.0f },
                                { band(1, M::BandCompThreshold), -20.0f },
                                { band(4, M::BandExciterMix), 50.0f },
                                { band(4, M::BandExciterDrive), 60.0f },
                                { M::ClipperSoft, 30.0f } };
    Rig small(settings, 48000.0, 256), large(settings, 48000.0, 256);
    small.runSilence();
    large.runSilence();
    auto a = noise(4000, 0.3f, 9u), b = a;
    auto aRight = noise(4000, 0.3f, 10u), bRight = aRight;
    small.run(a, aRight, 200);
    large.run(b, bRight, 4000);
    for (size_t i = 0; i < a.size(); ++i)
    {
        ASSERT_NEAR(a[i], b[i], 1e-6f) << i;
        ASSERT_NEAR(aRight[i], bRight[i], 1e-6f) << i;
    }
}

TEST(MasteringProcessor, UnknownIndexIsReported)
{
    M processor;
    CaptureStderr();
    processor.parameterChanged(M::NumParameters, 1.0f);
    EXPECT_NE(GetCapturedStderr().find("'false'"), std::string::npos);
    CaptureStderr();
    processor.getProcessingInfo(nullptr);
    EXPECT_NE(GetCapturedStderr().find("processingInfoStruct != nullptr"), std::string::npos);
}

// process and every parameter change a preset's Amount can send allocate nothing.
TEST(MasteringProcessor, ProcessAndParameterChangesAllocateNothing)
{
    Rig rig({ { M::AgcOn, 1.0f }, { M::LimitersLookAhead, 5.0f } });
    auto left = noise(512, 0.3f, 4u), right = noise(512, 0.3f, 5u);
    float* channels[2] = { left.data(), right.data() };
    rig.processor.process(channels, 512);

    velmora_test::ScopedAllocationCounter allocations;
    velmora_test::ScopedHeapCallCounter heapCalls;
    for (int block = 0; block < 16; ++block)
    {
        const float t = static_cast<float>(block) / 15.0f;
        for (int index = 0; index < M::NumParameters; ++index)
        {
            ParameterInfo info;
            rig.processor.getParameterInfo(index, &info);
            if (info.flags & ReadOut)
                continue;
            rig.set(index, info.min + (info.max - info.min) * t);
        }
        rig.processor.process(channels, 512);
    }
    rig.processor.reset();
    EXPECT_EQ(allocations.count(), 0u);
    EXPECT_EQ(heapCalls.count(), 0u);
}

//==============================================================================
// Every Master preset through a chain, as the plug-in builds it, at Amount 0 and 100 and two rates: loud stereo
// noise then a quiet passage. The output stays finite and under the clipper's threshold (every preset keeps the
// clipper on), and it is never silenced.
TEST(MasteringProcessor, EveryMasterPresetStaysUnderItsCeiling)
{
    namespace fs = std::filesystem;
    const fs::path dir = fs::path(VELMORA_SOURCE_DIR) / "plugins" / "one-knob" / "resources" / "Master";
    int presets = 0;
    for (const auto& entry : fs::directory_iterator(dir))
    {
        std::ifstream file(entry.path(), std::ios::binary);
        std::stringstream text;
        text << file.rdbuf();
        pugi::xml_document document;
        ASSERT_TRUE(document.load_string(text.str().c_str()));
        const auto info = orvane::playback_view_model::EffectInfo::FromXml(document.child("MixerEffect"));
        const auto& data = info->chainData;
        ++presets;

        float ceilingDb = -0.1f;
        for (const auto& param : data.processors.at(0).params)
            if (param.name == "Clipper Threshold (dB)")
                ceilingDb = param.value0;

        for (double rate : { 44100.0, 96000.0 })
            for (float amount : { 0.0f, 100.0f })
            {
                ProcessorChain chain;
                chain.setup(data, 2, rate);
                ASSERT_EQ(chain.getHandles().size(), 1u);
                ProcessorBase* processor = processorFromHandle(chain.getHandles()[0]);
                for (const auto& param : data.processors[0].params)
                    for (int j = 0; j < processor->getNumParameters(); ++j)
                    {
                        ParameterInfo parameterInfo;
                        processor->getParameterInfo(j, &parameterInfo);
                        if (param.name == parameterInfo.name && param.value0 != param.value1)
                            processor->setParameter(PropertyKind::Parameter, j,
                                                    valueForAmount(param, parameterInfo.flags, amount));
                    }

                const auto n = static_cast<size_t>(rate * 0.4);
                auto left = noise(n, 0.35f, 21u), right = noise(n, 0.35f, 22u);
                for (size_t i = n / 2; i < n; ++i)
                {
                    left[i] *= 0.01f;
                    right[i] *= 0.01f;
                }
                ProcessorChain::PropertyChangeList noChanges;
                for (size_t start = 0; start < n; start += 512)
                {
                    float* channels[2] = { left.data() + start, right.data() + start };
                    chain.process(channels, static_cast<int>(std::min<size_t>(512, n - start)), noChanges);
                }
                const std::string where = entry.path().filename().string() + " at Amount " +
                                          std::to_string(static_cast<int>(amount)) + ", " +
                                          std::to_string(static_cast<int>(rate)) + " Hz";
                const bool finite = std::all_of(left.begin(), left.end(), [](float x) { return std::isfinite(x); }) &&
                                    std::all_of(right.begin(), right.end(), [](float x) { return std::isfinite(x); });
                EXPECT_TRUE(finite) << where;
                EXPECT_LE(std::max(peakOf(left), peakOf(right)), dbToGain(ceilingDb)) << where;
                EXPECT_GT(rmsOf(left, n / 8, n / 2), 0.03) << where << ": not silenced";
                EXPECT_GT(rmsOf(left, n * 5 / 8, n), 1e-4) << where << ": the quiet part still heard";
            }
    }
    EXPECT_EQ(presets, 19);
}
