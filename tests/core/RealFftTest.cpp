/*
 * Tests RealFft, which turns real Signal<float> channels into N/2 + 1 complex bins of a
 * ComplexSignal32 and back. The inverse is not normalized, so a round trip gives N times the
 * input. An object sets up for a size on init or first use, counts its set-ups, and reuses the
 * set-up while the size stays the same. For an inverse, B bins imply a size of 2(B − 1). A size
 * that is not a power of two runs at the largest power of two below it. Bad shapes produce
 * Debug-level assertion reports on stderr, which the tests capture and search; the transform then
 * leaves that output or channel unwritten. Results are compared with a double-precision DFT, and
 * the tests also check for allocations, changes to shared outputs and concurrent set-ups.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Source/Utils/DSP/RealFft.h"
#include "core/AllocationCounter.h"

using namespace orvane::audio;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace
{

using C = std::complex<float>;
constexpr double twoPi = 6.283185307179586;

// Runs f with stderr captured and returns what it wrote, so a test can look for assertion reports.
std::string reportsOf(const std::function<void()>& f)
{
    CaptureStderr();
    f();
    return GetCapturedStderr();
}

// Matches only the first line that a Debug-level report gives for the named expression.
bool reported(const std::string& reports, const std::string& expression)
{
    return reports.find("Assertion '" + expression + "' failed (DEBUG)") != std::string::npos;
}

// The same seed gives the same samples. Channels are filled in turn from one generator.
Signal<float> randomSignal(int numChannels, int numPoints, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    Signal<float> s(numChannels, numPoints, 0.0f);
    for (int c = 0; c < numChannels; ++c)
        for (int i = 0; i < numPoints; ++i)
            s.getWritableChannel(c)[i] = dist(rng);
    return s;
}

/** The DFT by its definition, in double precision. */
std::vector<std::complex<double>> directDft(const float* x, int n)
{
    // Only bins 0 to n/2 are computed, the half that a real transform returns. Each bin is the sum
    // of x[i]·e^(−2πi·k·i/n).
    std::vector<std::complex<double>> bins(static_cast<size_t>(n / 2 + 1));
    for (int k = 0; k <= n / 2; ++k)
        for (int i = 0; i < n; ++i)
            bins[static_cast<size_t>(k)] += static_cast<double>(x[i]) * std::polar(1.0, -twoPi * k * i / n);
    return bins;
}

} // namespace

//==============================================================================
class RealFftSize : public testing::TestWithParam<int>
{
};

TEST_P(RealFftSize, ConstantGoesToBinZeroOnly)
{
    const int n = GetParam();
    const Signal<float> ones(1, n, 1.0f);
    ComplexSignal32 spectrum(1, n / 2 + 1, 0.0f);
    RealFft fft;
    fft.forward(ones, spectrum);

    // The sum of n ones lands in bin 0 as exactly n. The other bins hold only rounding.
    EXPECT_EQ(spectrum[0][0], C(static_cast<float>(n), 0.0f));
    for (int k = 1; k <= n / 2; ++k)
        ASSERT_LT(std::abs(spectrum[0][k]), 1e-3f) << "bin " << k;
}

TEST_P(RealFftSize, ForwardThenInverseGivesNTimesTheInput)
{
    const int n = GetParam();
    // Using the size as the seed gives each size its own noise.
    const Signal<float> input = randomSignal(2, n, static_cast<unsigned>(n));
    ComplexSignal32 spectrum(2, n / 2 + 1, 0.0f);
    Signal<float> output(2, n, 0.0f);
    RealFft fft;
    fft.forward(input, spectrum);
    fft.inverse(spectrum, output);

    float worst = 0.0f;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < n; ++i)
            worst = std::max(worst, std::abs(output[c][i] / static_cast<float>(n) - input[c][i]));
    // Single-precision FFT error grows with log N; inputs are within [-1, 1].
    EXPECT_LT(worst, 2e-6f) << "largest error after dividing by N";
    // A forward and an inverse of the same size share one set-up.
    EXPECT_EQ(fft.getNumSetUps(), 1);
}

TEST_P(RealFftSize, TransformsAllocateNothingOnceSetUp)
{
    const int n = GetParam();
    const Signal<float> input = randomSignal(2, n, 3);
    ComplexSignal32 spectrum(2, n / 2 + 1, 0.0f);
    Signal<float> output(2, n, 0.0f);
    RealFft fft;
    // This call sets up outside the counted scope, so only the two transforms themselves are
    // counted.
    fft.forward(input, spectrum);
    {
        velmora_test::ScopedAllocationCounter allocations;
        fft.forward(input, spectrum);
        fft.inverse(spectrum, output);
        EXPECT_EQ(allocations.count(), 0u);
    }
    // The transforms inside the scope did real work: the last sample of channel 1 is n times its
    // input, within a tolerance that grows with n.
    EXPECT_NEAR(output[1][n - 1], static_cast<float>(n) * input[1][n - 1], 1e-5f * static_cast<float>(n));
}

INSTANTIATE_TEST_SUITE_P(SystemSizes, RealFftSize, testing::Values(1024, 4096, 8192));

//==============================================================================
struct CosineCase
{
    // Transform size, the bin the cosine completes whole cycles at, and its starting phase in
    // radians.
    int size;
    int bin;
    double phase;
};

class RealFftCosine : public testing::TestWithParam<CosineCase>
{
};

TEST_P(RealFftCosine, CosineAtBinKGivesHalfNTimesItsPhasorThere)
{
    const auto [n, k, phase] = GetParam();
    Signal<float> x(1, n, 0.0f);
    for (int i = 0; i < n; ++i)
        x.getWritableChannel(0)[i] = static_cast<float>(std::cos(twoPi * k * i / n + phase));
    ComplexSignal32 spectrum(1, n / 2 + 1, 0.0f);
    RealFft fft;
    fft.forward(x, spectrum);

    // cos at bin k: N/2 e^{i phase} at k; at bin 0 or N/2 the two halves of the pair coincide, giving N cos(phase).
    const bool edge = k == 0 || k == n / 2;
    // For example, 1024 points at bin 512 with phase 0 expect 1024 + 0i, and bin 100 with phase
    // 0.7 expects magnitude 512 at angle 0.7.
    const std::complex<double> expected =
        edge ? std::complex<double>(n * std::cos(phase), 0.0) : std::polar(n / 2.0, phase);
    EXPECT_NEAR(spectrum[0][k].real(), expected.real(), 1e-3);
    EXPECT_NEAR(spectrum[0][k].imag(), expected.imag(), 1e-3);
    for (int j = 0; j <= n / 2; ++j)
    {
        if (j == k)
            continue;
        // A cosine that completes whole cycles over the block puts energy in no bin but k.
        ASSERT_LT(std::abs(spectrum[0][j]), 2e-3f) << "bin " << j;
    }
    // Bins 0 and N/2 of a real signal are real, and the transform writes their imaginary parts as
    // exactly zero.
    EXPECT_EQ(spectrum[0][0].imag(), 0.0f);
    EXPECT_EQ(spectrum[0][n / 2].imag(), 0.0f);
}

INSTANTIATE_TEST_SUITE_P(Bins, RealFftCosine,
                         testing::Values(CosineCase { 1024, 1, 0.0 }, CosineCase { 1024, 100, 0.7 },
                                         CosineCase { 1024, 511, -2.0 }, CosineCase { 1024, 512, 0.0 },
                                         CosineCase { 4096, 1000, 1.2 }, CosineCase { 8192, 3, -0.4 },
                                         CosineCase { 8192, 4096, 0.0 }, CosineCase { 16, 0, 0.5 }));

//==============================================================================
class RealFftDirect : public testing::TestWithParam<int>
{
};

TEST_P(RealFftDirect, ForwardMatchesTheDefinition)
{
    const int n = GetParam();
    const Signal<float> x = randomSignal(1, n, 99);
    ComplexSignal32 spectrum(1, n / 2 + 1, 0.0f);
    RealFft fft;
    fft.forward(x, spectrum);

    const auto reference = directDft(x[0], n);
    for (int k = 0; k <= n / 2; ++k)
    {
        const auto& want = reference[static_cast<size_t>(k)];
        // Inputs within [-1, 1]: an absolute tolerance of 1e-5 N covers single-precision rounding.
        ASSERT_NEAR(spectrum[0][k].real(), want.real(), 1e-5 * n) << "bin " << k;
        ASSERT_NEAR(spectrum[0][k].imag(), want.imag(), 1e-5 * n) << "bin " << k;
    }
}

TEST_P(RealFftDirect, InverseMatchesTheDefinitionOfAHermitianSpectrum)
{
    const int n = GetParam();
    // A random spectrum whose bins 0 and n/2 have zero imaginary part, as any real signal's
    // spectrum does.
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    ComplexSignal32 spectrum(1, n / 2 + 1, 0.0f);
    for (int k = 0; k <= n / 2; ++k)
        spectrum.getWritableChannel(0)[k] = { dist(rng), k == 0 || k == n / 2 ? 0.0f : dist(rng) };

    Signal<float> out(1, n, 0.0f);
    RealFft fft;
    fft.inverse(spectrum, out);
    for (int i = 0; i < n; ++i)
    {
        // x[i] = sum over all N bins of X[k] e^{+i 2 pi k i / N}, with X[N - k] = conj X[k].
        double want = 0.0;
        for (int k = 0; k < n; ++k)
        {
            // Bins above n/2 are taken as the conjugates of their mirrors, which rebuilds the full
            // spectrum of a real signal.
            const C bin = k <= n / 2 ? spectrum[0][k] : std::conj(spectrum[0][n - k]);
            want += (std::complex<double>(bin) * std::polar(1.0, twoPi * k * i / n)).real();
        }
        // The reference is in double precision, and the tolerance scales with n like the forward
        // test's.
        ASSERT_NEAR(out[0][i], want, 1e-5 * n) << "sample " << i;
    }
}

// Small sizes keep the O(n²) reference sums cheap.
INSTANTIATE_TEST_SUITE_P(SmallSizes, RealFftDirect, testing::Values(2, 8, 64));

//==============================================================================
TEST(RealFft, SetsUpAnewOnlyWhenTheSizeChanges)
{
    // A fresh object has size 0 and no set-up.
    RealFft fft;
    EXPECT_EQ(fft.getSize(), 0);
    EXPECT_EQ(fft.getNumSetUps(), 0);

    const Signal<float> x1024 = randomSignal(1, 1024, 1), x512 = randomSignal(1, 512, 2);
    ComplexSignal32 spectrum(1, 513, 0.0f);
    Signal<float> out(1, 1024, 0.0f);

    fft.forward(x1024, spectrum);
    fft.forward(x1024, spectrum);
    // The second call at the same size reuses the first set-up.
    EXPECT_EQ(fft.getNumSetUps(), 1);
    EXPECT_EQ(fft.getSize(), 1024);

    spectrum.ensureDimensions(1, 513);
    fft.inverse(spectrum, out); // 513 bins belong to size 1024
    EXPECT_EQ(fft.getNumSetUps(), 1);

    spectrum.ensureDimensions(1, 257);
    // Changing the size to 512 sets up anew.
    fft.forward(x512, spectrum);
    EXPECT_EQ(fft.getNumSetUps(), 2);
    EXPECT_EQ(fft.getSize(), 512);
    out.ensureDimensions(1, 512);
    fft.inverse(spectrum, out); // 257 bins belong to size 512
    EXPECT_EQ(fft.getNumSetUps(), 2);
    // The inverse is unnormalized, so sample 100 comes back as 512 times its input.
    EXPECT_NEAR(out[0][100], 512.0f * x512[0][100], 1e-3f);

    spectrum.ensureDimensions(1, 513);
    out.ensureDimensions(1, 1024);
    fft.inverse(spectrum, out);
    // Going back to 1024 sets up again, because only the current size's set-up is kept.
    EXPECT_EQ(fft.getNumSetUps(), 3);
    EXPECT_EQ(fft.getSize(), 1024);
}

TEST(RealFft, InverseOnAFreshObjectSetsUpFromTheBinCount)
{
    RealFft fft;
    ComplexSignal32 spectrum(1, 513, 0.0f);
    spectrum.getWritableChannel(0)[0] = { 1024.0f, 0.0f };
    Signal<float> out(1, 1024, 0.0f);
    // 513 bins give a size of 2·(513 − 1) = 1024, order 10. A lone bin-0 value of 1024 inverts to
    // 1024 at every sample.
    fft.inverse(spectrum, out);
    EXPECT_EQ(fft.getSize(), 1024);
    EXPECT_EQ(fft.getTransformSize(), 1024);
    EXPECT_EQ(fft.getOrder(), 10);
    EXPECT_NEAR(out[0][0], 1024.0f, 1e-3f);
    EXPECT_NEAR(out[0][1023], 1024.0f, 1e-3f);
}

TEST(RealFft, OtherSizesRunAtTheLargestPowerOfTwoBelow)
{
    const Signal<float> x = randomSignal(1, 1000, 8);
    Signal<float> first512(1, 512, 0.0f);
    first512.copyFrom(
        [&]
        {
            // The first 512 samples of x, made by shrinking a copy, give the reference input.
            Signal<float> head = x;
            head.ensureDimensions(1, 512);
            return head;
        }());

    ComplexSignal32 spectrum(1, 501, 0.0f), reference(1, 257, 0.0f);
    for (int k = 0; k < 501; ++k)
        spectrum.getWritableChannel(0)[k] = { -7.0f, -7.0f };
    RealFft fft, referenceFft;
    fft.forward(x, spectrum);
    referenceFft.forward(first512, reference);

    // getSize keeps the requested 1000, while the transform runs at 512 and writes only its 257
    // bins. Bins 257 to 500 keep −7.
    EXPECT_EQ(fft.getSize(), 1000);
    EXPECT_EQ(fft.getTransformSize(), 512);
    for (int k = 0; k < 257; ++k)
        ASSERT_EQ(spectrum[0][k], reference[0][k]) << "bin " << k;
    for (int k = 257; k < 501; ++k)
        ASSERT_EQ(spectrum[0][k], C(-7.0f, -7.0f)) << "bin " << k;

    // 501 bins is size 1000 again: no new set-up for the inverse.
    Signal<float> out(1, 1000, 0.0f);
    fft.inverse(spectrum, out);
    EXPECT_EQ(fft.getNumSetUps(), 1);
    // 501 bins give 2·500 = 1000, the current size. The first 512 output samples are 512 times the
    // input.
    EXPECT_NEAR(out[0][511], 512.0f * x[0][511], 1e-3f);
}

TEST(RealFft, SizeOneTransformsTheSampleItself)
{
    const Signal<float> x(1, 1, 3.5f);
    ComplexSignal32 spectrum(1, 1, 0.0f);
    RealFft fft;
    fft.forward(x, spectrum);
    // One point is 2 to the power 0, and its single bin is the sample itself.
    EXPECT_EQ(fft.getOrder(), 0);
    EXPECT_EQ(spectrum[0][0], C(3.5f, 0.0f));
}

TEST(RealFft, ReleaseForgetsTheSetUp)
{
    RealFft fft;
    // init sets up directly: 4096 is 2 to the power 12.
    fft.init(4096);
    EXPECT_EQ(fft.getSize(), 4096);
    EXPECT_EQ(fft.getOrder(), 12);
    fft.release();
    EXPECT_EQ(fft.getSize(), 0);
    EXPECT_EQ(fft.getTransformSize(), 0);
    const Signal<float> x(1, 4096, 1.0f);
    ComplexSignal32 spectrum(1, 2049, 0.0f);
    fft.forward(x, spectrum);
    // The set-up count survives release, so the forward call's set-up is the second one.
    EXPECT_EQ(fft.getNumSetUps(), 2);
    EXPECT_EQ(spectrum[0][0], C(4096.0f, 0.0f));
}

//==============================================================================
TEST(RealFft, InverseOfTooFewBinsIsReportedAndNeverSetsUp)
{
    // With 0 or 1 bins, 2(B − 1) is not a positive size. The inverse reports its input check and
    // returns before set-up, leaving out at 5.
    for (int bins : { 0, 1 })
    {
        RealFft fft;
        const ComplexSignal32 spectrum(1, bins, 0.0f);
        Signal<float> out(1, 8, 5.0f);
        const std::string reports = reportsOf([&] { fft.inverse(spectrum, out); });
        EXPECT_TRUE(reported(reports, "in.getNumOfDataPoints() >= 2")) << reports;
        // "size > 0" is the check inside set-up, so its absence shows that set-up never ran.
        EXPECT_FALSE(reported(reports, "size > 0")) << "a size of 0 or below reached the set-up";
        EXPECT_EQ(fft.getNumSetUps(), 0);
        EXPECT_EQ(fft.getSize(), 0);
        EXPECT_EQ(out[0][7], 5.0f);
    }
}

TEST(RealFft, ForwardOfNoSamplesIsReportedAndNeverSetsUp)
{
    RealFft fft;
    const Signal<float> empty(1, 0, 0.0f);
    ComplexSignal32 spectrum(1, 4, 0.0f);
    const std::string reports = reportsOf([&] { fft.forward(empty, spectrum); });
    EXPECT_TRUE(reported(reports, "in.getNumOfDataPoints() > 0")) << reports;
    EXPECT_EQ(fft.getNumSetUps(), 0);
}

TEST(RealFft, InitWithANonPositiveSizeIsReported)
{
    RealFft fft;
    // A size of −6 is reported and leaves the object with no size.
    const std::string reports = reportsOf([&] { fft.init(-6); });
    EXPECT_TRUE(reported(reports, "size > 0")) << reports;
    EXPECT_EQ(fft.getSize(), 0);
    EXPECT_EQ(fft.getTransformSize(), 0);
}

// An output shaped smaller than the transform, over storage that is larger: a write past the shaped size would
// show in the storage beyond it.
TEST(RealFft, ForwardIntoTooFewBinsIsReportedAndWritesNothing)
{
    ComplexSignal32 spectrum(1, 600, 0.0f);
    for (int k = 0; k < 600; ++k)
        spectrum.getWritableChannel(0)[k] = { -1.0f, 2.0f };
    // A 1024-point transform needs 513 bins.
    spectrum.ensureDimensions(1, 512); // one bin short of 513
    const Signal<float> x(1, 1024, 1.0f);
    RealFft fft;
    const std::string reports = reportsOf([&] { fft.forward(x, spectrum); });
    EXPECT_TRUE(reported(reports, "out.getNumOfDataPoints() >= numBins")) << reports;
    // Restoring the 600-bin shape exposes the storage beyond 512, which must still hold the fill.
    spectrum.ensureDimensions(1, 600);
    for (int k = 0; k < 600; ++k)
        ASSERT_EQ(spectrum[0][k], C(-1.0f, 2.0f)) << "bin " << k;
}

TEST(RealFft, InverseIntoTooFewSamplesIsReportedAndWritesNothing)
{
    Signal<float> out(1, 1100, 9.0f);
    // 513 bins imply 1024 samples, one more than this shape holds.
    out.ensureDimensions(1, 1023);
    const ComplexSignal32 spectrum(1, 513, 1.0f);
    RealFft fft;
    const std::string reports = reportsOf([&] { fft.inverse(spectrum, out); });
    EXPECT_TRUE(reported(reports, "out.getNumOfDataPoints() >= length")) << reports;
    out.ensureDimensions(1, 1100);
    for (int i = 0; i < 1100; ++i)
        ASSERT_EQ(out[0][i], 9.0f) << "sample " << i;
}

TEST(RealFft, MissingOutputChannelsAreReportedAndSkipped)
{
    const Signal<float> x = randomSignal(2, 64, 4);
    ComplexSignal32 spectrum(2, 33, 0.0f);
    // The forward pass transforms channel 0, reports channel 1 as missing and skips it.
    spectrum.ensureDimensions(1, 33); // storage for a second channel exists, but is not part of the output
    RealFft fft;
    std::string reports = reportsOf([&] { fft.forward(x, spectrum); });
    EXPECT_TRUE(reported(reports, "channelIndex < m_numOfChannels")) << reports;
    // Restoring two channels shows that channel 0 was written and channel 1 stayed zero.
    spectrum.ensureDimensions(2, 33);
    EXPECT_NE(spectrum[0][1], C(0.0f, 0.0f));
    for (int k = 0; k < 33; ++k)
        ASSERT_EQ(spectrum[1][k], C(0.0f, 0.0f));

    Signal<float> out(2, 64, 0.0f);
    // The inverse likewise writes channel 0 and skips the second channel.
    out.ensureDimensions(1, 64);
    reports = reportsOf([&] { fft.inverse(spectrum, out); });
    EXPECT_TRUE(reported(reports, "channelIndex < m_numOfChannels")) << reports;
    out.ensureDimensions(2, 64);
    EXPECT_NEAR(out[0][5], 64.0f * x[0][5], 1e-4f);
    for (int i = 0; i < 64; ++i)
        ASSERT_EQ(out[1][i], 0.0f);
}

//==============================================================================
TEST(RealFft, InputsStayUnchangedAndSharedOutputsAreCopied)
{
    const Signal<float> x = randomSignal(1, 256, 6);
    // The same seed gives an independent copy of x to compare against.
    const Signal<float> xCopy = randomSignal(1, 256, 6);
    ComplexSignal32 spectrum(1, 129, 0.0f);
    // Taken before the forward pass, this copy must still hold zeros after forward writes into
    // spectrum.
    const ComplexSignal32 spectrumSharer = spectrum;
    RealFft fft;
    fft.forward(x, spectrum);
    EXPECT_EQ(spectrumSharer[0][3], C(0.0f, 0.0f)) << "the sharer of the output changed";
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(x[0][i], xCopy[0][i]);

    // copyFrom gives a snapshot with its own values, taken before the inverse.
    const ComplexSignal32 spectrumBefore = [&]
    {
        ComplexSignal32 copy(1, 129, 0.0f);
        copy.copyFrom(spectrum);
        return copy;
    }();
    Signal<float> out(1, 256, 0.0f);
    const Signal<float> outSharer = out;
    fft.inverse(spectrum, out);
    EXPECT_EQ(outSharer[0][3], 0.0f) << "the sharer of the output changed";
    for (int k = 0; k < 129; ++k)
        ASSERT_EQ(spectrum[0][k], spectrumBefore[0][k]) << "the inverse changed its input at bin " << k;
}

TEST(RealFft, InverseOverwritingItsInputGivesTheSameSamplesToTheLastBit)
{
    // Two channels of a size the engines use, the spectrum of noise: the same plan on the caller's bins.
    for (int n : { 4096, 8192 })
    {
        const Signal<float> x = randomSignal(2, n, 9);
        ComplexSignal32 spectrum(2, n / 2 + 1, 0.0f);
        RealFft fft;
        fft.forward(x, spectrum);
        Signal<float> kept(2, n, 0.0f), overwritten(2, n, 0.0f);
        fft.inverse(spectrum, kept);
        // inverseOverwritingInput may use spectrum as working space, so it runs after the ordinary
        // inverse. Its samples must match bit for bit.
        fft.inverseOverwritingInput(spectrum, overwritten);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < n; ++i)
                ASSERT_EQ(overwritten[c][i], kept[c][i]) << n << " points, channel " << c << ", sample " << i;
    }
}

TEST(RealFft, ObjectsOnSeveralThreadsSetUpSafely)
{
    // Each thread sets up its own transforms over and over while the others do the same; the planner is shared.
    auto work = [](int seed, bool* ok)
    {
        *ok = true;
        for (int round = 0; round < 20; ++round)
        {
            // 64 shifted by 0 to 5 gives sizes from 64 to 2048, varying by thread and round so
            // that set-ups keep happening.
            const int n = 64 << ((seed + round) % 6);
            const Signal<float> x = randomSignal(1, n, static_cast<unsigned>(seed * 100 + round));
            ComplexSignal32 spectrum(1, n / 2 + 1, 0.0f);
            Signal<float> out(1, n, 0.0f);
            RealFft fft;
            fft.forward(x, spectrum);
            fft.inverse(spectrum, out);
            // Every seventh sample, divided by n, must come back within 1e-5 of its input.
            for (int i = 0; i < n; i += 7)
                if (std::abs(out[0][i] / static_cast<float>(n) - x[0][i]) > 1e-5f)
                    *ok = false;
        }
    };
    // Each thread writes only its own flag, and the flags are read only after every thread has
    // joined.
    bool ok[4] = {};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back(work, t, &ok[t]);
    for (auto& thread : threads)
        thread.join();
    for (int t = 0; t < 4; ++t)
        EXPECT_TRUE(ok[t]) << "thread " << t;
}
