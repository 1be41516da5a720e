// Every registered processor at every common rate, on one and two channels, with odd block sizes: the output
// stays finite and bounded, and falls silent once the input has been silent for longer than any tail. Every
// processor and every plug-in's factory presets, in a chain as the plug-ins run them, on what a broken host or
// upstream plug-in can send: the output stays finite, and the chain plays on as before once the input is normal.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "FactoryPresetRuns.h"
#include "FilterMeasurement.h"
#include "PitchMeasurement.h"
#include "Source/PlaybackEngine/DspProcessors/DspProcessors.h"
#include "Source/PlaybackEngine/DspProcessors/ProcessorChain.h"
#include "Source/PlaybackEngine/DspProcessors/SibilexerProcessor.h"

using namespace orvane::dspprocessors;

namespace
{

struct SweepCase
{
    std::string key;
    double sampleRate;
    int numChannels;
    bool randomParameters;
};

std::vector<SweepCase> allCases()
{
    std::vector<SweepCase> cases;
    auto& registry = processorRegistry();
    for (size_t i = 0; i < registry.size(); ++i)
        for (double rate : { 8000.0, 22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 192000.0 })
            for (int channels : { 1, 2 })
                for (bool randomParameters : { false, true })
                    cases.push_back({ registry.keyAt(i), rate, channels, randomParameters });
    return cases;
}

std::string caseName(const testing::TestParamInfo<SweepCase>& info)
{
    return info.param.key + "_" + std::to_string(static_cast<int>(info.param.sampleRate)) + "Hz_" +
           std::to_string(info.param.numChannels) + "ch" + (info.param.randomParameters ? "_random" : "_defaults");
}

class ProcessorSweep : public testing::TestWithParam<SweepCase>
{
};

} // namespace

TEST_P(ProcessorSweep, OutputIsFiniteBoundedAndSilentAfterTail)
{
    const auto& c = GetParam();
    void* handle = createProcessor(c.key.c_str());
    ASSERT_NE(handle, nullptr);
    ProcessorBase* processor = processorFromHandle(handle);
    // A processor may refuse a layout (the mastering processor takes only stereo): it must then pass the audio
    // unchanged.
    const bool prepared = processor->prepare(c.numChannels, c.numChannels, c.sampleRate, 1024);

    std::mt19937 random(1234u + static_cast<unsigned>(c.sampleRate) + static_cast<unsigned>(c.numChannels));
    if (c.randomParameters)
    {
        // Any values inside the ranges, read-outs left to the processor.
        for (int j = 0; j < processor->getNumParameters(); ++j)
        {
            ParameterInfo info;
            processor->getParameterInfo(j, &info);
            if (info.flags & ReadOut)
                continue;
            std::uniform_real_distribution<float> within(std::fmin(info.min, info.max), std::fmax(info.min, info.max));
            float value = within(random);
            if (info.flags & (Stepped | Toggle))
                value = std::round(value);
            processor->setParameter(Parameter, j, value);
        }
    }
    processor->reset();

    // A processor that rings longer (a reverb, a delay) gets twice its reported tail, 120 dB of its decay, to fall
    // silent; one that can ring for ever (a loop gain of 1 or more), or for longer than this test should wait, is
    // checked for finite, bounded output only.
    ProcessingInfoStruct info;
    processor->getProcessingInfo(&info);
    const bool tailChecked = info.tailSeconds <= 30.0;
    const double tail = tailChecked ? info.tailSeconds : 0.0;
    const int signalSamples = static_cast<int>(c.sampleRate * 0.5);
    const int silenceSamples = static_cast<int>(c.sampleRate * std::max(4.0, 2.0 * tail + 0.5));
    const int tailStart = signalSamples + silenceSamples - static_cast<int>(c.sampleRate * 0.5);
    const int blockSizes[] = { 1, 7, 64, 333, 1024, 17, 509 };

    std::normal_distribution<float> noise(0.0f, 0.25f);
    std::vector<float> left(1024), right(1024);
    std::vector<float> inputs[2] = { std::vector<float>(1024), std::vector<float>(1024) };
    float peak = 0.0f, tailPeak = 0.0f;
    bool finite = true, unchanged = true;
    int position = 0, blockIndex = 0;
    while (position < signalSamples + silenceSamples)
    {
        const int n =
            std::min(blockSizes[blockIndex++ % std::size(blockSizes)], signalSamples + silenceSamples - position);
        for (int i = 0; i < n; ++i)
        {
            const bool inSignal = position + i < signalSamples;
            left[static_cast<size_t>(i)] = inSignal ? noise(random) : 0.0f;
            right[static_cast<size_t>(i)] = inSignal ? noise(random) : 0.0f;
        }
        inputs[0] = left;
        inputs[1] = right;
        float* channels[2] = { left.data(), c.numChannels == 2 ? right.data() : nullptr };
        processor->process(channels, n);
        for (int ch = 0; ch < c.numChannels; ++ch)
            for (int i = 0; i < n; ++i)
            {
                const float y = channels[ch][i];
                unchanged = unchanged && y == inputs[ch][static_cast<size_t>(i)];
                finite = finite && std::isfinite(y);
                peak = std::fmax(peak, std::fabs(y));
                if (position + i >= tailStart)
                    tailPeak = std::fmax(tailPeak, std::fabs(y));
            }
        position += n;
    }
    deleteProcessor(handle);

    EXPECT_TRUE(finite);
    if (!prepared)
    {
        EXPECT_TRUE(unchanged) << "refused the layout, yet changed the audio";
    }
    if (!c.randomParameters)
        EXPECT_LT(peak, 4.0f) << "+12 dBFS on a -12 dBFS noise input";
    else
        EXPECT_LT(peak, 1.0e5f); // extreme gain settings may add up, but never run away
    if (tailChecked)
    {
        EXPECT_LT(tailPeak, 1e-4f) << "-80 dBFS after the tail";
    }
}

INSTANTIATE_TEST_SUITE_P(Registered, ProcessorSweep, testing::ValuesIn(allCases()), caseName);

namespace
{

enum class Extreme
{
    NotFinite, ///< a NaN, +inf and -inf, one after the other
    Huge,      ///< one sample of 1e30, 600 dB above the signal, finite
    FullScale  ///< 0.1 s of DC at 1.0, then 0.1 s of a 240 Hz square wave between -1 and 1
};

struct ExtremeCase
{
    std::string name; ///< a registry key, or plug-in and preset
    ProcessorChain::ChainData chain;
    float amount; ///< the preset's default Amount; negative for a processor at its defaults
    int numChannels;
    Extreme input;
};

const char* extremeName(Extreme e)
{
    switch (e)
    {
    case Extreme::NotFinite:
        return "NotFinite";
    case Extreme::Huge:
        return "Huge";
    case Extreme::FullScale:
        return "FullScale";
    }
    return "";
}

void PrintTo(const ExtremeCase& c, std::ostream* os)
{
    *os << c.name << ", " << c.numChannels << " channels, " << extremeName(c.input);
}

std::vector<ExtremeCase> extremeCases()
{
    const Extreme inputs[] = { Extreme::NotFinite, Extreme::Huge, Extreme::FullScale };
    std::vector<ExtremeCase> cases;
    auto& registry = processorRegistry();
    for (size_t i = 0; i < registry.size(); ++i)
    {
        ProcessorChain::ChainData alone;
        alone.processors.push_back({ registry.keyAt(i), {} });
        for (int channels : { 1, 2 })
            for (Extreme input : inputs)
                cases.push_back({ registry.keyAt(i), alone, -1.0f, channels, input });
    }
    for (const char* plugin : { "Delay", "Intonex", "Spectrel", "Tonalis", "Sibilex", "Rotary", "Hushmark", "Chorus",
                                "Reverb", "Compress", "Master" })
        for (const auto& preset : velmora_test::loadFactoryPresets(plugin))
            for (Extreme input : inputs)
                cases.push_back(
                    { std::string(plugin) + "/" + preset.name, preset.chainData, preset.amountDefault, 2, input });
    return cases;
}

std::string extremeCaseName(const testing::TestParamInfo<ExtremeCase>& info)
{
    std::string name;
    for (char c : info.param.name)
        if (std::isalnum(static_cast<unsigned char>(c)))
            name += c;
        else if (c == '/')
            name += '_';
    return name + "_" + std::to_string(info.param.numChannels) + "ch_" + extremeName(info.param.input);
}

class ExtremeInput : public testing::TestWithParam<ExtremeCase>
{
};

/** A tone with a little noise on each channel, -12 dBFS, with the extreme stretch from `start` on (none for
    `clean`). Answers where the stretch ends. */
int extremeSignal(std::vector<float> (&channels)[2], int numSamples, double rate, int start, Extreme input, bool clean)
{
    std::mt19937 random(77);
    std::normal_distribution<float> noise(0.0f, 0.02f);
    const double hz[2] = { 446.0, 331.0 };
    for (int ch = 0; ch < 2; ++ch)
    {
        channels[ch].resize(static_cast<size_t>(numSamples));
        for (int i = 0; i < numSamples; ++i)
            channels[ch][static_cast<size_t>(i)] =
                0.25f * static_cast<float>(std::sin(2.0 * M_PI * hz[ch] * i / rate)) + noise(random);
    }
    std::vector<float> stretch;
    switch (input)
    {
    case Extreme::NotFinite:
        stretch = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                    -std::numeric_limits<float>::infinity() };
        break;
    case Extreme::Huge:
        stretch = { 1e30f };
        break;
    case Extreme::FullScale:
        stretch.assign(static_cast<size_t>(rate * 0.1), 1.0f);
        for (int i = 0; i < static_cast<int>(rate * 0.1); ++i)
            stretch.push_back(std::fmod(i * 240.0 / rate, 1.0) < 0.5 ? 1.0f : -1.0f);
        break;
    }
    if (!clean)
        for (size_t i = 0; i < stretch.size(); ++i)
            channels[0][static_cast<size_t>(start) + i] = channels[1][static_cast<size_t>(start) + i] = stretch[i];
    return start + static_cast<int>(stretch.size());
}

} // namespace

TEST_P(ExtremeInput, OutputStaysFiniteAndPlaysOnAsBefore)
{
    // The chain's door turns samples that are not finite into silence; 1e30, DC and square waves reach the
    // processors. No output sample is other than finite. Once the input is normal again, the output's level over
    // a quarter of a second is within 1 dB of what the same chain gives without the extreme stretch: for the
    // pitch shifters, which keep nothing of their input beyond their frames, from their latency and one frame
    // on (Intonex: its 4096-sample analysis frame; the doubler: its reported tail, its frame and its sides'
    // delays); for every other chain once what it was given has rung out and released (twice its tail, 120 dB
    // of its decay, and two seconds). A sample 600 dB above the signal rings in any recursive state (filters,
    // envelopes, feedback) until 600 dB of decay have passed: after it only the pitch shifters are held to
    // coming back.
    const auto& c = GetParam();
    const double rate = 48000.0;
    auto build = [&c, rate](ProcessorChain& chain)
    {
        chain.setup(c.chain, c.numChannels, rate);
        if (c.amount < 0.0f)
            return;
        for (size_t p = 0; p < c.chain.processors.size(); ++p)
            if (auto* processor = processorFromHandle(chain.getHandleForDescriptionPosition(static_cast<int>(p))))
                velmora_test::setParameters(*processor,
                                            velmora_test::parameterValuesAt(c.chain.processors[p], *processor, c.amount,
                                                                            velmora_test::ParameterSet::MovedByAmount));
    };
    ProcessorChain probe;
    build(probe);
    int latency = 0;
    double tailSeconds = 0.0;
    bool frameBased = !probe.getHandles().empty();
    bool intonex = false;
    for (void* handle : probe.getHandles())
    {
        auto* processor = processorFromHandle(handle);
        ProcessingInfoStruct info;
        processor->getProcessingInfo(&info);
        latency += info.latencySamples;
        tailSeconds += info.tailSeconds;
    }
    for (const auto& entry : c.chain.processors)
    {
        intonex = intonex || entry.processorName == "Intonex";
        frameBased = frameBased && (entry.processorName == "Intonex" || entry.processorName == "Doubler");
    }

    int recovery = -1; // samples after the stretch; -1: finite output only
    if (intonex && frameBased)
        recovery = latency + 4096;
    else if (frameBased)
        recovery = latency + static_cast<int>(tailSeconds * rate);
    else if (c.input != Extreme::Huge)
        recovery = latency + static_cast<int>((2.0 * tailSeconds + 2.0) * rate);
    const int start = static_cast<int>(rate * 0.5);
    const int checked = static_cast<int>(rate * 0.25);
    const int numSamples = start + static_cast<int>(rate * 0.2) + std::max(recovery, 0) + checked;

    auto run = [&](bool clean, int& nonFinite)
    {
        ProcessorChain chain;
        build(chain);
        std::vector<float> x[2];
        const int end = extremeSignal(x, numSamples, rate, start, c.input, clean);
        nonFinite = 0;
        for (int position = 0; position < numSamples; position += 512)
        {
            const int n = std::min(512, numSamples - position);
            float* channels[2] = { x[0].data() + position, c.numChannels == 2 ? x[1].data() + position : nullptr };
            chain.process(channels, n, {});
            for (int ch = 0; ch < c.numChannels; ++ch)
                for (int i = 0; i < n; ++i)
                    nonFinite += !std::isfinite(channels[ch][i]);
        }
        return std::make_pair(std::move(x[0]), end);
    };
    int nonFinite = 0, none = 0;
    const auto [output, end] = run(false, nonFinite);
    EXPECT_EQ(nonFinite, 0) << "samples that are not finite";
    if (recovery < 0)
        return;
    const auto reference = run(true, none).first;
    const double levelDb = velmora_test::rmsDb(output, end + recovery, checked);
    const double referenceDb = velmora_test::rmsDb(reference, end + recovery, checked);
    EXPECT_NEAR(levelDb, referenceDb, 1.0) << "from " << recovery << " samples after the input is normal again";
}

INSTANTIATE_TEST_SUITE_P(Chains, ExtremeInput, testing::ValuesIn(extremeCases()), extremeCaseName);

// The sibilance reducer at the low rates, where its presets' lower band edges ("FreqLow" 2.5 to 9.5 kHz) come near
// or above half the rate. The band's high-pass keeps its corner below half the rate, at no more than 0.49 of it as
// the shelf does: the band still cuts what lies an octave below that corner, the reducer reduces a loud tone inside
// it, and the top of the spectrum passes as through an eighth-order Butterworth high-pass at that corner.
namespace
{

struct SibilexerBandCase
{
    double sampleRate;
    float freqLowHz; // one preset's "FreqLow"
};

void PrintTo(const SibilexerBandCase& c, std::ostream* os)
{
    *os << c.sampleRate << " Hz, FreqLow " << c.freqLowHz << " Hz";
}

class SibilexerBandSweep : public testing::TestWithParam<SibilexerBandCase>
{
};

std::vector<SibilexerBandCase> sibilexerBandCases()
{
    std::vector<SibilexerBandCase> cases;
    for (double rate : { 8000.0, 16000.0, 22050.0 })
        for (float freqLow : { 2500.0f, 6500.0f, 8000.0f, 8500.0f, 8800.0f, 9500.0f })
            cases.push_back({ rate, freqLow });
    return cases;
}

} // namespace

TEST_P(SibilexerBandSweep, BandCutsBelowItsCornerAndTheReducerWorksInsideIt)
{
    const auto& c = GetParam();
    const double corner = std::min(static_cast<double>(c.freqLowHz), 0.49 * c.sampleRate);
    const auto make = [&c](bool listening)
    {
        auto s = std::make_unique<SibilexerProcessor>();
        EXPECT_TRUE(s->prepare(1, 1, c.sampleRate, 1024));
        s->setParameter(Parameter, SibilexerProcessor::FreqLow, c.freqLowHz);
        s->setParameter(Parameter, SibilexerProcessor::FreqHigh, 25000.0f); // the band's low-pass flat
        s->setParameter(Parameter, SibilexerProcessor::ListenDetection, listening ? 1.0f : 0.0f);
        s->reset();
        return s;
    };
    const auto detectedDb = [&](double hz)
    {
        auto s = make(true);
        velmora_test::MeasureSettings settings;
        settings.settleSamples = 8192;
        return velmora_test::measureGainDb([&s](float** ch, int n) { s->process(ch, n); }, hz, c.sampleRate, settings);
    };

    // At half the rate the band passes what the analog eighth-order Butterworth high-pass passes there (the matched
    // sections meet it exactly at half the rate): 1 / sqrt(1 + (corner / (rate / 2))^16); -3.01 dB only for a
    // corner at half the rate, -2.36 dB at 0.49 of it.
    const double expectedNyquistDb = -10.0 * std::log10(1.0 + std::pow(corner / (0.5 * c.sampleRate), 16.0));
    EXPECT_NEAR(detectedDb(0.5 * c.sampleRate), expectedNyquistDb, 0.02) << "corner " << corner << " Hz";
    // An octave below the corner: -48 dB for the analog filter.
    EXPECT_LT(detectedDb(0.5 * corner), -40.0);

    // A loud tone (-6 dBFS) below the band is not detected; one inside it is, far above the -34 dB midpoint of the
    // default curve (the whole 12 dB), and the shelf takes at least 9 dB off it.
    velmora_test::MeasureSettings loud;
    loud.amplitude = 0.5;
    loud.settleSamples = 8192;
    auto below = make(false);
    velmora_test::measureGainDb([&below](float** ch, int n) { below->process(ch, n); }, 0.5 * corner, c.sampleRate,
                                loud);
    EXPECT_LT(below->getParameter(Parameter, SibilexerProcessor::Reduction), 0.01f);
    auto inside = make(false);
    const double insideHz = std::min(1.5 * corner, 0.495 * c.sampleRate);
    const double insideDb = velmora_test::measureGainDb([&inside](float** ch, int n) { inside->process(ch, n); },
                                                        insideHz, c.sampleRate, loud);
    EXPECT_NEAR(inside->getParameter(Parameter, SibilexerProcessor::Reduction), 12.0f, 0.05f);
    EXPECT_LT(insideDb, -9.0) << insideHz << " Hz";
}

INSTANTIATE_TEST_SUITE_P(Rates, SibilexerBandSweep, testing::ValuesIn(sibilexerBandCases()),
                         [](const testing::TestParamInfo<SibilexerBandCase>& info)
                         {
                             return std::to_string(static_cast<int>(info.param.sampleRate)) + "Hz_FreqLow" +
                                    std::to_string(static_cast<int>(info.param.freqLowHz));
                         });

// Only the compressor and the mastering processor, whose detectors remember what they heard, ask to hear the input
// before their start; every other processor starts as it is and answers 0, at any rate and any setting. What the
// two ask for is never more than the quarter of a second a host keeps.
TEST(ProcessorHistory, OnlyTheDynamicsProcessorsAskToHearTheirPast)
{
    auto& registry = processorRegistry();
    for (size_t i = 0; i < registry.size(); ++i)
    {
        const std::string key = registry.keyAt(i);
        const bool dynamics = key == "Compressor" || key == "Mastering";
        for (double rate : { 44100.0, 48000.0, 96000.0, 192000.0 })
            for (bool randomParameters : { false, true })
            {
                void* handle = createProcessor(key.c_str());
                ASSERT_NE(handle, nullptr);
                ProcessorBase* processor = processorFromHandle(handle);
                processor->prepare(2, 2, rate, 1024);
                std::mt19937 random(99u + static_cast<unsigned>(rate));
                for (int j = 0; randomParameters && j < processor->getNumParameters(); ++j)
                {
                    ParameterInfo info;
                    processor->getParameterInfo(j, &info);
                    std::uniform_real_distribution<float> within(std::fmin(info.min, info.max),
                                                                 std::fmax(info.min, info.max));
                    if (!(info.flags & ReadOut))
                        processor->setParameter(Parameter, j, within(random));
                }
                processor->reset();
                ProcessingInfoStruct info;
                info.historySamples = -1;
                processor->getProcessingInfo(&info);
                if (dynamics)
                {
                    EXPECT_GT(info.historySamples, 0) << key << " at " << rate;
                    EXPECT_LE(info.historySamples, static_cast<int>(std::ceil(0.25 * rate))) << key << " at " << rate;
                }
                else
                {
                    EXPECT_EQ(info.historySamples, 0) << key << " at " << rate;
                }
                deleteProcessor(handle);
            }
    }
}
