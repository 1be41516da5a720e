// The pitch corrector, measured: detected pitches and corrections in semitones, output frequencies in cents,
// the delay in samples.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "AllocationCounter.h"
#include "FactoryPresetRuns.h"
#include "HeapCallCounter.h"
#include "PitchMeasurement.h"
#include "Source/PlaybackEngine/DspProcessors/IntonexProcessor.h"
#include "Source/PlaybackEngine/DspProcessors/ProcessorChain.h"

using namespace orvane::dspprocessors;
using namespace velmora_test;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace
{

constexpr double rate = 48000.0;

/** The frequency of a note number on the detector's scale: 60 is A at 440 Hz. */
double noteHz(double note)
{
    return 440.0 * std::pow(2.0, (note - 60.0) / 12.0);
}

// Pitch classes from A: C is 3, C sharp 4, D 5.
constexpr double noteC4 = 51.0; // 261.63 Hz

class Intonex : public testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(corrector.prepare(1, 1, rate, 1024)); }

    void set(int index, float value) { corrector.setParameter(PropertyKind::Parameter, index, value); }

    /** Only these pitch classes (0 is A) stay allowed. */
    void allowOnly(std::initializer_list<int> classes)
    {
        for (int k = 0; k < 12; ++k)
            set(IntonexProcessor::NoteA + k, 0.0f);
        for (int k : classes)
            set(IntonexProcessor::NoteA + k, 1.0f);
    }

    /** Runs the signal through in blocks; detection steps fall every 512 samples. */
    void run(std::vector<float>& x, int blockSize = 512)
    {
        for (size_t start = 0; start < x.size(); start += static_cast<size_t>(blockSize))
        {
            const int n = static_cast<int>(std::min(x.size() - start, static_cast<size_t>(blockSize)));
            float* channels[2] = { x.data() + start, nullptr };
            corrector.process(channels, n);
        }
    }

    /** One detection step (512 samples) of a steady tone of the given note, continuing its phase. */
    void step(double note, int steps = 1)
    {
        const double hz = noteHz(note);
        std::vector<float> x(512 * static_cast<size_t>(steps));
        for (auto& v : x)
        {
            v = 0.5f * static_cast<float>(std::sin(phase));
            phase += 2.0 * M_PI * hz / rate;
        }
        run(x);
    }

    IntonexProcessor corrector;
    double phase = 0.0;
};

} // namespace

TEST_F(Intonex, HasItsLatencyAndDetectorRange)
{
    ProcessingInfoStruct info;
    corrector.getProcessingInfo(&info);
    // 2048 samples ahead of the engine, whose frame less one hop and interpolator add 4096 - 512 + 4.
    EXPECT_EQ(info.latencySamples, 5636);
    EXPECT_FALSE(info.tempoSynced);
    EXPECT_NEAR(info.tailSeconds, 8192.0 / rate, 1e-12);
    // 2154 Hz down to 53.4 Hz: lags 23 to 898 at 48 kHz, 21 to 825 at 44.1 kHz.
    EXPECT_EQ(corrector.getMinPeriod(), 23);
    EXPECT_EQ(corrector.getMaxPeriod(), 898);
    ASSERT_TRUE(corrector.prepare(2, 2, 44100.0, 512));
    EXPECT_EQ(corrector.getMinPeriod(), 21);
    EXPECT_EQ(corrector.getMaxPeriod(), 825);
    corrector.getProcessingInfo(&info);
    EXPECT_NEAR(info.tailSeconds, 8192.0 / 44100.0, 1e-12);
}

TEST_F(Intonex, RefusesOtherLayoutsAndReportsUnknownParameters)
{
    IntonexProcessor other;
    EXPECT_FALSE(other.prepare(1, 2, rate, 512));
    EXPECT_FALSE(other.prepare(3, 3, rate, 512));
    CaptureStderr();
    corrector.parameterChanged(17, 1.0f);
    EXPECT_NE(GetCapturedStderr().find("Assertion 'false' failed"), std::string::npos);
    CaptureStderr();
    corrector.getProcessingInfo(nullptr);
    EXPECT_NE(GetCapturedStderr().find("processingInfoStruct != nullptr"), std::string::npos);
}

TEST_F(Intonex, ASineInTuneStaysAtUnity)
{
    // A at 440 Hz, C4 and E2 exactly on their notes: detected on the cent, never corrected.
    for (double note : { 60.0, noteC4, 31.0, 75.0 })
    {
        corrector.reset();
        // The first eight windows still reach back into the silence before the tone; once a window holds the
        // tone alone, each step's own correction (Attack 0 shows it at once) is exactly 0.
        set(IntonexProcessor::Attack, 0.0f);
        step(note, 8);
        for (int s = 0; s < 40; ++s)
        {
            step(note);
            ASSERT_TRUE(corrector.getLastDetection().found) << note;
            ASSERT_EQ(corrector.getLastDetection().note, static_cast<int>(note));
            ASSERT_EQ(corrector.getPitchRatio(), 1.0f)
                << "note " << note << ", step " << s << ", pitch " << corrector.getLastDetection().pitch;
        }
        EXPECT_NEAR(corrector.getLastDetection().pitch, note, 0.005);
    }

    // At the default Attack what the partial first windows left decays away, and nothing new is added.
    set(IntonexProcessor::Attack, 50.0f);
    corrector.reset();
    step(60.0, 200);
    EXPECT_EQ(corrector.getLastDetection().pitch, 60.0f);
    EXPECT_NEAR(corrector.getPitchRatio(), 1.0f, 1e-6f);
}

TEST_F(Intonex, DetectsPitchesToTheCentOverItsRange)
{
    // From the lowest pitch the 4096-sample window holds with enough periodicity (about 58 Hz at 48 kHz) to the
    // top of the range: a period within a sample of the shortest lag (23 samples) reads as the range's edge or,
    // from a sampled peak lower than the next period's, an octave down.
    for (double hz : { 60.0, 82.41, 110.0, 196.0, 300.0, 523.25, 1000.0, 1760.0, 1900.0 })
    {
        corrector.reset();
        auto x = sineWave(hz, rate, 512 * 12);
        run(x);
        const auto& d = corrector.getLastDetection();
        ASSERT_TRUE(d.found) << hz;
        EXPECT_NEAR(d.pitch, 60.0 + 12.0 * std::log2(hz / 440.0), 0.011) << hz << " Hz";
    }
}

namespace
{

struct AttackCase
{
    float attack;
    float coefficient; ///< 1 - 0.01^(1 / attack): the share of the remaining error each step removes
};

class IntonexAttack : public testing::TestWithParam<AttackCase>
{
};

} // namespace

TEST_P(IntonexAttack, CorrectionApproachesTheNoteAtTheAttackRate)
{
    // C4 30 cents sharp, all notes allowed: the correction tends to -0.3 semitone, each step covering the
    // coefficient's share of what is left, 99 % of it after "Attack" steps.
    const auto c = GetParam();
    IntonexProcessor corrector;
    ASSERT_TRUE(corrector.prepare(1, 1, rate, 1024));
    corrector.setParameter(PropertyKind::Parameter, IntonexProcessor::Attack, c.attack);
    const double hz = noteHz(noteC4 + 0.3);
    double phase = 0.0;
    std::vector<float> x(512);
    float expected = 0.0f;
    for (int s = 1; s <= 60; ++s)
    {
        for (auto& v : x)
        {
            v = 0.5f * static_cast<float>(std::sin(phase));
            phase += 2.0 * M_PI * hz / rate;
        }
        float* channels[2] = { x.data(), nullptr };
        corrector.process(channels, 512);
        // The first step's window still starts in the silence before the tone.
        if (s < 8)
        {
            expected = corrector.getCorrection();
            continue;
        }
        ASSERT_NEAR(corrector.getLastDetection().pitch, noteC4 + 0.3, 0.005);
        expected += (-0.3f - expected) * c.coefficient;
        ASSERT_NEAR(corrector.getCorrection(), expected, 2e-4) << "step " << s;
        ASSERT_NEAR(corrector.getPitchRatio(), std::exp2(corrector.getCorrection() / 12.0), 1e-6);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, IntonexAttack,
                         testing::Values(AttackCase { 0.0f, 1.0f }, AttackCase { 1.0f, 0.99f },
                                         AttackCase { 10.0f, 1.0f - std::pow(0.01f, 0.1f) },
                                         AttackCase { 50.0f, 0.08799893f }, AttackCase { 100.0f, 0.04501206f }),
                         [](const testing::TestParamInfo<AttackCase>& info)
                         { return "attack_" + std::to_string(static_cast<int>(info.param.attack)); });

namespace
{

struct TargetCase
{
    const char* name;
    double inputNote;
    std::vector<int> allowed; ///< pitch classes from A; empty: every switch off
    double expectedNote;
};

class IntonexTarget : public testing::TestWithParam<TargetCase>
{
};

} // namespace

TEST_P(IntonexTarget, CorrectsTheOutputToTheNearestAllowedNote)
{
    // Three seconds of the tone at Attack 50; the output's last half second is measured.
    const auto& c = GetParam();
    IntonexProcessor corrector;
    ASSERT_TRUE(corrector.prepare(1, 1, rate, 1024));
    for (int k = 0; k < 12; ++k)
        corrector.setParameter(PropertyKind::Parameter, IntonexProcessor::NoteA + k, 0.0f);
    for (int k : c.allowed)
        corrector.setParameter(PropertyKind::Parameter, IntonexProcessor::NoteA + k, 1.0f);

    const double inputHz = noteHz(c.inputNote);
    auto x = sineWave(inputHz, rate, 512 * 282);
    for (size_t start = 0; start < x.size(); start += 512)
    {
        float* channels[2] = { x.data() + start, nullptr };
        corrector.process(channels, 512);
    }
    const int n = static_cast<int>(x.size());
    const double outputHz = zeroCrossingFrequency(x, n - 24000, 24000, rate);
    EXPECT_NEAR(centsBetween(outputHz, noteHz(c.expectedNote)), 0.0, 2.0)
        << "input " << inputHz << " Hz, output " << outputHz << " Hz";
    // The level follows the input (the engine's 1 / 1.0625 aside).
    EXPECT_NEAR(rmsDb(x, n - 24000, 24000), 20.0 * std::log10(0.5 / std::sqrt(2.0) / 1.0625), 0.3);
}

INSTANTIATE_TEST_SUITE_P(Table, IntonexTarget,
                         testing::Values(
                             // All twelve allowed: the nearest semitone, whichever way.
                             TargetCase { "sharp_C", noteC4 + 0.3, { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11 }, noteC4 },
                             TargetCase { "flat_A", 60.0 - 0.4, { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11 }, 60.0 },
                             TargetCase { "low_E_sharp", 31.2, { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11 }, 31.0 },
                             TargetCase { "high_flat", 82.0 - 0.25, { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11 }, 82.0 },
                             // C major (A, B, C, D, E, F, G: classes 0, 2, 3, 5, 7, 8, 10): C sharp + 30 cents goes up
                             // to D, F sharp - 20 cents down to F.
                             TargetCase { "c_major_up", noteC4 + 1.3, { 0, 2, 3, 5, 7, 8, 10 }, noteC4 + 2.0 },
                             TargetCase { "c_major_down", noteC4 + 6.0 - 0.2, { 0, 2, 3, 5, 7, 8, 10 }, noteC4 + 5.0 },
                             // Only A allowed: a G 10 cents sharp (class 10) is two semitones under; the A above is
                             // nearer than the A an octave and two semitones down.
                             TargetCase { "only_A", 58.1, { 0 }, 60.0 },
                             // Every switch off: each pitch goes to its own nearest semitone.
                             TargetCase { "none_allowed_sharp", noteC4 + 0.3, {}, noteC4 },
                             TargetCase { "none_allowed_past_half", noteC4 + 0.7, {}, noteC4 + 1.0 }),
                         [](const testing::TestParamInfo<TargetCase>& info) { return std::string(info.param.name); });

namespace
{

enum class ContinuityInput
{
    Vibrato,    ///< a tone with vibrato
    Breath,     ///< a steady tone 12 cents sharp broken by 30 ms of noise
    NoiseAround ///< pink noise, the same tone for a second, pink noise again
};

struct ContinuityCase
{
    const char* name;
    float attack; ///< "All-rounder" gives 0 at Amount 100 and 50 at Amount 50
    ContinuityInput input;
    bool reachesUnity; ///< whether the ratio comes to exactly 1 (a smoothed vibrato never does)
};

void PrintTo(const ContinuityCase& c, std::ostream* os)
{
    *os << c.name;
}

class IntonexContinuity : public testing::TestWithParam<ContinuityCase>
{
};

} // namespace

TEST_P(IntonexContinuity, LevelFollowsTheInputThroughUnitRatios)
{
    // The ratio comes to exactly 1 mid-note when a detection fails (it drops to 1 at once) or, at Attack 0, when
    // the note is in tune to the cent as a vibrato crosses it, and between notes where the input is noise. The
    // output level must go on following the input's: measured in 10 ms windows against the input's at the
    // latency, none lies more than 1 dB under the median.
    const auto& c = GetParam();
    IntonexProcessor corrector;
    ASSERT_TRUE(corrector.prepare(1, 1, rate, 512));
    corrector.setParameter(PropertyKind::Parameter, IntonexProcessor::Attack, c.attack);
    const int n = 3 * 48000;
    const int breathStart = 86400, breathLength = 1440;
    const int noteStart = 57600, noteEnd = noteStart + 48000;
    const bool breath = c.input == ContinuityInput::Breath;
    // Stretches of the input whose windows are left out of the measurement (see below): from, length.
    std::vector<std::pair<int, int>> leftOut;
    std::vector<float> input;
    if (breath)
    {
        // Noise twice the tone's level in place of it: the detections over it fail. The ratio steps from the
        // correction to 1 and back; a step costs the vocoder up to about 1 dB by itself (as much for a step to
        // 1 - 1e-4), so the tone is only 12 cents sharp, which keeps the steps small.
        input = harmonicTone([](int) { return 443.0; }, rate, n);
        const auto noise = noiseWave(breathLength, 0.2f, 8);
        std::copy(noise.begin(), noise.end(), input.begin() + breathStart);
        // Any shifted vocoder frame spreads a burst of 30 ms over its 85 ms, which takes 3 to 5 dB off the
        // burst's windows at a steady ratio too.
        leftOut.push_back({ breathStart, breathLength });
    }
    else if (c.input == ContinuityInput::NoiseAround)
    {
        // Breath and room noise between phrases, at the tone's level (-21 dBFS RMS), so that no window lies across
        // a step of the input's level: the detector finds a pitch in it now and then, which the noise has none
        // of; over the tone (1.2 s to 2.2 s) the vocoder corrects, and hands back to the pass-through once the
        // noise has come again.
        input = pinkNoise(n, 0.0874f, 33);
        const auto tone = harmonicTone([](int) { return 443.0; }, rate, noteEnd - noteStart);
        std::copy(tone.begin(), tone.end(), input.begin() + noteStart);
        // The shifted frames that hold the note's start or end hold the noise beside it as well, and a shifted
        // frame of noise is not the input window by window (see the breath): a frame either side of the start
        // is left out, and of the end, where the detector still finds the note in windows that reach a frame
        // past it, a frame before and two after.
        leftOut.push_back({ noteStart - 4096, 2 * 4096 });
        leftOut.push_back({ noteEnd - 4096, 3 * 4096 });
    }
    else
    {
        // 440 Hz 10 cents sharp with 30 cents of vibrato at 5.5 Hz.
        input = harmonicTone(
            [](int i) { return 440.0 * std::exp2((10.0 + 30.0 * std::sin(2.0 * M_PI * 5.5 * i / rate)) / 1200.0); },
            rate, n);
    }
    auto output = input;
    int unitRatioSteps = 0;
    for (size_t start = 0; start < output.size(); start += 512)
    {
        float* channels[2] = { output.data() + start, nullptr };
        corrector.process(channels, static_cast<int>(std::min<size_t>(512, output.size() - start)));
        if (start >= 48000 && corrector.getPitchRatio() == 1.0f)
            ++unitRatioSteps;
    }
    EXPECT_EQ(unitRatioSteps > 0, c.reachesUnity) << unitRatioSteps << " detection steps at exactly 1";

    ProcessingInfoStruct info;
    corrector.getProcessingInfo(&info);
    const int latency = info.latencySamples;
    const auto out = windowLevelsDb(output, 48000 + latency, n, 480);
    const auto in = windowLevelsDb(input, 48000, n - latency, 480);
    std::vector<double> gains;
    for (size_t w = 0; w < out.size(); ++w)
    {
        const int from = 48000 + 480 * static_cast<int>(w);
        const bool measured = std::all_of(leftOut.begin(), leftOut.end(),
                                          [from](const std::pair<int, int>& span)
                                          { return from + 480 <= span.first || from >= span.first + span.second; });
        if (measured)
            gains.push_back(out[w] - in[w]);
    }
    const double middle = median(gains);
    EXPECT_NEAR(middle, -20.0 * std::log10(1.0625), 0.3);
    for (size_t w = 0; w < gains.size(); ++w)
        EXPECT_GT(gains[w], middle - 1.0) << "window " << w << " past 1 s";
}

INSTANTIATE_TEST_SUITE_P(
    Table, IntonexContinuity,
    testing::Values(ContinuityCase { "vibrato_attack_0", 0.0f, ContinuityInput::Vibrato, true },
                    ContinuityCase { "vibrato_attack_50", 50.0f, ContinuityInput::Vibrato, false },
                    ContinuityCase { "breath_attack_0", 0.0f, ContinuityInput::Breath, true },
                    ContinuityCase { "breath_attack_50", 50.0f, ContinuityInput::Breath, true },
                    ContinuityCase { "noise_tone_noise_attack_0", 0.0f, ContinuityInput::NoiseAround, true },
                    ContinuityCase { "noise_tone_noise_attack_50", 50.0f, ContinuityInput::NoiseAround, true }),
    [](const testing::TestParamInfo<ContinuityCase>& info) { return std::string(info.param.name); });

TEST_F(Intonex, TiesStayAndHysteresisHoldsARedirection)
{
    // Only C (3) and D (5) allowed, Attack 0 so that each step's decision shows at once as target - q.
    set(IntonexProcessor::Attack, 0.0f);
    allowOnly({ 3, 5 });
    const double cSharp = noteC4 + 1.0; // class 4, halfway between C and D

    // Exactly on C sharp: C and D are equally far, the target stays C sharp, no offset.
    step(cSharp, 10);
    EXPECT_NEAR(corrector.getCorrection(), 0.0f, 0.011f);
    EXPECT_EQ(corrector.getHysteresisOffset(), 0.0f);

    // 10 cents above C sharp: D, and the offset +0.5 is left.
    step(cSharp + 0.1, 10);
    EXPECT_NEAR(corrector.getCorrection(), 0.9f, 0.011f);
    EXPECT_EQ(corrector.getHysteresisOffset(), 0.5f);

    // 10 cents below C sharp: with hysteresis it still goes to D (q + 0.5 is 0.4 above C sharp).
    step(cSharp - 0.1, 10);
    EXPECT_NEAR(corrector.getCorrection(), 1.1f, 0.011f);
    EXPECT_EQ(corrector.getHysteresisOffset(), 0.5f);

    // Without hysteresis the same pitch goes to C.
    set(IntonexProcessor::Hysteresis, 0.0f);
    step(cSharp - 0.1, 10);
    EXPECT_NEAR(corrector.getCorrection(), -0.9f, 0.011f);
    EXPECT_EQ(corrector.getHysteresisOffset(), -0.5f);

    // An allowed note clears the offset.
    step(noteC4 + 2.0, 10);
    EXPECT_NEAR(corrector.getCorrection(), 0.0f, 0.011f);
    EXPECT_EQ(corrector.getHysteresisOffset(), 0.0f);
}

TEST_F(Intonex, AnEmptyRangeDetectsNothing)
{
    // Min and max pitch both 440 Hz: lags from ceil(109.09) = 110 to floor(109.09) = 109.
    set(IntonexProcessor::MinPitch, 440.0f);
    set(IntonexProcessor::MaxPitch, 440.0f);
    EXPECT_EQ(corrector.getMinPeriod(), 110);
    EXPECT_EQ(corrector.getMaxPeriod(), 109);
    step(60.3, 20);
    EXPECT_FALSE(corrector.getLastDetection().found);
    EXPECT_EQ(corrector.getPitchRatio(), 1.0f);
}

TEST_F(Intonex, LosingThePitchDropsTheCorrectionAtOnce)
{
    step(noteC4 + 0.3, 100);
    EXPECT_LT(corrector.getCorrection(), -0.25f);
    std::vector<float> silence(4096, 0.0f);
    run(silence);
    EXPECT_FALSE(corrector.getLastDetection().found);
    EXPECT_EQ(corrector.getCorrection(), 0.0f);
    EXPECT_EQ(corrector.getPitchRatio(), 1.0f);
}

TEST_F(Intonex, SilenceAndNoiseStayAtUnityWithFiniteOutput)
{
    std::vector<float> silence(48000, 0.0f);
    run(silence, 333);
    for (float v : silence)
        ASSERT_EQ(v, 0.0f);
    EXPECT_EQ(corrector.getPitchRatio(), 1.0f);

    for (float level : { 1e-6f, 0.01f, 0.5f, 2.0f })
    {
        auto noise = noiseWave(512 * 188, level, 21);
        for (size_t start = 0; start < noise.size(); start += 512)
        {
            float* channels[2] = { noise.data() + start, nullptr };
            corrector.process(channels, 512);
            ASSERT_EQ(corrector.getPitchRatio(), 1.0f) << "noise at " << level;
        }
        for (float v : noise)
            ASSERT_TRUE(std::isfinite(v));
    }
}

TEST_F(Intonex, SamplesThatAreNotFiniteOrHugeLeaveNoTrace)
{
    // Straight into the corrector, without a chain's door in front: a sample that is not a number, infinite or
    // 600 dB above the voice. The detector finds nothing in the windows that hold it (the correction drops to 0
    // and comes back at the "Attack" rate), and the engine takes it as silence or holds it at its ceiling. The
    // output stays finite, and from the latency and one analysis frame after the sample on it has the level of
    // the same voice without it.
    ProcessingInfoStruct info;
    corrector.getProcessingInfo(&info);
    const auto voice = harmonicTone([](int) { return noteHz(noteC4 + 0.3); }, rate, 96000);
    auto clean = voice;
    run(clean);
    const int bad = 30000;
    const int from = bad + 1 + info.latencySamples + IntonexProcessor::detectionLength;
    for (float value : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity(), 1e30f, -1e30f })
    {
        corrector.reset();
        auto x = voice;
        x[bad] = value;
        run(x);
        int nonFinite = 0;
        for (float v : x)
            nonFinite += !std::isfinite(v);
        EXPECT_EQ(nonFinite, 0) << value;
        const int count = static_cast<int>(x.size()) - from;
        EXPECT_NEAR(rmsDb(x, from, count), rmsDb(clean, from, count), 1.0) << value;
    }
}

TEST_F(Intonex, OutputIsTheInputAtTheReportedLatencyWhenUnvoiced)
{
    for (int blockSize : { 512, 64, 1000 })
    {
        corrector.reset();
        const auto input = noiseWave(30000, 0.2f, 6);
        auto output = input;
        run(output, blockSize);
        ProcessingInfoStruct info;
        corrector.getProcessingInfo(&info);
        EXPECT_EQ(delayByCorrelation(input, output, 7000, 15000, 30000), info.latencySamples)
            << "blocks of " << blockSize;
        double worst = 0.0;
        for (size_t i = 15000; i < output.size(); ++i)
            worst = std::max(worst, std::fabs(output[i] - input[i - 5636] / 1.0625));
        EXPECT_LT(worst, 1e-3);
    }
}

TEST_F(Intonex, ChanceFindsInNoiseLeaveItAsItIs)
{
    // Breath and room noise: now and then a window of it passes for periodic, and the ratio leaves 1 for a step
    // or a few. Nothing in the noise stands out to be shifted: the output stays the input at the latency, as at a
    // ratio of exactly 1 (the engine's 1 / 1.0625 aside), and the vocoder costs nothing. (The noise's first find
    // comes after its first 2048 samples have reached the engine's frames: a sound that has just started from
    // silence is shifted as a note's start is.)
    for (float attack : { 0.0f, 50.0f })
    {
        corrector.reset();
        set(IntonexProcessor::Attack, attack);
        const auto input = pinkNoise(512 * 282, 0.1f, 2);
        auto output = input;
        int finds = 0;
        {
            ScopedAllocationCounter allocations;
            ScopedHeapCallCounter heapCalls;
            for (size_t start = 0; start < output.size(); start += 512)
            {
                float* channels[2] = { output.data() + start, nullptr };
                corrector.process(channels, 512);
                finds += corrector.getLastDetection().found;
            }
            EXPECT_EQ(allocations.count(), 0u);
            if (ScopedHeapCallCounter::isAvailable())
            {
                EXPECT_EQ(heapCalls.count(), 0u);
            }
        }
        EXPECT_GT(finds, 10) << "the detector found no pitch in the noise: nothing is tested";
        double worst = 0.0;
        for (size_t i = 15000; i < output.size(); ++i)
            worst = std::max(worst, static_cast<double>(std::fabs(output[i] - input[i - 5636] / 1.0625f)));
        EXPECT_LT(worst, 1e-6) << "Attack " << attack;
    }
}

TEST_F(Intonex, StereoIgnoresTheSecondInputAndCopiesTheCorrection)
{
    IntonexProcessor stereo;
    ASSERT_TRUE(stereo.prepare(2, 2, rate, 1024));
    auto mono = sineWave(noteHz(noteC4 + 0.3), rate, 48128);
    auto left = mono;
    auto right = noiseWave(48128, 0.3f, 2);
    run(mono);
    for (size_t start = 0; start < left.size(); start += 512)
    {
        float* channels[2] = { left.data() + start, right.data() + start };
        stereo.process(channels, 512);
    }
    EXPECT_EQ(left, mono);
    EXPECT_EQ(right, left);
    EXPECT_LT(stereo.getCorrection(), -0.2f);
}

TEST_F(Intonex, FallsSilentWithinItsTailAtTheLargestShifts)
{
    // A tone a fifth away from its only allowed note, then silence: after the latency and the tail nothing is
    // left.
    set(IntonexProcessor::Attack, 0.0f);
    allowOnly({ 0 });
    std::vector<float> x = sineWave(noteHz(60.0 - 5.2), rate, 48000);
    x.resize(48000 + 30000, 0.0f);
    run(x);
    ProcessingInfoStruct info;
    corrector.getProcessingInfo(&info);
    const size_t silentFrom = 48000 + static_cast<size_t>(info.latencySamples + info.tailSeconds * rate);
    float after = 0.0f, before = 0.0f;
    for (size_t i = 40000; i < 48000; ++i)
        before = std::max(before, std::fabs(x[i]));
    for (size_t i = silentFrom; i < x.size(); ++i)
        after = std::max(after, std::fabs(x[i]));
    EXPECT_GT(before, 0.3f);
    EXPECT_EQ(after, 0.0f);
}

TEST_F(Intonex, ProcessingAllocatesNothing)
{
    IntonexProcessor stereo;
    ASSERT_TRUE(stereo.prepare(2, 2, rate, 1024));
    auto left = sineWave(noteHz(noteC4 + 0.4), rate, 48000);
    auto right = left;
    ScopedAllocationCounter allocations;
    ScopedHeapCallCounter heapCalls;
    for (size_t start = 0; start + 1000 <= left.size(); start += 1000)
    {
        float* channels[2] = { left.data() + start, right.data() + start };
        stereo.process(channels, 1000);
    }
    EXPECT_EQ(allocations.count(), 0u);
    if (ScopedHeapCallCounter::isAvailable())
    {
        EXPECT_EQ(heapCalls.count(), 0u);
    }
    EXPECT_LT(stereo.getCorrection(), -0.2f);
}

namespace
{

struct BlockSplitCase
{
    const char* name;
    std::vector<int> blockLengths; ///< cycled
};

void PrintTo(const BlockSplitCase& c, std::ostream* os)
{
    *os << c.name;
}

class IntonexBlockSplit : public testing::TestWithParam<BlockSplitCase>
{
};

/** A factory preset's chain, stereo at 48 kHz and its default Amount, run on two seconds of the detuned note in
    blocks of the given lengths. */
std::vector<float> runPreset(const velmora_test::FactoryPreset& preset, const std::vector<int>& blockLengths)
{
    ProcessorChain chain;
    chain.setup(preset.chainData, 2, rate);
    for (size_t p = 0; p < preset.chainData.processors.size(); ++p)
        if (auto* processor = processorFromHandle(chain.getHandleForDescriptionPosition(static_cast<int>(p))))
            velmora_test::setParameters(*processor,
                                        velmora_test::parameterValuesAt(preset.chainData.processors[p], *processor,
                                                                        preset.amountDefault,
                                                                        velmora_test::ParameterSet::MovedByAmount));
    auto left = velmora_test::detunedNote(2 * 48000, rate);
    auto right = left;
    size_t position = 0, block = 0;
    while (position < left.size())
    {
        const int n = static_cast<int>(
            std::min<size_t>(static_cast<size_t>(blockLengths[block++ % blockLengths.size()]), left.size() - position));
        float* channels[2] = { left.data() + position, right.data() + position };
        chain.process(channels, n, {});
        position += static_cast<size_t>(n);
    }
    return left;
}

} // namespace

TEST_P(IntonexBlockSplit, EveryPresetGivesTheSameOutputForBlocksThatEndOnDetectionSteps)
{
    // The corrector detects once per 512 samples wherever the host's blocks end, and a host that cuts its audio
    // anywhere on those steps gets the output of 512-sample blocks to the last bit, at every factory preset. (A
    // ratio found at a step applies from the start of the call that completed the step, and the engine draws its
    // hops once per call: blocks that end between the steps change the output.)
    const auto& c = GetParam();
    const auto presets = velmora_test::loadFactoryPresets("Intonex");
    ASSERT_EQ(presets.size(), 8u);
    for (const auto& preset : presets)
        EXPECT_EQ(runPreset(preset, c.blockLengths), runPreset(preset, { 512 })) << preset.name;
}

INSTANTIATE_TEST_SUITE_P(Table, IntonexBlockSplit,
                         testing::Values(BlockSplitCase { "blocks_of_1024", { 1024 } },
                                         BlockSplitCase { "blocks_of_4096", { 4096 } },
                                         BlockSplitCase { "steps_mixed", { 1536, 512, 3072, 1024, 2048 } }),
                         [](const testing::TestParamInfo<BlockSplitCase>& info)
                         { return std::string(info.param.name); });
