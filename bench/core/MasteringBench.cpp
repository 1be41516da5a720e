#include <benchmark/benchmark.h>

#include "BenchSupport.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

#include "Source/PlaybackEngine/DspProcessors/MasteringProcessor.h"
#include "Source/Utils/DSP/DenormalGuard.h"

using orvane::dspprocessors::MasteringProcessor;
using orvane::dspprocessors::ParameterInfo;
using orvane::dspprocessors::PropertyKind;

namespace
{

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
using Settings = std::vector<std::pair<const char*, float>>;

// The default preset "Modern Hybrid" at Amount 50: five compressing bands, exciters on bands 2 to 4, widths,
// split 2, 5 ms look-ahead, a soft clipper.
const Settings modernHybrid = {
    { "Crossover A (Hz)", 120 },      { "Crossover B (Hz)", 300 },
    { "Crossover C (Hz)", 1500 },     { "Crossover D (Hz)", 7000 },
    { "0 | Comp Ratio", 4 },          { "0 | Comp Thres (dB)", -17 },
    { "0 | Comp Release (ms)", 150 }, { "0 | Comp Attack (ms)", 15 },
    { "1 | Comp Ratio", 3.89f },      { "1 | Comp Thres (dB)", -19 },
    { "1 | Comp Attack (ms)", 50 },   { "1 | Stereo Width (%)", -7.57f },
    { "1 | Comp Release (ms)", 150 }, { "2 | Comp Thres (dB)", -22 },
    { "2 | Comp Ratio", 2.03f },      { "2 | Comp Attack (ms)", 40 },
    { "2 | Comp Release (ms)", 150 }, { "2 | Exciter Mix (%)", 10 },
    { "3 | Comp Ratio", 1.96f },      { "3 | Stereo Width (%)", 7.76f },
    { "2 | Stereo Width (%)", 3 },    { "3 | Comp Thres (dB)", -19.06f },
    { "3 | Comp Release (ms)", 150 }, { "3 | Exciter Mix (%)", 30 },
    { "3 | Exciter Drive (%)", 20 },  { "4 | Stereo Width (%)", 10.62f },
    { "4 | Comp Ratio", 3 },          { "4 | Comp Release (ms)", 200 },
    { "4 | Comp Thres (dB)", -32 },   { "4 | Comp Attack (ms)", 50 },
    { "Limiter Low/High split", 2 },  { "Low | Release (ms)", 70 },
    { "Low | Thres (dB)", -6 },       { "0 | Gain (dB)", 3 },
    { "1 | Gain (dB)", 1 },           { "2 | Gain (dB)", 2 },
    { "3 | Gain (dB)", 1 },           { "4 | Gain (dB)", 1 },
    { "Clipper Soft (%)", 12 },       { "Low | Attack (ms)", 2 },
    { "High | Attack (ms)", 0.5f },   { "High | Release (ms)", 80 },
    { "High | Thres (dB)", -6 },      { "4 | Exciter Mix (%)", 50 },
    { "4 | Exciter Drive (%)", 30 },  { "Limiters Look Ahead (ms)", 5 },
    { "0 | Stereo Width (%)", -20 },  { "AGC Target (dB)", -20 },
};

void apply(MasteringProcessor& processor, const Settings& settings)
{
    for (const auto& [name, value] : settings)
        for (int j = 0; j < processor.getNumParameters(); ++j)
        {
            ParameterInfo info;
            processor.getParameterInfo(j, &info);
            if (std::strcmp(info.name, name) == 0)
                processor.setParameter(PropertyKind::Parameter, j, value);
        }
}

// Stereo 48 kHz blocks of 512 samples of a loud mix (two tones over noise, about -10 dBFS), so every compressor
// works in its knee or above. Reports nanoseconds per stereo sample frame.
void runMastering(benchmark::State& state, const Settings& settings)
{
    orvane::audio::DenormalGuard denormals;
    MasteringProcessor processor;
    processor.prepare(2, 2, sampleRate, blockSize);
    apply(processor, settings);
    processor.reset();

    std::mt19937 random(3u);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    std::vector<float> sourceLeft(blockSize), sourceRight(blockSize);
    for (int i = 0; i < blockSize; ++i)
    {
        const double t = i / sampleRate;
        sourceLeft[static_cast<size_t>(i)] =
            static_cast<float>(0.3 * std::sin(2.0 * M_PI * 93.75 * t) + 0.1 * std::sin(2.0 * M_PI * 2812.5 * t)) +
            noise(random);
        sourceRight[static_cast<size_t>(i)] = 0.8f * sourceLeft[static_cast<size_t>(i)] + noise(random);
    }
    // Restoring the input costs two 2 KiB copies, well below 1 % of a block here.
    velmora_bench::timeStereoBlocks(state, sourceLeft, sourceRight,
                                    [&](float** channels, int numSamples) { processor.process(channels, numSamples); });
}

void BM_MasteringDefaults(benchmark::State& state)
{
    runMastering(state, {});
}
void BM_MasteringModernHybrid(benchmark::State& state)
{
    runMastering(state, modernHybrid);
}
void BM_MasteringModernHybridWithAgc(benchmark::State& state)
{
    Settings settings = modernHybrid;
    settings.push_back({ "AGC On", 1.0f });
    runMastering(state, settings);
}

// The first 50 ms after a reset (the crossovers' warm-up on the first block, the seven compressors' detector
// warm-ups over their span) against the same 50 ms through a processor that has been running, in host blocks of
// state.range(0) samples of the loud mix, with "Modern Hybrid": the difference is what the warm-ups cost, once per
// reset. Reports nanoseconds per stereo frame of the 50 ms.
void runWarmUp(benchmark::State& state, bool afterReset)
{
    orvane::audio::DenormalGuard denormals;
    const int hostBlock = static_cast<int>(state.range(0));
    MasteringProcessor processor;
    processor.prepare(2, 2, sampleRate, 1024);
    apply(processor, modernHybrid);
    processor.reset();

    const int span = static_cast<int>(0.05 * sampleRate);
    std::mt19937 random(3u);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    std::vector<float> sourceLeft(static_cast<size_t>(span)), sourceRight(static_cast<size_t>(span));
    for (int i = 0; i < span; ++i)
    {
        const double t = i / sampleRate;
        sourceLeft[static_cast<size_t>(i)] =
            static_cast<float>(0.3 * std::sin(2.0 * M_PI * 93.75 * t) + 0.1 * std::sin(2.0 * M_PI * 2812.5 * t)) +
            noise(random);
        sourceRight[static_cast<size_t>(i)] = 0.8f * sourceLeft[static_cast<size_t>(i)] + noise(random);
    }
    velmora_bench::timeSpanInBlocks(state, processor, sourceLeft, sourceRight, hostBlock, afterReset);
}

void BM_MasteringFirst50msAfterReset(benchmark::State& state)
{
    runWarmUp(state, true);
}
void BM_MasteringFirst50msRunning(benchmark::State& state)
{
    runWarmUp(state, false);
}

} // namespace

BENCHMARK(BM_MasteringDefaults);
BENCHMARK(BM_MasteringModernHybrid);
BENCHMARK(BM_MasteringModernHybridWithAgc);
BENCHMARK(BM_MasteringFirst50msAfterReset)->Arg(64)->Arg(512)->Arg(1024);
BENCHMARK(BM_MasteringFirst50msRunning)->Arg(64)->Arg(512)->Arg(1024);
