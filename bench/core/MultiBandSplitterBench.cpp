#include <benchmark/benchmark.h>

#include "BenchSupport.h"

#include <cmath>
#include <vector>

#include "Source/Utils/DSP/DenormalGuard.h"
#include "Source/Utils/DSP/MultiBandSplitters.h"

using orvane::audio::MultiBandSplitter5;

namespace
{

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

// Stereo 48 kHz blocks of 512 samples split into five bands (twenty sections per channel). With gliding, one
// crossover moves every block, so its sections run their ramp kernels for 32 samples of each block. Reports
// nanoseconds per stereo sample frame.
void runSplitter(benchmark::State& state, bool gliding)
{
    orvane::audio::DenormalGuard denormals;
    MultiBandSplitter5 splitter;
    splitter.configure(static_cast<float>(sampleRate));

    std::vector<float> left(blockSize), right(blockSize);
    for (int i = 0; i < blockSize; ++i)
    {
        const double t = i / sampleRate;
        left[static_cast<size_t>(i)] = static_cast<float>(0.5 * std::sin(2.0 * M_PI * 440.0 * t));
        right[static_cast<size_t>(i)] = static_cast<float>(0.3 * std::sin(2.0 * M_PI * 3000.0 * t));
    }
    std::vector<float> bands[10];
    float* out[10];
    for (int j = 0; j < 10; ++j)
    {
        bands[j].assign(blockSize, 0.0f);
        out[j] = bands[j].data();
    }
    const float* in[2] = { left.data(), right.data() };

    int block = 0;
    for (auto _ : state)
    {
        if (gliding)
            splitter.setCrossoverFreq(1, (++block % 2) != 0 ? 1400.0f : 1500.0f);
        splitter.processBlockStereo(in, out, blockSize);
        benchmark::DoNotOptimize(out[9]);
        benchmark::ClobberMemory();
    }
    velmora_bench::reportPerSample(state, blockSize);
}

void BM_MultiBandSplitter5(benchmark::State& state)
{
    runSplitter(state, false);
}
void BM_MultiBandSplitter5Gliding(benchmark::State& state)
{
    runSplitter(state, true);
}

} // namespace

BENCHMARK(BM_MultiBandSplitter5);
BENCHMARK(BM_MultiBandSplitter5Gliding);
