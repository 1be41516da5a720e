#include <benchmark/benchmark.h>

#include "BenchSupport.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "Source/PlaybackEngine/DspProcessors/CompressorProcessor.h"
#include "Source/Utils/DSP/DenormalGuard.h"

using orvane::dspprocessors::CompressorProcessor;
using orvane::dspprocessors::PropertyKind;

namespace
{

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

// Stereo 48 kHz blocks of 512 samples through the compressor at its defaults (ratio 4, -40 dB, 6 dB knee) on a
// loud two-tone signal, so the gain computer runs in its knee and compression branches. Reports nanoseconds per stereo
// sample frame.
void runCompressor(benchmark::State& state, bool oversample, float rmsWindowMs, float lookAheadMs)
{
    orvane::audio::DenormalGuard denormals;
    CompressorProcessor compressor;
    compressor.prepare(2, 2, sampleRate, blockSize);
    compressor.setParameter(PropertyKind::Parameter, CompressorProcessor::Oversample, oversample ? 1.0f : 0.0f);
    compressor.setParameter(PropertyKind::Parameter, CompressorProcessor::RmsWindowMs, rmsWindowMs);
    compressor.setParameter(PropertyKind::Parameter, CompressorProcessor::LookAhead, lookAheadMs);
    compressor.reset();

    std::vector<float> sourceLeft(blockSize), sourceRight(blockSize);
    for (int i = 0; i < blockSize; ++i)
    {
        const double t = i / sampleRate;
        sourceLeft[static_cast<size_t>(i)] = static_cast<float>(0.5 * std::sin(2.0 * M_PI * 440.0 * t));
        sourceRight[static_cast<size_t>(i)] = static_cast<float>(0.3 * std::sin(2.0 * M_PI * 3000.0 * t));
    }
    // Restoring the input costs two 2 KiB copies, about 1 % of a block.
    velmora_bench::timeStereoBlocks(state, sourceLeft, sourceRight,
                                    [&](float** channels, int numSamples)
                                    { compressor.process(channels, numSamples); });
}

void BM_CompressorPeak(benchmark::State& state)
{
    runCompressor(state, false, 0.0f, 0.0f);
}
void BM_CompressorPeakOversampled(benchmark::State& state)
{
    runCompressor(state, true, 0.0f, 0.0f);
}
void BM_CompressorRmsLookAhead(benchmark::State& state)
{
    runCompressor(state, false, 10.0f, 5.0f);
}
void BM_CompressorRmsLookAheadOversampled(benchmark::State& state)
{
    runCompressor(state, true, 10.0f, 5.0f);
}

} // namespace

BENCHMARK(BM_CompressorPeak);
BENCHMARK(BM_CompressorPeakOversampled);
BENCHMARK(BM_CompressorRmsLookAhead);
BENCHMARK(BM_CompressorRmsLookAheadOversampled);
