#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <random>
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
    std::vector<float> sourceLeft(blockSize), sourceRight(blockSize), left(blockSize), right(blockSize);
    for (int i = 0; i < blockSize; ++i)
    {
        const float level = (i / 128) % 2 == 0 ? 1.0f : 0.01f;
        sourceLeft[static_cast<size_t>(i)] = level * uniform(random);
        sourceRight[static_cast<size_t>(i)] = level * uniform(random);
    }
    float* channels[2] = { left.data(), right.data() };
    for (auto _ : state)
    {
        std::copy(sourceLeft.begin(), sourceLeft.end(), left.begin());
        std::copy(sourceRight.begin(), sourceRight.end(), right.begin());
        sibilexer.process(channels, blockSize);
        benchmark::DoNotOptimize(left.data());
        benchmark::DoNotOptimize(right.data());
        benchmark::ClobberMemory();
    }
    const double samples = static_cast<double>(state.iterations()) * blockSize;
    state.SetItemsProcessed(static_cast<int64_t>(samples));
    state.counters["ns_per_sample"] =
        benchmark::Counter(samples * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

} // namespace

BENCHMARK(BM_Sibilexer);
