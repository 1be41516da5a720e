#include <benchmark/benchmark.h>

#include "BenchSupport.h"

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
    std::vector<float> sourceLeft(blockSize), sourceRight(blockSize);
    for (int i = 0; i < blockSize; ++i)
    {
        sourceLeft[static_cast<size_t>(i)] = uniform(random);
        sourceRight[static_cast<size_t>(i)] = uniform(random);
    }
    velmora_bench::timeStereoBlocks(state, sourceLeft, sourceRight,
                                    [&](float** channels, int numSamples) { doubler.process(channels, numSamples); });
}

} // namespace

BENCHMARK(BM_Doubler);
