/*
 * Times the exciter, the clipper and the width control on one fixed stereo block of two sines,
 * each at 48 kHz and 512 samples. Every benchmark builds and configures one processor, then calls
 * processBlock once per iteration on the shared Source. Finally it calls report, which converts
 * the iteration count into time per sample frame.
 */
#include <benchmark/benchmark.h>

#include "BenchSupport.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "Source/Utils/DSP/DenormalGuard.h"
#include "Source/Utils/DSP/StereoProcessing.h"
#include "Source/Utils/DSP/WaveShapers.h"

using orvane::audio::SinExciter;
using orvane::audio::StereoWidthSmooth;
using orvane::audio::VariableClipper;

namespace
{

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

struct Source
{
    Source()
    {
        for (int i = 0; i < blockSize; ++i)
        {
            const double t = i / sampleRate;
            // The left sine peaks at 1.1, above the clipper's threshold; the right peaks at 0.9,
            // below it.
            left[static_cast<size_t>(i)] = static_cast<float>(1.1 * std::sin(2.0 * M_PI * 440.0 * t));
            right[static_cast<size_t>(i)] = static_cast<float>(-0.9 * std::sin(2.0 * M_PI * 3000.0 * t));
        }
    }
    std::vector<float> left = std::vector<float>(blockSize);
    std::vector<float> right = std::vector<float>(blockSize);
};

void report(benchmark::State& state)
{
    velmora_bench::reportPerSample(state, blockSize);
}

// Stereo 48 kHz blocks of 512 samples, nanoseconds per stereo sample frame. The exciter at a mix of 0.4 (one
// single-precision sine per sample and channel); gliding, its mix moves every block, so the per-sample ramp path
// runs.
void runExciter(benchmark::State& state, bool gliding)
{
    // The guard lives for the whole function, so every timed block runs under it.
    orvane::audio::DenormalGuard denormals;
    SinExciter exciter;
    exciter.numChannels = 2;
    exciter.setShape(1.0f, false);
    exciter.setAsymmetry(0.3f, false);
    exciter.setDrive(0.6f, false);
    exciter.setMix(0.4f, false);
    Source source;
    std::vector<float> left(blockSize), right(blockSize);
    const float* ins[2] = { source.left.data(), source.right.data() };
    float* outs[2] = { left.data(), right.data() };
    int block = 0;
    for (auto _ : state)
    {
        if (gliding)
            exciter.setMix((++block % 2) != 0 ? 0.3f : 0.4f);
        exciter.processBlock(ins, outs, blockSize);
        benchmark::DoNotOptimize(left.data());
        benchmark::ClobberMemory();
    }
    report(state);
}

void BM_SinExciter(benchmark::State& state)
{
    runExciter(state, false);
}
void BM_SinExciterGliding(benchmark::State& state)
{
    runExciter(state, true);
}

// The clipper at -0.1 dB with a 12 % knee on a signal that crosses it.
void BM_VariableClipper(benchmark::State& state)
{
    orvane::audio::DenormalGuard denormals;
    VariableClipper clipper;
    clipper.numChannels = 2;
    // −0.1 dB gives a threshold of 10^(−0.005) ≈ 0.9886, so only the left channel is clipped.
    clipper.setThreshold(std::pow(10.0f, -0.1f / 20.0f), false);
    clipper.setTransitionWidth(0.12f, false);
    Source source;
    std::vector<float> left(blockSize), right(blockSize);
    const float* ins[2] = { source.left.data(), source.right.data() };
    float* outs[2] = { left.data(), right.data() };
    for (auto _ : state)
    {
        clipper.processBlock(ins, outs, blockSize);
        benchmark::DoNotOptimize(left.data());
        benchmark::ClobberMemory();
    }
    report(state);
}

// The width control at 30 %, in place (the input restored each block, about 1 % of the time).
void BM_StereoWidthSmooth(benchmark::State& state)
{
    orvane::audio::DenormalGuard denormals;
    StereoWidthSmooth width;
    width.setWidth(0.3f, false);
    Source source;
    std::vector<float> left(blockSize), right(blockSize);
    float* outs[2] = { left.data(), right.data() };
    for (auto _ : state)
    {
        // processBlock works in place, so each block starts again from the untouched source.
        std::copy(source.left.begin(), source.left.end(), left.begin());
        std::copy(source.right.begin(), source.right.end(), right.begin());
        width.processBlock(outs, blockSize);
        benchmark::DoNotOptimize(left.data());
        benchmark::ClobberMemory();
    }
    report(state);
}

} // namespace

BENCHMARK(BM_SinExciter);
BENCHMARK(BM_SinExciterGliding);
BENCHMARK(BM_VariableClipper);
BENCHMARK(BM_StereoWidthSmooth);
