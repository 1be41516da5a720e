#include <benchmark/benchmark.h>

#include "BenchSupport.h"

#include <algorithm>
#include <cmath>
#include <utility>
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

// The first 50 ms after a reset (while the detector warms up) against the same 50 ms through a compressor that has
// been running, both in host blocks of state.range(0) samples on pink-ish noise with a tone: the difference is
// what the warm-up costs, once per reset. The settings are a side-chain band-pass preset's ("Acoustic Guitar" at
// Amount 60), or the costliest detector (an 80 ms RMS window, oversampled). Reports nanoseconds per stereo frame
// of the 50 ms.
void runWarmUp(benchmark::State& state, bool afterReset, bool costliest)
{
    orvane::audio::DenormalGuard denormals;
    const int hostBlock = static_cast<int>(state.range(0));
    CompressorProcessor compressor;
    compressor.prepare(2, 2, sampleRate, 1024);
    const std::pair<int, float> settings[] = {
        { CompressorProcessor::OutputGain, 6.0f },
        { CompressorProcessor::Ratio, 3.0f },
        { CompressorProcessor::Release, 350.0f },
        { CompressorProcessor::Attack, 30.0f },
        { CompressorProcessor::Threshold, -25.0f },
        { CompressorProcessor::SCLowCut, 100.0f },
        { CompressorProcessor::Softknee, 3.0f },
        { CompressorProcessor::RmsWindowMs, costliest ? 80.0f : 0.0f },
        { CompressorProcessor::Oversample, costliest ? 1.0f : 0.0f },
    };
    for (const auto& [index, value] : settings)
        compressor.setParameter(PropertyKind::Parameter, index, value);
    compressor.reset();

    const int span = static_cast<int>(0.05 * sampleRate);
    std::vector<float> sourceLeft(static_cast<size_t>(span)), sourceRight(static_cast<size_t>(span));
    float lowPassed = 0.0f;
    unsigned seed = 1u;
    for (int i = 0; i < span; ++i)
    {
        seed = seed * 1664525u + 1013904223u;
        const float white = static_cast<float>(seed >> 8) / 8388608.0f - 1.0f;
        lowPassed += 0.05f * (white - lowPassed);
        const float tone = 0.2f * static_cast<float>(std::sin(2.0 * M_PI * 220.0 * i / sampleRate));
        sourceLeft[static_cast<size_t>(i)] = 0.5f * lowPassed + 0.05f * white + tone;
        sourceRight[static_cast<size_t>(i)] = 0.5f * lowPassed - 0.05f * white + tone;
    }
    velmora_bench::timeSpanInBlocks(state, compressor, sourceLeft, sourceRight, hostBlock, afterReset);
}

void BM_CompressorFirst50msAfterReset(benchmark::State& state)
{
    runWarmUp(state, true, false);
}
void BM_CompressorFirst50msRunning(benchmark::State& state)
{
    runWarmUp(state, false, false);
}
void BM_CompressorFirst50msAfterResetRmsOversampled(benchmark::State& state)
{
    runWarmUp(state, true, true);
}
void BM_CompressorFirst50msRunningRmsOversampled(benchmark::State& state)
{
    runWarmUp(state, false, true);
}

} // namespace

BENCHMARK(BM_CompressorPeak);
BENCHMARK(BM_CompressorPeakOversampled);
BENCHMARK(BM_CompressorRmsLookAhead);
BENCHMARK(BM_CompressorRmsLookAheadOversampled);
BENCHMARK(BM_CompressorFirst50msAfterReset)->Arg(64)->Arg(512)->Arg(1024);
BENCHMARK(BM_CompressorFirst50msRunning)->Arg(64)->Arg(512)->Arg(1024);
BENCHMARK(BM_CompressorFirst50msAfterResetRmsOversampled)->Arg(64)->Arg(512)->Arg(1024);
BENCHMARK(BM_CompressorFirst50msRunningRmsOversampled)->Arg(64)->Arg(512)->Arg(1024);
