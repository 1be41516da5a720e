#include <benchmark/benchmark.h>

#include "BenchSupport.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "Source/PlaybackEngine/DspProcessors/HushmarkProcessor.h"
#include "Source/Utils/DSP/DenormalGuard.h"

using orvane::dspprocessors::HushmarkProcessor;
using orvane::dspprocessors::PropertyKind;

namespace
{

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

// Stereo 48 kHz blocks of 512 samples through the gate on a tone that crosses the threshold, so it keeps
// opening, holding and releasing. Reports nanoseconds per stereo sample frame.
void runHushmark(benchmark::State& state, float lookaheadMs)
{
    orvane::audio::DenormalGuard denormals;
    HushmarkProcessor gate;
    gate.prepare(2, 2, sampleRate, blockSize);
    gate.setParameter(PropertyKind::Parameter, HushmarkProcessor::Threshold, -30.0f);
    gate.setParameter(PropertyKind::Parameter, HushmarkProcessor::Hold, 2.0f);
    gate.setParameter(PropertyKind::Parameter, HushmarkProcessor::Lookahead, lookaheadMs);
    gate.reset();

    // Bursts of a 1 kHz tone every other 128 samples over a quiet floor.
    std::vector<float> sourceLeft(blockSize), sourceRight(blockSize);
    for (int i = 0; i < blockSize; ++i)
    {
        const float tone = static_cast<float>(std::sin(2.0 * M_PI * 1000.0 * i / sampleRate));
        const float level = (i / 128) % 2 == 0 ? 0.5f : 0.001f;
        sourceLeft[static_cast<size_t>(i)] = level * tone;
        sourceRight[static_cast<size_t>(i)] = -0.8f * level * tone;
    }
    // Restoring the input costs two 2 KiB copies, about 1 % of a block.
    velmora_bench::timeStereoBlocks(state, sourceLeft, sourceRight,
                                    [&](float** channels, int numSamples) { gate.process(channels, numSamples); });
}

void BM_Hushmark(benchmark::State& state)
{
    runHushmark(state, 0.0f);
}
void BM_HushmarkLookahead(benchmark::State& state)
{
    runHushmark(state, 5.0f);
}

} // namespace

BENCHMARK(BM_Hushmark);
BENCHMARK(BM_HushmarkLookahead);
