// The sibilance reducer against the reference copy of its earlier audio path: every Sibilex factory preset at
// Amounts 0, 50 and 100, at 44.1, 48 and 96 kHz, in stereo and mono, built and driven through a chain as the plug-in
// does, with Amount moved twice mid-stream; and settings the presets leave alone (band edges, attack, look-ahead,
// listening) moved mid-stream on odd block sizes, so that the band's ramps and every block length are crossed. The
// output must match within -100 dB, sample for sample (so with the same alignment), and the latency and tail must
// be the same.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "Source/PlaybackEngine/DspProcessors/ProcessorChain.h"
#include "Source/PlaybackEngine/DspProcessors/SibilexerProcessor.h"
#include "reference/SibilexerPresetRuns.h"
#include "reference/SibilexerProcessorReference.h"

using orvane::dspprocessors::ProcessingInfoStruct;
using orvane::dspprocessors::ProcessorBase;
using orvane::dspprocessors::ProcessorChain;
using orvane::dspprocessors::ProcessorRegistration;
using orvane::dspprocessors::ProcessorRegistry;
using orvane::dspprocessors::PropertyKind;
using orvane::dspprocessors::SibilexerProcessor;
using velmora_reference::SibilexerPreset;

namespace
{

ProcessorBase* makeCurrent()
{
    return new SibilexerProcessor();
}

ProcessorBase* makeReference()
{
    return new velmora_reference::SibilexerProcessor();
}

const ProcessorRegistration currentTable[] = { { "Sibilexer", &makeCurrent } };
const ProcessorRegistration referenceTable[] = { { "Sibilexer", &makeReference } };

const std::vector<SibilexerPreset>& presets()
{
    static const auto all = velmora_reference::loadSibilexerPresets(VELMORA_SOURCE_DIR);
    return all;
}

/** A parameter change at a sample position of the stream. */
struct Move
{
    size_t position;
    int index;
    float value;
};

struct Rendered
{
    std::vector<float> channels[2];
    ProcessingInfoStruct infoAtStart, infoAtEnd;
};

// 0.6 s of sibilant noise and tones, then a tenth of a second of silence for the tail, in blocks whose lengths
// run through `blockSizes` in turn; the moves are applied as property changes at their positions inside a block,
// where the chain splits the block.
Rendered render(const ProcessorRegistration* table, const ProcessorChain::ChainData& chainData, int numChannels,
                double sampleRate, const std::vector<Move>& moves, const std::vector<int>& blockSizes)
{
    ProcessorRegistry registry(table, 1);
    ProcessorChain chain(registry);
    chain.setup(chainData, numChannels, sampleRate);
    ProcessorBase* processor = registry.processorFromHandle(chain.getHandles().at(0));

    const auto length = static_cast<size_t>(0.7 * sampleRate);
    const auto sounding = static_cast<size_t>(0.6 * sampleRate);
    Rendered out;
    for (int c = 0; c < numChannels; ++c)
    {
        out.channels[c] = velmora_reference::sibilantNoiseAndTones(length, sampleRate, c);
        std::fill(out.channels[c].begin() + static_cast<std::ptrdiff_t>(sounding), out.channels[c].end(), 0.0f);
    }

    size_t block = 0;
    for (size_t start = 0; start < length; ++block)
    {
        const int n = static_cast<int>(
            std::min<size_t>(static_cast<size_t>(blockSizes[block % blockSizes.size()]), length - start));
        ProcessorChain::PropertyChangeList changes;
        for (const auto& move : moves)
            if (move.position >= start && move.position < start + static_cast<size_t>(n))
                changes.appendPropertyChange(static_cast<int>(move.position - start), 0, PropertyKind::Parameter,
                                             move.index, move.value);
        float* channels[2] = { out.channels[0].data() + start,
                               numChannels == 2 ? out.channels[1].data() + start : nullptr };
        chain.process(channels, n, changes);
        if (start == 0)
            processor->getProcessingInfo(&out.infoAtStart);
        start += static_cast<size_t>(n);
    }
    processor->getProcessingInfo(&out.infoAtEnd);
    return out;
}

/** Energy of (actual - expected) over the energy of expected, in dB. */
double residualDb(const std::vector<float>& actual, const std::vector<float>& expected)
{
    double error = 0.0, energy = 0.0;
    for (size_t i = 0; i < expected.size(); ++i)
    {
        const double d = static_cast<double>(actual[i]) - expected[i];
        error += d * d;
        energy += static_cast<double>(expected[i]) * expected[i];
    }
    if (error == 0.0)
        return -400.0;
    return 10.0 * std::log10(error / energy);
}

void expectSameOutput(const ProcessorChain::ChainData& chainData, int numChannels, double sampleRate,
                      const std::vector<Move>& moves, const std::vector<int>& blockSizes)
{
    const auto expected = render(referenceTable, chainData, numChannels, sampleRate, moves, blockSizes);
    const auto actual = render(currentTable, chainData, numChannels, sampleRate, moves, blockSizes);
    for (int c = 0; c < numChannels; ++c)
        EXPECT_LT(residualDb(actual.channels[c], expected.channels[c]), -100.0) << "channel " << c;
    EXPECT_EQ(actual.infoAtStart.latencySamples, expected.infoAtStart.latencySamples);
    EXPECT_EQ(actual.infoAtEnd.latencySamples, expected.infoAtEnd.latencySamples);
    EXPECT_EQ(actual.infoAtStart.tailSeconds, expected.infoAtStart.tailSeconds);
    EXPECT_EQ(actual.infoAtEnd.tailSeconds, expected.infoAtEnd.tailSeconds);
}

struct PresetCase
{
    size_t preset;
    double sampleRate;
    int numChannels;
    float amount;
};

void PrintTo(const PresetCase& c, std::ostream* os)
{
    *os << presets().at(c.preset).name << ", " << c.sampleRate << " Hz, " << c.numChannels << " ch, Amount "
        << c.amount;
}

std::vector<PresetCase> presetCases()
{
    std::vector<PresetCase> cases;
    for (size_t p = 0; p < presets().size(); ++p)
        for (double rate : { 44100.0, 48000.0, 96000.0 })
            for (int channels : { 2, 1 })
                for (float amount : { 0.0f, 50.0f, 100.0f })
                    cases.push_back({ p, rate, channels, amount });
    return cases;
}

std::string presetCaseName(const testing::TestParamInfo<PresetCase>& info)
{
    std::string name;
    for (char ch : presets().at(info.param.preset).name)
        if (std::isalnum(static_cast<unsigned char>(ch)))
            name += ch;
    return name + "_" + std::to_string(static_cast<int>(info.param.sampleRate)) + "Hz_" +
           std::to_string(info.param.numChannels) + "ch_Amount" + std::to_string(static_cast<int>(info.param.amount));
}

class SibilexerEquivalence : public testing::TestWithParam<PresetCase>
{
};

} // namespace

TEST(SibilexerEquivalence, EveryFactoryPresetIsFound)
{
    EXPECT_EQ(presets().size(), 6u);
}

// The plug-in's blocks of 512 samples; Amount goes to another value at 0.2 s and back at 0.4 s, each at a sample
// position inside a block.
TEST_P(SibilexerEquivalence, PresetMatchesTheReference)
{
    const auto& c = GetParam();
    const auto& preset = presets().at(c.preset);
    SibilexerProcessor probe;
    const float otherAmount = c.amount == 50.0f ? 85.0f : 100.0f - c.amount;
    std::vector<Move> moves;
    const auto moveAmount = [&](size_t position, float amount)
    {
        for (const auto& [index, value] : velmora_reference::valuesForAmount(preset, probe, amount))
            moves.push_back({ position, index, value });
    };
    moveAmount(0, c.amount);
    moveAmount(static_cast<size_t>(0.2 * c.sampleRate) + 37, otherAmount);
    moveAmount(static_cast<size_t>(0.4 * c.sampleRate) + 201, c.amount);
    expectSameOutput(preset.chainData, c.numChannels, c.sampleRate, moves, { 512 });
}

INSTANTIATE_TEST_SUITE_P(Presets, SibilexerEquivalence, testing::ValuesIn(presetCases()), presetCaseName);

// "Male Voice" with the settings no preset moves changed mid-stream: the band edges (each change ramps the band's
// sections over 50 ms: the low-pass goes flat and back, the high-pass goes flat while the low-pass still glides and
// then back), the attack, the look-ahead and listening, on blocks from 1 to 1500 samples (longer than a
// chain's sub-block).
TEST(SibilexerEquivalence, MovedSettingsAndOddBlocksMatchTheReference)
{
    const auto& male = std::find_if(presets().begin(), presets().end(),
                                    [](const SibilexerPreset& p) { return p.name == "Male Voice"; });
    ASSERT_NE(male, presets().end());
    for (double rate : { 44100.0, 96000.0 })
        for (int channels : { 2, 1 })
        {
            const auto at = [rate](double seconds, size_t offset)
            { return static_cast<size_t>(seconds * rate) + offset; };
            const std::vector<Move> moves = {
                { at(0.0, 0), SibilexerProcessor::Threshold, -40.0f },
                { at(0.07, 3), SibilexerProcessor::FreqLow, 5000.0f },
                { at(0.14, 11), SibilexerProcessor::FreqHigh, 25000.0f },
                { at(0.2, 5), SibilexerProcessor::Attack, 7.0f },
                { at(0.26, 29), SibilexerProcessor::LookAhead, 5.5f },
                { at(0.32, 1), SibilexerProcessor::FreqHigh, 11000.0f },
                { at(0.34, 2), SibilexerProcessor::FreqLow, 100.0f },
                { at(0.4, 17), SibilexerProcessor::ListenDetection, 1.0f },
                { at(0.44, 0), SibilexerProcessor::FreqLow, 7000.0f },
                { at(0.48, 9), SibilexerProcessor::ListenDetection, 0.0f },
                { at(0.52, 40), SibilexerProcessor::Strength, 3.0f },
                { at(0.56, 7), SibilexerProcessor::MaxReduction, 30.0f },
            };
            expectSameOutput(male->chainData, channels, rate, moves, { 1, 7, 11, 12, 13, 31, 100, 512, 1500, 333 });
        }
}
