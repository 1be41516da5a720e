// The pitch corrector and its time-and-pitch engine against copies of them as they stood before their cost work
// (tests/core/reference): the same output within -100 dB, with the same latency and tail.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "IntonexPresets.h"
#include "PitchMeasurement.h"
#include "Source/PlaybackEngine/DspProcessors/IntonexProcessor.h"
#include "Source/Utils/DSP/DenormalGuard.h"
#include "Source/Utils/DSP/TimeAndPitch.h"
#include "core/reference/IntonexProcessor.h"
#include "core/reference/TimeAndPitch.h"

using namespace orvane::dspprocessors;
using namespace velmora_test;

namespace
{

/** Energy of new minus old over the energy of old, in dB. */
double residualDb(const std::vector<float>& current, const std::vector<float>& reference)
{
    double difference = 0.0, energy = 0.0;
    for (size_t i = 0; i < reference.size(); ++i)
    {
        const double d = static_cast<double>(current[i]) - reference[i];
        difference += d * d;
        energy += static_cast<double>(reference[i]) * reference[i];
    }
    return 10.0 * std::log10(difference / energy + 1e-300);
}

/** A short sung line at one rate: a gliding tone with vibrato and a noise floor, a breath over which the
    detections fail, a held tone, an unvoiced stretch and a last tone that takes the vocoder up again. */
std::vector<float> sungLine(double rate, double seconds)
{
    const int n = static_cast<int>(seconds * rate);
    const double unit = seconds / 0.55; // the line's sections below are laid out over 0.55 s
    auto hzAt = [rate, unit](int i)
    {
        const double t = i / rate / unit;
        if (t < 0.19)
            return (200.0 + 200.0 * t) * std::exp2(0.2 / 12.0 * std::sin(2.0 * M_PI * 5.5 * t * unit));
        if (t < 0.32)
            return 331.0;
        return 262.9;
    };
    auto x = harmonicTone(hzAt, rate, n, 0.15f);
    const auto floor = noiseWave(n, 0.002f, 17);
    const auto breath = noiseWave(n, 0.1f, 18);
    for (int i = 0; i < n; ++i)
    {
        const double t = i / rate / unit;
        const bool unvoiced = (t >= 0.16 && t < 0.19) || (t >= 0.32 && t < 0.40);
        x[static_cast<size_t>(i)] =
            (unvoiced ? breath[static_cast<size_t>(i)] : x[static_cast<size_t>(i)]) + floor[static_cast<size_t>(i)];
    }
    return x;
}

struct ProcessorCase
{
    int preset;
    float amount;
    double rate;
    int channels;
};

void PrintTo(const ProcessorCase& c, std::ostream* os)
{
    *os << intonexPresets()[static_cast<size_t>(c.preset)].name << " at " << c.amount << ", " << c.rate << " Hz, "
        << c.channels << " ch";
}

std::vector<ProcessorCase> processorCases()
{
    // Every preset at three Amounts and three rates in mono; stereo (the first channel corrected and copied) at
    // 48 kHz.
    std::vector<ProcessorCase> cases;
    for (int p = 0; p < static_cast<int>(intonexPresets().size()); ++p)
        for (float amount : { 0.0f, 50.0f, 100.0f })
        {
            for (double rate : { 44100.0, 48000.0, 96000.0 })
                cases.push_back({ p, amount, rate, 1 });
            cases.push_back({ p, amount, 48000.0, 2 });
        }
    return cases;
}

class IntonexEquivalence : public testing::TestWithParam<ProcessorCase>
{
};

} // namespace

TEST_P(IntonexEquivalence, MatchesTheReferenceWithinMinus100Db)
{
    const auto& c = GetParam();
    const auto& preset = intonexPresets()[static_cast<size_t>(c.preset)];
    orvane::audio::DenormalGuard denormals;
    IntonexProcessor current;
    orvane::reference::IntonexProcessor reference;
    ProcessorBase* both[2] = { &current, &reference };
    for (auto* p : both)
    {
        ASSERT_TRUE(p->prepare(c.channels, c.channels, c.rate, 512));
        applyIntonexPreset(*p, preset, c.amount);
        p->reset();
    }
    ProcessingInfoStruct currentInfo, referenceInfo;
    current.getProcessingInfo(&currentInfo);
    reference.getProcessingInfo(&referenceInfo);
    EXPECT_EQ(currentInfo.latencySamples, referenceInfo.latencySamples);
    EXPECT_EQ(currentInfo.tailSeconds, referenceInfo.tailSeconds);

    const auto input = sungLine(c.rate, 0.55);
    const auto second = noiseWave(static_cast<int>(input.size()), 0.05f, 3);
    std::vector<float> out[2][2] = { { input, second }, { input, second } };
    const int n = static_cast<int>(input.size());
    // Blocks of 441 samples, so that detections fall inside blocks; the scale changes to C major (as the plug-in
    // sets it) and the attack moves mid-stream.
    for (int start = 0, block = 0; start < n; start += 441, ++block)
    {
        const int count = std::min(441, n - start);
        for (int k = 0; k < 2; ++k)
        {
            if (start >= n * 4 / 10 && start - 441 < n * 4 / 10)
                for (int note : { 1, 4, 6, 9, 11 }) // B flat, C sharp, E flat, G flat, A flat off
                    both[k]->setParameter(Parameter, IntonexProcessor::NoteA + note, 0.0f);
            if (start >= n * 8 / 10 && start - 441 < n * 8 / 10)
                both[k]->setParameter(Parameter, IntonexProcessor::Attack, 20.0f);
            float* channels[2] = { out[k][0].data() + start, c.channels == 2 ? out[k][1].data() + start : nullptr };
            both[k]->process(channels, count);
        }
    }
    EXPECT_LT(residualDb(out[0][0], out[1][0]), -100.0);
    if (c.channels == 2)
    {
        EXPECT_LT(residualDb(out[0][1], out[1][1]), -100.0);
    }
}

INSTANTIATE_TEST_SUITE_P(Presets, IntonexEquivalence, testing::ValuesIn(processorCases()),
                         [](const testing::TestParamInfo<ProcessorCase>& info)
                         {
                             std::string name = intonexPresets()[static_cast<size_t>(info.param.preset)].name + "_" +
                                                std::to_string(static_cast<int>(info.param.amount)) + "_" +
                                                std::to_string(static_cast<int>(info.param.rate)) + "Hz_" +
                                                std::to_string(info.param.channels) + "ch";
                             for (auto& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return name;
                         });

namespace
{

struct EngineCase
{
    const char* name;
    int channels;
    int phaseMode;
};

void PrintTo(const EngineCase& c, std::ostream* os)
{
    *os << c.name;
}

class TimeAndPitchEquivalence : public testing::TestWithParam<EngineCase>
{
};

} // namespace

TEST_P(TimeAndPitchEquivalence, MatchesTheReferenceWithinMinus100Db)
{
    // The engine alone with the corrector's settings, its factor moving by notes, through 1 and across it, on
    // blocks of changing length; stereo channels that differ.
    const auto& c = GetParam();
    orvane::audio::DenormalGuard denormals;
    orvane::audio::TimeAndPitch current(c.channels);
    orvane::reference::TimeAndPitch reference(c.channels);
    orvane::audio::TimeAndPitch::Settings settings;
    settings.overlap = 8;
    settings.phaseMode = c.phaseMode;
    settings.lowBinFraction = 0.0004f;
    orvane::reference::TimeAndPitch::Settings referenceSettings;
    referenceSettings.overlap = 8;
    referenceSettings.phaseMode = c.phaseMode;
    referenceSettings.lowBinFraction = 0.0004f;
    current.setup(1024);
    current.setSettings(settings);
    current.reset();
    reference.setup(1024);
    reference.setSettings(referenceSettings);
    reference.reset();

    const double rate = 48000.0;
    // Long enough at 1 for the vocoder to hand over to the pass-through, and to take over from it again.
    const auto left = sungLine(rate, 2.2);
    auto right = harmonicTone([](int) { return 523.0; }, rate, static_cast<int>(left.size()), 0.1f);
    const auto floor = noiseWave(static_cast<int>(left.size()), 0.003f, 9);
    for (size_t i = 0; i < right.size(); ++i)
        right[i] += floor[i];
    std::vector<float> out[2][2] = { { left, right }, { left, right } };
    const int n = static_cast<int>(left.size());
    const double factors[] = { 1.0, 0.98, 0.98, 1.0, 1.0, 1.03, 0.95, 1.0, 1.0, 1.0, 1.0, 1.0, 1.12, 0.89 };
    int start = 0;
    for (int block = 0; start < n; ++block)
    {
        const int count = std::min(300 + (block * 37) % 700, n - start);
        const double factor = factors[static_cast<size_t>(start * 14 / n)];
        float* currentChannels[2] = { out[0][0].data() + start, out[0][1].data() + start };
        float* referenceChannels[2] = { out[1][0].data() + start, out[1][1].data() + start };
        current.setPitchFactor(factor);
        current.feedAudio(currentChannels, count);
        current.retrieveAudio(currentChannels, count);
        reference.setPitchFactor(factor);
        reference.feedAudio(referenceChannels, count);
        reference.retrieveAudio(referenceChannels, count);
        start += count;
    }
    EXPECT_EQ(current.getLatencySamples(), reference.getLatencySamples());
    for (int ch = 0; ch < c.channels; ++ch)
        EXPECT_LT(residualDb(out[0][ch], out[1][ch]), -100.0) << "channel " << ch;
}

INSTANTIATE_TEST_SUITE_P(Modes, TimeAndPitchEquivalence,
                         testing::Values(EngineCase { "mono_heap", 1, 1 }, EngineCase { "stereo_heap", 2, 1 },
                                         EngineCase { "mono_plain", 1, 0 }, EngineCase { "mono_peaks", 1, 2 },
                                         EngineCase { "stereo_peaks", 2, 2 }),
                         [](const testing::TestParamInfo<EngineCase>& info) { return std::string(info.param.name); });
