// The five-band crossover splitter measured as a filter bank: each band's response against the Linkwitz-Riley
// prototype, the sum of the bands against the all-pass it must equal, stability of every design, gliding
// crossover changes, and the reports for bad indices, crossovers out of order and aliased buffers.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <limits>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "AllocationCounter.h"
#include "HeapCallCounter.h"
#include "Source/Utils/DSP/MultiBandSplitters.h"

using orvane::audio::MultiBandSplitter5;
using orvane::audio::IirBiquadFilter::Coeffs;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace
{

constexpr double kPi = 3.14159265358979323846;
using Crossovers = std::array<float, 4>;

/** Runs a stereo input through a splitter in blocks and keeps the ten band outputs. */
struct Bands
{
    std::vector<float> channel[10];
};

Bands split(MultiBandSplitter5& splitter, const std::vector<float>& left, const std::vector<float>& right,
            int blockSize)
{
    Bands bands;
    for (auto& c : bands.channel)
        c.assign(left.size(), 0.0f);
    for (size_t start = 0; start < left.size(); start += static_cast<size_t>(blockSize))
    {
        const auto n = static_cast<unsigned>(std::min(left.size() - start, static_cast<size_t>(blockSize)));
        const float* in[2] = { left.data() + start, right.data() + start };
        float* out[10];
        for (int j = 0; j < 10; ++j)
            out[j] = bands.channel[j].data() + start;
        splitter.processBlockStereo(in, out, n);
    }
    return bands;
}

/** The response of a recorded impulse response at freqHz (a direct DFT sum in double). */
std::complex<double> responseAt(const std::vector<float>& h, double freqHz, double rate)
{
    const std::complex<double> rotation = std::polar(1.0, -2.0 * kPi * freqHz / rate);
    std::complex<double> phasor = 1.0, sum = 0.0;
    for (float x : h)
    {
        sum += static_cast<double>(x) * phasor;
        phasor *= rotation;
    }
    return sum;
}

/** The response of one float section, from its transfer function. */
std::complex<double> sectionResponse(const Coeffs<float>& c, double freqHz, double rate)
{
    const std::complex<double> z1 = std::polar(1.0, -2.0 * kPi * freqHz / rate);
    return (static_cast<double>(c.b0) + static_cast<double>(c.b1) * z1 + static_cast<double>(c.b2) * z1 * z1) /
           (1.0 + static_cast<double>(c.a1) * z1 + static_cast<double>(c.a2) * z1 * z1);
}

/** The bilinear Linkwitz-Riley low-pass magnitude at f for a crossover at fc: 1 / (1 + W^4), W the warped ratio. */
double lr4Lowpass(double f, double fc, double rate)
{
    const double w = std::tan(kPi * f / rate) / std::tan(kPi * fc / rate);
    return 1.0 / (1.0 + std::pow(w, 4.0));
}

double lr4Highpass(double f, double fc, double rate)
{
    const double w = std::tan(kPi * f / rate) / std::tan(kPi * fc / rate);
    const double w4 = std::pow(w, 4.0);
    return w4 / (1.0 + w4);
}

/** What the tree gives each band in magnitude, from the prototypes at the frequencies actually designed. */
std::array<double, 5> expectedBandGains(double f, const Crossovers& xo, double rate)
{
    std::array<double, 4> fc;
    for (size_t k = 0; k < 4; ++k)
        fc[k] = MultiBandSplitter5::designFrequencyHz(xo[k], static_cast<float>(rate));
    const double low1 = lr4Lowpass(f, fc[1], rate), high1 = lr4Highpass(f, fc[1], rate);
    return { low1 * lr4Lowpass(f, fc[0], rate), low1 * lr4Highpass(f, fc[0], rate), high1 * lr4Lowpass(f, fc[2], rate),
             high1 * lr4Highpass(f, fc[2], rate) * lr4Lowpass(f, fc[3], rate),
             high1 * lr4Highpass(f, fc[2], rate) * lr4Highpass(f, fc[3], rate) };
}

MultiBandSplitter5 configured(double rate, const Crossovers& xo)
{
    MultiBandSplitter5 splitter;
    // Set before configure, in an order that keeps them sorted at every step.
    for (int k = 3; k >= 0; --k)
        if (xo[static_cast<size_t>(k)] > splitter.getCrossoverFreq(static_cast<unsigned>(k)))
            splitter.setCrossoverFreq(static_cast<unsigned>(k), xo[static_cast<size_t>(k)]);
    for (unsigned k = 0; k < 4; ++k)
        if (xo[k] < splitter.getCrossoverFreq(k))
            splitter.setCrossoverFreq(k, xo[k]);
    splitter.configure(static_cast<float>(rate));
    return splitter;
}

/** Every band's impulse response (left channel), half a second long; the input is a unit impulse on both sides.
    A short silence goes first, so that a crossover change made just before has finished its glide. */
Bands impulseResponses(MultiBandSplitter5& splitter, double rate, int blockSize = 333)
{
    std::vector<float> silence(64, 0.0f);
    split(splitter, silence, silence, 64);
    const auto n = static_cast<size_t>(rate * 0.5);
    std::vector<float> impulse(n, 0.0f);
    impulse[0] = 1.0f;
    return split(splitter, impulse, impulse, blockSize);
}

std::vector<double> testFrequencies(double rate, const Crossovers& xo)
{
    std::vector<double> f;
    for (double x = 10.0; x < 0.48 * rate; x *= 1.15)
        f.push_back(x);
    for (float c : xo)
        if (c < 0.48 * rate)
            f.push_back(c);
    return f;
}

// The tolerances are measured, with about 1.5 times the largest error seen, and come from single precision.
// The sections are float (coefficients, state and arithmetic), and a section whose poles lie near z = 1 (a low
// crossover at a high rate) amplifies its rounding at low frequencies by 1 / (1 + a1 + a2): about 4000 for the
// 120 Hz all-pass at 48 kHz, 1 / w^2 in general. Measured at 48 kHz with the defaults: band errors up to 5.7e-4
// (-65 dB, near DC in band 2), the sum within 0.0019 dB; 44.1 kHz, 90 Hz: 7.4e-4 and 0.0052 dB; 96 kHz, 120 Hz:
// 3.1e-3 and 0.024 dB; 192 kHz, 140 Hz: 7.3e-3 and 0.086 dB.
struct BankCase
{
    const char* name;
    double rate;
    Crossovers crossovers;
    double bandTolerance;    ///< linear amplitude, against the Linkwitz-Riley prototypes
    double sumToleranceDb;   ///< the sum's magnitude, against 0 dB
    double allpassTolerance; ///< the sum's complex response, against the all-pass chain's
};

void PrintTo(const BankCase& c, std::ostream* os)
{
    *os << c.name;
}

std::string bankCaseName(const testing::TestParamInfo<BankCase>& info)
{
    return info.param.name;
}

class SplitterBank : public testing::TestWithParam<BankCase>
{
};

} // namespace

//==============================================================================
// Each band has the magnitude of its path through the tree: the product of the Linkwitz-Riley halves on it (the
// all-passes add no magnitude). Compared in linear amplitude, so the stop bands count by their absolute error.
TEST_P(SplitterBank, EachBandFollowsItsLinkwitzRileyPath)
{
    const auto& c = GetParam();
    MultiBandSplitter5 splitter = configured(c.rate, c.crossovers);
    const Bands ir = impulseResponses(splitter, c.rate);
    for (double f : testFrequencies(c.rate, c.crossovers))
    {
        const auto expected = expectedBandGains(f, c.crossovers, c.rate);
        for (int b = 0; b < 5; ++b)
        {
            const double measured = std::abs(responseAt(ir.channel[2 * b], f, c.rate));
            const double right = std::abs(responseAt(ir.channel[2 * b + 1], f, c.rate));
            EXPECT_NEAR(measured, expected[static_cast<size_t>(b)], c.bandTolerance)
                << "band " << b << " at " << f << " Hz";
            EXPECT_EQ(measured, right) << "both channels alike";
        }
    }
}

// The tree itself: each band is the product of the sections on its path, evaluated (complex, in double) from the
// float coefficients the sections hold. What remains is the single-precision arithmetic of the recursions.
TEST_P(SplitterBank, EachBandIsTheProductOfTheSectionsOnItsPath)
{
    const auto& c = GetParam();
    MultiBandSplitter5 splitter = configured(c.rate, c.crossovers);
    const Bands ir = impulseResponses(splitter, c.rate);
    MultiBandSplitter5::CrossoverDesign d[4];
    for (size_t k = 0; k < 4; ++k)
        d[k] = MultiBandSplitter5::designCrossover(c.crossovers[k], static_cast<float>(c.rate));
    double worst = 0.0;
    for (double f : testFrequencies(c.rate, c.crossovers))
    {
        const auto h = [&](const Coeffs<float>& section) { return sectionResponse(section, f, c.rate); };
        const auto twice = [&](const Coeffs<float>& section) { return h(section) * h(section); };
        const std::complex<double> expected[5] = {
            twice(d[1].lowpass) * h(d[2].allpass) * h(d[3].allpass) * twice(d[0].lowpass),
            twice(d[1].lowpass) * h(d[2].allpass) * h(d[3].allpass) * twice(d[0].highpass),
            twice(d[1].highpass) * h(d[0].allpass) * twice(d[2].lowpass) * h(d[3].allpass),
            twice(d[1].highpass) * h(d[0].allpass) * twice(d[2].highpass) * twice(d[3].lowpass),
            twice(d[1].highpass) * h(d[0].allpass) * twice(d[2].highpass) * twice(d[3].highpass),
        };
        for (int b = 0; b < 5; ++b)
            worst = std::max(worst, std::abs(responseAt(ir.channel[2 * b], f, c.rate) - expected[b]));
    }
    EXPECT_LT(worst, c.bandTolerance);
}

// The five bands add up to the four crossovers' all-passes in series: flat in magnitude (within the case's
// tolerance in dB), the all-passes' complex response, and so their group delay.
TEST_P(SplitterBank, SumOfBandsIsTheAllPassOfTheCrossovers)
{
    const auto& c = GetParam();
    MultiBandSplitter5 splitter = configured(c.rate, c.crossovers);
    const Bands ir = impulseResponses(splitter, c.rate);
    std::vector<float> sum(ir.channel[0].size(), 0.0f);
    for (int b = 0; b < 5; ++b)
        for (size_t i = 0; i < sum.size(); ++i)
            sum[i] += ir.channel[2 * b][i];

    Coeffs<float> allpasses[4];
    for (size_t k = 0; k < 4; ++k)
        allpasses[k] = MultiBandSplitter5::designCrossover(c.crossovers[k], static_cast<float>(c.rate)).allpass;
    const auto allpassChain = [&](double f)
    {
        std::complex<double> h = 1.0;
        for (const auto& section : allpasses)
            h *= sectionResponse(section, f, c.rate);
        return h;
    };

    double worstDb = 0.0, worstDifference = 0.0;
    for (double f : testFrequencies(c.rate, c.crossovers))
    {
        const std::complex<double> h = responseAt(sum, f, c.rate);
        worstDb = std::max(worstDb, std::abs(20.0 * std::log10(std::abs(h))));
        worstDifference = std::max(worstDifference, std::abs(h - allpassChain(f)));
    }
    EXPECT_LT(worstDb, c.sumToleranceDb);
    EXPECT_LT(worstDifference, c.allpassTolerance);

    // Group delay, from the phase slope over 1 Hz, at the crossovers and in between: the all-passes' own.
    for (double f : { 30.0, static_cast<double>(c.crossovers[0]), 700.0, static_cast<double>(c.crossovers[2]) })
    {
        const double df = 1.0;
        const double measured =
            -std::arg(responseAt(sum, f + df, c.rate) / responseAt(sum, f, c.rate)) / (2.0 * kPi * df) * c.rate;
        const double expected = -std::arg(allpassChain(f + df) / allpassChain(f)) / (2.0 * kPi * df) * c.rate;
        EXPECT_NEAR(measured, expected, 0.01 * expected + 0.5) << "group delay in samples at " << f << " Hz";
    }
}

// The Part's own cases first (48 kHz, the defaults), then the presets' crossovers at the common rates, and
// crossovers the rate cannot reach (22.05 kHz with 20 kHz: designed just below Nyquist).
INSTANTIATE_TEST_SUITE_P(
    Configurations, SplitterBank,
    testing::Values(BankCase { "Defaults48k", 48000.0, { 120.0f, 1500.0f, 5000.0f, 10000.0f }, 1e-3, 0.005, 1.5e-3 },
                    BankCase { "FirmBass44k", 44100.0, { 90.0f, 250.0f, 4000.0f, 10000.0f }, 1.5e-3, 0.01, 1.5e-3 },
                    BankCase { "ModernHybrid96k", 96000.0, { 120.0f, 300.0f, 1500.0f, 7000.0f }, 5e-3, 0.04, 5e-3 },
                    BankCase { "TameMud192k", 192000.0, { 140.0f, 200.0f, 500.0f, 7000.0f }, 1.2e-2, 0.15, 1.5e-2 },
                    BankCase { "AboveNyquist22k", 22050.0, { 120.0f, 1500.0f, 9000.0f, 20000.0f }, 1e-3, 0.005, 1e-3 },
                    BankCase {
                        "AllAboveNyquist22k", 22050.0, { 12000.0f, 15000.0f, 18000.0f, 20000.0f }, 1e-3, 0.005, 1e-3 }),
    bankCaseName);

TEST(MultiBandSplitter5, SineAt50HzIsInBandZeroAndAt20kHzInBandFour)
{
    MultiBandSplitter5 splitter;
    splitter.configure(48000.0f);
    const Bands ir = impulseResponses(splitter, 48000.0);
    // 50 Hz is 1.3 octaves below the lowest crossover: band 0 passes it at -0.26 dB (1 / (1 + (50/120)^4)), band 1
    // has -29 dB (24 dB per octave from -6 dB). 20 kHz is an octave above the highest, and further once warped:
    // band 4 passes it at -0.02 dB, band 3 has -27 dB.
    for (const auto& [f, band] : { std::pair<double, int> { 50.0, 0 }, { 20000.0, 4 } })
        for (int b = 0; b < 5; ++b)
        {
            const double db = 20.0 * std::log10(std::abs(responseAt(ir.channel[2 * b], f, 48000.0)));
            if (b == band)
                EXPECT_NEAR(db, 0.0, 0.3) << f << " Hz in its own band";
            else
                EXPECT_LT(db, -26.0) << f << " Hz in band " << b;
        }
}

//==============================================================================
// Stability of every design the splitter can make: the poles 1 + a1/z + a2/z^2 inside the unit circle (the
// stability triangle |a2| < 1, |a1| < 1 + a2, in the float values the sections hold). A glide moves the
// coefficients on a straight line between two such designs, and the triangle is convex, so every design along
// the way is stable too.
TEST(MultiBandSplitter5, EveryCrossoverValueIsStableAt22To192kHz)
{
    const auto stable = [](const Coeffs<float>& c)
    {
        const double a1 = c.a1, a2 = c.a2;
        return std::isfinite(a1) && std::isfinite(a2) && std::abs(a2) < 1.0 && std::abs(a1) < 1.0 + a2;
    };
    std::vector<float> values;
    for (int hz = 20; hz <= 20000; ++hz)
        values.push_back(static_cast<float>(hz));
    for (float hz : { 20.0001f, 19999.999f, 0.0f, -100.0f, 1.0f, 1e6f, std::numeric_limits<float>::infinity(),
                      std::numeric_limits<float>::quiet_NaN() })
        values.push_back(hz);

    for (double rate : { 22050.0, 32000.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0 })
    {
        int unstable = 0;
        for (float hz : values)
        {
            const auto design = MultiBandSplitter5::designCrossover(hz, static_cast<float>(rate));
            if (!stable(design.lowpass) || !stable(design.highpass) || !stable(design.allpass))
                ++unstable;
            const float used = MultiBandSplitter5::designFrequencyHz(hz, static_cast<float>(rate));
            EXPECT_LT(used, rate / 2.0);
            EXPECT_GT(used, 0.0f);
        }
        EXPECT_EQ(unstable, 0) << "at " << rate << " Hz";
    }
}

// Without the limit, 20 kHz at 22.05 kHz puts w above pi: the sine turns negative and the poles leave the unit
// circle. With it, a splitter asked for that crossover stays bounded on a second of full-scale noise, and its
// bands still add up to the input's level.
TEST(MultiBandSplitter5, CrossoverAboveNyquistStaysBounded)
{
    MultiBandSplitter5 splitter;
    splitter.setCrossoverFreq(3, 20000.0f);
    splitter.configure(22050.0f);
    EXPECT_EQ(splitter.getCrossoverFreq(3), 20000.0f) << "the setting is kept as given";

    std::vector<float> left(22050), right(22050);
    unsigned state = 1u;
    for (size_t i = 0; i < left.size(); ++i)
    {
        state = state * 1664525u + 1013904223u;
        left[i] = static_cast<float>(state >> 8) / 8388608.0f - 1.0f;
        right[i] = -left[i];
    }
    const Bands bands = split(splitter, left, right, 512);
    float peak = 0.0f;
    for (const auto& c : bands.channel)
        for (float x : c)
            peak = std::max(peak, std::fabs(x));
    EXPECT_TRUE(std::isfinite(peak));
    EXPECT_LT(peak, 4.0f);
}

//==============================================================================
// A crossover change glides: the coefficients ramp over 32 samples, so a steady sine's bands bend smoothly onto
// their new levels. The second difference of a sine of amplitude A is at most A (2 pi f / fs)^2; a jump in the
// output would show as a spike far above that.
TEST(MultiBandSplitter5, CrossoverChangeGlidesWithoutAStep)
{
    const double rate = 48000.0, f = 1000.0;
    MultiBandSplitter5 splitter;
    splitter.configure(static_cast<float>(rate));
    const int total = 48000, change = 24000;
    std::vector<float> x(total);
    for (int i = 0; i < total; ++i)
        x[static_cast<size_t>(i)] = static_cast<float>(0.5 * std::sin(2.0 * kPi * f * i / rate));

    // Crossover B from 1500 Hz to 800 Hz: the sine moves from band 1 into band 2.
    std::vector<float> before(x.begin(), x.begin() + change), after(x.begin() + change, x.end());
    Bands first = split(splitter, before, before, 256);
    splitter.setCrossoverFreq(1, 800.0f);
    Bands second = split(splitter, after, after, 256);

    const double bound = 0.5 * std::pow(2.0 * kPi * f / rate, 2.0);
    for (int b = 0; b < 5; ++b)
    {
        std::vector<float> y = first.channel[2 * b];
        y.insert(y.end(), second.channel[2 * b].begin(), second.channel[2 * b].end());
        double worst = 0.0;
        for (int i = change - 200; i < change + 2000; ++i)
            worst = std::max(worst, std::abs(static_cast<double>(y[static_cast<size_t>(i)]) -
                                             2.0 * y[static_cast<size_t>(i - 1)] + y[static_cast<size_t>(i - 2)]));
        EXPECT_LT(worst, 1.2 * bound) << "band " << b;
    }

    // And it arrives: a second later the bands are those of a splitter made with the new crossover.
    MultiBandSplitter5 reference;
    reference.setCrossoverFreq(1, 800.0f);
    reference.configure(static_cast<float>(rate));
    Bands settled = split(reference, x, x, 256);
    for (int b = 0; b < 5; ++b)
    {
        double difference = 0.0;
        for (int i = total - 4000; i < total; ++i)
            difference = std::max(difference,
                                  std::abs(static_cast<double>(second.channel[2 * b][static_cast<size_t>(i - change)]) -
                                           settled.channel[2 * b][static_cast<size_t>(i)]));
        EXPECT_LT(difference, 1e-4) << "band " << b;
    }
}

TEST(MultiBandSplitter5, ProcessingAndCrossoverChangesAllocateNothing)
{
    MultiBandSplitter5 splitter;
    splitter.configure(48000.0f);
    std::vector<float> left(512, 0.25f), right(512, -0.25f);
    std::vector<float> outputs[10];
    for (auto& o : outputs)
        o.assign(512, 0.0f);
    const float* in[2] = { left.data(), right.data() };
    float* out[10];
    for (int j = 0; j < 10; ++j)
        out[j] = outputs[j].data();

    velmora_test::ScopedAllocationCounter allocations;
    velmora_test::ScopedHeapCallCounter heapCalls;
    for (int block = 0; block < 8; ++block)
    {
        splitter.setCrossoverFreq(static_cast<unsigned>(block % 4), splitter.getCrossoverFreq(block % 4) * 1.01f);
        splitter.processBlockStereo(in, out, 512);
    }
    splitter.reset();
    EXPECT_EQ(allocations.count(), 0u);
    EXPECT_EQ(heapCalls.count(), 0u);
}

//==============================================================================
TEST(MultiBandSplitter5, CrossoverOutOfOrderIsReportedAndStillApplied)
{
    MultiBandSplitter5 splitter;
    splitter.configure(48000.0f);

    CaptureStderr();
    splitter.setCrossoverFreq(1, 3000.0f);
    EXPECT_EQ(GetCapturedStderr(), "") << "between 120 and 5000 Hz";
    EXPECT_EQ(splitter.getCrossoverFreq(1), 3000.0f);

    CaptureStderr();
    splitter.setCrossoverFreq(1, 6000.0f);
    const std::string above = GetCapturedStderr();
    EXPECT_NE(above.find("(crossoverIndex == 3) || (freqHz <= xoversHz[crossoverIndex + 1])"), std::string::npos);
    EXPECT_EQ(splitter.getCrossoverFreq(1), 6000.0f);

    CaptureStderr();
    splitter.setCrossoverFreq(2, 100.0f);
    const std::string below = GetCapturedStderr();
    EXPECT_NE(below.find("(crossoverIndex == 0) || (freqHz >= xoversHz[crossoverIndex - 1])"), std::string::npos);
    EXPECT_EQ(splitter.getCrossoverFreq(2), 100.0f);

    // Applied: with crossover 1 at 6000 Hz a 3 kHz sine is below it, in the low half of the tree (bands 0 and 1).
    const Bands ir = impulseResponses(splitter, 48000.0);
    const double low =
        std::abs(responseAt(ir.channel[0], 3000.0, 48000.0) + responseAt(ir.channel[2], 3000.0, 48000.0));
    EXPECT_GT(low, 0.9);
}

TEST(MultiBandSplitter5, BeforeConfigureACrossoverIsOnlyStored)
{
    MultiBandSplitter5 splitter;
    EXPECT_EQ(splitter.getCrossoverFreq(0), 120.0f);
    EXPECT_EQ(splitter.getCrossoverFreq(3), 10000.0f);
    splitter.setCrossoverFreq(2, 7000.0f);
    EXPECT_EQ(splitter.getCrossoverFreq(2), 7000.0f);

    // Configured afterwards, the stored frequency is the one designed.
    splitter.configure(48000.0f);
    const Bands ir = impulseResponses(splitter, 48000.0);
    const auto expected = expectedBandGains(6000.0, { 120.0f, 1500.0f, 7000.0f, 10000.0f }, 48000.0);
    EXPECT_NEAR(std::abs(responseAt(ir.channel[4], 6000.0, 48000.0)), expected[2], 1e-3);
}

// An index outside 0 to 3 is reported before anything is read with it, and changes nothing.
TEST(MultiBandSplitter5, CrossoverIndexOutsideTheFourIsReportedAndChangesNothing)
{
    MultiBandSplitter5 splitter;
    splitter.configure(48000.0f);
    for (unsigned index : { 4u, 5u, 1000u })
    {
        CaptureStderr();
        splitter.setCrossoverFreq(index, 2000.0f);
        const float read = splitter.getCrossoverFreq(index);
        const std::string report = GetCapturedStderr();
        EXPECT_NE(report.find("crossoverIndex < numCrossovers"), std::string::npos);
        EXPECT_EQ(read, 0.0f);
    }
    EXPECT_EQ(splitter.getCrossoverFreq(0), 120.0f);
    EXPECT_EQ(splitter.getCrossoverFreq(1), 1500.0f);
    EXPECT_EQ(splitter.getCrossoverFreq(2), 5000.0f);
    EXPECT_EQ(splitter.getCrossoverFreq(3), 10000.0f);
}

// The input is read by both halves of the tree, the second time after band 0 has been written and before bands 1
// to 4 are: an input shared with any band's buffer would be overwritten before it is read. Every band is checked;
// an aliased block is reported and left unprocessed (the bands keep what they held, the filters their state).
TEST(MultiBandSplitter5, InputSharedWithAnyBandIsReportedAndNotProcessed)
{
    for (int aliasedOutput = 0; aliasedOutput < 10; ++aliasedOutput)
    {
        MultiBandSplitter5 splitter;
        splitter.configure(48000.0f);
        std::vector<float> outputs[10];
        for (int j = 0; j < 10; ++j)
            outputs[j].assign(64, static_cast<float>(j));
        std::vector<float> other(64, 0.5f);
        float* out[10];
        for (int j = 0; j < 10; ++j)
            out[j] = outputs[j].data();
        const float* in[2] = { other.data(), other.data() };
        in[aliasedOutput % 2] = out[aliasedOutput];

        CaptureStderr();
        splitter.processBlockStereo(in, out, 64);
        const std::string report = GetCapturedStderr();
        EXPECT_NE(report.find("no band buffer may be an input buffer"), std::string::npos) << aliasedOutput;
        for (int j = 0; j < 10; ++j)
            EXPECT_EQ(outputs[j][63], static_cast<float>(j)) << "output " << j << " with input on " << aliasedOutput;
    }
}

TEST(MultiBandSplitter5, NullBuffersAreReportedAndNotUsed)
{
    MultiBandSplitter5 splitter;
    splitter.configure(48000.0f);
    std::vector<float> x(32, 0.25f);
    std::vector<float> outputs[10];
    for (auto& o : outputs)
        o.assign(32, 7.0f);
    float* out[10];
    for (int j = 0; j < 10; ++j)
        out[j] = outputs[j].data();
    out[7] = nullptr;
    const float* in[2] = { x.data(), x.data() };

    CaptureStderr();
    splitter.processBlockStereo(in, out, 32);
    const std::string missingOutput = GetCapturedStderr();
    EXPECT_NE(missingOutput.find("out[0] && out[1]"), std::string::npos);
    EXPECT_EQ(outputs[0][5], 7.0f);

    out[7] = outputs[7].data();
    in[1] = nullptr;
    CaptureStderr();
    splitter.processBlockStereo(in, out, 32);
    EXPECT_NE(GetCapturedStderr().find("in[0] && in[1]"), std::string::npos);
    EXPECT_EQ(outputs[0][5], 7.0f);
}

// After a reset the filters start from zero on their targets: the same input gives the same bands again.
TEST(MultiBandSplitter5, ResetClearsTheFilters)
{
    MultiBandSplitter5 splitter;
    splitter.configure(44100.0f);
    std::vector<float> x(2000);
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = static_cast<float>(std::sin(0.05 * static_cast<double>(i)));
    const Bands first = split(splitter, x, x, 128);
    splitter.reset();
    const Bands again = split(splitter, x, x, 500);
    for (int j = 0; j < 10; ++j)
        for (size_t i = 0; i < x.size(); i += 97)
            EXPECT_NEAR(first.channel[j][i], again.channel[j][i], 1e-6f);
}
