#include <benchmark/benchmark.h>

#include "BenchSupport.h"
#include "FactoryPresetBench.h"

#include <random>
#include <string>
#include <vector>

#include "Source/PlaybackEngine/DspProcessors/SibilexerProcessor.h"
#include "Source/Utils/DSP/DenormalGuard.h"

using orvane::dspprocessors::PropertyKind;
using orvane::dspprocessors::SibilexerProcessor;

namespace
{

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

// Stereo 48 kHz blocks of 512 samples at the defaults on noise loud enough to keep the reduction moving.
// Reports nanoseconds per stereo sample frame.
void BM_Sibilexer(benchmark::State& state)
{
    orvane::audio::DenormalGuard denormals;
    SibilexerProcessor sibilexer;
    sibilexer.prepare(2, 2, sampleRate, 1024);
    sibilexer.setParameter(PropertyKind::Parameter, SibilexerProcessor::Threshold, -30.0f);
    sibilexer.reset();
    std::mt19937 random(1);
    std::uniform_real_distribution<float> uniform(-0.5f, 0.5f);
    std::vector<float> sourceLeft(blockSize), sourceRight(blockSize);
    for (int i = 0; i < blockSize; ++i)
    {
        const float level = (i / 128) % 2 == 0 ? 1.0f : 0.01f;
        sourceLeft[static_cast<size_t>(i)] = level * uniform(random);
        sourceRight[static_cast<size_t>(i)] = level * uniform(random);
    }
    velmora_bench::timeStereoBlocks(state, sourceLeft, sourceRight,
                                    [&](float** channels, int numSamples) { sibilexer.process(channels, numSamples); });
}

//==============================================================================
// Every Sibilex factory preset as a musician runs it: built by a chain as the plug-in builds it, at its default
// Amount, 48 kHz, blocks of 512 samples of noise and tones whose level comes and goes (a second of it, walked block
// by block), in stereo and in mono. Reports "ns_per_sample_channel", nanoseconds per sample of one channel, as the
// plug-ins' preset benchmarks do.

/** Noise about -20 dBFS RMS whose level steps between 0, -12 and -30 dB every 90 ms (a sibilant, a softer one, a
    pause), with tones at about -20, -26 and -30 dBFS at 300 Hz, 2.2 kHz and 7.5 kHz: another seed and other
    tones for channel 1, so the two channels are not alike. */
std::vector<float> sibilantNoiseAndTones(size_t numSamples, double sampleRate, int channel)
{
    static const velmora_test::NoiseAndTones channels[2] = {
        { 303u, { 300.0, 2200.0, 7500.0 }, { 0.14, 0.07, 0.045 } },
        { 404u, { 450.0, 3100.0, 9100.0 }, { 0.14, 0.07, 0.045 } }
    };
    const double steps[3] = { 1.0, 0.25, 0.0316 };
    const auto stepLength = static_cast<size_t>(0.09 * sampleRate);
    return velmora_test::noiseAndTones(numSamples, sampleRate, channels[channel],
                                       [&](size_t i)
                                       { return steps[(i / stepLength + static_cast<size_t>(channel)) % 3]; });
}

const bool presetsRegistered = []
{
    static const auto presets = velmora_test::presetsOnProcessor({ "Sibilex" }, "Sibilexer");
    for (const auto& preset : presets)
        for (int numChannels : { 2, 1 })
        {
            const std::string name = "SibilexerPreset/" + preset.name + (numChannels == 2 ? "/stereo" : "/mono");
            benchmark::RegisterBenchmark(
                name.c_str(), [&preset, numChannels](benchmark::State& state)
                { velmora_bench::runFactoryPreset(state, preset, numChannels, &sibilantNoiseAndTones); });
        }
    return true;
}();

} // namespace

BENCHMARK(BM_Sibilexer);
