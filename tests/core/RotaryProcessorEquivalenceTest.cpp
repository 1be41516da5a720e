// The rotary processor against the reference copy of its earlier per-sample loop: every factory preset that runs
// it, at Amounts 0, 50 and 100, at 44.1, 48 and 96 kHz, in stereo and mono, built and driven through a chain as
// the plug-in does, with Amount moved twice mid-stream; and settings no preset reaches (gliding wet cuts, odd
// rates, a second prepare, tiny and odd blocks, resets, every parameter on a random walk). The output must match
// within -100 dB, sample for sample (so with the same alignment), and the latency and tail must be the same.

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "Source/PlaybackEngine/DspProcessors/ProcessorChain.h"
#include "Source/PlaybackEngine/DspProcessors/RotaryProcessor.h"
#include "Source/Utils/DSP/DenormalGuard.h"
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

//==============================================================================
namespace
{

struct EdgeCase
{
    const char* name;
    double sampleRate;
    int numChannels;
    std::vector<int> blockSizes; ///< cycled through
    double earlierRate;          ///< prepared at this rate first, when above 0
    bool randomWalk;             ///< a random parameter takes a random value before most blocks
    bool glidingCuts;            ///< the wet cuts move (and switch off and on) every few blocks
    bool resets;                 ///< reset every 0.3 s
    std::vector<std::pair<int, float>> settings;
};

std::ostream& operator<<(std::ostream& out, const EdgeCase& c)
{
    return out << c.name;
}

using R = orvane::dspprocessors::RotaryProcessor;

const std::vector<std::pair<int, float>> leslie = {
    { R::WetLowCut, 300.0f },   { R::DryLevel, -4.0f },     { R::WetLevel, 2.0f },     { R::PitchAmount, 15.0f },
    { R::VolumeAmount, 45.0f }, { R::FilterAmount, 60.0f }, { R::Frequency, 6.0f },    { R::StereoPhase, 100.0f },
    { R::WetHighCut, 7000.0f }, { R::VolumePhase, 90.0f },  { R::FilterPhase, 90.0f }, { R::PitchPhase, 90.0f }
};
// The longest delay: full depth, held at its longest by the phase. At 50.6 kHz it needs 512 slots, of which 508
// can be read, so the reads are held at 508 samples; prepared at 96 kHz before, the reads may reach 1020.
const std::vector<std::pair<int, float>> longest = { { R::PitchAmount, 100.0f },
                                                     { R::PitchPhase, 90.0f },
                                                     { R::Frequency, 0.5f },
                                                     { R::FilterAmount, 100.0f },
                                                     { R::DryLevel, -10.0f } };

class RotaryEdgeEquivalence : public testing::TestWithParam<EdgeCase>
{
};

} // namespace

TEST_P(RotaryEdgeEquivalence, MatchesTheReferenceWithin100Db)
{
    const auto& c = GetParam();
    orvane::audio::DenormalGuard denormals;
    orvane::dspprocessors::RotaryProcessor current;
    velmora_reference::RotaryProcessor reference;
    ProcessorBase* processors[2] = { &current, &reference };
    for (auto* p : processors)
    {
        if (c.earlierRate > 0.0)
        {
            ASSERT_TRUE(p->prepare(2, 2, c.earlierRate, 1024));
        }
        ASSERT_TRUE(p->prepare(c.numChannels, c.numChannels, c.sampleRate, 1024));
        for (const auto& [index, value] : c.settings)
            p->setParameter(PropertyKind::Parameter, index, value);
        p->reset();
    }

    const auto length = static_cast<size_t>(0.9 * c.sampleRate);
    std::vector<float> out[2][2];
    for (auto& o : out)
        for (int ch = 0; ch < c.numChannels; ++ch)
            o[ch] = velmora_reference::noiseAndTones(length, c.sampleRate, ch);

    std::mt19937 random(7);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    const std::pair<float, float> ranges[R::NumParameters] = { { -60, 20 }, { -60, 20 }, { 0.5f, 25 },  { 0, 100 },
                                                               { 0, 360 },  { 0, 100 },  { 0, 360 },    { 0, 100 },
                                                               { 0, 360 },  { 0, 360 },  { 10, 25000 }, { 10, 25000 } };
    const float lowCuts[] = { 200.0f, 10.0f, 900.0f, 60.0f }, highCuts[] = { 3000.0f, 25000.0f, 9000.0f, 1900.0f };
    size_t start = 0, nextReset = static_cast<size_t>(0.3 * c.sampleRate);
    for (int block = 0; start < length; ++block)
    {
        const int n = static_cast<int>(std::min<size_t>(
            static_cast<size_t>(c.blockSizes[static_cast<size_t>(block) % c.blockSizes.size()]), length - start));
        std::vector<std::pair<int, float>> changes;
        if (c.randomWalk && unit(random) < 0.7f)
        {
            const int index = static_cast<int>(unit(random) * R::NumParameters) % R::NumParameters;
            // Now and then a bound exactly: the muted levels, the cuts switched off, no depth.
            const float u = unit(random) < 0.2f ? std::round(unit(random)) : unit(random);
            changes.emplace_back(index, ranges[index].first + u * (ranges[index].second - ranges[index].first));
        }
        if (c.glidingCuts && block % 5 == 2)
        {
            changes.emplace_back(R::WetLowCut, lowCuts[(block / 5) % 4]);
            changes.emplace_back(R::WetHighCut, highCuts[(block / 5 + 1) % 4]);
        }
        const bool reset = c.resets && start >= nextReset;
        if (reset)
            nextReset += static_cast<size_t>(0.3 * c.sampleRate);
        for (int k = 0; k < 2; ++k)
        {
            for (const auto& [index, value] : changes)
                processors[k]->setParameter(PropertyKind::Parameter, index, value);
            if (reset)
                processors[k]->reset();
            float* channels[2] = { out[k][0].data() + start, c.numChannels == 2 ? out[k][1].data() + start : nullptr };
            processors[k]->process(channels, n);
        }
        ProcessingInfoStruct infos[2];
        for (int k = 0; k < 2; ++k)
            processors[k]->getProcessingInfo(&infos[k]);
        ASSERT_EQ(infos[0].latencySamples, infos[1].latencySamples) << "block " << block;
        ASSERT_DOUBLE_EQ(infos[0].tailSeconds, infos[1].tailSeconds) << "block " << block;
        start += static_cast<size_t>(n);
    }
    for (int ch = 0; ch < c.numChannels; ++ch)
        EXPECT_LT(residualDb(out[0][ch], out[1][ch]), -100.0) << "channel " << ch;
}

INSTANTIATE_TEST_SUITE_P(
    Settings, RotaryEdgeEquivalence,
    testing::Values(
        EdgeCase { "GlidingCuts", 48000.0, 2, { 256 }, 0.0, false, true, false, leslie },
        EdgeCase { "GlidingCutsMonoOddBlocks", 44100.0, 1, { 333, 17, 1000 }, 0.0, false, true, false, leslie },
        EdgeCase { "LongestReadAtItsRate", 50600.0, 1, { 100 }, 0.0, false, false, false, longest },
        EdgeCase { "LongestReadStereo", 48000.0, 2, { 512 }, 0.0, false, false, false, longest },
        EdgeCase { "PreparedAgainAtALowerRate", 50600.0, 2, { 1, 3, 64, 1024 }, 96000.0, false, false, true, longest },
        EdgeCase { "RandomWalkStereo", 48000.0, 2, { 128, 31, 512 }, 0.0, true, false, true, leslie },
        EdgeCase { "RandomWalkMono8k", 8000.0, 1, { 64, 5 }, 0.0, true, true, false, {} },
        EdgeCase { "RandomWalk192k", 192000.0, 2, { 1024, 700 }, 0.0, true, false, false, leslie }),
    [](const testing::TestParamInfo<EdgeCase>& info) { return info.param.name; });
