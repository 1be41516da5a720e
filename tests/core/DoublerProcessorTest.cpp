/*
 * Exercises a doubler that mixes a dry path, delayed by a fixed 1024-sample frame, with two wet
 * sides, each pitch-shifted by its cents, delayed, levelled and panned. The helpers build a
 * prepared, reset processor, set parameters by index and push a signal through every channel in
 * blocks. Each test traces an expected output through that frame latency and compares it with what
 * comes out. The tests also check that the output does not depend on where blocks are split, that
 * processing does not allocate, the reported latency and tail, refused layouts, the processor's
 * place in the registry and a factory preset that uses it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "AllocationCounter.h"
#include "FactoryPresetRuns.h"
#include "FilterMeasurement.h"
#include "HeapCallCounter.h"
#include "Source/PlaybackEngine/DspProcessors/DoublerProcessor.h"
#include "Source/PlaybackEngine/DspProcessors/RotaryProcessor.h"
#include "Source/PlaybackEngine/DspProcessors/SibilexerProcessor.h"
#include "SpectrumMeasurement.h"

using namespace orvane::dspprocessors;
using namespace velmora_test;

namespace
{

// Processed copies of the input, one per channel; right stays empty for a mono run.
struct Output
{
    std::vector<float> left, right;
};

/** A prepared and reset doubler. */
std::unique_ptr<DoublerProcessor> makeDoubler(int numChannels, double sampleRate, int maxBlock = 1024)
{
    auto d = std::make_unique<DoublerProcessor>();
    // A failed prepare is reported but the test carries on with a doubler that, as
    // RefusesUnsupportedLayouts shows, passes audio through unchanged.
    EXPECT_TRUE(d->prepare(numChannels, numChannels, sampleRate, maxBlock));
    d->reset();
    return d;
}

void set(DoublerProcessor& d, int index, float value)
{
    // Every test parameter is a Parameter-kind value addressed by the DoublerProcessor index
    // constants.
    d.setParameter(PropertyKind::Parameter, index, value);
}

/** Runs the same input through every channel, in blocks. */
Output run(DoublerProcessor& d, int numChannels, const std::vector<float>& input, int blockSize = 512)
{
    // Processing is in place, so the outputs start as copies of the input; in mono, right is empty
    // and runInBlocks gets nullptr for it.
    Output out { input, numChannels == 2 ? input : std::vector<float>() };
    runInBlocks([&d](float** channels, int n) { d.process(channels, n); }, out.left.data(),
                numChannels == 2 ? out.right.data() : nullptr, static_cast<int>(input.size()), blockSize);
    return out;
}

std::vector<float> impulse(size_t length, size_t at = 0, float value = 1.0f)
{
    // at must be below length.
    std::vector<float> v(length, 0.0f);
    v[at] = value;
    return v;
}

int samplesFor(float ms, double sampleRate)
{
    // Rounds to the nearest sample: 31 ms at 48 kHz is 0.031 * 48000 + 0.5, so 1488; 41 ms gives
    // 1968.
    return static_cast<int>(static_cast<double>(ms * 0.001f) * sampleRate + 0.5);
}

} // namespace

// With both sides at their -60 dB minimum only the dry path remains: the input 1024 samples late,
// times the dry gain, at every rate and in mono and stereo. Blocks of 333 do not divide 1024, so
// the frame cannot be tied to block edges.
TEST(Doubler, DryPathIsTheInputExactlyOneFrameLate)
{
    for (double sampleRate : { 44100.0, 48000.0, 96000.0 })
        for (int channels : { 1, 2 })
        {
            auto d = makeDoubler(channels, sampleRate);
            set(*d, DoublerProcessor::LevelL, -60.0f);
            set(*d, DoublerProcessor::LevelR, -60.0f);
            set(*d, DoublerProcessor::LevelDry, -6.0f);
            const auto input = randomSignal(6000, 1);
            const auto out = run(*d, channels, input, 333);
            // -6 dB as linear gain: 10^(-0.3), about 0.501.
            const float gain = std::pow(10.0f, -6.0f * 0.05f);
            for (size_t t = 0; t < input.size(); ++t)
            {
                // The first 1024 output samples are silence while the frame fills.
                const float expected = t < 1024 ? 0.0f : input[t - 1024] * gain;
                ASSERT_FLOAT_EQ(out.left[t], expected) << sampleRate << " Hz, sample " << t;
                if (channels == 2)
                {
                    ASSERT_FLOAT_EQ(out.right[t], expected);
                }
            }
        }
}

// Unlike a side, the dry level is not muted at -60 dB: 10^(-60 * 0.05) = 0.001, so the impulse
// from sample 0 comes out as 0.001 at sample 1024.
TEST(Doubler, DryLevelAtItsMinimumStillMixesAtOneThousandth)
{
    auto d = makeDoubler(2, 48000.0);
    set(*d, DoublerProcessor::LevelL, -60.0f);
    set(*d, DoublerProcessor::LevelR, -60.0f);
    set(*d, DoublerProcessor::LevelDry, -60.0f);
    const auto out = run(*d, 2, impulse(2048));
    EXPECT_FLOAT_EQ(out.left[1024], 0.001f);
    EXPECT_FLOAT_EQ(out.right[1024], 0.001f);
}

struct WetCase
{
    const char* name;
    double sampleRate;
    int numChannels;
    // Chooses which side's Level, Detune, DelayMs and Pan indices the case sets; the other side's
    // level is set to -60 dB.
    int side; // 0 left, 1 right; the other side is off
    float delayMs;
    float levelDb;
    float pan;
};

class DoublerWetCopy : public testing::TestWithParam<WetCase>
{
};

// At a detune of 0 the shifter gives each side's input one frame late times 1.5; the side then lands at its own
// delay with its level and the linear, unnormalised pan: (1 - pan) on the left output, (1 + pan) on the right.
TEST_P(DoublerWetCopy, LandsAtItsDelayWithItsLevelAndPan)
{
    const auto& c = GetParam();
    auto d = makeDoubler(c.numChannels, c.sampleRate);
    // Detune 0 turns the active side into a plain scaled, delayed copy, so one impulse in gives
    // one impulse out; the other side and the dry path are held at their minimum.
    const int levelIndex = c.side == 0 ? DoublerProcessor::LevelL : DoublerProcessor::LevelR;
    const int otherLevel = c.side == 0 ? DoublerProcessor::LevelR : DoublerProcessor::LevelL;
    set(*d, DoublerProcessor::DetuneL, 0.0f);
    set(*d, DoublerProcessor::DetuneR, 0.0f);
    set(*d, otherLevel, -60.0f);
    set(*d, levelIndex, c.levelDb);
    set(*d, c.side == 0 ? DoublerProcessor::DelayMsL : DoublerProcessor::DelayMsR, c.delayMs);
    set(*d, c.side == 0 ? DoublerProcessor::PanL : DoublerProcessor::PanR, c.pan);
    set(*d, DoublerProcessor::LevelDry, -60.0f);

    const int delay = samplesFor(c.delayMs, c.sampleRate);
    // The extra 4096 samples past the delay keep the wet impulse well inside the buffer.
    const auto out = run(*d, c.numChannels, impulse(static_cast<size_t>(4096 + delay)));
    // dB to linear: -12 dB gives about 0.2512.
    const float level = std::pow(10.0f, c.levelDb * 0.05f);
    const float dry = 0.001f;
    const size_t wetAt = static_cast<size_t>(1024 + delay);

    float expectedLeft, expectedRight = 0.0f;
    if (c.numChannels == 2)
    {
        // For LeftDefaults48k: 1.5 * 0.2512 * 1.25 is about 0.471 on the left and 1.5 * 0.2512 *
        // 0.75 about 0.283 on the right; a pan of -1 gives 2 and 0, which is what
        // LeftHardLeftTwiceItsLevel covers.
        expectedLeft = 1.5f * level * std::max(1.0f - c.pan, 0.0f);
        expectedRight = 1.5f * level * std::max(1.0f + c.pan, 0.0f);
    }
    else
    {
        // In mono the one output gets the side at 1.5 times its level, whatever the pan.
        expectedLeft = 1.5f * level;
    }
    // At zero delay the wet impulse lands on sample 1024 with the 0.001 dry impulse, so both are
    // expected there.
    const float dryThere = delay == 0 ? dry : 0.0f;
    EXPECT_NEAR(out.left[wetAt], expectedLeft + dryThere, 2e-4);
    if (delay != 0)
    {
        // Otherwise sample 1024 holds the dry impulse alone.
        EXPECT_NEAR(out.left[1024], dry, 1e-5);
    }
    if (c.numChannels == 2)
    {
        EXPECT_NEAR(out.right[wetAt], expectedRight + dryThere, 2e-4);
    }

    // Nothing else but rounding.
    for (size_t t = 0; t < out.left.size(); ++t)
    {
        // Only the dry and wet positions may carry signal; every other sample must stay below
        // 1e-4.
        if (t == wetAt || t == 1024)
            continue;
        ASSERT_LT(std::abs(out.left[t]), 1e-4f) << "sample " << t;
        if (c.numChannels == 2)
        {
            ASSERT_LT(std::abs(out.right[t]), 1e-4f) << "sample " << t;
        }
    }
}

// Each case's name becomes its test name; the cases cover three rates, mono and stereo, both
// sides, zero and long delays, the pan ends and a level just above the minimum.
INSTANTIATE_TEST_SUITE_P(Cases, DoublerWetCopy,
                         testing::Values(
                             // 31 ms at 48 kHz is 1488 samples, 41 ms 1968.
                             WetCase { "LeftDefaults48k", 48000.0, 2, 0, 31.0f, -12.0f, -0.25f },
                             WetCase { "RightDefaults48k", 48000.0, 2, 1, 41.0f, -12.0f, 0.25f },
                             WetCase { "LeftHardLeftTwiceItsLevel", 48000.0, 2, 0, 20.0f, -6.0f, -1.0f },
                             WetCase { "RightHardRight", 44100.0, 2, 1, 200.0f, 0.0f, 1.0f },
                             WetCase { "CentredBothAtFullLevel", 96000.0, 2, 0, 12.5f, -3.0f, 0.0f },
                             WetCase { "ZeroDelayAlignsWithDry", 48000.0, 2, 1, 0.0f, -20.0f, 0.5f },
                             WetCase { "JustAboveOffStillPlays", 48000.0, 2, 0, 5.0f, -59.9f, 0.0f },
                             WetCase { "MonoIgnoresPan", 48000.0, 1, 0, 31.0f, -12.0f, -1.0f },
                             WetCase { "Mono96k", 96000.0, 1, 0, 199.9f, -1.0f, 0.3f }),
                         [](const testing::TestParamInfo<WetCase>& info) { return info.param.name; });

// side is 0 for left and 1 for right; cents is the detune set on that side.
struct DetuneCase
{
    const char* name;
    int side;
    float cents;
};

class DoublerDetune : public testing::TestWithParam<DetuneCase>
{
};

// Each side's copy comes out at the input frequency times 2^(cents/1200); measured to a fraction of a cent.
TEST_P(DoublerDetune, ShiftsItsSideByItsCents)
{
    const auto& c = GetParam();
    constexpr double sampleRate = 48000.0;
    constexpr double toneHz = 2000.0;
    // The chosen side plays at 0 dB; the other side is off and the dry path is at 0.001, so the
    // shifted tone dominates both outputs, since the default pans leave each side on both
    // channels.
    auto d = makeDoubler(2, sampleRate);
    set(*d, c.side == 0 ? DoublerProcessor::LevelR : DoublerProcessor::LevelL, -60.0f);
    set(*d, c.side == 0 ? DoublerProcessor::LevelL : DoublerProcessor::LevelR, 0.0f);
    set(*d, c.side == 0 ? DoublerProcessor::DetuneL : DoublerProcessor::DetuneR, c.cents);
    set(*d, DoublerProcessor::LevelDry, -60.0f);

    // The first 24000 samples cover the frame latency and the side's delay and are skipped; the
    // next 32768 are measured.
    const auto out = run(*d, 2, sineWave(24000 + 32768, toneHz, sampleRate, 0.5));
    for (const auto* channel : { &out.left, &out.right })
    {
        const double measured = peakFrequencyHz(channel->data() + 24000, 32768, sampleRate);
        const double cents = 1200.0 * std::log2(measured / toneHz);
        // 0.3 cents at 2000 Hz is about 0.35 Hz.
        EXPECT_NEAR(cents, c.cents, 0.3) << "measured " << measured << " Hz";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, DoublerDetune,
                         testing::Values(DetuneCase { "LeftDefault", 0, -5.0f }, DetuneCase { "RightDefault", 1, 5.0f },
                                         DetuneCase { "LeftOneCentUp", 0, 1.0f },
                                         DetuneCase { "RightOneCentDown", 1, -1.0f },
                                         DetuneCase { "LeftSemitoneDown", 0, -100.0f },
                                         DetuneCase { "RightSemitoneUp", 1, 100.0f },
                                         DetuneCase { "LeftOddCents", 0, 37.0f }),
                         [](const testing::TestParamInfo<DetuneCase>& info) { return info.param.name; });

TEST(Doubler, DefaultsAddBothDetunedSidesAtMinusTwelveDecibels)
{
    // Defaults at 48 kHz: left 5 cents down at 1488 samples, right 5 cents up at 1968, both -12 dB, pan -+0.25.
    constexpr double sampleRate = 48000.0;
    // No parameter is set, so everything runs at its defaults.
    auto d = makeDoubler(2, sampleRate);
    // The three tones lie 2.89 Hz apart; over 66420 samples (1.384 s) each sits on the others' fourth null, so a
    // least-squares fit at one frequency does not see the others.
    constexpr int length = 66420;
    const auto input = sineWave(24000 + length, 1000.0, sampleRate, 0.5);
    const auto out = run(*d, 2, input);
    // Each side's linear gain: 1.5 * 0.2512, about 0.377.
    const float side = 1.5f * std::pow(10.0f, -12.0f * 0.05f);
    // The shifted frequencies: about 997.12 Hz for 5 cents down and 1002.89 Hz for 5 cents up.
    const double down = 1000.0 * std::pow(2.0, -5.0 / 1200.0), up = 1000.0 * std::pow(2.0, 5.0 / 1200.0);
    const float* left = out.left.data() + 24000;
    const float* right = out.right.data() + 24000;
    // The left side (-5 cents, pan -0.25) gets 1 - pan = 1.25 on the left output and 0.75 on the
    // right; the right side (+5 cents, pan +0.25) mirrors it. For example 0.5 * 0.377 * 1.25 is
    // about 0.236.
    EXPECT_NEAR(toneAmplitude(left, length, down, sampleRate), 0.5 * side * 1.25, 0.005);
    EXPECT_NEAR(toneAmplitude(left, length, up, sampleRate), 0.5 * side * 0.75, 0.005);
    EXPECT_NEAR(toneAmplitude(right, length, down, sampleRate), 0.5 * side * 0.75, 0.005);
    EXPECT_NEAR(toneAmplitude(right, length, up, sampleRate), 0.5 * side * 1.25, 0.005);
    EXPECT_NEAR(toneAmplitude(left, length, 1000.0, sampleRate), 0.5, 0.005) << "the dry tone at 0 dB";
}

// A side at -60 dB is exactly off: with the dry gain at 0 dB, i.e. exactly 1, the output must
// equal the delayed input bit for bit.
TEST(Doubler, SideAtItsMinimumContributesNothing)
{
    auto d = makeDoubler(2, 48000.0);
    set(*d, DoublerProcessor::LevelL, -60.0f);
    set(*d, DoublerProcessor::LevelR, -60.0f);
    set(*d, DoublerProcessor::LevelDry, 0.0f);
    const auto input = randomSignal(8192, 3);
    const auto out = run(*d, 2, input);
    for (size_t t = 1024; t < input.size(); ++t)
    {
        ASSERT_EQ(out.left[t], input[t - 1024]);
        ASSERT_EQ(out.right[t], input[t - 1024]);
    }
}

// Changing every right-side parameter and the left pan must leave a mono doubler's output
// identical to one left at its defaults, so mono reads only the left side's level, detune and
// delay.
TEST(Doubler, MonoUsesOnlyTheLeftSide)
{
    const auto input = randomSignal(8192, 4);
    auto reference = makeDoubler(1, 48000.0);
    const auto expected = run(*reference, 1, input);

    auto d = makeDoubler(1, 48000.0);
    set(*d, DoublerProcessor::LevelR, 0.0f);
    set(*d, DoublerProcessor::DetuneR, 80.0f);
    set(*d, DoublerProcessor::DelayMsR, 3.0f);
    set(*d, DoublerProcessor::PanR, -1.0f);
    set(*d, DoublerProcessor::PanL, 1.0f); // no pan on one channel
    EXPECT_EQ(run(*d, 1, input).left, expected.left);
}

// Parameter changes act at the next block as steps: the wet copy of an impulse after the change has its new level.
TEST(Doubler, LevelChangesAreStepsAtTheNextBlock)
{
    auto d = makeDoubler(2, 48000.0);
    set(*d, DoublerProcessor::DetuneL, 0.0f);
    set(*d, DoublerProcessor::LevelR, -60.0f);
    set(*d, DoublerProcessor::DelayMsL, 0.0f);
    set(*d, DoublerProcessor::PanL, 0.0f);
    set(*d, DoublerProcessor::LevelDry, -60.0f);
    std::vector<float> input(8192, 0.0f);
    // One impulse per 512-sample block, 100 samples in, so each one's output lands 1024 samples
    // later.
    for (size_t t = 100; t < input.size(); t += 512)
        input[t] = 1.0f;
    Output out { input, input };
    // Blocks are run by hand so the level change falls exactly at the block starting at 4096.
    for (int start = 0; start < 8192; start += 512)
    {
        if (start == 4096)
            set(*d, DoublerProcessor::LevelL, -6.0f);
        float* channels[2] = { out.left.data() + start, out.right.data() + start };
        d->process(channels, 512);
    }
    // Dry and wet meet at the same sample because DelayMsL is 0: about 0.377 + 0.001 before the
    // change and 0.752 + 0.001 after.
    const float before = 1.5f * std::pow(10.0f, -12.0f * 0.05f) + 0.001f;
    const float after = 1.5f * std::pow(10.0f, -6.0f * 0.05f) + 0.001f;
    // Input at 4196 - 1024 = 3172 is shifted out during the block from 4096: it already takes the new level.
    EXPECT_NEAR(out.left[100 + 512 * 5 + 1024], before, 2e-4);
    EXPECT_NEAR(out.left[100 + 512 * 6 + 1024], after, 2e-4);
    EXPECT_NEAR(out.left[100 + 512 * 12 + 1024], after, 2e-4);
}

// Block sizes of 1 and sizes that do not divide 1024 must give the output of 1024-sample blocks at
// every rate and channel count.
TEST(Doubler, AnyBlockSplitGivesTheSameOutput)
{
    const auto input = randomSignal(12000, 5);
    for (double sampleRate : { 44100.0, 48000.0, 96000.0 })
        for (int channels : { 1, 2 })
        {
            auto reference = makeDoubler(channels, sampleRate);
            const auto expected = run(*reference, channels, input, 1024);
            for (int block : { 1, 17, 256, 333, 1000 })
            {
                auto d = makeDoubler(channels, sampleRate);
                const auto got = run(*d, channels, input, block);
                // The dry and the wet sides meet in the output lines in an order that depends on where blocks end:
                // equal up to the rounding of one addition.
                EXPECT_LT(maxDifference(got.left, expected.left, 0, input.size()), 1e-6) << "blocks of " << block;
                EXPECT_LT(maxDifference(got.right, expected.right, 0, input.size()), 1e-6) << "blocks of " << block;
            }
        }
}

TEST(Doubler, BlocksLongerThanPreparedRunAsSeveral)
{
    const auto input = randomSignal(5000, 6);
    // Both are prepared for at most 512 samples; the second gets one 5000-sample block, the
    // reference blocks of 500. Only the left output is compared.
    auto reference = makeDoubler(2, 48000.0, 512);
    const auto expected = run(*reference, 2, input, 500);
    auto d = makeDoubler(2, 48000.0, 512);
    EXPECT_LT(maxDifference(run(*d, 2, input, 5000).left, expected.left, 0, input.size()), 1e-6);
}

TEST(Doubler, ReportsTheFrameAsLatencyAndItsTail)
{
    for (double sampleRate : { 44100.0, 48000.0, 96000.0 })
    {
        auto d = makeDoubler(2, sampleRate);
        ProcessingInfoStruct info;
        d->getProcessingInfo(&info);
        // The latency is the 1024-sample frame in samples at every rate.
        EXPECT_EQ(info.latencySamples, 1024);
        EXPECT_FALSE(info.tempoSynced);
        // The right side's 41 ms is the longer delay; its frame rings on after it.
        EXPECT_NEAR(info.tailSeconds, (samplesFor(41.0f, sampleRate) + 1024) / sampleRate, 1e-9);

        set(*d, DoublerProcessor::LevelR, -60.0f);
        d->getProcessingInfo(&info);
        // With the right side off, the left side's 31 ms sets the tail: (1488 + 1024) / 48000,
        // about 0.0523 s at 48 kHz.
        EXPECT_NEAR(info.tailSeconds, (samplesFor(31.0f, sampleRate) + 1024) / sampleRate, 1e-9);
        set(*d, DoublerProcessor::LevelL, -60.0f);
        d->getProcessingInfo(&info);
        EXPECT_EQ(info.tailSeconds, 0.0) << "the dry path ends with the latency";
    }
}

TEST(Doubler, RefusesUnsupportedLayouts)
{
    DoublerProcessor d;
    // prepare fails when the input and output counts differ, for three channels or none, and at a
    // sample rate of 0.
    EXPECT_FALSE(d.prepare(1, 2, 48000.0, 512));
    EXPECT_FALSE(d.prepare(3, 3, 48000.0, 512));
    EXPECT_FALSE(d.prepare(0, 0, 48000.0, 512));
    EXPECT_FALSE(d.prepare(2, 2, 0.0, 512));
    // An unprepared doubler leaves the audio as it is.
    std::vector<float> left(64, 0.5f), right(64, 0.25f);
    float* channels[2] = { left.data(), right.data() };
    // After only failed prepares, process leaves both buffers as they were.
    d.process(channels, 64);
    EXPECT_EQ(left[10], 0.5f);
    EXPECT_EQ(right[10], 0.25f);
}

TEST(Doubler, ProcessAllocatesNothing)
{
    auto d = makeDoubler(2, 48000.0);
    auto left = randomSignal(1024, 7), right = randomSignal(1024, 8);
    float* channels[2] = { left.data(), right.data() };
    d->process(channels, 1024);
    // The counters start after one block has run, so they see only the loop, a zero-length block
    // and reset.
    ScopedAllocationCounter news;
    ScopedHeapCallCounter heap;
    for (int i = 0; i < 20; ++i)
    {
        set(*d, DoublerProcessor::DetuneL, static_cast<float>(i));
        set(*d, DoublerProcessor::DelayMsR, static_cast<float>(10 * i));
        d->process(channels, 1024);
    }
    d->process(channels, 0);
    d->reset();
    EXPECT_EQ(news.count(), 0u);
    EXPECT_EQ(heap.count(), 0u) << "rings and signals are sized when prepared";
}

namespace
{

size_t registryPosition(const char* key)
{
    // Compares keys exactly, letter case included; returns size() when the key is absent, so a
    // position below size() proves the key is there.
    auto& registry = processorRegistry();
    for (size_t i = 0; i < registry.size(); ++i)
        if (std::string(registry.keyAt(i)) == key)
            return i;
    return registry.size();
}

} // namespace

// The shipped table keeps its fixed order, which is the order the parameter table is built in.
TEST(Doubler, IsRegisteredBetweenHushmarkAndTheCompressorAndBeforeRotaryAndSibilexer)
{
    const size_t end = processorRegistry().size();
    ASSERT_LT(registryPosition("Doubler"), end);
    ASSERT_LT(registryPosition("Rotary"), end);
    ASSERT_LT(registryPosition("Sibilexer"), end);
    // Hushmark and Compressor are not checked for presence; only their order relative to the
    // others is checked.
    EXPECT_LT(registryPosition("Hushmark"), registryPosition("Doubler"));
    EXPECT_LT(registryPosition("Doubler"), registryPosition("Compressor"));
    EXPECT_LT(registryPosition("Compressor"), registryPosition("Rotary"));
    EXPECT_LT(registryPosition("Rotary"), registryPosition("Sibilexer"));

    // Keys match without regard to letter case.
    const auto created = [](const char* key)
    {
        void* handle = createProcessor(key);
        // processorFromHandle is only called for a handle that was created.
        ProcessorBase* processor = handle != nullptr ? processorFromHandle(handle) : nullptr;
        return std::pair<void*, ProcessorBase*> { handle, processor };
    };
    const auto doubler = created("doubler");
    const auto rotary = created("ROTARY");
    const auto sibilexer = created("SibileXer");
    // dynamic_cast confirms each lowercase, uppercase or mixed-case key built the right type.
    EXPECT_NE(dynamic_cast<DoublerProcessor*>(doubler.second), nullptr);
    EXPECT_NE(dynamic_cast<RotaryProcessor*>(rotary.second), nullptr);
    EXPECT_NE(dynamic_cast<SibilexerProcessor*>(sibilexer.second), nullptr);
    for (const auto& made : { doubler, rotary, sibilexer })
        deleteProcessor(made.first);
}

// The Chorus preset that runs the doubler, among the factory presets as the tests and benchmarks that run them
// find them.
TEST(Doubler, TheChorusThickenerIsAmongTheDoublerPresets)
{
    bool found = false;
    for (const auto& preset : velmora_test::presetsOnProcessor({ "Chorus" }, "Doubler"))
        found = found || preset.name == "Vocals Thickener";
    EXPECT_TRUE(found);
}
