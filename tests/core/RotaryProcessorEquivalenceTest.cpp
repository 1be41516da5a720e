// The rotary processor against the reference copy of its earlier per-sample loop: every factory preset that runs
// it, at Amounts 0, 50 and 100, at 44.1, 48 and 96 kHz, in stereo and mono, built and driven through a chain as
// the plug-in does, with Amount moved twice mid-stream. The output must match within -100 dB, sample for sample
// (so with the same alignment), and the latency and tail must be the same.

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "Source/PlaybackEngine/DspProcessors/ProcessorChain.h"
#include "Source/PlaybackEngine/DspProcessors/RotaryProcessor.h"
#include "reference/RotaryPresetRuns.h"
#include "reference/RotaryProcessorReference.h"

using orvane::dspprocessors::ProcessingInfoStruct;
using orvane::dspprocessors::ProcessorBase;
using orvane::dspprocessors::ProcessorChain;
using orvane::dspprocessors::ProcessorRegistration;
using orvane::dspprocessors::ProcessorRegistry;
using orvane::dspprocessors::PropertyKind;
using velmora_reference::RotaryPreset;

namespace
{

ProcessorBase* makeCurrent()
{
    return new orvane::dspprocessors::RotaryProcessor();
}

ProcessorBase* makeReference()
{
    return new velmora_reference::RotaryProcessor();
}

const ProcessorRegistration currentTable[] = { { "Rotary", &makeCurrent } };
const ProcessorRegistration referenceTable[] = { { "Rotary", &makeReference } };

const std::vector<RotaryPreset>& presets()
{
    static const auto all = velmora_reference::loadRotaryPresets(VELMORA_SOURCE_DIR);
    return all;
}

struct Rendered
{
    std::vector<float> channels[2];
    ProcessingInfoStruct infoAtStart, infoAtEnd;
};

// 1.2 s of noise and tones, then 0.1 s of silence for the tail; the same for every run at one rate.
const std::vector<float>& testSignal(double sampleRate, int channel)
{
    static std::map<std::pair<double, int>, std::vector<float>> signals;
    auto& signal = signals[{ sampleRate, channel }];
    if (signal.empty())
    {
        signal = velmora_reference::noiseAndTones(static_cast<size_t>(1.3 * sampleRate), sampleRate, channel);
        std::fill(signal.begin() + static_cast<std::ptrdiff_t>(1.2 * sampleRate), signal.end(), 0.0f);
    }
    return signal;
}

// The test signal in the plug-in's blocks of 512 samples; Amount goes to its second value at 0.4 s and back at
// 0.8 s, each at a sample position inside a block, where the chain splits the block.
Rendered render(const ProcessorRegistration* table, const RotaryPreset& preset, int numChannels, double sampleRate,
                float amount)
{
    ProcessorRegistry registry(table, 1);
    ProcessorChain chain(registry);
    chain.setup(preset.chainData, numChannels, sampleRate);
    ProcessorBase* processor = registry.processorFromHandle(chain.getHandles().at(0));

    Rendered out;
    for (int c = 0; c < numChannels; ++c)
        out.channels[c] = testSignal(sampleRate, c);
    const size_t length = out.channels[0].size();

    const float otherAmount = amount == 50.0f ? 85.0f : 100.0f - amount;
    const size_t moves[2] = { static_cast<size_t>(0.4 * sampleRate) + 37, static_cast<size_t>(0.8 * sampleRate) + 201 };
    const auto queueAmount = [&](ProcessorChain::PropertyChangeList& list, int position, float value)
    {
        for (const auto& [index, v] : velmora_reference::valuesForAmount(preset, *processor, value))
            list.appendPropertyChange(position, 0, PropertyKind::Parameter, index, v);
    };

    constexpr int blockSize = 512;
    for (size_t start = 0; start < length; start += blockSize)
    {
        const int n = static_cast<int>(std::min<size_t>(blockSize, length - start));
        ProcessorChain::PropertyChangeList changes;
        if (start == 0)
            queueAmount(changes, 0, amount);
        for (int m = 0; m < 2; ++m)
            if (moves[m] >= start && moves[m] < start + static_cast<size_t>(n))
                queueAmount(changes, static_cast<int>(moves[m] - start), m == 0 ? otherAmount : amount);
        float* channels[2] = { out.channels[0].data() + start,
                               numChannels == 2 ? out.channels[1].data() + start : nullptr };
        chain.process(channels, n, changes);
        if (start == 0)
            processor->getProcessingInfo(&out.infoAtStart);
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

struct EquivalenceCase
{
    size_t preset;
    double sampleRate;
};

void PrintTo(const EquivalenceCase& c, std::ostream* out)
{
    *out << presets().at(c.preset).plugin << " \"" << presets().at(c.preset).name << "\" at " << c.sampleRate << " Hz";
}

class RotaryEquivalence : public testing::TestWithParam<EquivalenceCase>
{
};

std::string caseName(const testing::TestParamInfo<EquivalenceCase>& info)
{
    const auto& preset = presets().at(info.param.preset);
    std::string name = preset.plugin + "_";
    for (char ch : preset.name)
        if (std::isalnum(static_cast<unsigned char>(ch)))
            name += ch;
    return name + "_" + std::to_string(static_cast<int>(info.param.sampleRate));
}

std::vector<EquivalenceCase> allCases()
{
    std::vector<EquivalenceCase> cases;
    for (size_t p = 0; p < presets().size(); ++p)
        for (double rate : { 44100.0, 48000.0, 96000.0 })
            cases.push_back({ p, rate });
    return cases;
}

} // namespace

TEST(RotaryEquivalence, FindsEveryRotaryBasedPreset)
{
    // Seven Rotary presets and the six Chorus presets on the rotary ("Vocals Thickener" runs the doubler).
    int rotary = 0, chorus = 0;
    for (const auto& p : presets())
        ++(p.plugin == "Rotary" ? rotary : chorus);
    EXPECT_EQ(rotary, 7);
    EXPECT_EQ(chorus, 6);
}

TEST_P(RotaryEquivalence, MatchesTheReferenceWithin100Db)
{
    const auto& preset = presets().at(GetParam().preset);
    const double rate = GetParam().sampleRate;
    for (int numChannels : { 2, 1 })
        for (float amount : { 0.0f, 50.0f, 100.0f })
        {
            const auto expected = render(referenceTable, preset, numChannels, rate, amount);
            const auto actual = render(currentTable, preset, numChannels, rate, amount);
            for (int c = 0; c < numChannels; ++c)
                EXPECT_LT(residualDb(actual.channels[c], expected.channels[c]), -100.0)
                    << numChannels << " channels, Amount " << amount << ", channel " << c;
            EXPECT_EQ(actual.infoAtStart.latencySamples, expected.infoAtStart.latencySamples);
            EXPECT_EQ(actual.infoAtEnd.latencySamples, expected.infoAtEnd.latencySamples);
            EXPECT_DOUBLE_EQ(actual.infoAtStart.tailSeconds, expected.infoAtStart.tailSeconds)
                << numChannels << " channels, Amount " << amount;
            EXPECT_DOUBLE_EQ(actual.infoAtEnd.tailSeconds, expected.infoAtEnd.tailSeconds)
                << numChannels << " channels, Amount " << amount;
        }
}

INSTANTIATE_TEST_SUITE_P(Presets, RotaryEquivalence, testing::ValuesIn(allCases()), caseName);
