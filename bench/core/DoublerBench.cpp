#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>

#include "Source/PlaybackEngine/DspProcessors/DoublerProcessor.h"
#include "Source/Utils/DSP/DenormalGuard.h"

using orvane::dspprocessors::DoublerProcessor;
using orvane::dspprocessors::PropertyKind;

namespace
{

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

// Stereo 48 kHz blocks of 512 samples through the doubler at its defaults (both sides on: two phase-vocoder
// shifters). Reports nanoseconds per stereo sample frame.
void BM_Doubler(benchmark::State& state)
{
    orvane::audio::DenormalGuard denormals;
    DoublerProcessor doubler;
    doubler.prepare(2, 2, sampleRate, 1024);
    doubler.reset();
    std::mt19937 random(1);
    std::uniform_real_distribution<float> uniform(-0.5f, 0.5f);
    std::vector<float> sourceLeft(blockSize), sourceRight(blockSize), left(blockSize), right(blockSize);
    for (int i = 0; i < blockSize; ++i)
    {
        sourceLeft[static_cast<size_t>(i)] = uniform(random);
        sourceRight[static_cast<size_t>(i)] = uniform(random);
    }
    float* channels[2] = { left.data(), right.data() };
    for (auto _ : state)
    {
        std::copy(sourceLeft.begin(), sourceLeft.end(), left.begin());
        std::copy(sourceRight.begin(), sourceRight.end(), right.begin());
        doubler.process(channels, blockSize);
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

BENCHMARK(BM_Doubler);
