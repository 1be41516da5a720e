#include <benchmark/benchmark.h>

#include "BenchSupport.h"
#include "FactoryPresetBench.h"

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "Source/PlaybackEngine/DspProcessors/RotaryProcessor.h"
#include "Source/Utils/DSP/DenormalGuard.h"

using orvane::dspprocessors::PropertyKind;
using orvane::dspprocessors::RotaryProcessor;

namespace
{

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

// Stereo 48 kHz blocks of 512 samples. Reports nanoseconds per stereo sample frame.
void runRotary(benchmark::State& state, const std::vector<std::pair<int, float>>& settings)
{
    orvane::audio::DenormalGuard denormals;
    RotaryProcessor rotary;
    rotary.prepare(2, 2, sampleRate, 1024);
    for (const auto& [index, value] : settings)
        rotary.setParameter(PropertyKind::Parameter, index, value);
    rotary.reset();
    std::mt19937 random(1);
    std::uniform_real_distribution<float> uniform(-0.5f, 0.5f);
    std::vector<float> sourceLeft(blockSize), sourceRight(blockSize);
    for (int i = 0; i < blockSize; ++i)
    {
        sourceLeft[static_cast<size_t>(i)] = uniform(random);
        sourceRight[static_cast<size_t>(i)] = uniform(random);
    }
    velmora_bench::timeStereoBlocks(state, sourceLeft, sourceRight,
                                    [&](float** channels, int numSamples) { rotary.process(channels, numSamples); });
}

// "Leslie 2" at Amount 100: every modulation, both cuts and the dry path.
void BM_RotaryLeslie(benchmark::State& state)
{
    runRotary(state, { { RotaryProcessor::WetLowCut, 300.0f },
                       { RotaryProcessor::DryLevel, -4.0f },
                       { RotaryProcessor::WetLevel, 2.0f },
                       { RotaryProcessor::PitchAmount, 15.0f },
                       { RotaryProcessor::VolumeAmount, 45.0f },
                       { RotaryProcessor::FilterAmount, 60.0f },
                       { RotaryProcessor::Frequency, 6.0f },
                       { RotaryProcessor::StereoPhase, 100.0f },
                       { RotaryProcessor::WetHighCut, 7000.0f },
                       { RotaryProcessor::VolumePhase, 90.0f },
                       { RotaryProcessor::FilterPhase, 90.0f },
                       { RotaryProcessor::PitchPhase, 90.0f } });
}

// The defaults: volume and filter modulation only, no delay.
void BM_RotaryDefaults(benchmark::State& state)
{
    runRotary(state, {});
}

//==============================================================================
// Every factory preset on the rotary (the Rotary presets and the Chorus presets built on it) as a musician runs
// it: built by a chain as the plug-in builds it, at its default Amount, 48 kHz, blocks of 512 samples of noise and
// tones (a second of it, walked block by block), in stereo and in mono. Reports "ns_per_sample_channel",
// nanoseconds per sample of one channel, as the plug-ins' preset benchmarks do.
const bool presetsRegistered = []
{
    static const auto presets = velmora_test::presetsOnProcessor({ "Rotary", "Chorus" }, "Rotary");
    for (const auto& preset : presets)
        for (int numChannels : { 2, 1 })
        {
            const std::string name =
                "RotaryPreset/" + preset.plugin + "/" + preset.name + (numChannels == 2 ? "/stereo" : "/mono");
            benchmark::RegisterBenchmark(
                name.c_str(), [&preset, numChannels](benchmark::State& state)
                { velmora_bench::runFactoryPreset(state, preset, numChannels, &velmora_test::noiseAndTones); });
        }
    return true;
}();

} // namespace

BENCHMARK(BM_RotaryLeslie);
BENCHMARK(BM_RotaryDefaults);
