// The tempo-synchronised delay, measured: echo positions in samples, echo levels and signs, crossfeed, the
// in-loop filters, the tap crossfade, the tempo guard and the tail it reports.

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <string>
#include <vector>

#include "AllocationCounter.h"
#include "FilterMeasurement.h"
#include "HeapCallCounter.h"
#include "Source/PlaybackEngine/DspProcessors/SyncDelayProcessor.h"
#include "Source/Utils/DSP/DenormalGuard.h"

using namespace orvane::dspprocessors;
using orvane::audio::IirBiquadFilter::Coeffs;
using orvane::audio::IirBiquadFilter::makeHighpass;
using orvane::audio::IirBiquadFilter::makeLowpass;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace
{

using P = SyncDelayProcessor;

/** A prepared delay with helpers to set parameters and run buffers through it. */
struct Rig
{
    Rig(double rate, int numChannels) : sampleRate(rate), channels(numChannels)
    {
        EXPECT_TRUE(delay.prepare(numChannels, numChannels, rate, 1024));
    }

    void set(int index, float value) { delay.setParameter(PropertyKind::Parameter, index, value); }
    void tempo(float bpm) { delay.setParameter(PropertyKind::Tempo, -1, bpm); }

    /** A single echo at full level through filters that leave the audio band alone. */
    void singleEcho()
    {
        set(P::WetLevel, 100.0f);
        set(P::FeedbackL, 0.0f);
        set(P::FeedbackR, 0.0f);
        openFilters();
    }
    void openFilters()
    {
        set(P::HighpassL, 10.0f);
        set(P::HighpassR, 10.0f);
        set(P::LowpassL, 20000.0f);
        set(P::LowpassR, 20000.0f);
    }

    /** Runs both buffers (right ignored on one channel) in blocks. */
    void run(std::vector<float>& left, std::vector<float>& right, int blockSize = 512)
    {
        orvane::audio::DenormalGuard denormals;
        for (size_t start = 0; start < left.size(); start += static_cast<size_t>(blockSize))
        {
            const int n = static_cast<int>(std::min(left.size() - start, static_cast<size_t>(blockSize)));
            float* io[2] = { left.data() + start, channels == 2 ? right.data() + start : nullptr };
            delay.process(io, n);
        }
    }

    double sampleRate;
    int channels;
    SyncDelayProcessor delay;
};

std::vector<float> impulseAt(size_t length, size_t at, float value = 1.0f)
{
    std::vector<float> v(length, 0.0f);
    v[at] = value;
    return v;
}

/** The impulse response of the low-pass then the high-pass section, as the loop filters one pass. */
std::vector<float> loopFilterResponse(double lowpassHz, double highpassHz, double rate, size_t length)
{
    orvane::audio::IirBiquadFilter::DF1Processor<double> lp, hp;
    lp.setTargetCoefficients(makeLowpass(lowpassHz, 0.7071067811865476, rate));
    hp.setTargetCoefficients(makeHighpass(highpassHz, 0.7071067811865476, rate));
    lp.reset();
    hp.reset();
    std::vector<float> h(length);
    for (size_t i = 0; i < length; ++i)
        h[i] = static_cast<float>(hp.processSample(lp.processSample(i == 0 ? 1.0 : 0.0)));
    return h;
}

/** |H| of a section at a frequency, from its coefficients. */
double magnitudeAt(const Coeffs<double>& c, double freqHz, double rate)
{
    const std::complex<double> z1 = std::polar(1.0, -2.0 * velmora_test::kPi * freqHz / rate);
    const std::complex<double> z2 = z1 * z1;
    return std::abs((c.b0 + c.b1 * z1 + c.b2 * z2) / (1.0 + c.a1 * z1 + c.a2 * z2));
}

/** A tone burst of a whole number of periods with raised-cosine edges. */
std::vector<float> toneBurst(size_t length, size_t start, size_t burstLength, double freqHz, double rate)
{
    std::vector<float> v(length, 0.0f);
    const size_t edge = burstLength / 8;
    for (size_t i = 0; i < burstLength; ++i)
    {
        double window = 1.0;
        if (i < edge)
            window = 0.5 - 0.5 * std::cos(velmora_test::kPi * static_cast<double>(i) / static_cast<double>(edge));
        else if (i >= burstLength - edge)
            window = 0.5 - 0.5 * std::cos(velmora_test::kPi * static_cast<double>(burstLength - i) /
                                          static_cast<double>(edge));
        v[start + i] = static_cast<float>(0.5 * window *
                                          std::sin(2.0 * velmora_test::kPi * freqHz * static_cast<double>(i) / rate));
    }
    return v;
}

/** The level of the burst's steady middle half in y at an offset: the signed projection onto the input burst
    (its sign shows an inverted echo) and the magnitude of a least-squares sine and cosine fit. */
struct EchoLevel
{
    double signedGain;
    double magnitude;
};

EchoLevel echoLevel(const std::vector<float>& y, size_t offset, size_t burstLength, double freqHz, double rate)
{
    const double omega = 2.0 * velmora_test::kPi * freqHz / rate;
    double ys = 0, yc = 0, ss = 0, cc = 0, sc = 0;
    for (size_t i = burstLength / 4; i < burstLength * 3 / 4; ++i)
    {
        const double s = std::sin(omega * static_cast<double>(i)), c = std::cos(omega * static_cast<double>(i));
        const double v = y[offset + i];
        ys += v * s;
        yc += v * c;
        ss += s * s;
        cc += c * c;
        sc += s * c;
    }
    const double det = ss * cc - sc * sc;
    const double a = (ys * cc - yc * sc) / det, b = (yc * ss - ys * sc) / det;
    // The loop filters turn the phase a little on each pass, never by a quarter period: the sign of the
    // in-phase part is the echo's sign.
    const double magnitude = std::sqrt(a * a + b * b) / 0.5;
    return { std::copysign(magnitude, a), magnitude };
}

double peakIn(const std::vector<float>& y, size_t begin, size_t end)
{
    double peak = 0.0;
    for (size_t i = begin; i < end && i < y.size(); ++i)
        peak = std::max(peak, std::abs(static_cast<double>(y[i])));
    return peak;
}

} // namespace

//==============================================================================
struct DelayCase
{
    const char* name;
    float division;
    float bpm;
    double rate;
    int expected; // (4 / b) x rate x 60 / bpm, rounded; the tempo is read in single precision
};

class SyncDelayEcho : public testing::TestWithParam<DelayCase>
{
};

// An impulse into a single echo at full level: the output is the dry impulse, then, exactly d samples later,
// the impulse response of the loop filters, and nothing else.
TEST_P(SyncDelayEcho, ArrivesTheNoteLengthLaterOnEachSideAndInMono)
{
    const auto& c = GetParam();
    const auto h = loopFilterResponse(20000.0, 10.0, c.rate, 64);
    // The other side gets a different note, so each side is seen to read its own parameter.
    const float otherDivision = c.division == 16.0f ? 8.0f : 16.0f;
    const int other = static_cast<int>(240.0 * c.rate / (static_cast<double>(otherDivision) * c.bpm) + 0.5);
    for (const int numChannels : { 1, 2 })
        for (const int side : { 0, 1 })
        {
            if (numChannels == 1 && side == 1)
                continue;
            SCOPED_TRACE(std::string(c.name) + (numChannels == 1 ? " mono" : side == 0 ? " left" : " right"));
            Rig rig(c.rate, numChannels);
            rig.singleEcho();
            rig.tempo(c.bpm);
            rig.set(side == 0 ? P::DelayL : P::DelayR, c.division);
            rig.set(side == 0 ? P::DelayR : P::DelayL, otherDivision);
            rig.delay.reset();
            EXPECT_EQ(rig.delay.getCurrentDelaySamples(side), c.expected);

            const size_t length = static_cast<size_t>(std::max(c.expected, other)) + 200;
            auto driven = impulseAt(length, 0);
            std::vector<float> quiet(length, 0.0f);
            auto& left = side == 0 ? driven : quiet;
            auto& right = side == 0 ? quiet : driven;
            rig.run(left, right, 777);

            EXPECT_EQ(driven[0], 1.0f) << "the dry impulse";
            size_t firstEcho = 0;
            for (size_t i = 1; i < length && firstEcho == 0; ++i)
                if (driven[i] != 0.0f)
                    firstEcho = i;
            EXPECT_EQ(firstEcho, static_cast<size_t>(c.expected));
            for (size_t k = 0; k < h.size() && static_cast<size_t>(c.expected) + k < length; ++k)
                EXPECT_NEAR(driven[static_cast<size_t>(c.expected) + k], h[k], 1e-6f) << "echo sample " << k;
            if (numChannels == 2)
            {
                EXPECT_EQ(peakIn(quiet, 0, length), 0.0) << "no crossfeed: the other side stays silent";
            }
        }
}

INSTANTIATE_TEST_SUITE_P(NotesTemposRates, SyncDelayEcho,
                         testing::Values(DelayCase { "quarter_120bpm_48k", 4.0f, 120.0f, 48000.0, 24000 },
                                         DelayCase { "eighth_120bpm_48k", 8.0f, 120.0f, 48000.0, 12000 },
                                         DelayCase { "quarter_120bpm_44k1", 4.0f, 120.0f, 44100.0, 22050 },
                                         DelayCase { "quarterTriplet_90bpm_44k1", 6.0f, 90.0f, 44100.0, 19600 },
                                         // A half note at 60 bpm: 96000 samples, in the prepared line without growing.
                                         DelayCase { "half_60bpm_96k", 2.0f, 60.0f, 96000.0, 192000 },
                                         DelayCase { "eighthDotted_128bpm_48k", 5.3333335f, 128.0f, 48000.0, 16875 },
                                         DelayCase { "quarterDotted_100bpm_88k2", 2.6666667f, 100.0f, 88200.0, 79380 },
                                         DelayCase { "halfTriplet_75bpm_48k", 3.0f, 75.0f, 48000.0, 51200 },
                                         DelayCase { "eighthTriplet_140bpm_44k1", 12.0f, 140.0f, 44100.0, 6300 },
                                         // 3121.39: rounds down.
                                         DelayCase { "sixtyFourthDotted_173bpm_96k", 42.666668f, 173.0f, 96000.0,
                                                     3121 },
                                         // 180.18 at the fastest tempo.
                                         DelayCase { "sixtyFourth_999bpm_48k", 64.0f, 999.0f, 48000.0, 180 },
                                         // The longest delay of all: a half note at the slowest tempo, at 192 kHz.
                                         DelayCase { "half_20bpm_192k", 2.0f, 20.0f, 192000.0, 1152000 }),
                         [](const testing::TestParamInfo<DelayCase>& info) { return info.param.name; });

//==============================================================================
TEST(SyncDelay, DefaultsAreAQuarterNoteAt120BpmWithHalfFeedback)
{
    SyncDelayProcessor delay;
    EXPECT_EQ(delay.getNumParameters(), static_cast<int>(P::NumParameters));
    EXPECT_EQ(delay.getParameter(PropertyKind::Tempo, -1), 120.0f);
    ASSERT_TRUE(delay.prepare(2, 2, 48000.0, 512));
    // 120 bpm, a quarter note: int(1 x 48000 x 0.5 + 0.5).
    EXPECT_EQ(delay.getCurrentDelaySamples(0), 24000);
    EXPECT_EQ(delay.getCurrentDelaySamples(1), 24000);
    EXPECT_EQ(delay.getCrossfadePosition(), 1.0f);
    // A half note at 20 bpm is 288000 samples: the lines hold it.
    EXPECT_EQ(delay.getLineSize(0), 524288);
    EXPECT_EQ(delay.getLineSize(1), 524288);
}

TEST(SyncDelay, ReportsNoLatencyAndThatItFollowsTheTempo)
{
    SyncDelayProcessor delay;
    ProcessingInfoStruct info;
    info.latencySamples = 99;
    delay.getProcessingInfo(&info);
    EXPECT_EQ(info.latencySamples, 0);
    EXPECT_TRUE(info.tempoSynced);
    CaptureStderr();
    delay.getProcessingInfo(nullptr);
    EXPECT_NE(GetCapturedStderr().find("processingInfoStruct != nullptr"), std::string::npos);
}

TEST(SyncDelay, RefusesUnsupportedLayoutsAndRatesChangingNothing)
{
    SyncDelayProcessor delay;
    ASSERT_TRUE(delay.prepare(1, 1, 48000.0, 512));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Bad
    {
        int in, out;
        double rate;
    };
    for (const auto& bad : { Bad { 1, 2, 48000.0 }, Bad { 2, 1, 48000.0 }, Bad { 3, 3, 48000.0 }, Bad { 0, 0, 48000.0 },
                             Bad { 2, 2, 0.0 }, Bad { 2, 2, -44100.0 }, Bad { 2, 2, nan }, Bad { 2, 2, inf } })
        EXPECT_FALSE(delay.prepare(bad.in, bad.out, bad.rate, 512)) << bad.in << " " << bad.out << " " << bad.rate;
    // Still the mono delay at 48 kHz: the right line was never made.
    EXPECT_EQ(delay.getLineSize(1), 0);
    EXPECT_EQ(delay.getCurrentDelaySamples(0), 24000);
}

//==============================================================================
struct FeedbackCase
{
    const char* name;
    float feedback;
    double expected[4]; // signed gains of echoes 1 to 4
};

class SyncDelayFeedback : public testing::TestWithParam<FeedbackCase>
{
};

// A 1 kHz burst, where the open loop filters pass it at unity within 2e-4: echo k has the level f^(k-1) and,
// because the input enters the line with the feedback's sign, sign(f)^k.
TEST_P(SyncDelayFeedback, SetsTheSignAndTheDecayOfSuccessiveEchoes)
{
    const auto& c = GetParam();
    for (const int numChannels : { 1, 2 })
    {
        SCOPED_TRACE(numChannels == 1 ? "mono" : "stereo");
        Rig rig(48000.0, numChannels);
        rig.singleEcho();
        rig.set(P::FeedbackL, c.feedback);
        rig.set(P::DelayL, 8.0f); // 12000 samples
        rig.delay.reset();
        const size_t d = 12000, burst = 2400; // 50 periods of 1 kHz
        auto left = toneBurst(5 * d + burst, 0, burst, 1000.0, 48000.0);
        std::vector<float> right(left.size(), 0.0f);
        rig.run(left, right);
        for (int k = 1; k <= 4; ++k)
        {
            const auto level = echoLevel(left, static_cast<size_t>(k) * d, burst, 1000.0, 48000.0);
            EXPECT_NEAR(level.signedGain, c.expected[k - 1], 2e-3) << "echo " << k;
        }
        // Between the echoes (after the dry burst and its first echo's tail) nothing sounds.
        EXPECT_LT(peakIn(left, burst + 200, d), 1e-4);
    }
}

INSTANTIATE_TEST_SUITE_P(Signs, SyncDelayFeedback,
                         testing::Values(FeedbackCase { "zeroGivesOneEcho", 0.0f, { 1.0, 0.0, 0.0, 0.0 } },
                                         FeedbackCase { "halfDecaysBy6dB", 50.0f, { 1.0, 0.5, 0.25, 0.125 } },
                                         FeedbackCase {
                                             "minusHalfInvertsEveryOther", -50.0f, { -1.0, 0.5, -0.25, 0.125 } },
                                         FeedbackCase { "minusZeroPointNine", -90.0f, { -1.0, 0.9, -0.81, 0.729 } },
                                         FeedbackCase { "fullSustains", 100.0f, { 1.0, 1.0, 1.0, 1.0 } }),
                         [](const testing::TestParamInfo<FeedbackCase>& info) { return info.param.name; });

TEST(SyncDelay, CrossfeedCarriesEachSidesEchoIntoTheOtherLine)
{
    // Left 1/8 (12000), right 1/16 (6000), no feedback. A burst on the left only: its echo at 12000 on the
    // left; fed at 50 % into the right line, it leaves the right 6000 samples later, at 18000.
    Rig rig(48000.0, 2);
    rig.singleEcho();
    rig.set(P::DelayL, 8.0f);
    rig.set(P::DelayR, 16.0f);
    rig.set(P::CrossfeedLtoR, 50.0f);
    rig.delay.reset();
    const size_t burst = 2400;
    auto left = toneBurst(40000, 0, burst, 1000.0, 48000.0);
    std::vector<float> right(left.size(), 0.0f);
    rig.run(left, right);
    EXPECT_NEAR(echoLevel(left, 12000, burst, 1000.0, 48000.0).signedGain, 1.0, 2e-3);
    EXPECT_NEAR(echoLevel(right, 18000, burst, 1000.0, 48000.0).signedGain, 0.5, 2e-3);
    EXPECT_LT(peakIn(right, 0, 17500), 1e-6) << "nothing on the right before the fed echo";
    EXPECT_LT(peakIn(left, 16000, 40000), 1e-4) << "no way back to the left: CrossfeedRtoL is 0";

    // The other way, inverted: a burst on the right comes back on the left at 6000 + 12000, at -30 %.
    Rig back(48000.0, 2);
    back.singleEcho();
    back.set(P::DelayL, 8.0f);
    back.set(P::DelayR, 16.0f);
    back.set(P::CrossfeedRtoL, -30.0f);
    back.delay.reset();
    auto r2 = toneBurst(40000, 0, burst, 1000.0, 48000.0);
    std::vector<float> l2(r2.size(), 0.0f);
    back.run(l2, r2);
    EXPECT_NEAR(echoLevel(r2, 6000, burst, 1000.0, 48000.0).signedGain, 1.0, 2e-3);
    EXPECT_NEAR(echoLevel(l2, 18000, burst, 1000.0, 48000.0).signedGain, -0.3, 2e-3);
    EXPECT_LT(peakIn(l2, 0, 17500), 1e-6);
}

TEST(SyncDelay, OneChannelUsesOnlyTheLeftSideParameters)
{
    auto render = [](bool disturbRightSide)
    {
        Rig rig(48000.0, 1);
        rig.set(P::FeedbackL, 40.0f);
        rig.set(P::DelayL, 16.0f);
        if (disturbRightSide)
        {
            rig.set(P::DelayR, 2.0f);
            rig.set(P::FeedbackR, -100.0f);
            rig.set(P::CrossfeedLtoR, 90.0f);
            rig.set(P::CrossfeedRtoL, -90.0f);
            rig.set(P::HighpassR, 5000.0f);
            rig.set(P::LowpassR, 20.0f);
        }
        rig.delay.reset();
        auto left = velmora_test::randomSignal(30000, 3);
        std::vector<float> unused;
        rig.run(left, unused);
        return left;
    };
    const auto plain = render(false);
    EXPECT_EQ(render(true), plain);
    EXPECT_GT(velmora_test::maxDifference(plain, velmora_test::randomSignal(30000, 3), 6000, 30000), 0.05)
        << "the echo is there";
}

struct FilterCase
{
    const char* name;
    float lowpassHz, highpassHz;
    double toneHz;
};

class SyncDelayLoopFilters : public testing::TestWithParam<FilterCase>
{
};

// Every pass goes through the low-pass and the high-pass once: echo k of a tone is |H_LP H_HP|^k (at
// feedback 100 %), as the sections' responses give it.
TEST_P(SyncDelayLoopFilters, ShapeEachPassOfTheEcho)
{
    const auto& c = GetParam();
    const double rate = 48000.0;
    const double passGain = magnitudeAt(makeLowpass(c.lowpassHz, 0.7071067811865476, rate), c.toneHz, rate) *
                            magnitudeAt(makeHighpass(c.highpassHz, 0.7071067811865476, rate), c.toneHz, rate);
    Rig rig(rate, 2);
    rig.set(P::WetLevel, 100.0f);
    rig.set(P::FeedbackL, 100.0f);
    rig.set(P::DelayL, 4.0f); // 24000
    rig.set(P::LowpassL, c.lowpassHz);
    rig.set(P::HighpassL, c.highpassHz);
    rig.delay.reset();
    const size_t d = 24000, burst = 9600;
    auto left = toneBurst(4 * d + burst, 0, burst, c.toneHz, rate);
    std::vector<float> right(left.size(), 0.0f);
    rig.run(left, right);
    for (int k = 1; k <= 3; ++k)
    {
        const double measured = echoLevel(left, static_cast<size_t>(k) * d, burst, c.toneHz, rate).magnitude;
        EXPECT_NEAR(velmora_test::toDb(measured), k * velmora_test::toDb(passGain), 0.05)
            << "echo " << k << " of " << c.toneHz << " Hz";
    }
}

INSTANTIATE_TEST_SUITE_P(Corners, SyncDelayLoopFilters,
                         testing::Values(FilterCase { "lowpass1kAt4k", 1000.0f, 10.0f, 4000.0 }, // about -24 dB a pass
                                         FilterCase { "lowpass1kAtCorner", 1000.0f, 10.0f, 1000.0 }, // -3 dB a pass
                                         FilterCase { "highpass2kAt500", 20000.0f, 2000.0f,
                                                      500.0 }, // about -24 dB a pass
                                         FilterCase { "defaultsAt1k", 4000.0f, 250.0f, 1000.0 }),
                         [](const testing::TestParamInfo<FilterCase>& info) { return info.param.name; });

//==============================================================================
TEST(SyncDelay, WetLevelZeroGivesTheDrySignalExactly)
{
    for (const int numChannels : { 1, 2 })
    {
        Rig rig(48000.0, numChannels);
        rig.set(P::WetLevel, 0.0f);
        rig.set(P::FeedbackL, 90.0f);
        rig.set(P::FeedbackR, -70.0f);
        rig.set(P::CrossfeedLtoR, 40.0f);
        rig.set(P::DelayL, 32.0f);
        rig.delay.reset();
        const auto inL = velmora_test::randomSignal(20000, 1), inR = velmora_test::randomSignal(20000, 2);
        auto left = inL, right = inR;
        rig.run(left, right, 333);
        EXPECT_EQ(left, inL);
        if (numChannels == 2)
        {
            EXPECT_EQ(right, inR);
        }
    }
}

TEST(SyncDelay, WetLevelRampsOverFiftyMilliseconds)
{
    // Two delays on the same tone, one at wet 100 throughout, one moved from 0 to 100: the second one's echo
    // part is the first one's times n / 2400 at sample n of the ramp (50 ms at 48 kHz), then equal.
    Rig ramped(48000.0, 1), fixed(48000.0, 1);
    for (auto* rig : { &ramped, &fixed })
    {
        rig->singleEcho();
        rig->set(P::DelayL, 64.0f); // 375 samples
    }
    ramped.set(P::WetLevel, 0.0f);
    ramped.delay.reset();
    fixed.delay.reset();
    std::vector<float> x(6000), unused;
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = static_cast<float>(0.5 * std::sin(2.0 * velmora_test::kPi * 440.0 * i / 48000.0));
    std::vector<float> a(x.begin(), x.begin() + 1000), b = a;
    ramped.run(a, unused);
    fixed.run(b, unused);
    ramped.set(P::WetLevel, 100.0f);
    a.assign(x.begin() + 1000, x.end());
    b = a;
    ramped.run(a, unused);
    fixed.run(b, unused);
    int checked = 0;
    for (size_t n = 0; n < a.size(); ++n)
    {
        const double echo = static_cast<double>(b[n]) - x[1000 + n];
        if (std::abs(echo) < 0.1)
            continue;
        const double ratio = (static_cast<double>(a[n]) - x[1000 + n]) / echo;
        EXPECT_NEAR(ratio, std::min(static_cast<double>(n) / 2400.0, 1.0), 1e-4) << n;
        ++checked;
    }
    EXPECT_GT(checked, 3000);
}

//==============================================================================
TEST(SyncDelay, NoteChangeFadesTheTapOverPointTwoSecondsWithoutAStep)
{
    // A 100 Hz tone at -6 dBFS: its own steepest step is 0.5 x 2 pi x 100 / 48000 = 0.0065 a sample. Switching
    // the tap at once from 24000 to 12000 samples would step by up to 1.
    Rig rig(48000.0, 2);
    rig.singleEcho();
    rig.delay.reset();
    const size_t total = 96000;
    std::vector<float> left(total), right(total);
    for (size_t i = 0; i < total; ++i)
        left[i] = right[i] = static_cast<float>(0.5 * std::sin(2.0 * velmora_test::kPi * 100.0 * i / 48000.0));
    std::vector<float> first(left.begin(), left.begin() + 48000), firstR(right.begin(), right.begin() + 48000);
    rig.run(first, firstR);
    rig.set(P::DelayL, 8.0f);
    EXPECT_EQ(rig.delay.getCrossfadePosition(), 0.0f);
    EXPECT_EQ(rig.delay.getNextDelaySamples(0), 12000);
    EXPECT_EQ(rig.delay.getCurrentDelaySamples(1), 24000) << "the right side keeps its tap";

    // Sample by sample: the fade ends after 0.2 s, 9600 samples (give or take the float sum's last step).
    std::vector<float> rest(left.begin() + 48000, left.end()), restR(right.begin() + 48000, right.end());
    int fadeLength = 0;
    for (size_t i = 0; i < rest.size(); ++i)
    {
        float* io[2] = { rest.data() + i, restR.data() + i };
        rig.delay.process(io, 1);
        if (fadeLength == 0 && rig.delay.getCrossfadePosition() == 1.0f)
            fadeLength = static_cast<int>(i) + 1;
    }
    EXPECT_NEAR(fadeLength, 9600, 1);
    EXPECT_EQ(rig.delay.getCurrentDelaySamples(0), 12000);

    std::vector<float> out = first;
    out.insert(out.end(), rest.begin(), rest.end());
    double worstStep = 0.0;
    for (size_t i = 47000; i < 70000; ++i)
        worstStep = std::max(worstStep, std::abs(static_cast<double>(out[i]) - out[i - 1]));
    EXPECT_LT(worstStep, 0.014) << "dry and echo each move at most 0.0065 a sample";
}

TEST(SyncDelay, ChangesDuringACrossfadeAreChainedAfterIt)
{
    Rig rig(48000.0, 1);
    rig.delay.reset();
    std::vector<float> block(1000, 0.0f), unused;
    auto runSamples = [&](int n)
    {
        for (int done = 0; done < n;)
        {
            const int k = std::min(n - done, 1000);
            float* io[2] = { block.data(), nullptr };
            rig.delay.process(io, k);
            done += k;
        }
    };
    runSamples(1000); // the line holds audio now: changes fade
    rig.tempo(60.0f); // the quarter note becomes 48000 samples
    EXPECT_EQ(rig.delay.getNextDelaySamples(0), 48000);
    runSamples(3000);
    rig.tempo(240.0f); // 12000 samples, while the first fade runs
    EXPECT_EQ(rig.delay.getNextDelaySamples(0), 48000) << "the running fade keeps its target";
    EXPECT_EQ(rig.delay.getPendingDelaySamples(0), 12000);
    EXPECT_GT(rig.delay.getCrossfadePosition(), 0.3f);
    runSamples(6700); // 9700 samples in all: the first fade has ended and the second one started at once
    EXPECT_EQ(rig.delay.getCurrentDelaySamples(0), 48000);
    EXPECT_EQ(rig.delay.getNextDelaySamples(0), 12000);
    EXPECT_LT(rig.delay.getCrossfadePosition(), 0.02f);
    runSamples(9600);
    EXPECT_EQ(rig.delay.getCurrentDelaySamples(0), 12000);
    EXPECT_EQ(rig.delay.getCrossfadePosition(), 1.0f);
}

TEST(SyncDelay, ATempoArrivingBeforeAnyAudioMovesTheTapAtOnce)
{
    // A new chain is reset at 120 bpm; the host's tempo comes with the first block, before its audio.
    Rig rig(48000.0, 2);
    rig.singleEcho();
    rig.set(P::DelayL, 64.0f);
    rig.delay.reset();
    rig.tempo(100.0f);
    EXPECT_EQ(rig.delay.getCrossfadePosition(), 1.0f);
    EXPECT_EQ(rig.delay.getCurrentDelaySamples(0), 1800); // 115200 / 64
    auto left = impulseAt(4000, 0), right = impulseAt(4000, 0);
    rig.run(left, right);
    // Only the 100 bpm echo; the 120 bpm one (1500 samples) is not heard even in part.
    EXPECT_EQ(peakIn(left, 1, 1800), 0.0);
    EXPECT_GT(peakIn(left, 1800, 1900), 0.0);
    // Once audio ran, a tempo change fades again.
    rig.tempo(120.0f);
    EXPECT_EQ(rig.delay.getCrossfadePosition(), 0.0f);
}

//==============================================================================
struct TempoCase
{
    const char* name;
    float bpm;
    float followed;  // the tempo the taps follow afterwards
    int quarterNote; // delay of "DelayL" 4 at 48 kHz
};

class SyncDelayTempoGuard : public testing::TestWithParam<TempoCase>
{
};

// From 120 bpm, a host tempo arrives: nonsense is ignored, extremes are held in 20 to 999 bpm. The delay then
// reads inside its line, the output stays finite, and the echo sits where the followed tempo puts it.
TEST_P(SyncDelayTempoGuard, KeepsTheLastValidTempoOrClampsIntoTheRange)
{
    const auto& c = GetParam();
    for (const int numChannels : { 1, 2 })
    {
        Rig rig(48000.0, numChannels);
        rig.singleEcho();
        rig.delay.reset();
        rig.tempo(c.bpm);
        rig.delay.tempoChanged(c.bpm); // as the chain would deliver it even where the stored value is equal
        EXPECT_EQ(rig.delay.getSyncTempo(), c.followed);
        EXPECT_EQ(rig.delay.getPendingDelaySamples(0), c.quarterNote);
        EXPECT_LE(rig.delay.getPendingDelaySamples(0), rig.delay.getLineSize(0));
        rig.delay.reset();

        const size_t length = static_cast<size_t>(c.quarterNote) + 100;
        auto left = impulseAt(length, 10);
        auto right = impulseAt(length, 10);
        rig.run(left, right, 4096);
        size_t echo = 0;
        bool finite = true;
        for (size_t i = 0; i < length; ++i)
        {
            finite = finite && std::isfinite(left[i]);
            if (echo == 0 && i > 10 && left[i] != 0.0f)
                echo = i;
        }
        EXPECT_TRUE(finite);
        EXPECT_EQ(echo, 10u + static_cast<size_t>(c.quarterNote));
    }
}

INSTANTIATE_TEST_SUITE_P(
    HostTempos, SyncDelayTempoGuard,
    testing::Values(TempoCase { "zero", 0.0f, 120.0f, 24000 }, TempoCase { "minusOne", -1.0f, 120.0f, 24000 },
                    TempoCase { "notANumber", std::numeric_limits<float>::quiet_NaN(), 120.0f, 24000 },
                    TempoCase { "infinite", std::numeric_limits<float>::infinity(), 120.0f, 24000 },
                    TempoCase { "minusInfinite", -std::numeric_limits<float>::infinity(), 120.0f, 24000 },
                    // Positive but absurd: held at 20 bpm, a quarter note of 3 s.
                    TempoCase { "oneThousandth", 1e-3f, 20.0f, 144000 },
                    TempoCase { "smallestFloat", std::numeric_limits<float>::denorm_min(), 20.0f, 144000 },
                    TempoCase { "twenty", 20.0f, 20.0f, 144000 }, TempoCase { "ninetyNine", 99.0f, 99.0f, 29091 },
                    TempoCase { "fastestFollowed", 999.0f, 999.0f, 2883 },
                    TempoCase { "tooFast", 5000.0f, 999.0f, 2883 },
                    TempoCase { "largestFloat", std::numeric_limits<float>::max(), 999.0f, 2883 }),
    [](const testing::TestParamInfo<TempoCase>& info) { return info.param.name; });

TEST(SyncDelay, AValidTempoAfterNonsenseIsFollowedAgain)
{
    Rig rig(48000.0, 2);
    for (const float bad : { 0.0f, -1.0f, 1e-3f, std::numeric_limits<float>::quiet_NaN() })
        rig.tempo(bad);
    EXPECT_EQ(rig.delay.getSyncTempo(), 20.0f); // only 1e-3 was positive and finite
    rig.tempo(90.0f);
    EXPECT_EQ(rig.delay.getSyncTempo(), 90.0f);
    EXPECT_EQ(rig.delay.getPendingDelaySamples(0), 32000); // 48000 x 60 / 90
}

// The longest note at the slowest tempo, chosen while the delay runs and after its lines have wrapped: the
// echo already in the line arrives whole at the new delay, nothing stale is replayed, nothing is allocated.
TEST(SyncDelay, LongNoteAtSlowTempoWhileRunningKeepsTheEchoInFlight)
{
    Rig rig(48000.0, 2);
    rig.singleEcho();
    rig.set(P::FeedbackL, 0.0f);
    rig.delay.reset();
    const int lineSize = rig.delay.getLineSize(0);

    // Well past one turn of the ring, with noise, so the line is full of old audio.
    auto oldLeft = velmora_test::randomSignal(600000, 5), oldRight = velmora_test::randomSignal(600000, 6);
    rig.run(oldLeft, oldRight);
    // Longer than the new delay: what the new tap reads before the impulse's echo is silence, so anything
    // else heard there would be stale audio.
    std::vector<float> silence(300000, 0.0f), silenceR(300000, 0.0f);
    rig.run(silence, silenceR);

    const size_t length = 290000 + 20000;
    std::vector<float> left(length, 0.0f), right(length, 0.0f);
    left[0] = 1.0f;
    {
        velmora_test::ScopedAllocationCounter allocations;
        velmora_test::ScopedHeapCallCounter heapCalls;
        float* io[2] = { left.data(), right.data() };
        rig.delay.process(io, 1000);
        // A half note at 20 bpm: 288000 samples.
        rig.tempo(20.0f);
        rig.set(P::DelayL, 2.0f);
        for (size_t start = 1000; start < length; start += 512)
        {
            float* block[2] = { left.data() + start, right.data() + start };
            rig.delay.process(block, static_cast<int>(std::min<size_t>(512, length - start)));
        }
        EXPECT_EQ(allocations.count(), 0u);
        if (velmora_test::ScopedHeapCallCounter::isAvailable())
        {
            EXPECT_EQ(heapCalls.count(), 0u);
        }
    }
    EXPECT_EQ(rig.delay.getLineSize(0), lineSize) << "the line did not grow";
    EXPECT_EQ(rig.delay.getCurrentDelaySamples(0), 288000);

    const auto h = loopFilterResponse(20000.0, 10.0, 48000.0, 64);
    // Before the new delay: only the noise's last echoes, all gone after the crossfade (which ends at 10600).
    EXPECT_LT(peakIn(left, 10700, 288000), 1e-6) << "nothing stale replayed, no echo at the old 24000";
    for (size_t k = 0; k < h.size(); ++k)
        EXPECT_NEAR(left[288000 + k], h[k], 1e-6f) << k;
}

TEST(SyncDelay, NoTempoOrNoteTheGuardAdmitsAllocatesWhileProcessing)
{
    for (const double rate : { 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        Rig rig(rate, 2);
        rig.delay.reset();
        const int sizes[2] = { rig.delay.getLineSize(0), rig.delay.getLineSize(1) };
        std::vector<float> left(512), right(512);
        velmora_test::ScopedAllocationCounter allocations;
        velmora_test::ScopedHeapCallCounter heapCalls;
        for (const float bpm :
             { 20.0f, 0.0f, 1e-3f, -1.0f, 999.0f, 60.0f, std::numeric_limits<float>::quiet_NaN(), 20.0f, 1e9f })
            for (const float division : { 2.0f, 64.0f, 3.0f, 2.0f })
            {
                rig.tempo(bpm);
                rig.set(P::DelayL, division);
                rig.set(P::DelayR, division);
                float* io[2] = { left.data(), right.data() };
                rig.delay.process(io, 512);
            }
        EXPECT_EQ(allocations.count(), 0u) << rate;
        if (velmora_test::ScopedHeapCallCounter::isAvailable())
        {
            EXPECT_EQ(heapCalls.count(), 0u) << rate;
        }
        EXPECT_EQ(rig.delay.getLineSize(0), sizes[0]);
        EXPECT_EQ(rig.delay.getLineSize(1), sizes[1]);
    }
}

//==============================================================================
TEST(SyncDelay, RunawayLoopSaturatesInsteadOfOverflowing)
{
    // Feedback and crossfeed at 100 %: a loop gain of 2, the user's choice. It grows, but stays finite, and
    // once the feedback is lowered it dies away again.
    Rig rig(48000.0, 2);
    rig.singleEcho();
    rig.set(P::FeedbackL, 100.0f);
    rig.set(P::FeedbackR, 100.0f);
    rig.set(P::CrossfeedLtoR, 100.0f);
    rig.set(P::CrossfeedRtoL, 100.0f);
    rig.set(P::DelayL, 64.0f);
    rig.set(P::DelayR, 64.0f);
    rig.delay.reset();
    auto left = impulseAt(480000, 0), right = impulseAt(480000, 0);
    rig.run(left, right);
    double peak = 0.0;
    bool finite = true;
    for (size_t i = 0; i < left.size(); ++i)
    {
        finite = finite && std::isfinite(left[i]) && std::isfinite(right[i]);
        peak = std::max({ peak, std::abs((double)left[i]), std::abs((double)right[i]) });
    }
    EXPECT_TRUE(finite);
    EXPECT_GT(peak, 100.0) << "it ran away";
    EXPECT_LT(peak, 2.0 * SyncDelayProcessor::lineCeiling);

    rig.set(P::FeedbackL, 20.0f);
    rig.set(P::FeedbackR, 20.0f);
    rig.set(P::CrossfeedLtoR, 0.0f);
    rig.set(P::CrossfeedRtoL, 0.0f);
    std::vector<float> quietL(96000, 0.0f), quietR(96000, 0.0f);
    rig.run(quietL, quietR);
    EXPECT_LT(peakIn(quietL, 90000, 96000), 1e-6);
}

//==============================================================================
struct TailCase
{
    const char* name;
    int numChannels;
    float feedbackL, feedbackR, crossfeedLtoR, crossfeedRtoL;
    float divisionL, divisionR;
    double expectedSeconds; // infinity for a loop gain at or above 1
};

class SyncDelayTail : public testing::TestWithParam<TailCase>
{
};

// The echoes down to -60 dB at the longest side's delay, plus the filters' own ring-down (1.55 / 250 Hz with
// the default high-pass); and the output measured after that time is below -60 dB of the impulse.
TEST_P(SyncDelayTail, FollowsFeedbackCrossfeedAndTheLongestSide)
{
    const auto& c = GetParam();
    Rig rig(48000.0, c.numChannels);
    rig.set(P::FeedbackL, c.feedbackL);
    rig.set(P::FeedbackR, c.feedbackR);
    rig.set(P::CrossfeedLtoR, c.crossfeedLtoR);
    rig.set(P::CrossfeedRtoL, c.crossfeedRtoL);
    rig.set(P::DelayL, c.divisionL);
    rig.set(P::DelayR, c.divisionR);
    rig.set(P::WetLevel, 100.0f);
    rig.delay.reset();
    ProcessingInfoStruct info;
    rig.delay.getProcessingInfo(&info);
    if (std::isinf(c.expectedSeconds))
    {
        EXPECT_TRUE(std::isinf(info.tailSeconds)) << info.tailSeconds;
        return;
    }
    EXPECT_NEAR(info.tailSeconds, c.expectedSeconds, 1e-6);

    const size_t tail = static_cast<size_t>(info.tailSeconds * 48000.0);
    auto left = impulseAt(tail + 48000, 0), right = impulseAt(tail + 48000, 0);
    rig.run(left, right, 1024);
    EXPECT_LT(peakIn(left, tail, left.size()), 1e-3);
    if (c.numChannels == 2)
    {
        EXPECT_LT(peakIn(right, tail, right.size()), 1e-3);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Settings, SyncDelayTail,
    testing::Values(
        // Loop gain 0.5: 1 + ceil(log 0.001 / log 0.5) = 11 passes of 0.5 s.
        TailCase { "halfFeedback", 2, 50, 50, 0, 0, 4, 4, 11 * 0.5 + 1.55 / 250.0 },
        // The right side's quarter note (0.5 s) is the longer one.
        TailCase { "longestSide", 2, 50, 50, 0, 0, 16, 4, 11 * 0.5 + 1.55 / 250.0 },
        // No feedback: one echo.
        TailCase { "singleEcho", 2, 0, 0, 0, 0, 8, 8, 0.25 + 1.55 / 250.0 },
        // |-0.6| and 0.3 with crossfeeds 0.4 and 0.2: root 0.45 + sqrt(0.0225 + 0.08) = 0.770; 28 passes.
        TailCase { "crossfed", 2, -60, 30, 40, 20, 8, 8, 28 * 0.25 + 1.55 / 250.0 },
        // Mono ignores the crossfeeds that would run the stereo loop away.
        TailCase { "monoIgnoresCrossfeed", 1, 60, 100, 90, 90, 8, 8, 15 * 0.25 + 1.55 / 250.0 },
        TailCase { "fullFeedback", 2, 100, 0, 0, 0, 8, 8, std::numeric_limits<double>::infinity() },
        TailCase { "minusFullFeedback", 1, -100, 0, 0, 0, 8, 8, std::numeric_limits<double>::infinity() },
        // 0.6 + 0.5: a runaway loop made of feedback and crossfeed.
        TailCase { "feedbackPlusCrossfeedAboveOne", 2, 60, 60, 50, 50, 8, 8, std::numeric_limits<double>::infinity() }),
    [](const testing::TestParamInfo<TailCase>& info) { return info.param.name; });
