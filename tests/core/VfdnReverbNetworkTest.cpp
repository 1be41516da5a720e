// What one block of the reverb does: the mixes, the decay of each band, the early and late paths, width, channel
// layouts, block partitions, stability at the extremes, and every factory preset.

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "Source/PlaybackEngine/DspProcessors/ProcessorChain.h"
#include "Source/PlaybackViewModel/pbvm_EffectInfo.h"
#include "VfdnReverbTestSupport.h"

using namespace velmora_test::reverb;
using orvane::dspprocessors::ProcessingInfoStruct;
using P = VfdnReverbProcessor;

namespace
{

// The sign matrices of the four mixes, row i, column j: the sign of v_j in m_i.
const std::vector<std::string> signs8 = { "++++++++", "--+--+++", "+--+-+-+", "-+--++-+",
                                          "++----++", "---++-++", "+-+-+--+", "-+++---+" };
// Each string is one row of the sign matrix for 12 lines; character j is the sign of input j in
// that output.
const std::vector<std::string> signs12 = { "++++++++++++", "+-+--+++--+-", "++-+-+-+---+", "+++-+--++---",
                                           "-+---+-++++-", "+-----++++-+", "-+++--++-+--", "---++++++---",
                                           "+--++--+-++-", "-+--+-++--++", "--++---++-++", "--+-++-+-+-+" };
// The sign matrix for 16 lines, row by row.
const std::vector<std::string> signs16 = { "++++++++++++++++", "--+++----+++--++", "++++------+-++-+",
                                           "--++-++++-+----+", "+++-++--+-+---+-", "--+-+-++--+-+++-",
                                           "+++---++-+++----", "--+--+--++++++--", "+---++-+--+++--+",
                                           "-+--+-+-+-++-+-+", "+-----+-+++-+-++", "-+---+-+-++--+++",
                                           "+--++++--++--+--", "-+-++--++++-+---", "+--+---++-++-++-",
                                           "-+-+-++---+++-+-" };
// The sign matrix for 24 lines, row by row.
const std::vector<std::string> signs24 = {
    "++++++++++++++++++++++++", "++-+--+-+-+-+--+++--++--", "-------+----++-+++++++++", "---+-+++++--+++-+---+--+",
    "+---+++---+-+-+++-++---+", "--+-+---+++-+-+--++-++-+", "+++-+--++----++++----+-+", "-++-+++-----++++-+--+-+-",
    "-++++-++--+-----+-+-+-++", "-+++-+--+---+-+-+-++-++-", "-+-++---+++-++-+---+--++", "+-++--+--+----++---+++++",
    "++-++----+---++-+++++---", "+-+-+-++++--+---++-+--+-", "++++-+-+-+--+--+-++----+", "++---+-++-+---+--+-++-++",
    "---+++-+-++---++++---++-", "+-++++-+--+-++-----+++--", "-++--++--++--+--++-+-+-+", "++----++-++-+++---+--++-",
    "+--++++-+----+---++--+++", "--++--+++-+--+++-+++----", "-+--++++++-----+--++++--", "+-+--+--+++--+-++-+-+-+-"
};

const std::vector<std::string>& signsFor(int lines)
{
    // Any count other than 12, 16 or 24 gets the 8-line table.
    return lines == 12 ? signs12 : lines == 16 ? signs16 : lines == 24 ? signs24 : signs8;
}

// Runs copies of the two inputs through a two-channel rig with the given settings, in the given
// block sizes, and returns the processed left and right; the inputs are left unchanged.
std::pair<std::vector<float>, std::vector<float>> render(double fs, const Settings& settings,
                                                         const std::vector<float>& inL, const std::vector<float>& inR,
                                                         std::vector<int> blocks = { 512 })
{
    Rig rig(fs, 2, settings);
    auto l = inL, r = inR;
    rig.run(l, r, blocks);
    return { l, r };
}

class VfdnReverbMix : public testing::TestWithParam<int>
{
};

} // namespace

//==============================================================================
TEST_P(VfdnReverbMix, IsItsSignMatrixTimesOneOverTheSquareRootOfTheLineCount)
{
    // The parameter is the number of delay lines.
    const int n = GetParam();
    const auto& signs = signsFor(n);
    // For 8 lines every entry must be ±1/√8 ≈ ±0.35355.
    const float scale = 1.0f / std::sqrt(static_cast<float>(n));
    // A unit vector in position j makes the output column j of the mix matrix, which is compared
    // entry by entry with its sign times the scale.
    for (int j = 0; j < n; ++j)
    {
        std::vector<float> v(static_cast<size_t>(n), 0.0f), m(static_cast<size_t>(n));
        v[static_cast<size_t>(j)] = 1.0f;
        P::mix(n, v.data(), m.data());
        for (int i = 0; i < n; ++i)
            ASSERT_NEAR(m[static_cast<size_t>(i)],
                        signs[static_cast<size_t>(i)][static_cast<size_t>(j)] == '+' ? scale : -scale, 1e-7)
                << "row " << i << ", column " << j;
    }
}

TEST_P(VfdnReverbMix, KeepsTheEnergyOfAnyVector)
{
    const int n = GetParam();
    // Seeded with the line count, so each count gets its own repeatable vectors.
    std::mt19937 random(static_cast<unsigned>(n));
    std::normal_distribution<float> gauss;
    for (int trial = 0; trial < 100; ++trial)
    {
        std::vector<float> v(static_cast<size_t>(n)), m(static_cast<size_t>(n));
        double in = 0.0, out = 0.0;
        for (auto& x : v)
        {
            x = gauss(random);
            in += static_cast<double>(x) * x;
        }
        P::mix(n, v.data(), m.data());
        for (float x : m)
            out += static_cast<double>(x) * x;
        // Keeping the energy of 100 random vectors within 1e-5 requires an orthogonal matrix: the
        // sign rows must be mutually orthogonal, not only the right size.
        ASSERT_NEAR(out / in, 1.0, 1e-5);
    }
}

// One case for each line count the mix handles.
INSTANTIATE_TEST_SUITE_P(LineCounts, VfdnReverbMix, testing::Values(8, 12, 16, 24));

//==============================================================================
struct DecayCase
{
    // The Quality setting, which chooses the network.
    float quality;
    // Sample rate in Hz.
    double fs;
    // ReverbTimeMs, then the low, mid and high Time factors in percent of it.
    float reverbTimeMs, timeLow, timeMid, timeHigh;
};

class VfdnReverbDecay : public testing::TestWithParam<DecayCase>
{
};

// Octave bands away from the shelf frequencies: 50 Hz below 200 Hz, 1 kHz between 200 Hz and 3 kHz, 12.5 kHz above
// 3 kHz. The low and mid bands decay over "ReverbTimeMs" x Time / 100 (within the scatter of a Schroeder fit over
// a few dozen modes and the shelves' gentle slopes); in the high band the top damping adds its own loss, so the
// expected time there comes from the loop gain at the band's centre, read off line 0's filters:
// T60 = 60 dB / (loss per pass in dB x passes per second).
TEST_P(VfdnReverbDecay, EachBandDecaysOverTheReverbTimeTimesItsFactor)
{
    const auto& c = GetParam();
    // The case's values join lateOnly(), with shelves fixed at 200 Hz and 3 kHz, matching the
    // bands measured below.
    const Settings settings = lateOnly() + Settings { { P::Quality, c.quality },   { P::ReverbTimeMs, c.reverbTimeMs },
                                                      { P::TimeLow, c.timeLow },   { P::TimeMid, c.timeMid },
                                                      { P::TimeHigh, c.timeHigh }, { P::LowMidFreq, 200.0f },
                                                      { P::MidHighFreq, 3000.0f }, { P::FeedbackTop, 20000.0f },
                                                      { P::LateRoomScale, 1.5f },  { P::VelvetIn, 1.0f },
                                                      { P::VelvetOut, 1.0f } };
    Rig rig(c.fs, 2, settings);
    const auto line = rig.reverb.getLineInfo(0);
    const auto loopT60 = [&](double hz)
    {
        // w is the band's angular frequency per sample; z1 = e^(−jw) and z2 = z1².
        const double w = 2.0 * 3.14159265358979323846 * hz / c.fs;
        const std::complex<double> z1 = std::polar(1.0, -w), z2 = z1 * z1;
        const auto section = [&](const auto& k)
        {
            // The magnitude of a biquad with a0 normalised to 1.
            return std::abs((double(k.b0) + double(k.b1) * z1 + double(k.b2) * z2) /
                            (1.0 + double(k.a1) * z1 + double(k.a2) * z2));
        };
        // The top damping, a first-order section.
        const double top = std::abs((double(line.topB0) + double(line.topB1) * z1) / (1.0 + double(line.topA1) * z1));
        const double lossDb = -20.0 * std::log10(section(line.lowMidShelf) * section(line.midHighShelf) * top);
        return 60.0 / (lossDb * c.fs / line.lengthSamples);
    };

    // The slowest band's decay in seconds; for 1000 ms with factors 150, 100 and 60 that is 1.5 s.
    const double longest = c.reverbTimeMs * 0.001 * std::max({ c.timeLow, c.timeMid, c.timeHigh }) / 100.0;
    // 0.75 of the slowest decay plus 0.3 s: for the 1.5 s case at 48 kHz, 68400 samples.
    const auto [left, right] = rig.impulseResponse(static_cast<size_t>(c.fs * (longest * 0.75 + 0.3)), true, true);
    struct Band
    {
        // Octave-band centre in Hz.
        double centre;
        // The Time factor in percent that applies to the band.
        float factor;
        // Allowed relative error of the measured T60.
        double tolerance;
        // Whether the band's decay should also follow ReverbTimeMs × factor; the high band has its
        // top damping added, so it is checked only against the loop gain.
        bool plateau;
    };
    for (const Band band : { Band { 50.0, c.timeLow, 0.12, true }, Band { 1000.0, c.timeMid, 0.08, true },
                             Band { 12500.0, c.timeHigh, 0.08, false } })
    {
        // The decay is fitted over both channels' octave bands together.
        const double measured =
            decayTimeSeconds({ octaveBand(left, band.centre, c.fs), octaveBand(right, band.centre, c.fs) }, c.fs);
        // For 1000 ms and a factor of 100, 1.0 s.
        const double fromSettings = c.reverbTimeMs * 0.001 * band.factor / 100.0;
        const double fromLoop = loopT60(band.centre);
        // Every band must match the decay its loop gain predicts.
        EXPECT_NEAR(measured / fromLoop, 1.0, band.tolerance)
            << band.centre << " Hz: T60 " << measured << " s, loop gain gives " << fromLoop << " s";
        if (band.plateau)
        {
            EXPECT_NEAR(measured / fromSettings, 1.0, band.tolerance)
                << band.centre << " Hz: T60 " << measured << " s, the settings give " << fromSettings << " s";
        }
    }
}

// All four Qualities at 48 kHz with the same times, then other rates, times and factors.
INSTANTIATE_TEST_SUITE_P(Qualities, VfdnReverbDecay,
                         testing::Values(DecayCase { 1.0f, 48000.0, 1000.0f, 150.0f, 100.0f, 60.0f },
                                         DecayCase { 2.0f, 48000.0, 1000.0f, 150.0f, 100.0f, 60.0f },
                                         DecayCase { 3.0f, 48000.0, 1000.0f, 150.0f, 100.0f, 60.0f },
                                         DecayCase { 4.0f, 48000.0, 1000.0f, 150.0f, 100.0f, 60.0f },
                                         DecayCase { 1.0f, 44100.0, 600.0f, 100.0f, 200.0f, 50.0f },
                                         DecayCase { 4.0f, 96000.0, 800.0f, 200.0f, 100.0f, 100.0f },
                                         DecayCase { 2.0f, 44100.0, 1500.0f, 60.0f, 80.0f, 120.0f }));

// A fast, deep modulation moves every line's read position by up to a sample or more on each update. The network
// must still decay over the time its settings give, never slower: no energy may come from the moving read
// positions. Where nothing damps the top (FeedbackTop at half the rate), a ringing near half the rate would carry
// it from update to update.
namespace
{

struct ModulationCase
{
    // The case's name, shown by PrintTo and used as the test name.
    const char* name;
    double fs;
    // The case's own settings, joined after lateOnly().
    Settings settings;
    double setSeconds; // the slowest band's 60 dB decay time
};

// Lets gtest print a failing case by its name rather than as raw bytes.
void PrintTo(const ModulationCase& c, std::ostream* os)
{
    *os << c.name;
}

class VfdnReverbStrongModulation : public testing::TestWithParam<ModulationCase>
{
};

} // namespace

TEST_P(VfdnReverbStrongModulation, DecaysNoSlowerThanItsSettingsGive)
{
    const auto& c = GetParam();
    // ModType 0 is joined last for both cases.
    Rig rig(c.fs, 2, lateOnly() + c.settings + Settings { { P::ModType, 0.0f } });
    // 1.2 times the decay the settings give, plus 0.5 s: 2.9 s for the 2 s case, 23200 samples at
    // 8 kHz.
    const auto [left, right] = rig.impulseResponse(static_cast<size_t>(c.fs * (1.2 * c.setSeconds + 0.5)));
    // Non-finite samples would make the decay fit meaningless, so they fail first.
    ASSERT_TRUE(allFinite(left) && allFinite(right));
    const double measured = decayTimeSeconds({ left, right }, c.fs);
    // Only an upper bound: a faster decay passes; a slower one would mean the moving reads add
    // energy.
    EXPECT_LT(measured, 1.1 * c.setSeconds) << "T60 " << measured << " s";
}

INSTANTIATE_TEST_SUITE_P(
    Settings, VfdnReverbStrongModulation,
    testing::Values(
        // 8 lines of 76 to 180 samples, read positions swinging by 4 samples at 10 Hz: up to a sample per update.
        ModulationCase { "SmallRoom8kHz",
                         8000.0,
                         { { P::Quality, 1.0f },
                           { P::LateRoomScale, 0.5f },
                           { P::ModAmp, 1.0f },
                           { P::ModFreq, 10.0f },
                           { P::ReverbTimeMs, 2000.0f },
                           { P::TimeLow, 100.0f },
                           { P::TimeMid, 100.0f },
                           { P::TimeHigh, 100.0f },
                           { P::FeedbackTop, 20000.0f } },
                         2.0 },
        // Bright and long: the highs above 1 kHz ring for 10 s.
        ModulationCase { "LongBrightTop8kHz",
                         8000.0,
                         { { P::Quality, 3.0f },
                           { P::ModAmp, 0.2f },
                           { P::ModFreq, 10.0f },
                           { P::ReverbTimeMs, 5000.0f },
                           { P::TimeLow, 100.0f },
                           { P::TimeMid, 100.0f },
                           { P::TimeHigh, 200.0f },
                           { P::MidHighFreq, 1000.0f },
                           { P::FeedbackTop, 20000.0f } },
                         10.0 }),
    [](const testing::TestParamInfo<ModulationCase>& info) { return std::string(info.param.name); });

//==============================================================================
TEST(VfdnReverbNetwork, AnImpulseInTheLeftGivesTheDryImpulseEarlyReflectionsAndADenseTail)
{
    // The delay lengths quoted below are scaled from 44.1 kHz to this rate.
    const double fs = 48000.0;
    // Empty settings: the reverb's own defaults.
    Rig rig(fs, 2, {});
    // One second of response to an impulse in the left only.
    const auto [left, right] = rig.impulseResponse(static_cast<size_t>(fs), true, false);
    EXPECT_FLOAT_EQ(left[0], 1.0f) << "the dry impulse, at once";
    EXPECT_EQ(right[0], 0.0f);
    // The network's shortest line is 839 x 48000 / 44100 = 913.2 samples long, shortened by at most the
    // modulation depth (0.07 ms, 3.4 samples) and one sample of interpolation; nothing wet comes out before it.
    for (size_t i = 1; i < 908; ++i)
        ASSERT_EQ(left[i], 0.0f) << i;
    // A dense, decaying tail on both sides.
    for (const auto* channel : { &left, &right })
    {
        // The RMS between 0.1 and 0.2 s against that between 0.8 and 0.9 s: present early and
        // lower later.
        const double early = rms(*channel, 4800, 9600), late = rms(*channel, 38400, 43200);
        EXPECT_GT(early, 1e-4);
        EXPECT_LT(late, early);
        // Counts non-zero samples between 0.2 and 0.3 s; more than 4700 of the 4800 means almost
        // every sample carries the tail.
        int nonZero = 0;
        for (size_t i = 9600; i < 14400; ++i)
            nonZero += (*channel)[i] != 0.0f;
        EXPECT_GT(nonZero, 4700) << "dense";
    }
}

TEST(VfdnReverbNetwork, EarlyReflectionsAreNotComputedWhileBothTheirLevelsAreAtTheMinimum)
{
    // An impulse while ERDirect and ERtoLate are at -60 dB, ERDirect raised right after: the early filters did not
    // run, so the reflection 964 samples later never comes.
    Rig rig(48000.0, 2, earlyOnly() + Settings { { P::ERDirect, -60.0f } });
    // 100 samples with the impulse at the start, run while both early levels are at their minimum.
    std::vector<float> l(100, 0.0f), r(100, 0.0f);
    l[0] = 1.0f;
    rig.run(l, r);
    // Raised only after the impulse has gone in, so a reflection now would have to come from
    // filters that ran during that first run.
    rig.reverb.setParameter(PropertyKind::Parameter, P::ERDirect, 0.0f);
    std::vector<float> l2(4000, 0.0f), r2(4000, 0.0f);
    rig.run(l2, r2);
    // The reflection would land at sample 864 of this 4000-sample run; the whole run must be
    // exactly silent.
    EXPECT_EQ(rms(l2, 0, l2.size()), 0.0);

    // With ERtoLate above its minimum and the network sounding they run, and the reflection is there.
    Rig running(48000.0, 2,
                earlyOnly() + Settings { { P::ERDirect, -60.0f }, { P::ERtoLate, -20.0f }, { P::LateLevel, -40.0f } });
    std::fill(l.begin(), l.end(), 0.0f);
    l[0] = 1.0f;
    running.run(l, r);
    running.reverb.setParameter(PropertyKind::Parameter, P::ERDirect, 0.0f);
    std::fill(l2.begin(), l2.end(), 0.0f);
    running.run(l2, r2);
    // 964 − 100 = 864: the tap lands inside the second run.
    EXPECT_GT(std::abs(l2[864]), 0.5f) << "the 964-sample tap, 100 samples into this run";
}

TEST(VfdnReverbNetwork, ASilencedNetworkKeepsItsTailUntilItsLevelComesBack)
{
    const double fs = 48000.0;
    // Only the late network sounds.
    Rig rig(fs, 2, lateOnly());
    auto l = noise(static_cast<size_t>(fs * 0.5), 1), r = noise(l.size(), 2);
    rig.run(l, r);
    // After 0.5 s of noise the late level drops to −60 dB for 0.1 s of silence, then returns to 0
    // dB.
    rig.reverb.setParameter(PropertyKind::Parameter, P::LateLevel, -60.0f);
    std::vector<float> silence(static_cast<size_t>(fs * 0.1), 0.0f), silenceR = silence;
    rig.run(silence, silenceR);
    rig.reverb.setParameter(PropertyKind::Parameter, P::LateLevel, 0.0f);
    std::vector<float> after(static_cast<size_t>(fs * 0.1), 0.0f), afterR = after;
    rig.run(after, afterR);
    // The second half of the run after the level returns must still carry the tail made by the
    // earlier noise.
    EXPECT_GT(rms(after, after.size() / 2, after.size()), 1e-3) << "the old tail resumes";
}

TEST(VfdnReverbNetwork, AChangeOfQualityClearsTheTailAtOnce)
{
    Rig rig(48000.0, 2, lateOnly());
    auto l = noise(24000, 1), r = noise(24000, 2);
    rig.run(l, r);
    // The silence that follows must be exactly zero on both sides: nothing of the earlier tail
    // survives.
    rig.reverb.setParameter(PropertyKind::Parameter, P::Quality, 1.0f);
    std::vector<float> l2(4096, 0.0f), r2(4096, 0.0f);
    rig.run(l2, r2);
    EXPECT_EQ(rms(l2, 0, l2.size()) + rms(r2, 0, r2.size()), 0.0);
}

TEST(VfdnReverbNetwork, RoomScaleClearsTheLinesItLengthensWhileModulationKeepsTheTail)
{
    // Noise, then 50 ms of silence (the input decorrelators have emptied), then a change; the tail's level before
    // and after it.
    const auto levelAround = [](const Settings& change)
    {
        Rig rig(48000.0, 2, lateOnly() + Settings { { P::ModAmp, 0.1f } });
        auto l = noise(24000, 1), r = noise(24000, 2);
        // 24000 samples of noise and 2400 of silence, 50 ms at 48 kHz; the level before the change
        // is measured in samples 24400 to 26400.
        l.resize(26400, 0.0f);
        r.resize(26400, 0.0f);
        rig.run(l, r);
        rig.apply(change);
        std::vector<float> l2(4096, 0.0f), r2(4096, 0.0f);
        rig.run(l2, r2);
        return 20.0 * std::log10((rms(l2, 0, l2.size()) + rms(r2, 0, r2.size())) /
                                 (rms(l, 24400, 26400) + rms(r, 24400, 26400)));
    };
    // A deeper modulation fits the rings prepared for the deepest one: the reverberation goes on.
    EXPECT_GT(levelAround({ { P::ModAmp, 1.0f } }), -3.0);
    // Every length changes with the room: every line starts empty; only what the loop filters still hold leaks.
    EXPECT_LT(levelAround({ { P::LateRoomScale, 2.0f } }), -40.0);
}

TEST(VfdnReverbNetwork, WithoutModulationDepthTheModulationSettingsChangeNothing)
{
    const auto inL = noise(20000, 3), inR = noise(20000, 4);
    const Settings still = lateOnly() + Settings { { P::ModAmp, 0.0f } };
    // With depth zero, rate 0 and rate 7 Hz with the other modulation type must give bit-identical
    // output.
    const auto a = render(48000.0, still + Settings { { P::ModFreq, 0.0f } }, inL, inR);
    const auto b = render(48000.0, still + Settings { { P::ModFreq, 7.0f }, { P::ModType, 1.0f } }, inL, inR);
    EXPECT_EQ(a.first, b.first);
    EXPECT_EQ(a.second, b.second);
    // With depth, the two kinds of modulation differ.
    const Settings moving = lateOnly() + Settings { { P::ModAmp, 0.5f }, { P::ModFreq, 5.0f } };
    const auto spread = render(48000.0, moving + Settings { { P::ModType, 0.0f } }, inL, inR);
    const auto together = render(48000.0, moving + Settings { { P::ModType, 1.0f } }, inL, inR);
    // With depth 0.5 and 5 Hz, the two types must give different left outputs.
    EXPECT_NE(spread.first, together.first);
}

TEST(VfdnReverbNetwork, StereoWidthMixesTheWetChannels)
{
    const auto inL = noise(8000, 5), inR = noise(8000, 6);
    // Early level, low cut and peak gain are set so the linear wet filters are part of the
    // comparison.
    const Settings wet =
        lateOnly() + Settings { { P::ERDirect, -10.0f }, { P::LowCut, 120.0f }, { P::PeakGain, 3.0f } };
    // Width 100 is the reference: no mixing between the sides.
    const auto plain = render(48000.0, wet + Settings { { P::Stereo, 100.0f } }, inL, inR);
    const auto mono = render(48000.0, wet + Settings { { P::Stereo, 0.0f } }, inL, inR);
    const auto wide = render(48000.0, wet + Settings { { P::Stereo, 150.0f } }, inL, inR);
    // 0: both sides (L + R) sqrt(0.5); 150: a = sqrt(1.25), b = -0.5. The wet filters are linear and the same on both
    // sides, so the relations hold after them.
    for (size_t i = 0; i < inL.size(); ++i)
    {
        // At width 0 both sides are (L + R) × √0.5.
        const float sum = (plain.first[i] + plain.second[i]) * std::sqrt(0.5f);
        ASSERT_NEAR(mono.first[i], sum, 1e-5f) << i;
        ASSERT_NEAR(mono.second[i], sum, 1e-5f) << i;
        // At width 150 each side is √1.25 ≈ 1.118034 times itself minus 0.5 times the other side.
        ASSERT_NEAR(wide.first[i], 1.118034f * plain.first[i] - 0.5f * plain.second[i], 1e-5f) << i;
        ASSERT_NEAR(wide.second[i], 1.118034f * plain.second[i] - 0.5f * plain.first[i], 1e-5f) << i;
    }
}

TEST(VfdnReverbNetwork, OneChannelFeedsBothSidesAndKeepsTheRightSidesMix)
{
    // Mono in: both network inputs are that channel. Mono out: the channel receives dry right plus wet right.
    const auto in = noise(20000, 7);
    // Dry, early and late levels, width and pre-delay together, so every path is part of the
    // comparison.
    const Settings settings = { { P::ERDirect, -6.0f },
                                { P::LateLevel, -6.0f },
                                { P::Stereo, 130.0f },
                                { P::PreDelay, 3.0f },
                                { P::DryLevel, -3.0f } };
    // Stereo with the same signal in both inputs, in blocks of 333.
    const auto stereo = render(48000.0, settings, in, in, { 333 });
    Rig mono(48000.0, 1, settings);
    auto out = in;
    // The one-channel rig gets no right-channel buffer.
    std::vector<float> unused;
    mono.run(out, unused, { 333 });
    for (size_t i = 0; i < in.size(); ++i)
        ASSERT_NEAR(out[i], stereo.second[i], 1e-6f) << i;
}

TEST(VfdnReverbNetwork, TheOutputDoesNotDependOnTheBlockSizes)
{
    const auto inL = noise(30000, 8), inR = noise(30000, 9);
    // Modulation, output decorrelation, pre-delay and a peak filter, so state that spans block
    // boundaries is exercised.
    const Settings settings = { { P::Quality, 2.0f },   { P::ModAmp, 0.5f },   { P::ModFreq, 3.0f },
                                { P::VelvetOut, 1.0f }, { P::PreDelay, 7.0f }, { P::PeakGain, -4.0f } };
    // The reference runs in blocks of 1024.
    const auto reference = render(44100.0, settings, inL, inR, { 1024 });
    // Odd block sizes, from one sample to 1024, including a zero-length block.
    const auto odd = render(44100.0, settings, inL, inR, { 1, 7, 333, 1024, 17, 509, 0, 64 });
    for (size_t i = 0; i < inL.size(); ++i)
    {
        // Every sample must match the reference run within 1e-6.
        ASSERT_NEAR(odd.first[i], reference.first[i], 1e-6f) << i;
        ASSERT_NEAR(odd.second[i], reference.second[i], 1e-6f) << i;
    }
}

TEST(VfdnReverbNetwork, ABlockOfZeroSamplesChangesNothing)
{
    const auto inL = noise(3000, 1), inR = noise(3000, 2);
    const auto plain = render(48000.0, { { P::ModAmp, 0.4f } }, inL, inR, { 100 });
    // Two trailing zero-length blocks must leave the output bit-identical.
    const auto withEmpty = render(48000.0, { { P::ModAmp, 0.4f } }, inL, inR, { 100, 0, 0 });
    EXPECT_EQ(plain.first, withEmpty.first);
    EXPECT_EQ(plain.second, withEmpty.second);
}

//==============================================================================
struct ExtremeCase
{
    // The case's name, used as the test name.
    const char* name;
    // Settings applied on top of the reverb's defaults.
    Settings settings;
};

class VfdnReverbExtremes : public testing::TestWithParam<ExtremeCase>
{
};

// Long runs of loud noise at the extreme settings stay finite and die away once the input stops.
TEST_P(VfdnReverbExtremes, StayFiniteAndDecayAfterTheInputStops)
{
    // Each case runs at three rates.
    for (const double fs : { 44100.0, 48000.0, 96000.0 })
    {
        Rig rig(fs, 2, GetParam().settings);
        // One second of noise at amplitude 0.5, then silence up to four seconds in total.
        const size_t on = static_cast<size_t>(fs * 1.0), total = static_cast<size_t>(fs * 4.0);
        auto l = noise(on, 11, 0.5f), r = noise(on, 12, 0.5f);
        l.resize(total, 0.0f);
        r.resize(total, 0.0f);
        // Uneven blocks of 480, 1024 and 17 samples.
        rig.run(l, r, { 480, 1024, 17 });
        ASSERT_TRUE(allFinite(l) && allFinite(r)) << fs;
        // Windows of 0.2 s.
        const size_t window = static_cast<size_t>(fs * 0.2);
        // Past the longest pre-delay and early reflections, the slowest setting (20 s to -60 dB) still falls by
        // 6 dB over the last two seconds.
        const double later = rms(l, on + 4 * window, on + 5 * window) + rms(r, on + 4 * window, on + 5 * window);
        const double end = rms(l, total - window, total) + rms(r, total - window, total);
        EXPECT_LT(20.0 * std::log10(end / later), -4.0) << fs;
    }
}

// Each parameter at an end of its range: long, big and loud; short, small and dark; and two
// mismatched room-and-time pairs.
INSTANTIATE_TEST_SUITE_P(Settings, VfdnReverbExtremes,
                         testing::Values(ExtremeCase { "LongestBiggestLoudest",
                                                       { { P::Quality, 4.0f },
                                                         { P::ReverbTimeMs, 10000.0f },
                                                         { P::TimeLow, 200.0f },
                                                         { P::TimeMid, 200.0f },
                                                         { P::TimeHigh, 200.0f },
                                                         { P::LateRoomScale, 4.0f },
                                                         { P::ModAmp, 1.0f },
                                                         { P::ModFreq, 10.0f },
                                                         { P::LateLevel, 20.0f },
                                                         { P::ERDirect, 20.0f },
                                                         { P::ERtoLate, 20.0f },
                                                         { P::DryLevel, 20.0f },
                                                         { P::FeedbackTop, 20000.0f },
                                                         { P::VelvetOut, 1.0f },
                                                         { P::Stereo, 150.0f },
                                                         { P::PeakGain, 24.0f },
                                                         { P::PeakQ, 16.0f },
                                                         { P::PeakFreq, 25000.0f },
                                                         { P::PreDelay, 500.0f } } },
                                         ExtremeCase { "ShortestSmallestDarkest",
                                                       { { P::Quality, 1.0f },
                                                         { P::ReverbTimeMs, 100.0f },
                                                         { P::TimeLow, 50.0f },
                                                         { P::TimeMid, 50.0f },
                                                         { P::TimeHigh, 50.0f },
                                                         { P::LateRoomScale, 0.5f },
                                                         { P::ModAmp, 1.0f },
                                                         { P::ModFreq, 10.0f },
                                                         { P::ModType, 1.0f },
                                                         { P::LateLevel, 20.0f },
                                                         { P::FeedbackTop, 500.0f },
                                                         { P::LowCut, 25000.0f },
                                                         { P::HighCut, 10.0f },
                                                         { P::PeakGain, -24.0f },
                                                         { P::PeakQ, 0.05f },
                                                         { P::PeakFreq, 10.0f } } },
                                         ExtremeCase { "BigRoomShortTime",
                                                       { { P::Quality, 2.0f },
                                                         { P::ReverbTimeMs, 100.0f },
                                                         { P::LateRoomScale, 4.0f },
                                                         { P::TimeHigh, 200.0f },
                                                         { P::TimeLow, 50.0f },
                                                         { P::LateLevel, 20.0f },
                                                         { P::ModAmp, 1.0f },
                                                         { P::LowMidFreq, 500.0f },
                                                         { P::MidHighFreq, 1000.0f } } },
                                         ExtremeCase { "LongTimeTinyRoomBrightTop",
                                                       { { P::Quality, 3.0f },
                                                         { P::ReverbTimeMs, 10000.0f },
                                                         { P::LateRoomScale, 0.5f },
                                                         { P::TimeHigh, 200.0f },
                                                         { P::TimeLow, 50.0f },
                                                         { P::TimeMid, 200.0f },
                                                         { P::FeedbackTop, 500.0f },
                                                         { P::ModAmp, 0.0f },
                                                         { P::LowMidFreq, 50.0f },
                                                         { P::MidHighFreq, 10000.0f } } }),
                         [](const testing::TestParamInfo<ExtremeCase>& info) { return std::string(info.param.name); });

//==============================================================================
// Every factory preset, built as the plug-in builds it: the description read from its document, each parameter
// at its Amount value.

namespace
{

// The parameter is the path of one factory preset document.
class VfdnReverbPresets : public testing::TestWithParam<std::filesystem::path>
{
};

} // namespace

TEST_P(VfdnReverbPresets, SoundAtEveryAmountAndFallSilentAfterTheirTail)
{
    pugi::xml_document document;
    ASSERT_TRUE(document.load_file(GetParam().c_str()));
    // The preset's name from the root MixerEffect element, used in the failure messages and to
    // pick out the one preset with a silent Amount.
    const std::string name = document.child("MixerEffect").attribute("Name").value();

    // Each preset at Amounts 0, 66 and 100.
    for (const float amount : { 0.0f, 66.0f, 100.0f })
    {
        const double fs = 48000.0;
        const Settings settings = documentSettings(GetParam(), amount);
        // A preset that yields no settings fails here instead of testing the defaults.
        ASSERT_FALSE(settings.empty());
        P reverb;
        // Two channels in and out at 48 kHz; 1024 is also the block size processed below.
        ASSERT_TRUE(reverb.prepare(2, 2, fs, 1024));
        for (const auto& [index, value] : settings)
            reverb.setParameter(PropertyKind::Parameter, index, value);
        // Reset after every parameter is set, before the tail is read and audio runs.
        reverb.reset();
        ProcessingInfoStruct processingInfo;
        reverb.getProcessingInfo(&processingInfo);
        // The reported tail, which decides below how long to run the silence.
        const double tail = processingInfo.tailSeconds;
        ASSERT_TRUE(std::isfinite(tail));

        const size_t on = static_cast<size_t>(fs * 0.5);
        // Half a second of noise plus 1.5 times the tail and 0.2 s: a 2 s tail gives 3.7 s, 177600
        // samples.
        const size_t total = on + static_cast<size_t>(fs * (tail * 1.5 + 0.2));
        auto l = noise(on, 1), r = noise(on, 2);
        const auto inL = l;
        l.resize(total, 0.0f);
        r.resize(total, 0.0f);
        // Held for the whole processing loop.
        orvane::audio::DenormalGuard denormals;
        // Blocks of 1024; the last one takes whatever remains.
        for (size_t start = 0; start < total; start += 1024)
        {
            float* ptrs[2] = { l.data() + start, r.data() + start };
            reverb.process(ptrs, static_cast<int>(std::min<size_t>(1024, total - start)));
        }
        ASSERT_TRUE(allFinite(l) && allFinite(r)) << name << " at " << amount;

        // Wet from the dry: the difference between output and input while the noise plays.
        std::vector<float> wet(on);
        for (size_t i = 0; i < on; ++i)
            wet[i] = l[i] - inL[i];
        // Over the second half of the noise; 1e-30 keeps the logarithm finite when the output
        // equals the input exactly.
        const double wetDb = 20.0 * std::log10(rms(wet, on / 2, on) / rms(inL, on / 2, on) + 1e-30);
        // The final 4800 samples (0.1 s), both channels.
        const double tailDb = 20.0 * std::log10(rms(l, total - 4800, total) + rms(r, total - 4800, total) + 1e-30);
        // At Amount 0 this preset must report a tail of zero and leave the input unchanged.
        if (name == "Plate Reverb" && amount == 0.0f)
        {
            EXPECT_EQ(tail, 0.0);
            EXPECT_LT(wetDb, -200.0) << "LateLevel and ERDirect at -60 dB: the input passes unchanged";
        }
        else
        {
            // Otherwise the wet signal must lie between −45 and +15 dB of the input, with a tail
            // over 0.1 s.
            EXPECT_GT(wetDb, -45.0) << name << " at " << amount;
            EXPECT_LT(wetDb, 15.0) << name << " at " << amount;
            EXPECT_GT(tail, 0.1) << name << " at " << amount;
        }
        // Every preset at every Amount must be below −90 dB by the end of its reported tail.
        EXPECT_LT(tailDb, -90.0) << name << " at " << amount << ", tail " << tail << " s";
    }
}

INSTANTIATE_TEST_SUITE_P(Factory, VfdnReverbPresets, testing::ValuesIn(reverbPresetFiles()),
                         [](const testing::TestParamInfo<std::filesystem::path>& info)
                         {
                             std::string name = info.param.stem().string();
                             // Spaces are removed because gtest test names may not contain them.
                             name.erase(std::remove(name.begin(), name.end(), ' '), name.end());
                             return name;
                         });
