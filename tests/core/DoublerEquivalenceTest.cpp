// The optimised doubler and pitch shifter against their references (the code as it was before the cost work): every
// factory preset that uses the doubler, at Amounts 0, 50 and 100, at the common rates, stereo and mono, on a few
// seconds of noise and tones with Amount moving mid-stream, must give the same output within -100 dB, sample-aligned,
// with the same latency and tail.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "Source/PlaybackEngine/DspProcessors/DoublerProcessor.h"
#include "Source/PlaybackEngine/DspProcessors/ProcessorChain.h"
#include "Source/PlaybackViewModel/pbvm_EffectInfo.h"
#include "Source/Utils/DSP/DenormalGuard.h"
#include "Source/Utils/DSP/PhaseVocoderPitchShifter.h"
#include "core/reference/ReferenceDoublerProcessor.h"
#include "core/reference/ReferencePhaseVocoderPitchShifter.h"

namespace fs = std::filesystem;
using namespace orvane::dspprocessors;

namespace
{

constexpr double pi = 3.14159265358979323846;

/** A voice-like test signal: a 196 Hz tone with eight falling harmonics and a 1330 Hz partial, shaped by a
    syllable envelope, over white noise 30 dB down. The second channel has other phases and its own noise. The
    partials run as rotating phasors. */
std::vector<float> testSignal(int numSamples, double sampleRate, unsigned seed)
{
    std::mt19937 random(seed);
    std::normal_distribution<float> noise(0.0f, 0.01f);
    std::uniform_real_distribution<double> phase(0.0, 2.0 * pi);
    struct Partial
    {
        std::complex<double> value, step;
        double amplitude;
    };
    std::vector<Partial> partials;
    for (int h = 1; h <= 8; ++h)
        partials.push_back(
            { std::polar(1.0, phase(random)), std::polar(1.0, 2.0 * pi * 196.0 * h / sampleRate), 0.3 / h });
    partials.push_back({ std::polar(1.0, phase(random)), std::polar(1.0, 2.0 * pi * 1330.0 / sampleRate), 0.05 });
    std::vector<float> x(static_cast<size_t>(numSamples));
    for (int t = 0; t < numSamples; ++t)
    {
        double tones = 0.0;
        for (auto& p : partials)
        {
            tones += p.amplitude * p.value.imag();
            p.value *= p.step;
        }
        const double envelope = 0.6 + 0.4 * std::sin(2.0 * pi * 3.0 * t / sampleRate);
        x[static_cast<size_t>(t)] = static_cast<float>(envelope * tones) + noise(random);
    }
    return x;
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
    return 10.0 * std::log10(std::max(error, 1e-300) / energy);
}

std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

/** One "Doubler" entry of a factory preset document. */
struct DoublerPreset
{
    std::string name;
    std::vector<ProcessorChain::ParamData> params;
};

/** Every "Doubler" entry of every plug-in's factory presets, from the source tree (read once). */
const std::vector<DoublerPreset>& doublerPresets()
{
    static const std::vector<DoublerPreset> presets = []
    {
        std::vector<DoublerPreset> presets;
        const fs::path plugins = fs::path(VELMORA_SOURCE_DIR) / "plugins";
        std::vector<fs::path> files;
        for (const auto& entry : fs::recursive_directory_iterator(plugins))
            if (entry.path().extension() == ".xml" &&
                entry.path().parent_path().string().find("resources") != std::string::npos)
                files.push_back(entry.path());
        std::sort(files.begin(), files.end());
        for (const auto& file : files)
        {
            const auto text = readFile(file);
            pugi::xml_document doc;
            if (!doc.load_buffer(text.data(), text.size()))
                continue;
            const auto node = doc.child("MixerEffect");
            const auto info = orvane::playback_view_model::EffectInfo::FromXml(node);
            for (const auto& processor : info->chainData.processors)
                if (processor.processorName == "Doubler")
                    presets.push_back({ node.attribute("Name").value(), processor.params });
        }
        return presets;
    }();
    return presets;
}

/** Sets every parameter the preset names on both processors, at an Amount. */
void applyAmount(const DoublerPreset& preset, float amount, DoublerProcessor& optimised,
                 velmora_reference::ReferenceDoublerProcessor& reference)
{
    for (const auto& param : preset.params)
        for (int i = 0; i < optimised.getNumParameters(); ++i)
        {
            ParameterInfo info;
            optimised.getParameterInfo(i, &info);
            if (param.name != info.name)
                continue;
            const float value = valueForAmount(param, info.flags, amount);
            optimised.setParameter(PropertyKind::Parameter, i, value);
            reference.setParameter(PropertyKind::Parameter, i, value);
        }
}

void expectSameProcessingInfo(DoublerProcessor& optimised, velmora_reference::ReferenceDoublerProcessor& reference,
                              const std::string& where)
{
    ProcessingInfoStruct a, b;
    optimised.getProcessingInfo(&a);
    reference.getProcessingInfo(&b);
    EXPECT_EQ(a.latencySamples, b.latencySamples) << where;
    EXPECT_EQ(a.tailSeconds, b.tailSeconds) << where;
    EXPECT_EQ(a.tempoSynced, b.tempoSynced) << where;
}

struct DoublerCase
{
    std::string preset;
    float amount;
    double sampleRate;
    int numChannels;
};

void PrintTo(const DoublerCase& c, std::ostream* out)
{
    *out << c.preset << " at Amount " << c.amount << ", " << c.sampleRate << " Hz, " << c.numChannels << " ch";
}

std::vector<DoublerCase> doublerCases()
{
    std::vector<DoublerCase> cases;
    for (const auto& preset : doublerPresets())
        for (float amount : { 0.0f, 50.0f, 100.0f })
            for (double rate : { 44100.0, 48000.0, 96000.0 })
                for (int channels : { 2, 1 })
                    cases.push_back({ preset.name, amount, rate, channels });
    return cases;
}

std::string doublerCaseName(const testing::TestParamInfo<DoublerCase>& info)
{
    std::string name;
    for (char c : info.param.preset)
        if (std::isalnum(static_cast<unsigned char>(c)))
            name += c;
    return name + "_Amount" + std::to_string(static_cast<int>(info.param.amount)) + "_" +
           std::to_string(static_cast<int>(info.param.sampleRate)) + "Hz_" + std::to_string(info.param.numChannels) +
           "ch";
}

class DoublerEquivalence : public testing::TestWithParam<DoublerCase>
{
};

} // namespace

TEST(DoublerEquivalencePresets, TheChorusThickenerIsAmongThePresetsCompared)
{
    bool found = false;
    for (const auto& preset : doublerPresets())
        found = found || preset.name == "Vocals Thickener";
    EXPECT_TRUE(found);
}

// Two seconds in blocks of changing size, up to the prepared 1024; from 0.6 s on Amount moves block by block to
// another value (as host automation would) and at 1.4 s jumps back.
TEST_P(DoublerEquivalence, OutputMatchesTheReferenceWithin100Db)
{
    const auto& c = GetParam();
    DoublerPreset preset;
    for (const auto& p : doublerPresets())
        if (p.name == c.preset)
            preset = p;
    ASSERT_FALSE(preset.params.empty());

    orvane::audio::DenormalGuard denormals;
    DoublerProcessor optimised;
    velmora_reference::ReferenceDoublerProcessor reference;
    ASSERT_TRUE(optimised.prepare(c.numChannels, c.numChannels, c.sampleRate, 1024));
    ASSERT_TRUE(reference.prepare(c.numChannels, c.numChannels, c.sampleRate, 1024));
    applyAmount(preset, c.amount, optimised, reference);
    optimised.reset();
    reference.reset();
    expectSameProcessingInfo(optimised, reference, "after prepare");

    const int length = static_cast<int>(2.0 * c.sampleRate);
    std::vector<float> input[2] = { testSignal(length, c.sampleRate, 11), testSignal(length, c.sampleRate, 12) };
    std::vector<float> outOptimised[2] = { input[0], input[1] };
    std::vector<float> outReference[2] = { input[0], input[1] };

    const float other = c.amount == 50.0f ? 15.0f : 100.0f - c.amount;
    const int moveStart = static_cast<int>(0.6 * c.sampleRate), moveEnd = static_cast<int>(1.0 * c.sampleRate);
    const int jumpBack = static_cast<int>(1.4 * c.sampleRate);
    const int blockSizes[] = { 512, 333, 1024, 7, 1000, 256, 64 };
    int position = 0, blockIndex = 0;
    bool jumped = false;
    while (position < length)
    {
        if (position >= moveStart && position < moveEnd)
        {
            const float t = static_cast<float>(position - moveStart) / static_cast<float>(moveEnd - moveStart);
            applyAmount(preset, c.amount + (other - c.amount) * t, optimised, reference);
        }
        else if (position >= jumpBack && !jumped)
        {
            applyAmount(preset, c.amount, optimised, reference);
            jumped = true;
        }
        const int n = std::min(blockSizes[blockIndex++ % std::size(blockSizes)], length - position);
        float* a[2] = { outOptimised[0].data() + position,
                        c.numChannels == 2 ? outOptimised[1].data() + position : nullptr };
        float* b[2] = { outReference[0].data() + position,
                        c.numChannels == 2 ? outReference[1].data() + position : nullptr };
        optimised.process(a, n);
        reference.process(b, n);
        position += n;
    }
    expectSameProcessingInfo(optimised, reference, "after the run");

    for (int ch = 0; ch < c.numChannels; ++ch)
    {
        const double db = residualDb(outOptimised[ch], outReference[ch]);
        RecordProperty("residualDb" + std::to_string(ch), std::to_string(db));
        EXPECT_LT(db, -100.0) << "channel " << ch;
    }
}

INSTANTIATE_TEST_SUITE_P(FactoryPresets, DoublerEquivalence, testing::ValuesIn(doublerCases()), doublerCaseName);

/** Residual of the optimised shifter against the reference on one input at one factor, fed in calls of changing
    length (the optimised one in place, the reference out of place). */
double shifterResidualDb(const std::vector<float>& input, float factor)
{
    orvane::audio::DenormalGuard denormals;
    orvane::audio::PhaseVocoderPitchShifter optimised;
    velmora_reference::ReferencePhaseVocoderPitchShifter reference;
    optimised.prepare(48000.0);
    reference.prepare(48000.0);
    optimised.reset();
    reference.reset();
    EXPECT_EQ(optimised.getLatencySamples(), reference.getLatencySamples());
    const int callSizes[] = { 512, 1, 255, 1000, 256, 77 };
    const int length = static_cast<int>(input.size());
    std::vector<float> a = input, b(input.size());
    int position = 0, callIndex = 0;
    while (position < length)
    {
        const int n = std::min(callSizes[callIndex++ % std::size(callSizes)], length - position);
        optimised.process(factor, a.data() + position, a.data() + position, n);
        reference.process(factor, input.data() + position, b.data() + position, n);
        position += n;
    }
    return residualDb(a, b);
}

// The shifter alone at factors around the doubler's few cents and well beyond.
TEST(PitchShifterEquivalence, OutputMatchesTheReferenceWithin100DbAtSeveralFactors)
{
    const auto input = testSignal(96000, 48000.0, 21);
    for (float factor : { 0.5f, 0.944f, 0.99942f, 1.0f, 1.0028922f, 1.059f, 1.5f, 2.0f })
    {
        const double db = shifterResidualDb(input, factor);
        RecordProperty("residualDb_" + std::to_string(factor), std::to_string(db));
        EXPECT_LT(db, -100.0) << "factor " << factor;
    }
}

// Inputs whose bins have parts of 0 (DC, the Nyquist tone, silence) or of extreme sizes, where the phases come from
// the C library's atan2 itself, and a pure tone whose bins change little from frame to frame.
TEST(PitchShifterEquivalence, SpecialInputsMatchTheReference)
{
    const int length = 24000;
    std::mt19937 random(5);
    std::normal_distribution<float> noise(0.0f, 1.0f);
    struct Case
    {
        const char* name;
        std::vector<float> input;
    };
    std::vector<Case> cases = { { "dc", std::vector<float>(length, 0.5f) },
                                { "nyquist", std::vector<float>(length) },
                                { "silence then noise", std::vector<float>(length, 0.0f) },
                                { "noise at 1e-18", std::vector<float>(length) },
                                { "noise at 1e14", std::vector<float>(length) },
                                { "1 kHz", std::vector<float>(length) } };
    for (int t = 0; t < length; ++t)
    {
        const auto i = static_cast<size_t>(t);
        cases[1].input[i] = t % 2 == 0 ? 0.5f : -0.5f;
        if (t >= length / 2)
            cases[2].input[i] = 0.1f * noise(random);
        cases[3].input[i] = 1e-18f * noise(random);
        cases[4].input[i] = 1e14f * noise(random);
        cases[5].input[i] = static_cast<float>(0.5 * std::sin(2.0 * pi * 1000.0 * t / 48000.0));
    }
    for (const auto& c : cases)
        for (float factor : { 0.99942f, 1.0028922f, 1.5f })
        {
            const double db = shifterResidualDb(c.input, factor);
            RecordProperty(std::string("residualDb_") + c.name + "_" + std::to_string(factor), std::to_string(db));
            EXPECT_LT(db, -100.0) << c.name << ", factor " << factor;
        }
}
