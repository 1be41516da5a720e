#include <benchmark/benchmark.h>

#include "BenchSupport.h"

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

} // namespace

BENCHMARK(BM_Sibilexer);
