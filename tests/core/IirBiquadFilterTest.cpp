/*
 * Checks the biquad designs and the sections that run them. The design tests compare each
 * low-pass, high-pass and bell against its analog prototype, either by measuring the steady gain
 * of a sine through a settled double-precision section or by evaluating the transfer function
 * directly, and they also check stability, pole placement and clamping at Nyquist. The section
 * tests run in both float and double and compare the ramping direct-form-I processor with a plain
 * reference recursion across ramps, split blocks, per-sample calls, channel handling and reports
 * of bad arguments. The cascade and pair tests check section counts as the records change, how the
 * ramp length spreads, the flat bypass, and series processing.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <complex>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "FilterMeasurement.h"
#include "Source/Utils/DSP/IirBiquadCascade.h"
#include "Source/Utils/DSP/IirBiquadFilter.h"

using namespace orvane::audio::IirBiquadFilter;
using namespace velmora_test;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace
{
// 1/√2, which gives a maximally flat second-order response, -3.01 dB at the corner.
constexpr double kButterworthQ = 0.7071067811865476;

// Interpolates each field linearly, filling the fields in the order a1, a2, b0, b1, b2. The ramp
// tests use it to predict the coefficients the section uses at sample k.
Coeffs<double> lerp(const Coeffs<double>& a, const Coeffs<double>& b, double t)
{
    return { a.a1 + (b.a1 - a.a1) * t, a.a2 + (b.a2 - a.a2) * t, a.b0 + (b.b0 - a.b0) * t, a.b1 + (b.b1 - a.b1) * t,
             a.b2 + (b.b2 - a.b2) * t };
}

/** A plain direct-form-I section in double, one sample at a time. */
struct ReferenceSection
{
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    // Computes y = b0·x + b1·x1 + b2·x2 - a1·y1 - a2·y2, then shifts both histories by one sample.
    double step(const Coeffs<double>& c, double x)
    {
        const double y = c.b0 * x + c.b1 * x1 + c.b2 * x2 - c.a1 * y1 - c.a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
};

/** The response of a section at f cycles per sample, evaluated from its transfer function. */
std::complex<double> response(const Coeffs<double>& c, double f)
{
    // z⁻¹ = e^(-j2πf). At f = 0 it is 1, so the response is (b0 + b1 + b2) / (1 + a1 + a2); at f =
    // 0.5 it is -1.
    const std::complex<double> z1 = std::polar(1.0, -2.0 * kPi * f);
    return (c.b0 + c.b1 * z1 + c.b2 * z1 * z1) / (1.0 + c.a1 * z1 + c.a2 * z1 * z1);
}

bool isStable(const Coeffs<double>& c)
{
    // The stability triangle of a second-order denominator 1 + a1·z⁻¹ + a2·z⁻².
    return std::abs(c.a2) < 1.0 && std::abs(c.a1) < 1.0 + c.a2;
}

bool isFinite(const Coeffs<double>& c)
{
    return std::isfinite(c.a1) && std::isfinite(c.a2) && std::isfinite(c.b0) && std::isfinite(c.b1) &&
           std::isfinite(c.b2);
}

// A low-pass at 500 Hz and a high-pass at 5 kHz: far enough apart that one sample on the wrong coefficients shows.
const Coeffs<double> kStart = makeLowpass(500.0, kButterworthQ, 48000.0);
const Coeffs<double> kTarget = makeHighpass(5000.0, kButterworthQ, 48000.0);

// Setting the target and then resetting leaves the current coefficients equal to the target, no
// ramp pending and zero history.
template <typename T> DF1Processor<T> settledOn(const Coeffs<double>& c)
{
    DF1Processor<T> p;
    p.setTargetCoefficients(c.as<T>());
    p.reset();
    return p;
}

} // namespace

//==============================================================================
// Designs against their analog prototypes, measured with sines through the double section.

namespace
{
enum class Design
{
    Lowpass,
    Highpass,
    Peak
};
} // namespace

namespace
{
// One measured point: the design, the frequency of the test sine (measureHz) and the allowed
// difference from the prototype in dB.
struct DesignCase
{
    std::string name;
    Design type;
    double freqHz;
    double q;
    double gainDb; // Peak only
    double sampleRate;
    double measureHz;
    double toleranceDb;
};

// Lets gtest print a failing case by its name.
std::ostream& operator<<(std::ostream& os, const DesignCase& c)
{
    return os << c.name;
}
} // namespace

// Peak breaks out of the switch to the return below, so every value of the enum returns. The gain
// is converted from dB: +6 dB gives a linear gain of about 1.995.
Coeffs<double> design(const DesignCase& c)
{
    switch (c.type)
    {
    case Design::Lowpass:
        return makeLowpass(c.freqHz, c.q, c.sampleRate);
    case Design::Highpass:
        return makeHighpass(c.freqHz, c.q, c.sampleRate);
    case Design::Peak:
        break;
    }
    return makePeak(c.freqHz, c.q, std::pow(10.0, c.gainDb / 20.0), c.sampleRate);
}

double analogDb(const DesignCase& c)
{
    // The prototype's corner is the requested one, clamped at Nyquist as the designs clamp it.
    const double corner = std::min(c.freqHz, c.sampleRate / 2.0);
    // For LPabove_Nyquist the corner is clamped to 24000 and measureHz is 24000, so w = 1. The
    // low-pass prototype then gives -10·log10(1/q²) = 20·log10(q) = -3.01 dB.
    const double w = c.measureHz / corner;
    switch (c.type)
    {
    case Design::Lowpass:
        return analogLowpass2Db(w, c.q);
    case Design::Highpass:
        return analogHighpass2Db(w, c.q);
    case Design::Peak:
        break;
    }
    return analogBellDb(w, c.q, std::pow(10.0, c.gainDb / 20.0));
}

class BiquadDesign : public testing::TestWithParam<DesignCase>
{
};

TEST_P(BiquadDesign, MeasuredGainMatchesTheAnalogPrototype)
{
    const auto& tc = GetParam();
    const Coeffs<double> c = design(tc);
    auto section = settledOn<double>(c);

    MeasureSettings settings;
    // The section needs time to settle: the pole radius sets how many samples pass before the
    // steady state is measured.
    settings.settleSamples = settlingSamples(c);
    const double measured = measureGainDb([&](float* const* ch, int n) { section.process(ch, 1, n); }, tc.measureHz,
                                          tc.sampleRate, settings);
    EXPECT_NEAR(measured, analogDb(tc), tc.toleranceDb);
}

// The matched designs equal the prototype exactly at DC, at Nyquist (low- and high-pass) and at the bell's
// centre; elsewhere they stay close to it well below Nyquist. Tolerances: 0.0005 dB where the match is exact
// (measurement noise of float samples), otherwise the design's own deviation with a margin.
INSTANTIATE_TEST_SUITE_P(
    Designs, BiquadDesign,
    testing::Values(
        // Low-pass 1 kHz Butterworth at 48 kHz: 0 dB at DC, -3.01 dB at the corner, -55.21 dB at Nyquist.
        DesignCase { "LP1k_DC", Design::Lowpass, 1000, kButterworthQ, 0, 48000, 0, 0.0005 },
        DesignCase { "LP1k_100Hz", Design::Lowpass, 1000, kButterworthQ, 0, 48000, 100, 0.001 },
        DesignCase { "LP1k_corner", Design::Lowpass, 1000, kButterworthQ, 0, 48000, 1000, 0.005 },
        DesignCase { "LP1k_4kHz", Design::Lowpass, 1000, kButterworthQ, 0, 48000, 4000, 0.07 },
        DesignCase { "LP1k_Nyquist", Design::Lowpass, 1000, kButterworthQ, 0, 48000, 24000, 0.0005 },
        // Resonant low-pass, Q 2: +5.38 dB near the corner, matched at Nyquist.
        DesignCase { "LP5kQ2_4kHz", Design::Lowpass, 5000, 2.0, 0, 48000, 4000, 0.07 },
        DesignCase { "LP5kQ2_corner", Design::Lowpass, 5000, 2.0, 0, 48000, 5000, 0.1 },
        DesignCase { "LP5kQ2_Nyquist", Design::Lowpass, 5000, 2.0, 0, 48000, 24000, 0.0005 },
        // A corner at or above Nyquist is clamped there: the prototype's gain at w = 1 is q (-3.01 dB).
        DesignCase { "LPabove_Nyquist", Design::Lowpass, 30000, kButterworthQ, 0, 48000, 24000, 0.0005 },
        DesignCase { "LPabove_DC", Design::Lowpass, 30000, kButterworthQ, 0, 48000, 0, 0.0005 },
        DesignCase { "LP20k_44k1_Nyquist", Design::Lowpass, 20000, kButterworthQ, 0, 44100, 22050, 0.0005 },
        // High-pass 1 kHz: -52.04 dB at 50 Hz, -3.01 dB at the corner, matched at Nyquist.
        DesignCase { "HP1k_50Hz", Design::Highpass, 1000, kButterworthQ, 0, 48000, 50, 0.002 },
        DesignCase { "HP1k_corner", Design::Highpass, 1000, kButterworthQ, 0, 48000, 1000, 0.001 },
        DesignCase { "HP1k_Nyquist", Design::Highpass, 1000, kButterworthQ, 0, 48000, 24000, 0.0005 },
        DesignCase { "HP20_corner", Design::Highpass, 20, kButterworthQ, 0, 48000, 20, 0.001 },
        DesignCase { "HP20k_Nyquist", Design::Highpass, 20000, kButterworthQ, 0, 48000, 24000, 0.0005 },
        // A Q of one of the eighth-order Butterworth sections (0.5 / cos(π/16)); a low Q at a sixteenth of the
        // rate is where the matched high-pass strays furthest from the prototype (about 0.08 dB at the corner).
        DesignCase { "HP3kQ051_corner", Design::Highpass, 3000, 0.5 / std::cos(kPi / 16.0), 0, 48000, 3000, 0.1 },
        DesignCase { "HP3kQ051_Nyquist", Design::Highpass, 3000, 0.5 / std::cos(kPi / 16.0), 0, 48000, 24000, 0.0005 },
        // Bells: 1 at DC, exactly the gain at the centre, the prototype's shape around it.
        DesignCase { "Peak1kPlus6_DC", Design::Peak, 1000, 1.4142135, 6, 48000, 0, 0.0005 },
        DesignCase { "Peak1kPlus6_centre", Design::Peak, 1000, 1.4142135, 6, 48000, 1000, 0.0005 },
        DesignCase { "Peak1kPlus6_half", Design::Peak, 1000, 1.4142135, 6, 48000, 500, 0.001 },
        DesignCase { "Peak1kPlus6_double", Design::Peak, 1000, 1.4142135, 6, 48000, 2000, 0.001 },
        DesignCase { "Peak1kPlus6_Nyquist", Design::Peak, 1000, 1.4142135, 6, 48000, 24000, 0.01 },
        DesignCase { "Peak1kMinus12_centre", Design::Peak, 1000, 1.4142135, -12, 48000, 1000, 0.0005 },
        DesignCase { "Peak1kMinus12_double", Design::Peak, 1000, 1.4142135, -12, 48000, 2000, 0.001 },
        DesignCase { "Peak100Q16Plus24_centre", Design::Peak, 100, 16, 24, 48000, 100, 0.0005 },
        DesignCase { "Peak100Q16Plus24_70Hz", Design::Peak, 100, 16, 24, 48000, 70, 0.001 },
        DesignCase { "Peak10Q0_05Plus24_centre", Design::Peak, 10, 0.05, 24, 48000, 10, 0.0005 },
        DesignCase { "Peak10Q0_05Plus24_2_5Hz", Design::Peak, 10, 0.05, 24, 48000, 2.5, 0.001 },
        DesignCase { "Peak10Q16Minus24_centre", Design::Peak, 10, 16, -24, 48000, 10, 0.001 },
        DesignCase { "Peak10kQ0_5Minus24_centre", Design::Peak, 10000, 0.5, -24, 48000, 10000, 0.0005 },
        DesignCase { "Peak20kPlus12_44k1_centre", Design::Peak, 20000, 4, 12, 44100, 20000, 0.0005 },
        // A centre at or above Nyquist is clamped there, and the gain lands on Nyquist.
        DesignCase { "Peak30kPlus6_Nyquist", Design::Peak, 30000, 1, 6, 48000, 24000, 0.0005 }),
    [](const testing::TestParamInfo<DesignCase>& info)
    {
        // gtest's parameter names may hold only letters, digits and underscores, so any other
        // character becomes '_'.
        std::string name = info.param.name;
        for (auto& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return name;
    });

TEST(BiquadDesign, HighpassBlocksDcExactly)
{
    for (double corner : { 10.0, 20.0, 1000.0, 20000.0, 30000.0 })
    {
        const Coeffs<double> c = makeHighpass(corner, kButterworthQ, 48000.0);
        // b0 + b1 + b2 is the numerator at z = 1, so an exact zero is an exact zero at DC.
        EXPECT_EQ(c.b0 + c.b1 + c.b2, 0.0) << corner;
        auto section = settledOn<double>(c);
        MeasureSettings settings;
        settings.settleSamples = settlingSamples(c);
        const double gain =
            measureGains([&](float* const* ch, int n) { section.process(ch, 1, n); }, 0.0, 48000.0, settings)[0];
        // Below 1e-6, that is under -120 dB, after the section has settled.
        EXPECT_LT(gain, 1e-6) << corner;
    }
}

TEST(BiquadDesign, PolesAreTheAnalogPolesMappedExactly)
{
    // The prototype's poles s = ω(−ζ ± √(ζ² − 1)), ω = 2πf, ζ = 1 / (2q), mapped by z = e^s: a1 = −(z1 + z2),
    // a2 = z1·z2. Under-damped, critically damped and over-damped pairs.
    for (double f : { 0.0002, 0.01, 0.1, 0.3, 0.5 })
        for (double q : { 0.05, 0.3, 0.5, kButterworthQ, 2.0, 16.0 })
        {
            const double omega = 2.0 * kPi * f;
            const double zeta = 0.5 / q;
            // The complex square root covers both cases. For ζ < 1 the root is imaginary and the
            // poles are a conjugate pair; for ζ ≥ 1 they are real, and q = 0.5 gives ζ = 1, the
            // critically damped pair.
            const std::complex<double> root = std::sqrt(std::complex<double>(zeta * zeta - 1.0, 0.0));
            const std::complex<double> z1 = std::exp(omega * (-zeta + root));
            const std::complex<double> z2 = std::exp(omega * (-zeta - root));
            // computePoles takes its frequency in cycles per sample, the same f used for ω.
            const Coeffs<double> c = computePoles(f, q);
            // Conjugate or real pole pairs make the sum and product real, so only the real parts
            // are compared.
            EXPECT_NEAR(c.a1, -(z1 + z2).real(), 1e-12) << f << " " << q;
            EXPECT_NEAR(c.a2, (z1 * z2).real(), 1e-12) << f << " " << q;
        }
}

TEST(BiquadDesign, UnityBellIsFlat)
{
    for (double sampleRate : { 44100.0, 48000.0, 96000.0 })
        for (double freq : { 10.0, 440.0, 1234.0, 15000.0, 25000.0 })
            for (double q : { 0.05, 1.4142135, 16.0 })
            {
                // The numerator equals the denominator up to the rounding of the design (which divides by the
                // squared sine of half the centre angle, small for a low centre).
                const Coeffs<double> c = makePeak(freq, q, 1.0, sampleRate);
                EXPECT_NEAR(c.b0, 1.0, 1e-8) << freq << " " << q;
                EXPECT_NEAR(c.b1, c.a1, 1e-8) << freq << " " << q;
                EXPECT_NEAR(c.b2, c.a2, 1e-8) << freq << " " << q;
                // DC, half the centre, the centre, 0.1 and Nyquist. The min keeps a centre above
                // Nyquist in range: 25000 / 44100 ≈ 0.567 becomes 0.5.
                for (double f : { 0.0, 0.5 * freq / sampleRate, freq / sampleRate, 0.1, 0.5 })
                    EXPECT_NEAR(toDb(std::abs(response(c, std::min(f, 0.5)))), 0.0, 1e-4) << freq << " " << q;
            }
}

TEST(BiquadDesign, LowpassAtOrAboveNyquistIsClampedAndStable)
{
    const Coeffs<double> atNyquist = makeLowpass(24000.0, kButterworthQ, 48000.0);
    for (double freq : { 24000.0, 25000.0, 96000.0 })
    {
        const Coeffs<double> c = makeLowpass(freq, kButterworthQ, 48000.0);
        // Exact equality shows that any corner at or above Nyquist yields the same coefficients as
        // a corner placed exactly there.
        EXPECT_EQ(c.a1, atNyquist.a1);
        EXPECT_EQ(c.b0, atNyquist.b0);
        EXPECT_TRUE(isStable(c));
        // The clamped low-pass still has a DC gain of 1.
        EXPECT_NEAR(std::abs(response(c, 0.0)), 1.0, 1e-12);
    }
}

TEST(BiquadDesign, EveryDesignIsStableAcrossTheRangesInUse)
{
    // The ranges of the processors' parameters (10 Hz to 25 kHz, Q 0.05 to 16, ±24 dB) at the usual rates.
    for (double sampleRate : { 44100.0, 48000.0, 96000.0, 192000.0 })
        for (double freq : { 10.0, 20.0, 100.0, 1000.0, 10000.0, 20000.0, 25000.0 })
        {
            // These qualities are 0.5 / cos(kπ/8 + π/16) for k = 0 to 3: for example, 0.5 /
            // cos(π/16) ≈ 0.5098. They are the same section qualities the eighth-order cascade
            // test uses.
            for (double q : { 0.5098, 0.6013, kButterworthQ, 0.9000, 2.5629 })
            {
                const Coeffs<double> lp = makeLowpass(freq, q, sampleRate);
                const Coeffs<double> hp = makeHighpass(freq, q, sampleRate);
                EXPECT_TRUE(isFinite(lp) && isStable(lp)) << sampleRate << " " << freq << " " << q;
                EXPECT_TRUE(isFinite(hp) && isStable(hp)) << sampleRate << " " << freq << " " << q;
            }
            for (double q : { 0.05, 0.5, 1.4142135, 16.0 })
                for (double gainDb : { -24.0, -6.0, 0.0, 6.0, 24.0 })
                {
                    const double gain = std::pow(10.0, gainDb / 20.0);
                    const Coeffs<double> c = makePeak(freq, q, gain, sampleRate);
                    const std::string where = std::to_string(sampleRate) + " " + std::to_string(freq) + " " +
                                              std::to_string(q) + " " + std::to_string(gainDb);
                    // ASSERT stops at the first bad design, since the gain checks below would be
                    // meaningless on an unstable or non-finite one.
                    ASSERT_TRUE(isFinite(c) && isStable(c)) << where;
                    EXPECT_NEAR(toDb(std::abs(response(c, 0.0))), 0.0, 1e-6) << where;
                    // The centre is clamped to Nyquist in cycles per sample, matching the design's
                    // clamping; 25000 Hz at 48 kHz is checked at 0.5.
                    const double centre = std::min(freq / sampleRate, 0.5);
                    EXPECT_NEAR(toDb(std::abs(response(c, centre))), gainDb, 1e-4) << where;
                }
        }
}

//==============================================================================
// The section: ramps, both precisions, channels, reports.

template <typename T> class DF1ProcessorTyped : public testing::Test
{
};

using Precisions = testing::Types<float, double>;
// Each typed test runs once with float and once with double coefficients.
TYPED_TEST_SUITE(DF1ProcessorTyped, Precisions);

template <typename T> double tolerance()
{
    // Float arithmetic on a signal of ±0.5 through filters with gains near 1.
    return std::is_same<T, float>::value ? 2e-5 : 1e-6;
}

TYPED_TEST(DF1ProcessorTyped, NewSectionPassesTheSignal)
{
    DF1Processor<TypeParam> p;
    auto input = randomSignal(100, 1);
    auto output = input;
    float* ch[2] = { output.data(), nullptr };
    // A default-constructed section passes the samples through bit for bit, has a ramp length of
    // 32 and has nothing pending.
    p.process(ch, 1, 100);
    EXPECT_EQ(output, input);
    EXPECT_EQ(p.getRampLength(), 32);
    EXPECT_EQ(p.getRemainingRampSamples(), 0);
}

TYPED_TEST(DF1ProcessorTyped, RampGlidesOverThirtyTwoSamplesThenHoldsTheTarget)
{
    auto p = settledOn<TypeParam>(kStart);
    p.setTargetCoefficients(kTarget.as<TypeParam>());
    // A new target starts a ramp of the full length.
    EXPECT_EQ(p.getRemainingRampSamples(), 32);

    const auto input = randomSignal(40, 2);
    auto output = input;
    float* ch[2] = { output.data(), nullptr };
    p.process(ch, 1, 40);

    // Sample k of the ramp runs on start + k/32 of the way to the target; from sample 32 on, the target.
    ReferenceSection ref;
    for (int k = 0; k < 40; ++k)
    {
        // Sample 0 runs on the start coefficients themselves, and sample 31 on 31/32 of the way to
        // the target.
        const Coeffs<double> c = k < 32 ? lerp(kStart, kTarget, k / 32.0) : kTarget;
        EXPECT_NEAR(output[static_cast<size_t>(k)], ref.step(c, input[static_cast<size_t>(k)]), tolerance<TypeParam>())
            << "sample " << k;
    }
    EXPECT_EQ(p.getRemainingRampSamples(), 0);
    // Within 1e-5 rather than exactly, to allow rounding in the float instance.
    EXPECT_NEAR(p.getCurrentCoefficients().b0, kTarget.b0, 1e-5);
}

TYPED_TEST(DF1ProcessorTyped, SplitBlocksGiveTheOutputOfOneBlock)
{
    const auto input = randomSignal(40, 3);

    auto whole = settledOn<TypeParam>(kStart);
    whole.setTargetCoefficients(kTarget.as<TypeParam>());
    auto a = input;
    float* cha[2] = { a.data(), nullptr };
    whole.process(cha, 1, 40);

    auto split = settledOn<TypeParam>(kStart);
    split.setTargetCoefficients(kTarget.as<TypeParam>());
    auto b = input;
    float* chb0[2] = { b.data(), nullptr };
    float* chb1[2] = { b.data() + 10, nullptr };
    split.process(chb0, 1, 10);
    // After 10 of the 32 ramp samples, 22 remain; the ramp state carries over into the next call.
    EXPECT_EQ(split.getRemainingRampSamples(), 22);
    split.process(chb1, 1, 30);

    for (size_t k = 0; k < 40; ++k)
        EXPECT_NEAR(a[k], b[k], tolerance<TypeParam>()) << "sample " << k;
}

TYPED_TEST(DF1ProcessorTyped, SampleStepsGiveTheOutputOfTheBlockForm)
{
    const auto left = randomSignal(64, 4);
    const auto right = randomSignal(64, 5);

    auto block = settledOn<TypeParam>(kStart);
    block.setTargetCoefficients(kTarget.as<TypeParam>());
    auto l = left, r = right;
    float* ch[2] = { l.data(), r.data() };
    block.process(ch, 2, 64);

    auto stereo = settledOn<TypeParam>(kStart);
    stereo.setTargetCoefficients(kTarget.as<TypeParam>());
    auto mono = settledOn<TypeParam>(kStart);
    mono.setTargetCoefficients(kTarget.as<TypeParam>());
    for (size_t k = 0; k < 64; ++k)
    {
        float sl = left[k], sr = right[k];
        // processSampleStereo works in place on its two arguments. The mono section below gets
        // only the left input and must match the block's left output.
        stereo.processSampleStereo(sl, sr);
        EXPECT_NEAR(sl, l[k], tolerance<TypeParam>()) << k;
        EXPECT_NEAR(sr, r[k], tolerance<TypeParam>()) << k;
        EXPECT_NEAR(static_cast<double>(mono.processSample(static_cast<TypeParam>(left[k]))), l[k],
                    tolerance<TypeParam>())
            << k;
    }
    EXPECT_EQ(stereo.getRemainingRampSamples(), 0);
    EXPECT_EQ(mono.getRemainingRampSamples(), 0);
}

TYPED_TEST(DF1ProcessorTyped, ChangeMidRampGlidesOnFromWhereItIs)
{
    const Coeffs<double> third = makePeak(2000.0, 2.0, 4.0, 48000.0);
    auto p = settledOn<TypeParam>(kStart);
    p.setTargetCoefficients(kTarget.as<TypeParam>());

    const auto input = randomSignal(64, 6);
    auto output = input;
    float* ch0[2] = { output.data(), nullptr };
    float* ch1[2] = { output.data() + 16, nullptr };
    p.process(ch0, 1, 16);
    p.setTargetCoefficients(third.as<TypeParam>());
    // A new target mid-ramp restarts a full 32-sample ramp from the coefficients the section has
    // reached.
    EXPECT_EQ(p.getRemainingRampSamples(), 32);
    p.process(ch1, 1, 48);

    ReferenceSection ref;
    // After 16 of 32 samples the section stands halfway between start and target.
    const Coeffs<double> midway = lerp(kStart, kTarget, 0.5);
    for (int k = 0; k < 64; ++k)
    {
        Coeffs<double> c;
        if (k < 16)
            c = lerp(kStart, kTarget, k / 32.0);
        else if (k < 48)
            c = lerp(midway, third, (k - 16) / 32.0);
        else
            c = third;
        EXPECT_NEAR(output[static_cast<size_t>(k)], ref.step(c, input[static_cast<size_t>(k)]), tolerance<TypeParam>())
            << "sample " << k;
    }
}

TYPED_TEST(DF1ProcessorTyped, UnchangedTargetStartsNoRamp)
{
    auto p = settledOn<TypeParam>(kStart);
    p.setTargetCoefficients(kStart.as<TypeParam>());
    EXPECT_EQ(p.getRemainingRampSamples(), 0);

    // A NaN compares neither less nor greater: with the other four equal, no change at all.
    for (int field = 0; field < 5; ++field)
    {
        Coeffs<TypeParam> withNaN = kStart.as<TypeParam>();
        TypeParam* values[5] = { &withNaN.a1, &withNaN.a2, &withNaN.b0, &withNaN.b1, &withNaN.b2 };
        *values[field] = std::numeric_limits<TypeParam>::quiet_NaN();
        // Each NaN target leaves the old target in place: no ramp starts and no NaN is stored,
        // which is checked on a1 and b2.
        p.setTargetCoefficients(withNaN);
        EXPECT_EQ(p.getRemainingRampSamples(), 0) << field;
        EXPECT_FALSE(std::isnan(p.getTargetCoefficients().a1) || std::isnan(p.getTargetCoefficients().b2)) << field;
    }
}

TYPED_TEST(DF1ProcessorTyped, RampLengthChangeKeepsTheRunningRamp)
{
    auto p = settledOn<TypeParam>(kStart);
    p.setTargetCoefficients(kTarget.as<TypeParam>());
    const TypeParam step = p.getStep().b0;
    // Changing the length mid-ramp keeps the 32 remaining samples and the step already in use.
    p.setRampLength(100);
    EXPECT_EQ(p.getRemainingRampSamples(), 32);
    EXPECT_EQ(p.getStep().b0, step);

    std::vector<float> buffer(32, 0.0f);
    float* ch[2] = { buffer.data(), nullptr };
    p.process(ch, 1, 32);
    EXPECT_EQ(p.getRemainingRampSamples(), 0);

    // The next change uses the new length.
    p.setTargetCoefficients(kStart.as<TypeParam>());
    EXPECT_EQ(p.getRemainingRampSamples(), 100);
}

TYPED_TEST(DF1ProcessorTyped, ResetTakesTheTargetAndClearsTheHistory)
{
    auto p = settledOn<TypeParam>(kStart);
    auto noise = randomSignal(50, 7);
    float* ch[2] = { noise.data(), noise.data() };
    p.process(ch, 2, 50);
    p.setTargetCoefficients(kTarget.as<TypeParam>());
    // A reset right after a new target jumps straight to it and clears both channels' histories.
    p.reset();

    EXPECT_EQ(p.getRemainingRampSamples(), 0);
    EXPECT_EQ(p.getCurrentCoefficients().b0, p.getTargetCoefficients().b0);
    for (int channel : { 0, 1 })
    {
        const auto& s = p.getState(channel);
        EXPECT_EQ(s.x1, 0);
        EXPECT_EQ(s.x2, 0);
        EXPECT_EQ(s.y1, 0);
        EXPECT_EQ(s.y2, 0);
    }

    // An impulse now gives the target's own impulse response.
    std::vector<float> impulse(20, 0.0f);
    impulse[0] = 1.0f;
    float* chi[2] = { impulse.data(), nullptr };
    p.process(chi, 1, 20);
    ReferenceSection ref;
    for (size_t k = 0; k < 20; ++k)
        EXPECT_NEAR(impulse[k], ref.step(kTarget, k == 0 ? 1.0 : 0.0), tolerance<TypeParam>()) << k;
}

TYPED_TEST(DF1ProcessorTyped, ChannelsKeepTheirOwnHistory)
{
    const auto left = randomSignal(300, 8);
    const auto right = randomSignal(300, 9);
    auto stereo = settledOn<TypeParam>(kStart);
    stereo.setTargetCoefficients(kTarget.as<TypeParam>());
    auto l = left, r = right;
    float* ch[2] = { l.data(), r.data() };
    stereo.process(ch, 2, 300);

    for (const auto* pair : { &left, &right })
    {
        auto mono = settledOn<TypeParam>(kStart);
        mono.setTargetCoefficients(kTarget.as<TypeParam>());
        auto m = *pair;
        float* chm[2] = { m.data(), nullptr };
        mono.process(chm, 1, 300);
        // Exact equality: the stereo section's channels share the coefficients but never each
        // other's history.
        EXPECT_EQ(m, pair == &left ? l : r);
    }
}

TYPED_TEST(DF1ProcessorTyped, TwoChannelsOnOneBufferFilterItTwice)
{
    // The channels run one after the other in effect, so a shared buffer passes channel 0 and then channel 1.
    const auto input = randomSignal(300, 41);
    auto shared = input;
    auto p = settledOn<TypeParam>(kStart);
    p.setTargetCoefficients(kTarget.as<TypeParam>());
    float* ch[2] = { shared.data(), shared.data() };
    p.process(ch, 2, 300);

    auto twice = input;
    auto first = settledOn<TypeParam>(kStart), second = settledOn<TypeParam>(kStart);
    first.setTargetCoefficients(kTarget.as<TypeParam>());
    second.setTargetCoefficients(kTarget.as<TypeParam>());
    float* mono[2] = { twice.data(), nullptr };
    first.process(mono, 1, 300);
    second.process(mono, 1, 300);
    // Bitwise equal to two sections run one after the other on the same buffer.
    EXPECT_EQ(shared, twice);
}

TYPED_TEST(DF1ProcessorTyped, OutOfPlaceLeavesTheInputAndMatchesInPlace)
{
    const auto input = randomSignal(128, 10);
    auto inPlace = input;
    auto a = settledOn<TypeParam>(kTarget);
    float* ch[2] = { inPlace.data(), nullptr };
    a.process(ch, 1, 128);

    auto source = input;
    std::vector<float> destination(128, 0.0f);
    auto b = settledOn<TypeParam>(kTarget);
    const float* in[2] = { source.data(), nullptr };
    float* out[2] = { destination.data(), nullptr };
    // This overload reads from const input arrays and writes to separate output arrays.
    b.process(in, out, 1, 128);

    EXPECT_EQ(source, input);
    EXPECT_EQ(destination, inPlace);
}

TYPED_TEST(DF1ProcessorTyped, MoreThanTwoChannelsIsReportedAndOnlyTwoAreTouched)
{
    auto p = settledOn<TypeParam>(kTarget);
    std::vector<float> c0(16, 1.0f), c1(16, 1.0f), c2(16, 1.0f);
    float* ch[3] = { c0.data(), c1.data(), c2.data() };
    CaptureStderr();
    p.process(ch, 3, 16);
    const std::string report = GetCapturedStderr();
    // In this build the failed check is reported on stderr, and processing goes on.
    EXPECT_NE(report.find("Assertion 'numChannels <= 2' failed (DEBUG)"), std::string::npos) << report;
    // The third channel is left untouched, while the first two are filtered identically.
    EXPECT_EQ(c2, std::vector<float>(16, 1.0f));
    EXPECT_NE(c0, std::vector<float>(16, 1.0f));
    EXPECT_EQ(c0, c1);
}

TYPED_TEST(DF1ProcessorTyped, NullArraysAreReportedAndNotUsed)
{
    auto p = settledOn<TypeParam>(kTarget);
    std::vector<float> buffer(8, 1.0f);
    const float* in[2] = { buffer.data(), nullptr };
    float* out[2] = { buffer.data(), nullptr };

    CaptureStderr();
    p.process(nullptr, out, 1, 8);
    std::string report = GetCapturedStderr();
    EXPECT_NE(report.find("Assertion 'in' failed (DEBUG)"), std::string::npos) << report;

    CaptureStderr();
    p.process(in, nullptr, 1, 8);
    report = GetCapturedStderr();
    EXPECT_NE(report.find("Assertion 'out' failed (DEBUG)"), std::string::npos) << report;

    // Neither call touched the buffer or the history, so both returned before processing.
    EXPECT_EQ(buffer, std::vector<float>(8, 1.0f));
    EXPECT_EQ(p.getState(0).x1, 0);
}

TYPED_TEST(DF1ProcessorTyped, ZeroRampLengthTakesNewTargetsAtOnce)
{
    auto p = settledOn<TypeParam>(kStart);
    p.setRampLength(0);
    p.setTargetCoefficients(kTarget.as<TypeParam>());
    EXPECT_EQ(p.getRemainingRampSamples(), 0);
    EXPECT_EQ(p.getCurrentCoefficients().b0, p.getTargetCoefficients().b0);
    // Even with a ramp length of zero, the stored step stays finite.
    EXPECT_TRUE(std::isfinite(p.getStep().b0));
}

// An owner's loop through forEachSample, running the recursion itself on the writable history, gives the samples
// that processSample gives, through a ramp and past its end, and leaves the ramp where processSample leaves it.
TEST(DF1Processor, ForEachSampleHandsOutTheCoefficientsProcessSampleUses)
{
    auto owner = settledOn<double>(kStart);
    auto reference = settledOn<double>(kStart);
    // Both sections use the same 32-sample ramp toward the same target.
    for (auto* p : { &owner, &reference })
    {
        p->setRampLength(32);
        p->setTargetCoefficients(kTarget);
    }
    const auto input = randomSignal(60, 12);
    std::vector<double> expected, actual;
    for (float x : input)
        expected.push_back(reference.processSample(x));
    // Split at 10 and 40: inside the ramp, then across its end.
    for (const auto& [begin, end] : { std::pair { 0, 10 }, std::pair { 10, 40 }, std::pair { 40, 60 } })
    {
        // The lambda runs the recursion itself on channel 0's writable history. forEachSample
        // supplies only the index within the call and the coefficients for that sample.
        auto& s = owner.getState(0);
        owner.forEachSample(end - begin,
                            [&](int k, const Coeffs<double>& c)
                            {
                                const double x = input[static_cast<size_t>(begin + k)];
                                const double y = c.b0 * x + c.b1 * s.x1 + c.b2 * s.x2 - c.a1 * s.y1 - c.a2 * s.y2;
                                s.x2 = s.x1;
                                s.x1 = x;
                                s.y2 = s.y1;
                                s.y1 = y;
                                actual.push_back(y);
                            });
        if (end == 10)
        {
            // After the first call, 22 of the 32 ramp samples remain, just as processSample would
            // leave them.
            EXPECT_EQ(owner.getRemainingRampSamples(), 22);
        }
    }
    // Exact equality over all 60 samples, through the ramp and past it.
    EXPECT_EQ(actual, expected);
    EXPECT_FALSE(owner.isRamping());
    // A new target glides from the same coefficients in both.
    owner.setTargetCoefficients(kStart);
    reference.setTargetCoefficients(kStart);
    // Equal steps toward the same new target show that both sections ended on the same current
    // coefficients.
    EXPECT_EQ(owner.getStep().a1, reference.getStep().a1);
    EXPECT_EQ(owner.getStep().b0, reference.getStep().b0);
}

TEST(DF1Processor, DoublePrecisionKeepsTheDcGainOfALowCorner)
{
    // 100 Hz at 192 kHz: the poles sit within 0.005 of z = 1. Float arithmetic misses the DC gain by about
    // 0.1 dB here; the double section holds it within 0.0001 dB while reading and writing float samples.
    const Coeffs<double> c = makeLowpass(100.0, kButterworthQ, 192000.0);
    auto p = settledOn<double>(c);
    MeasureSettings settings;
    settings.settleSamples = settlingSamples(c);
    // At DC the double section measures 0 dB within 1e-4 dB.
    EXPECT_NEAR(measureGainDb([&](float* const* ch, int n) { p.process(ch, 1, n); }, 0.0, 192000.0, settings), 0.0,
                1e-4);
}

TEST(DF1Processor, FloatAndDoubleFormsAgreeOnAWellConditionedFilter)
{
    const Coeffs<double> c = makePeak(3000.0, 1.0, 2.0, 48000.0);
    auto f = settledOn<float>(c);
    auto d = settledOn<double>(c);
    const auto input = randomSignal(4096, 11);
    auto a = input, b = input;
    float* cha[2] = { a.data(), nullptr };
    float* chb[2] = { b.data(), nullptr };
    f.process(cha, 1, 4096);
    d.process(chb, 1, 4096);
    // For this bell at 3 kHz, the float and double sections stay within 1e-5 of each other over
    // 4096 samples.
    for (size_t k = 0; k < a.size(); ++k)
        ASSERT_NEAR(a[k], b[k], 1e-5) << k;
}

//==============================================================================
// Cascades.

TEST(BiquadCascade, TwoButterworthSectionsCrossAtMinusSixDb)
{
    // A Linkwitz-Riley low-pass: two identical Butterworth sections, -6.02 dB at the corner (twice the
    // single section's -3.01 dB; the matched section itself measures -3.0135 dB at 1 kHz / 48 kHz).
    const Coeffs<float> c = makeLowpass(1000.0, kButterworthQ, 48000.0).as<float>();
    BiquadCascade<float> cascade;
    // Two identical sections in series double the single section's loss in dB.
    cascade.setTargetCoefficients({ c, c });
    cascade.reset();
    ASSERT_EQ(cascade.getNumSections(), 2);

    MeasureSettings settings;
    settings.numChannels = 2;
    const auto gains =
        measureGains([&](float* const* ch, int n) { cascade.process(ch, n); }, 1000.0, 48000.0, settings);
    EXPECT_NEAR(toDb(gains[0]), 2.0 * analogLowpass2Db(1.0, kButterworthQ), 0.01);
    // Both channels get the same input through the same sections, so they measure within 1e-6 dB
    // of each other.
    EXPECT_NEAR(toDb(gains[1]), toDb(gains[0]), 1e-6);
}

TEST(BiquadCascade, OutOfPlaceReadsTheInputOnceAndMatchesInPlace)
{
    const Coeffs<float> lp = makeLowpass(2000.0, kButterworthQ, 48000.0).as<float>();
    const Coeffs<float> hp = makeHighpass(200.0, kButterworthQ, 48000.0).as<float>();
    const auto left = randomSignal(256, 12), right = randomSignal(256, 13);

    BiquadCascade<float> a, b;
    for (auto* cascade : { &a, &b })
    {
        cascade->setTargetCoefficients({ lp, hp, lp });
        cascade->reset();
    }
    auto l = left, r = right;
    float* inPlace[2] = { l.data(), r.data() };
    // Passing the same arrays as input and output gives in-place processing through the two-array
    // overload.
    a.process(inPlace, inPlace, 256);

    auto sl = left, sr = right;
    std::vector<float> ol(256), orr(256);
    const float* in[2] = { sl.data(), sr.data() };
    float* out[2] = { ol.data(), orr.data() };
    b.process(in, out, 256);

    // The input arrays are unchanged, and the outputs are bitwise equal to the in-place result.
    EXPECT_EQ(sl, left);
    EXPECT_EQ(sr, right);
    EXPECT_EQ(ol, l);
    EXPECT_EQ(orr, r);
}

TEST(BiquadCascade, EmptyCascadeCopiesInputToOutput)
{
    BiquadCascade<float> cascade;
    cascade.setTargetCoefficients({});
    const auto left = randomSignal(64, 14), right = randomSignal(64, 15);
    // The outputs are pre-filled with 9, so only a real copy can make them equal to the inputs.
    std::vector<float> ol(64, 9.0f), orr(64, 9.0f);
    const float* in[2] = { left.data(), right.data() };
    float* out[2] = { ol.data(), orr.data() };
    cascade.process(in, out, 64);
    EXPECT_EQ(ol, left);
    EXPECT_EQ(orr, right);
}

TEST(BiquadCascade, FewerRecordsDropSectionsFromTheEnd)
{
    const Coeffs<float> c0 = makeLowpass(1000.0, kButterworthQ, 48000.0).as<float>();
    const Coeffs<float> c1 = makeHighpass(100.0, kButterworthQ, 48000.0).as<float>();
    const Coeffs<float> c2 = makePeak(500.0, 1.0, 2.0, 48000.0).as<float>();
    const Coeffs<float> c3 = makePeak(5000.0, 1.0, 0.5, 48000.0).as<float>();
    BiquadCascade<float> cascade;
    cascade.setTargetCoefficients({ c0, c1, c2, c3 });
    cascade.reset();
    // Three records after four: the section count and the stored records drop to 3, the dropped
    // section is the last one, and the three left start no ramp because their targets did not
    // change.
    cascade.setTargetCoefficients({ c0, c1, c2 });
    ASSERT_EQ(cascade.getNumSections(), 3);
    EXPECT_EQ(cascade._cf.size(), 3u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(cascade.getSection(i).getRemainingRampSamples(), 0) << i;
    EXPECT_EQ(cascade.getSection(2).getTargetCoefficients().b0, c2.b0);
}

TEST(BiquadCascade, MoreRecordsThanReservedAreReportedAndTakenWithANewGlidingSection)
{
    const Coeffs<float> c = makeLowpass(1000.0, kButterworthQ, 48000.0).as<float>();
    const Coeffs<float> fifth = makeHighpass(300.0, kButterworthQ, 48000.0).as<float>();
    BiquadCascade<float> cascade;
    cascade.setTargetCoefficients({ c, c, c, c });
    cascade.reset();

    CaptureStderr();
    // A fifth record exceeds the reserved record capacity of four; this is reported, but the
    // record is still taken.
    cascade.setTargetCoefficients({ c, c, c, c, fifth });
    const std::string report = GetCapturedStderr();
    EXPECT_NE(report.find("Assertion 'coeffs.size() <= _cf.capacity()' failed (DEBUG)"), std::string::npos) << report;

    ASSERT_EQ(cascade.getNumSections(), 5);
    EXPECT_EQ(cascade._cf.size(), 5u);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(cascade.getSection(i).getRemainingRampSamples(), 0) << i;
    const auto& added = cascade.getSection(4);
    EXPECT_EQ(added.getRemainingRampSamples(), 32);
    // The added section starts from pass-through coefficients (b0 = 1, a1 = 0) and glides over 32
    // samples toward the fifth record.
    EXPECT_EQ(added.getCurrentCoefficients().b0, 1.0f);
    EXPECT_EQ(added.getCurrentCoefficients().a1, 0.0f);
    EXPECT_EQ(added.getTargetCoefficients().b0, fifth.b0);
}

TEST(BiquadCascade, OnlyChangedSectionsStartARamp)
{
    const Coeffs<double> a = makeHighpass(1000.0, 0.51, 48000.0);
    const Coeffs<double> b = makeHighpass(1000.0, 0.60, 48000.0);
    const Coeffs<double> changed = makeHighpass(1200.0, 0.60, 48000.0);
    BiquadCascade<double> cascade;
    // The records are written directly and take effect only through updateSections.
    cascade._cf = { a, b, a };
    cascade.updateSections();
    cascade.reset();

    // Only the middle record changes, so only the middle section ramps.
    cascade._cf[1] = changed;
    cascade.updateSections();
    EXPECT_EQ(cascade.getSection(0).getRemainingRampSamples(), 0);
    EXPECT_EQ(cascade.getSection(1).getRemainingRampSamples(), 32);
    EXPECT_EQ(cascade.getSection(2).getRemainingRampSamples(), 0);
}

TEST(BiquadCascade, RampLengthReachesEverySectionNowAndLater)
{
    const Coeffs<double> a = makeLowpass(1000.0, kButterworthQ, 48000.0);
    const Coeffs<double> b = makeLowpass(2000.0, kButterworthQ, 48000.0);
    BiquadCascade<double> cascade;
    cascade._cf = { a, a };
    cascade.updateSections();
    // The ramp length reaches the existing sections right away.
    cascade.setRampLength(2400);
    EXPECT_EQ(cascade.getRampLength(), 2400);
    EXPECT_EQ(cascade.getSection(0).getRampLength(), 2400);
    EXPECT_EQ(cascade.getSection(1).getRampLength(), 2400);

    cascade._cf = { b, b, b };
    // The third section, created by this update, also gets 2400, and all three ramp over 2400
    // samples toward the new records.
    cascade.updateSections();
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ(cascade.getSection(i).getRampLength(), 2400) << i;
        EXPECT_EQ(cascade.getSection(i).getRemainingRampSamples(), 2400) << i;
    }
}

TEST(BiquadCascade, SetFlatGlidesToPassThroughAndKeepsTheRequestedCoefficients)
{
    const Coeffs<double> hp = makeHighpass(3000.0, 0.9, 48000.0);
    BiquadCascade<double> cascade;
    cascade._cf = { hp, hp };
    cascade.updateSections();
    cascade.reset();

    cascade.setFlat();
    // After setFlat there are four sections while the requested records stay at two. The two
    // sections that held the high-pass ramp over 32 samples, and the other two show no ramp.
    ASSERT_EQ(cascade.getNumSections(), 4);
    EXPECT_EQ(cascade._cf.size(), 2u);
    EXPECT_EQ(cascade.getSection(0).getRemainingRampSamples(), 32);
    EXPECT_EQ(cascade.getSection(1).getRemainingRampSamples(), 32);
    EXPECT_EQ(cascade.getSection(2).getRemainingRampSamples(), 0);
    EXPECT_EQ(cascade.getSection(3).getRemainingRampSamples(), 0);

    // Past the ramp and the sections' memory, the signal passes exactly.
    std::vector<float> settle(64, 0.0f);
    // The 64 zero samples outlast the 32-sample ramp and the two samples of history each section
    // keeps; this overload takes a single channel pointer.
    cascade.process(settle.data(), 64);
    const auto input = randomSignal(256, 16);
    auto output = input;
    cascade.process(output.data(), 256);
    EXPECT_EQ(output, input);

    // Flat again: nothing is left to change.
    cascade.setFlat();
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(cascade.getSection(i).getRemainingRampSamples(), 0) << i;
}

TEST(BiquadCascade, EighthOrderButterworthHighpassOnOneChannel)
{
    // Four sections with the Butterworth pole qualities 0.5 / cos(kπ/8 + π/16): -3.01 dB at the corner and
    // -48.16 dB an octave below it (10·log10(1 + 2^16)).
    BiquadCascade<double> cascade;
    // Cleared so that only the four pushed records remain.
    cascade._cf.clear();
    for (int k = 0; k < 4; ++k)
        cascade._cf.push_back(makeHighpass(2000.0, 0.5 / std::cos(k * kPi / 8.0 + kPi / 16.0), 48000.0));
    cascade.updateSections();
    cascade.reset();

    // The single-pointer overload processes one channel only, which the measurement reads as
    // channel 0.
    const auto run = [&](float* const* ch, int n) { cascade.process(ch[0], n); };
    EXPECT_NEAR(measureGainDb(run, 2000.0, 48000.0), -3.0103, 0.01);
    // An octave below the corner, w = 0.5. An eighth-order Butterworth gives -10·log10(1 +
    // (1/w)^16) = -10·log10(1 + 65536) ≈ -48.16 dB.
    EXPECT_NEAR(measureGainDb(run, 1000.0, 48000.0), -10.0 * std::log10(1.0 + 65536.0), 0.01);
}

TEST(BiquadCascade, ResetTakesEveryTargetAndClearsHistory)
{
    const Coeffs<float> c = makeLowpass(800.0, kButterworthQ, 48000.0).as<float>();
    BiquadCascade<float> cascade;
    cascade.setTargetCoefficients({ c, c });
    auto noise = randomSignal(64, 17);
    float* ch[2] = { noise.data(), noise.data() };
    // 32 samples of noise are processed without a reset first, so the reset below has both history
    // and a pending ramp to clear.
    cascade.process(ch, 32);
    cascade.reset();
    for (int i = 0; i < 2; ++i)
    {
        EXPECT_EQ(cascade.getSection(i).getRemainingRampSamples(), 0);
        EXPECT_EQ(cascade.getSection(i).getCurrentCoefficients().b0, c.b0);
        EXPECT_EQ(cascade.getSection(i).getState(0).y1, 0.0f);
        EXPECT_EQ(cascade.getSection(i).getState(1).y1, 0.0f);
    }
}

//==============================================================================
TEST(BiquadPair, RunsTheTwoSectionsInSeriesOnBothChannels)
{
    const Coeffs<double> first = makeHighpass(100.0, kButterworthQ, 48000.0);
    const Coeffs<double> second = makePeak(1000.0, 2.0, 3.0, 48000.0);
    BiquadPair pair;
    pair[0].setTargetCoefficients(first);
    pair[1].setTargetCoefficients(second);
    // resetBiquadPair resets both sections, so each one starts on its target with zero history.
    resetBiquadPair(pair);

    const auto left = randomSignal(200, 18), right = randomSignal(200, 19);
    auto l = left, r = right;
    float* ch[2] = { l.data(), r.data() };
    processBiquadPair(pair, ch, 200);

    ReferenceSection refL1, refL2, refR1, refR2;
    for (size_t k = 0; k < 200; ++k)
    {
        // Each channel passes through the first section and then the second, and each channel has
        // its own reference state in each stage.
        EXPECT_NEAR(l[k], refL2.step(second, refL1.step(first, left[k])), 1e-6) << k;
        EXPECT_NEAR(r[k], refR2.step(second, refR1.step(first, right[k])), 1e-6) << k;
    }

    resetBiquadPair(pair);
    // A second reset clears the history that processing left in both sections.
    EXPECT_EQ(pair[0].getState(0).y1, 0.0);
    EXPECT_EQ(pair[1].getState(1).y1, 0.0);
}
